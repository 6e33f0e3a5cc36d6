/*
 * Keeps, for this process only, the last folder chosen for each kind of file, and picks from it
 * where a file chooser starts.
 */
#include "uikit/FileFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {
QHash<QString, QString>& Folders() {
    static QHash<QString, QString> folders;
    return folders;
}
}  // namespace

QString StartFolder(const QString& kind, const QString& fallback) {
    const QString last = Folders().value(kind);
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    if (!fallback.isEmpty() && QFileInfo(fallback).isDir()) return fallback;
    return QDir::homePath();
}

void RememberFolder(const QString& kind, const QString& chosen) {
    if (chosen.isEmpty()) return;
    const QFileInfo info(chosen);
    // A chosen file stores its folder, so /home/u/a.cfg remembers /home/u.
    Folders()[kind] = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}
