// Starts the window program the way its executable does, inside the "pc"
// namespace of a veth pair whose "lab" side runs the device simulator: log in
// through the real login dialog, watch discovery fill the device table, close
// the main window and check the shutdown (nginx gone, single-instance lock free).
#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GuiTestSupport.h"
#include "NetnsFixture.h"
#include "fileservices/HttpService.h"
#include "shell/MainWnd.h"
#include "shell/ShellHooks.h"
#include "uikit/SingleInstance.h"
#include "shell/Startup.h"
#include "store/DeviceTable.h"
#include "common/Utilities.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class WindowProgramTest : public NetnsTest {};

TEST_F(WindowProgramTest, LogsInDiscoversTheLabAndShutsDownCleanly) {
    EnsureApp();
    // Twelve devices of the four types, each simulator with its own addresses.
    struct Kind {
        const char* type;
        const char* firmware;
        const char* mac;
        const char* ip;
    };
    const Kind kinds[] = {{"0", "21.2.0.5", "0A:00:00:00:00:10", "10.5.5.10"},
                          {"2", "31.1.0.1", "0A:00:00:00:00:20", "10.5.5.20"},
                          {"3", "41.1.2.0", "0A:00:00:00:00:30", "10.5.5.30"},
                          {"50", "51.3.0.4", "0A:00:00:00:00:40", "10.5.5.40"}};
    std::vector<std::unique_ptr<NsProcess>> sims;
    for (const Kind& k : kinds)
        sims.push_back(net->Start(net->labNs,
                                  {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf, "--count", "3",
                                   "--type", k.type, "--firmware", k.firmware, "--base-mac", k.mac, "--base-ip", k.ip,
                                   "--quiet-answers", "--max-seconds", "90"},
                                  100));
    QTest::qWait(300);  // the simulators open their capture

    TempDir home("torvane-e2e-home");
    fs::copy(TreeDir() + "/resources", home.path(), fs::copy_options::recursive);
    TempDir run("torvane-e2e-run");
    qputenv("TORVANE_RUNTIME_DIR", QByteArray::fromStdString(run.path()));

    ASSERT_TRUE(net->EnterPc());
    DialogScript script;
    script.Then([](CBaseDlg* dlg) {
        EXPECT_EQ(dlg->objectName(), "LoginDlg");
        dlg->findChild<QLineEdit*>("edit_username")->setText("admin");
        dlg->findChild<QLineEdit*>("edit_password")->setText("admin");
        QTest::mouseClick(dlg->findChild<QAbstractButton*>("btn_login"), Qt::LeftButton);
    });
    // A new home still has the default account: the main window says so once.
    script.Then(script.ExpectMessage("The account still has its default password. Change it in Settings, page Account."));

    // While the main window runs: wait for the devices, note nginx, close.
    size_t found = 0;
    pid_t nginx = 0;
    bool sawMainWindow = false;
    QElapsedTimer clock;
    QTimer watch;
    watch.setInterval(200);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        CMainWnd* wnd = CMainWnd::Instance();
        if (!wnd || !wnd->isVisible()) return;
        if (!sawMainWindow) {
            sawMainWindow = true;
            clock.start();
        }
        if (!nginx) nginx = HttpServicePid();
        found = DeviceTable::Instance().ListAllDevices().size();
        if (found >= 12 || clock.elapsed() > 20000) {
            watch.stop();
            wnd->close();
        }
    });
    watch.start();

    std::vector<std::string> args{"Torvane", "--home", home.path(), "--interface", net->pcIf};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int code = TorvaneMain(static_cast<int>(args.size()), argv.data());
    net->LeavePc();

    std::fprintf(stderr, "e2e: %zu devices, nginx pid %d\n", found, static_cast<int>(nginx));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(sawMainWindow);
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(script.Unexpected(), 0) << "a message box appeared";
    EXPECT_GE(found, 12u) << "discovery did not find the simulated devices";
    EXPECT_GT(nginx, 0) << "the HTTP service did not run";
    EXPECT_FALSE(IsHttpServiceRunning());
    if (nginx > 0) {
        EXPECT_NE(::kill(nginx, 0), 0) << "nginx still runs after shutdown";
    }
    EXPECT_FALSE(CSingleInstance::Instance().Held());
    EXPECT_TRUE(fs::exists(home / "DB/Torvane.db"));
    for (auto& s : sims) s->Stop();
}

// The executable itself: it starts in the pc namespace with nginx and the
// core, waits at its login dialog, and a TERM ends it in order.
TEST_F(WindowProgramTest, ExecutableStartsServesAndEndsInOrderOnTerm) {
    TempDir home("torvane-e2e-home");
    fs::copy(TreeDir() + "/resources", home.path(), fs::copy_options::recursive);
    TempDir run("torvane-e2e-run");
    setenv("TORVANE_RUNTIME_DIR", run.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto program = net->Start(net->pcNs, {ProgramsDir() + "/Torvane", "--home", home.path(), "--interface", net->pcIf},
                              60);
    // Up: nginx answers on 8086 inside the namespace and the database exists.
    bool served = false;
    for (int i = 0; i < 50 && !served; ++i) {
        QTest::qWait(200);
        std::string out;
        served = net->Run(net->pcNs, {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2",
                                      "http://127.0.0.1:8086/HttpService/wwwroot/Download/Firmware/none.rom"},
                          &out, 5) == 0 &&
                 out == "404";
    }
    EXPECT_TRUE(served) << program->Stderr();
    EXPECT_TRUE(fs::exists(home / "DB/Torvane.db"));
    ASSERT_TRUE(program->Running()) << program->Stderr();
    ::kill(program->pid(), SIGTERM);
    // timeout(1) wraps the program; it passes TERM on and returns its status.
    const int status = program->Wait(15000);
    EXPECT_EQ(status, 0) << program->Stderr();
    const std::string log = ReadTextFile(home / "Log/Torvane.log");
    EXPECT_NE(log.find("Torvane: end."), std::string::npos);
    std::string out;
    EXPECT_NE(net->Run(net->pcNs, {"curl", "-s", "--max-time", "2", "http://127.0.0.1:8086/"}, &out, 5), 0)
        << "nginx still answers";
}

// Port 69 already taken in the namespace: the TFTP thread's report reaches the
// window side as 1227, the user is told, and the program asks to end with 1.
TEST_F(WindowProgramTest, BusyTftpPortIsReportedAndEndsWithOne) {
    EnsureApp();
    TempDir home("torvane-e2e-home");
    fs::copy(TreeDir() + "/resources", home.path(), fs::copy_options::recursive);
    TempDir run("torvane-e2e-run");
    qputenv("TORVANE_RUNTIME_DIR", QByteArray::fromStdString(run.path()));
    ASSERT_TRUE(net->EnterPc());
    const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(69);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    std::vector<int> exits;
    Hooks().exitProgram = [&](int code) { exits.push_back(code); };
    DialogScript script;
    script.Then([&](CBaseDlg* login) {
        EXPECT_EQ(login->objectName(), "LoginDlg");
        // The report arrives while the login dialog shows; then the login is left.
        EXPECT_TRUE(WaitFor([&] { return !exits.empty(); }, 10000));
        login->done(2);
    });
    script.Then(script.ExpectMessage("Failed to start TFTP server, click confirm to close the program."));
    std::vector<std::string> args{"Torvane", "--home", home.path(), "--interface", net->pcIf};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    TorvaneMain(static_cast<int>(args.size()), argv.data());
    net->LeavePc();
    ::close(blocker);
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_EQ(script.Messages().size(), 1u);
}

}  // namespace
