// torvane-cli serve as installers run it, inside a private network namespace
// that holds a veth pair for the program's adapter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FileServicesTestUtil.h"

// posix_spawn is given environ so the child inherits this process's environment.
extern char** environ;
namespace fs = std::filesystem;

namespace {

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(EnterPrivateNetns(&why)) << why;
        ASSERT_EQ(RunShell("ip link add tvsrv0 type veth peer name tvsrv1 && ip addr add 10.77.0.1/24 dev tvsrv0 && "
                           "ip link set tvsrv0 up && ip link set tvsrv1 up"),
                  0);
        LayOutHome(home.path());
        // The placeholder database is removed and the SQL scripts and config copied in, so the
        // database the test later writes to with sqlite3 is one the program set up.
        fs::remove(home / "DB/Torvane.db");
        fs::copy(BinDir() + "/DB/SQL", home / "DB/SQL", fs::copy_options::recursive);
        fs::copy(BinDir() + "/config", home / "config", fs::copy_options::recursive);
    }
    void TearDown() override {
        // A test that fails before WaitExit reaps the child still leaves no program running;
        // WaitExit sets pid_ to 0 once reaped.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void Spawn() {
        std::string cli = BinDir() + "/torvane-cli";
        std::vector<std::string> args = {cli, "--home", home.path(), "--interface", "tvsrv0", "serve"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // stdout and stderr go to truncated files in work, read by WaitForOutput and by failure
        // messages.
        posix_spawn_file_actions_addopen(&fa, 1, (work / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (work / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawn(&pid_, cli.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
    }

    // Waits until stdout holds text (true) or the program ended (false).
    bool WaitForOutput(const std::string& text, int ms) {
        // Polls every 20 ms for ms/20 rounds, e.g. 15000 ms gives 750 reads of the file.
        for (int i = 0; i < ms / 20; ++i) {
            if (ReadBytes(work / "out").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    int WaitExit(int ms) {
        for (int i = 0; i < ms / 20; ++i) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = 0;
                // A signal death maps to 128 plus the signal, as shells report it: SIGKILL gives
                // 137; -1 means still running when time ran out.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Reads the pid file nginx writes under the home; atoi gives 0 for a missing or empty file,
    // which callers treat as no nginx.
    pid_t NginxPid() { return static_cast<pid_t>(std::atoi(ReadBytes(home / "Tools/nginx/logs/nginx.pid").c_str())); }

    static bool Gone(pid_t pid, int ms) {
        for (int i = 0; i < ms / 20; ++i) {
            // Signal 0 only checks existence; failure means the pid is gone.
            if (kill(pid, 0) != 0) return true;
            // A zombie that nobody reaps is dead too.
            std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
            // In /proc/<pid>/stat the state letter follows the command name in parentheses, so ")
            // Z" marks a zombie.
            if (stat.find(") Z") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempDir home{"torvane-serve-home"};
    TempDir work{"torvane-serve-work"};
    pid_t pid_ = 0;
};

TEST_F(ServeTest, ServesTftpAndHttpUntilTerminatedThenStopsNginx) {
    // G1 is named by no stored value, G2 by an import URL with another address, G3 by a line
    // inside a template with different letter case.
    std::string cfg = WriteBytes(home / "Download/ConfigUrl/G1/door.cfg", 1500, 1);
    std::string fw = WriteBytes(home / "HttpService/wwwroot/Download/Firmware/fw.rom", 200000, 2);
    WriteBytes(home / "Download/ConfigUrl/G2/kept.cfg", 10, 3);
    WriteBytes(home / "Download/ConfigUrl/G3/in-template.cfg", 10, 4);
    Spawn();
    // Waiting for "serving" lets the program create its database before rows are inserted into it.
    ASSERT_TRUE(WaitForOutput("\"serving\"", 15000)) << ReadBytes(work / "err");
    // Stored values that name staged files, as the dialogs store them.
    ASSERT_EQ(RunShell("sqlite3 " + Q(home / "DB/Torvane.db") +
                       " \"INSERT INTO ImportFile(Name, URL) VALUES('k', 'tftp://10.1.1.1:69/Download/ConfigUrl/G2/kept.cfg');"
                       " INSERT INTO AutoPManualTemplate(Name, AutoP) VALUES('t', 'a=1' || char(10) ||"
                       " 'Config.Url=tftp://10.77.0.1:69/Download/ConfigUrl/g3/IN-TEMPLATE.cfg');\""),
              0);
    EXPECT_NE(ReadBytes(work / "out").find("\"http\":true"), std::string::npos);

    // TFTP over loopback on the default port 69.
    EXPECT_EQ(RunShell("curl -s --max-time 20 -o " + Q(work / "cfg") +
                       " tftp://127.0.0.1/Download/ConfigUrl/G1/door.cfg"),
              0);
    EXPECT_EQ(ReadBytes(work / "cfg"), cfg);
    EXPECT_EQ(RunShell("curl -s -f --max-time 20 -o " + Q(work / "fw") +
                       " http://10.77.0.1:8086/HttpService/wwwroot/Download/Firmware/fw.rom"),
              0);
    EXPECT_TRUE(ReadBytes(work / "fw") == fw);
    std::string code;
    // The database must not be reachable over HTTP even while serving.
    RunShell("curl -s --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:8086/DB/Torvane.db", &code);
    EXPECT_EQ(code, "404");

    pid_t nginx = NginxPid();
    ASSERT_GT(nginx, 0);
    // TERM is expected to end the run in order: exit status 0, a "stopped" line, nginx gone and
    // the unnamed staged file removed.
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitExit(10000), 0) << ReadBytes(work / "err");
    EXPECT_NE(ReadBytes(work / "out").find("\"stopped\""), std::string::npos);
    EXPECT_TRUE(Gone(nginx, 3000));
    // The end of the run removed the staged file no stored value names.
    EXPECT_FALSE(PathExists(home / "Download/ConfigUrl/G1/door.cfg"));
    EXPECT_TRUE(PathExists(home / "Download/ConfigUrl/G2/kept.cfg"));
    EXPECT_TRUE(PathExists(home / "Download/ConfigUrl/G3/in-template.cfg"));
}

// SIGKILL gives the program no chance to stop nginx itself, yet nginx is still expected to end and
// the port to go quiet.
TEST_F(ServeTest, NginxDiesWithAKilledProgram) {
    Spawn();
    ASSERT_TRUE(WaitForOutput("\"serving\"", 15000)) << ReadBytes(work / "err");
    pid_t nginx = NginxPid();
    ASSERT_GT(nginx, 0);
    ASSERT_EQ(kill(nginx, 0), 0);
    kill(pid_, SIGKILL);
    // 128 + SIGKILL, i.e. 137, from WaitExit's mapping.
    EXPECT_EQ(WaitExit(5000), 128 + SIGKILL);
    EXPECT_TRUE(Gone(nginx, 5000));
    std::string code;
    RunShell("curl -s --max-time 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:8086/", &code);
    // 000 means nothing accepted on 8086.
    EXPECT_EQ(code, "000");
}

TEST_F(ServeTest, BusyTftpPortEndsTheProgramWithAnError) {
    // The UDP socket holds port 69 on every address of the namespace before the program starts.
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(69);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Spawn();
    int rc = WaitExit(20000);
    EXPECT_NE(rc, 0);
    // -1 would mean the program was still running after 20 seconds.
    EXPECT_NE(rc, -1);
    EXPECT_NE(ReadBytes(work / "err").find("Failed to start TFTP server"), std::string::npos) << ReadBytes(work / "err");
    close(blocker);
    // nginx was stopped with it.
    pid_t nginx = NginxPid();
    // nginx may never have started, leaving no pid file; only a written pid is checked.
    if (nginx > 0) {
        EXPECT_TRUE(Gone(nginx, 3000));
    }
}

// A database that cannot be opened ends the core's start, and the program
// with it: no HTTP service may be left behind.
TEST_F(ServeTest, AFatalCoreStartLeavesNoNginxRunning) {
    // 8192 seeded random bytes with no SQLite header, so opening the database fails.
    WriteBytes(home / "DB/Torvane.db", 8192, 9);  // not a database
    Spawn();
    const int rc = WaitExit(20000);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, -1);
    // The program must end before ever reporting that it serves.
    EXPECT_EQ(ReadBytes(work / "out").find("\"serving\""), std::string::npos);
    const pid_t nginx = NginxPid();
    if (nginx > 0) {
        EXPECT_TRUE(Gone(nginx, 3000));
    }
    std::string code;
    RunShell("curl -s --max-time 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:8086/", &code);
    EXPECT_EQ(code, "000");
}

}  // namespace
