#include "shell/Startup.h"

#include <QApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fileservices/HttpService.h"
#include "fileservices/Staging.h"
#include "core/Session.h"
#include "operations/workflow/CorePort.h"
#include "shell/LoginDlg.h"
#include "shell/MainWnd.h"
#include "shell/ShellHooks.h"
#include "common/Fatal.h"
#include "common/Log.h"
#include "common/Utilities.h"
#include "store/Accounts.h"
#include "store/Database.h"
#include "uikit/Language.h"
#include "uikit/MessageBox.h"
#include "uikit/MessageReporters.h"
#include "uikit/SignalWatch.h"
#include "uikit/SingleInstance.h"
#include "uikit/Style.h"

#include "shell/RegisterViews.h"

namespace {

struct Options {
    std::string home;
    std::vector<std::string> interfaces;
    bool help = false;
    std::string bad;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if ((a == "--home" || a == "--interface") && i + 1 < argc) {
            (a == "--home" ? o.home : o.interfaces.emplace_back()) = argv[++i];
        } else if (a.rfind("--home=", 0) == 0) {
            o.home = a.substr(7);
        } else if (a.rfind("--interface=", 0) == 0) {
            o.interfaces.push_back(a.substr(12));
        } else if (a.rfind("-", 0) == 0 && a.rfind("-platform", 0) != 0 && a.rfind("-style", 0) != 0) {
            o.bad = a;
        }
    }
    return o;
}

// Port 69 cannot be bound (told from the TFTP thread, before or after the
// main window exists).
void ReportTftpStartFailed() {
    if (CMainWnd* main = CMainWnd::Instance())
        main->TftpStartFailed();
    else
        OnTftpStartFailed(DefaultMessageOwner());
}

}  // namespace

void InstallMessageReporters() {
    SetFatalReporter(MakeFatalMessageReporter(kMainProgramName, [] {
        CSingleInstance::Instance().Release();
        StopHttpService();
    }));
    SetStoreErrorReporter(MakeStoreErrorMessageReporter());
}

int TorvaneMain(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    if (options.help || !options.bad.empty()) {
        std::fprintf(options.help ? stdout : stderr,
                     "%sUsage: Torvane [--home DIR] [--interface NAME]...\n"
                     "  --home DIR        program home (database, language files, staged files)\n"
                     "  --interface NAME  use only this network adapter (repeatable)\n",
                     options.bad.empty() ? "" : ("Torvane: unknown option " + options.bad + "\n").c_str());
        return options.help ? 0 : 2;
    }
    SetRestartArguments(argc, argv);

    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance()) ownApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("Torvane");
    QApplication::setQuitOnLastWindowClosed(false);  // the main window's close ends the loop
    ApplyProgramStyle(*qApp);
    if (!options.home.empty()) SetProgramHome(options.home);
    if (!options.interfaces.empty()) SetHostAdapters(options.interfaces);

    // One instance: a second start hands over to the first and ends here.
    if (!CSingleInstance::Instance().CheckSingleInstance()) return 0;
    InstallMessageReporters();
    CSignalWatch signalWatch(kMainProgramName);

    // The HTTP service; the program runs on without it.
    GetLogger()->Info("%s: start, home %s.", "Torvane", ProgramDirectory().c_str());
    StartHttpService();

    // The communication side (database, capture, TFTP server, core threads),
    // owned here for the whole run; the views reach it through the port.
    QObject early;  // receives the TFTP thread's report on this thread
    CCoreSession session(CoreSessionOptions{
        .startTftp = true, .tftpPortBusy = [&early] {
            QMetaObject::invokeMethod(&early, &ReportTftpStartFailed, Qt::QueuedConnection);
        }});
    session.Open();
    CCorePort port(session);
    ShellSessionScope restartCloses(session);

    LoadChosenLanguage(QString::fromStdString(ProgramPath("Language")), QString::fromStdString(GetLanguage()),
                       "Torvane");

    RegisterOperationViews(session, port);

    // Login; the main window opens only after a confirmed one.
    int code = 0;
    bool defaultAccount = false;
    {
        CLoginDlg login;
        CSingleInstance::Instance().SetLoginWindow(&login);
        code = login.ShowModal();
        CSingleInstance::Instance().SetLoginWindow(nullptr);
        defaultAccount = login.DefaultAccountUsed();
    }
    if (code == CBaseDlg::kConfirmed) {
        // The main window and the message loop, until the window closes.
        CMainWnd mainWnd;
        QObject::connect(&mainWnd, &CMainWnd::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        mainWnd.Open();
        if (defaultAccount) mainWnd.TellDefaultPassword();
        qApp->exec();
    }

    // Shutdown: nginx first, then (after a completed run only) the stale staged files.
    StopHttpService();
    if (code == CBaseDlg::kConfirmed) ClearStagedConfigFiles();
    UnregisterOperationViews();
    session.Close();
    CSingleInstance::Instance().Release();
    GetLogger()->Info("%s: end.", "Torvane");
    return 0;
}
