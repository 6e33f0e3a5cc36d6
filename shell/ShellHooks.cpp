/*
 * Supplies the default shell hooks and what they run: discovery, ending the process and restarting
 * it in place. Hooks() returns one static set that tests may overwrite. Ending and restarting both
 * release the single-instance lock, stop the HTTP service and flush the log before leaving. A
 * restart also closes the session named by ShellSessionScope, marks inherited descriptors
 * close-on-exec, then execs /proc/self/exe with the saved arguments, or with Qt's when none were
 * saved.
 */
#include "shell/ShellHooks.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "fileservices/HttpService.h"
#include "common/Log.h"
#include "common/Version.h"
#include "core/Control.h"
#include "core/Session.h"
#include "uikit/SingleInstance.h"

ShellHooks& Hooks() {
    static ShellHooks hooks{&DefaultStartDiscovery, [](int code) { DefaultExitProgram(code); },
                            [] { DefaultRestartProgram(); }};
    return hooks;
}

bool DefaultStartDiscovery() {
    // The table is emptied before discovery goes out, so it fills only from the replies that
    // follow.
    CDevice::DeleteAllDevices();
    return CDevice::SendDiscoverMsgToDevice(2) == 0;
}

void DefaultExitProgram(int code) {
    CSingleInstance::Instance().Release();
    StopHttpService();
    FlushLog();
    std::fflush(nullptr);
    // _Exit runs no atexit handlers or static destructors, which is why everything is flushed
    // first.
    std::_Exit(code);
}

namespace {
CCoreSession* g_session = nullptr;  // main()'s, while it runs

std::vector<std::string>& RestartArguments() {
    static std::vector<std::string> args;
    return args;
}

void MarkDescriptorsCloseOnExec() {
#ifdef CLOSE_RANGE_CLOEXEC
    // Marks every descriptor from 3 upward in one call; if the call fails, the /proc scan below
    // still runs.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // Older kernels: one by one, as /proc lists them.
    QDir fds("/proc/self/fd");
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        // Descriptors 0 to 2 are left as they are, and entries that are not numbers are skipped.
        if (ok && fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}
}  // namespace

ShellSessionScope::ShellSessionScope(CCoreSession& session) { g_session = &session; }
ShellSessionScope::~ShellSessionScope() { g_session = nullptr; }

void SetRestartArguments(int argc, char** argv) {
    RestartArguments().assign(argv, argv + argc);
}

void ExecSelf(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers stay valid while `args` lives; execv needs the array to end with nullptr.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    MarkDescriptorsCloseOnExec();
    ::execv(program.c_str(), argv.data());
}

void DefaultRestartProgram() {
    const char* tag = "CSystemLanguageView::OnBtnOkClicked";
    // The new image must find the lock free, the ports unbound and no nginx of ours.
    CSingleInstance::Instance().Release();
    // A session is closed only while a ShellSessionScope names one.
    if (g_session) g_session->Close();
    StopHttpService();
    std::vector<std::string> args = RestartArguments();
    // Empty when SetRestartArguments was never called.
    if (args.empty()) {
        for (const QString& a : QCoreApplication::arguments()) args.push_back(a.toStdString());
    }
    GetLogger()->Info("%s: CreateProcess succeeded!", tag);
    FlushLog();
    std::fflush(nullptr);
    ExecSelf("/proc/self/exe", args);
    // Taken straight after execv returns, before logging can change errno.
    const int error = errno;
    GetLogger()->Info("%s: CreateProcess failed! Error code: %lu", tag, static_cast<unsigned long>(error));
    FlushLog();
    std::fflush(nullptr);
    std::_Exit(1);
}

QString ProgramVersionText() {
    const QStringList parts = QString(TORVANE_VERSION_TEXT).split('.');
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < parts.size(); ++i) v[i] = parts[i].toInt();
    return QString::asprintf("%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
}
