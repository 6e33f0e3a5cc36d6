#include "shell/ShellHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <cstdlib>
#include <unistd.h>

#include "fileservices/HttpService.h"
#include "common/Log.h"
#include "common/Version.h"
#include "protocol/Control.h"
#include "uikit/SingleInstance.h"

ShellHooks& Hooks() {
    static ShellHooks hooks{&DefaultStartDiscovery, [](int code) { DefaultExitProgram(code); },
                            [] { DefaultRestartProgram(); }};
    return hooks;
}

bool DefaultStartDiscovery() {
    CDevice::DeleteAllDevices();
    return CDevice::SendDiscoverMsgToDevice(2) == 0;
}

void DefaultExitProgram(int code) {
    CSingleInstance::Instance().Release();
    StopHttpService();
    std::fflush(nullptr);
    std::_Exit(code);
}

void DefaultRestartProgram() {
    const char* tag = "CSystemLanguageView::OnBtnOkClicked";
    // The new instance must find the lock free and the ports unbound; it also
    // waits for this process to be gone before it starts its own services.
    CSingleInstance::Instance().Release();
    CControl::Instance().Shutdown();
    StopHttpService();
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(QCoreApplication::arguments().mid(1));  // keeps --home and --interface
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TORVANE_RESTART_AFTER", QString::number(::getpid()));
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    const bool started = process.startDetached(&pid);
    if (started)
        GetLogger()->Info("%s: CreateProcess succeeded!", tag);
    else
        GetLogger()->Info("%s: CreateProcess failed! Error code: %lu", tag, static_cast<unsigned long>(errno));
    std::fflush(nullptr);
    std::_Exit(started ? 0 : 1);
}

QStringList ListLanguages(const QString& languageFolder) {
    QStringList names;
    QSet<QString> seen;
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
    if (name.isEmpty() || !IsSafeLanguageName(name) || QFileInfo::exists(exact)) return exact;
    const QStringList files = QDir(languageFolder).entryList({"*.txt"}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        if (file.section('.', 0, 0) == name) return languageFolder + "/" + file;
    return exact;
}

QString ProgramVersionText() {
    const QStringList parts = QString(TORVANE_VERSION_TEXT).split('.');
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < parts.size(); ++i) v[i] = parts[i].toInt();
    return QString::asprintf("%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
}
