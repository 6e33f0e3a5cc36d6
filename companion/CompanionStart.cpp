#include "companion/CompanionStart.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>

#include "common/CommUdp.h"
#include "common/Fatal.h"
#include "common/Log.h"
#include "common/Utilities.h"
#include "companion/CompanionMessages.h"
#include "companion/ManagerDlg.h"
#include "companion/TorvaneDlg.h"
#include "companion/UserMainDlg.h"
#include "store/Accounts.h"
#include "store/CppSQLite3.h"
#include "store/Database.h"
#include "uikit/CompanionLink.h"
#include "uikit/Language.h"
#include "uikit/MessageReporters.h"
#include "uikit/SignalWatch.h"
#include "uikit/SingleInstance.h"
#include "uikit/Style.h"

namespace {

constexpr const char* kCompanionName = "Torvane_M";

struct Options {
    std::string home;
    std::string commandLine;  // the arguments that are not options
    bool help = false;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--home" && i + 1 < argc) {
            o.home = argv[++i];
        } else if (a.rfind("--home=", 0) == 0) {
            o.home = a.substr(7);
        } else if ((a == "-platform" || a == "-style") && i + 1 < argc) {
            ++i;
        } else {
            o.commandLine += (o.commandLine.empty() ? "" : " ") + a;
        }
    }
    return o;
}

// The link number: the leading decimal digits (none give 0).
quint64 LinkNumber(const std::string& text) {
    quint64 n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > (~0ull) / 10 - 10) break;
        n = n * 10 + static_cast<quint64>(c - '0');
    }
    return n;
}

// Opens the calling thread's connection to the database the main program
// keeps up to date. False (after telling the user) when it cannot be used.
bool OpenDatabase() {
    const std::string path = DatabasePath();
    if (!FileExists(path)) {
        ShowMessage(QString("The database file %1 does not exist. Start Torvane once to create it.")
                        .arg(QString::fromStdString(path)),
                    kCompanionTitle, MB_TYPE_OK);
        return false;
    }
    try {
        GetThreadDB()->Query("select count(*) from Catalog");
    } catch (const CppSQLite3Exception& e) {
        ShowMessage(QString::fromStdString(e.Message()), kCompanionTitle, MB_TYPE_OK);
        return false;
    }
    GetLogger()->Info("%s:Open database files%s", "CControl::Init", path.c_str());
    return true;
}

// Runs one top-level window modally; a second start brings it forward.
template <typename Dialog>
int RunWindow(CSingleInstance& instance, Dialog& dialog) {
    instance.SetLoginWindow(&dialog);
    const int code = dialog.ShowModal();
    instance.SetLoginWindow(nullptr);
    return code;
}

bool Login(CSingleInstance& instance) {
    CTorvaneDlg login;
    return RunWindow(instance, login) == CBaseDlg::kConfirmed;
}

}  // namespace

int CompanionMain(int argc, char** argv) {
    // The companion's own words for a loopback channel it cannot open.
    SetCommFailureTexts("Common communication creation failed.", "Common communication initialization failed.");
    const Options options = ParseOptions(argc, argv);
    if (options.help) {
        std::printf("Usage: Torvane_M [--home DIR] [NUMBER]\n"
                    "  --home DIR  program home (database, device-model file)\n"
                    "  NUMBER      started by Torvane: the link to report to when the editor closes\n"
                    "Without NUMBER: the login, then the user-mode window.\n");
        return 0;
    }
    // An application that exists already (a test running the start-up in its
    // own process) is used as it is.
    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance()) ownApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(kCompanionName);
    QApplication::setQuitOnLastWindowClosed(false);
    ApplyProgramStyle(*qApp);
    if (!options.home.empty()) SetProgramHome(options.home);

    CSingleInstance instance(kCompanionName);
    if (!instance.CheckSingleInstance()) return 0;
    SetFatalReporter(MakeFatalMessageReporter(kCompanionName, [&instance] { instance.Release(); }));
    // The reporter refers to this run's lock: it goes when the run returns
    // (a test runs the start-up inside its own process).
    struct ReporterReset {
        ~ReporterReset() { SetFatalReporter(nullptr); }
    } reporterReset;
    SetStoreErrorReporter(MakeStoreErrorMessageReporter());
    CSignalWatch signalWatch(kCompanionName);
    // The loopback channel: without it the tool ends, in its own words and
    // with a non-zero status (the logger alone carries on without a port).
    CCommControl::Instance().Open();
    GetLogger()->Info("%s: start, home %s.", kCompanionName, ProgramDirectory().c_str());

    if (!OpenDatabase()) return 0;
    GetLogger()->Info("Init successs.");
    // The language chosen in Torvane's settings, read from the shared database.
    LoadChosenLanguage(QString::fromStdString(ProgramPath("Language")), QString::fromStdString(GetLanguage()),
                       kCompanionName);

    if (options.commandLine.empty()) {
        if (Login(instance)) {
            CUserMainDlg userMain;
            RunWindow(instance, userMain);
        }
        return 0;
    }

    const quint64 link = LinkNumber(options.commandLine);
    // The editor opens without a login only for the main program that started us.
    const bool handedOver = link != 0 && CheckCompanionToken(link);
    if (!handedOver) GetLogger()->Warning("%s: no confirmed hand-over; asking for a login.", kCompanionName);
    if (!handedOver && !Login(instance)) return 0;
    {
        CManagerDlg editor;
        RunWindow(instance, editor);
    }
    if (!handedOver || !SendCompanionClosed(link))
        GetLogger()->Error("\xE7\xAA\x97\xE5\x8F\xA3:%p\xE6\x97\xA0\xE6\x95\x88\xEF\xBC\x81",
                           reinterpret_cast<void*>(static_cast<quintptr>(link)));
    CloseThreadDB();
    return 0;
}
