/*
 * Lists language names from the language folder, maps a name to its file and loads the stored
 * choice into the translator, refusing names that could point outside the folder.
 */
#include "uikit/Language.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "common/Log.h"
#include "uikit/Translator.h"

QStringList ListLanguages(const QString& languageFolder) {
    QStringList names;
    QSet<QString> seen;
    // Files are sorted by name; zh.txt and zh.CN.txt both give zh, which is listed once.
    const QStringList files = QDir(languageFolder).entryList({"*.txt"}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QString name = file.section('.', 0, 0);
        if (name.isEmpty() || seen.contains(name)) continue;
        seen.insert(name);
        names << name;
    }
    return names;
}

bool IsSafeLanguageName(const QString& name) {
    return !name.contains('/') && !name.contains('\\') && !name.contains("..") && !name.contains(QChar(0));
}

QString LanguageFileFor(const QString& languageFolder, const QString& name) {
    const QString exact = languageFolder + "/" + name + ".txt";
    // An empty or refused name, or an existing exact file, returns the exact path without
    // searching.
    if (name.isEmpty() || !IsSafeLanguageName(name) || QFileInfo::exists(exact)) return exact;
    const QStringList files = QDir(languageFolder).entryList({"*.txt"}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        if (file.section('.', 0, 0) == name) return languageFolder + "/" + file;
    return exact;
}

bool LoadChosenLanguage(const QString& languageFolder, const QString& storedName, const char* program) {
    QString language = storedName;
    if (!IsSafeLanguageName(language)) {
        // The refused name is logged without its text and cleared before a path is formed.
        GetLogger()->Warning("%s: stored language name refused.", program);
        language.clear();
    }
    return CTranslateManager::GetInstance()->LoadLanguage(LanguageFileFor(languageFolder, language));
}
