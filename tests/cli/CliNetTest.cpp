// torvane-cli as installers run it, against simulated devices in a private
// pair of namespaces: every line each command prints parses as JSON and holds
// what the devices said, names with quotes and non-ASCII text included.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "NetnsFixture.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;

std::vector<json> ParseLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        try {
            lines.push_back(json::parse(line));
        } catch (const json::exception& e) {
            ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
        }
    }
    return lines;
}

class CliNetTest : public NetnsTest {
protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (HasFatalFailure()) return;
        home_ = std::make_unique<TempDir>("torvane-cli");
        ASSERT_EQ(RunProgram({"cp", "-r", ProgramsDir() + "/DB", ProgramsDir() + "/config", home_->path()}), 0);
        // The commands run as an ordinary user; only the helper holds capabilities.
        ASSERT_TRUE(user_.ok()) << user_.why();
        ASSERT_TRUE(user_.Give(home_->path()));
    }
    void TearDown() override {
        sim_.reset();
        NetnsTest::TearDown();
    }
    // Two plain devices 025A00000001.. at 10.5.5.100.. and one with a telling name.
    void StartSim() {
        sim_ = net->Start(net->labNs,
                          {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf, "--max-seconds", "60", "--count",
                           "2", "--base-ip", "10.5.5.100", "--quiet-answers", "--device",
                           "mac=02:5B:00:00:00:01,ip=10.5.5.50,type=1,model=" + kName + ",fw=41.1.1"},
                          65);
        for (int i = 0; i < 100 && sim_->Stdout().find("\"ready\"") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(sim_->Stdout().find("\"ready\""), std::string::npos) << sim_->Stderr();
    }
    std::vector<json> Cli(const std::vector<std::string>& args, int* rc) {
        std::vector<std::string> argv = {ProgramsDir() + "/torvane-cli", "--home", home_->path(), "--interface",
                                         net->pcIf};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out, err;
        *rc = net->Run(net->pcNs, user_.Wrap(argv), &out, 40, &err);
        const bool failedBefore = HasFailure();
        auto lines = ParseLines(out);
        if (!failedBefore && HasFailure()) ADD_FAILURE() << "stderr: " << err;
        return lines;
    }
    // Short enough for the model field of the discovery answer.
    const std::string kName = "A\"7\"\\T\xC3\xBCr \xE9\x96\x80";
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<NsProcess> sim_;
    UnprivilegedRunner user_;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const json* Find(const std::vector<json>& lines, const std::string& mac) {
    for (const auto& l : lines)
        if (l.value("mac", "") == mac) return &l;
    return nullptr;
}

TEST_F(CliNetTest, EveryCommandPrintsLinesThatParseBack) {
    StartSim();
    int rc = -1;
    auto found = Cli({"discover", "--wait", "2"}, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(found.size(), 3u);
    const json* named = Find(found, "025B00000001");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ((*named)["model"], kName);
    EXPECT_EQ((*named)["ip"], "10.5.5.50");
    EXPECT_EQ((*named)["firmware"], "41.1.1");

    // The table as discover left it, without the network.
    std::string out, err;
    ASSERT_EQ(RunProgram({ProgramsDir() + "/torvane-cli", "devices", "--home", home_->path()}, &out, &err), 0) << err;
    EXPECT_EQ(ParseLines(out), found);

    auto asked = Cli({"request", "02:5B:00:00:00:01", "Config.Status.IP", "Config.No.Such", "--timeout", "3"}, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], json::parse(R"({"mac":"025B00000001","ip":"10.5.5.50","status":"Time out",
                                        "values":{"Config.Status.IP":"10.5.5.50"},"missing":["Config.No.Such"]})"));

    auto reset = Cli({"reset", "025A00000001", "02-5A-00-00-EE-EE", "--wait", "2"}, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(reset.size(), 2u);
    EXPECT_EQ(reset[0], json::parse(R"({"mac":"025A00000001","ip":"10.5.5.100","status":"Sent"})"));
    EXPECT_EQ(reset[1], json::parse(R"({"mac":"02-5A-00-00-EE-EE","status":"Not found"})"));

    auto dhcp = Cli({"set-ip", "025A00000002", "--dhcp", "--no-track", "--wait", "3"}, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(dhcp.size(), 1u);
    EXPECT_EQ(dhcp[0], json::parse(R"({"mac":"025A00000002","ip":"10.5.5.101","newIp":"","sent":true})"));
}

// The log folder on a file system with no room left (a tmpfs in a mount
// namespace of this test): jobs that succeed still exit 0, one that fails
// still exits 1, and the full disk is said once on standard error.
TEST_F(CliNetTest, AFullDiskUnderTheLogChangesNoJobsStatus) {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const std::string log = home_->path() + "/Log";
    std::filesystem::create_directories(log);
    ASSERT_EQ(mount("tmpfs", log.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{log};
    ASSERT_NE(RunProgram({"dd", "if=/dev/zero", "of=" + log + "/filler", "bs=4k", "count=100"}), 0);  // no room left
    StartSim();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"discover", "--wait", "2", "--interface", net->pcIf}, 0},
        {{"devices"}, 0},
        {{"reset", "02-5A-00-00-EE-EE", "--wait", "1", "--interface", net->pcIf}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {ProgramsDir() + "/torvane-cli", "--home", home_->path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(net->Run(net->pcNs, argv, &out, 40, &err), c.status) << err;
        size_t said = 0;
        for (size_t at = err.find("No space left on device"); at != std::string::npos;
             at = err.find("No space left on device", at + 1))
            ++said;
        EXPECT_EQ(said, 1u) << err;
    }
}

// Failures a script must see: each is said on standard error and the status
// is 1, never 0.
TEST_F(CliNetTest, FailuresExitWithOneAndSayWhyOnStandardError) {
    struct Case {
        std::string name;
        std::function<void(const std::string& home)> prepare;
        std::vector<std::string> args;  // after --home
        std::string said;               // on standard error
        size_t rows;                    // JSON lines on standard output
    };
    const std::string cli = ProgramsDir() + "/torvane-cli";
    const std::vector<Case> cases = {
        {"damaged database",
         [](const std::string& home) {
             std::ofstream(home + "/DB/Torvane.db") << std::string(8192, 'x');
         },
         {"devices"}, "not a database", 0},
        {"unreadable database",
         [](const std::string& home) { std::filesystem::create_directories(home + "/DB/Torvane.db"); },
         {"devices"}, "Torvane.db (not a file: a folder)", 0},
        {"serve without a usable adapter", {}, {"serve", "--no-http", "--interface", "tvnosuch0"},
         "No network adapter could be opened", 0},
        {"discover whose store fails after the first device",
         [&](const std::string& home) {
             std::string err;
             ASSERT_EQ(RunProgram({cli, "devices", "--home", home}, nullptr, &err), 0) << err;
             ASSERT_EQ(RunProgram({"sqlite3", home + "/DB/Torvane.db",
                                   "CREATE TRIGGER Full BEFORE INSERT ON Devices WHEN (SELECT COUNT(*) FROM Devices) "
                                   ">= 1 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"},
                                  nullptr, &err),
                       0)
                 << err;
         },
         {"discover", "--wait", "2", "--interface", net->pcIf}, "torvane-cli discover: store error: ", 1},
    };
    StartSim();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home("torvane-cli");
        ASSERT_EQ(RunProgram({"cp", "-r", ProgramsDir() + "/DB", ProgramsDir() + "/config", home.path()}), 0);
        std::filesystem::remove(home.path() + "/DB/Torvane.db");
        if (c.prepare) c.prepare(home.path());
        std::vector<std::string> argv = {cli, "--home", home.path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        const int rc = net->Run(net->pcNs, argv, &out, 40, &err);
        EXPECT_EQ(rc, 1) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(ParseLines(out).size(), c.rows) << out;
    }
}

// Secrets reach the device as they are, but no person sees them: not in the
// output in any format, the report or the log, unless --show-secrets.
TEST_F(CliNetTest, ConfigMasksSecretsEverywhereButOnTheDevice) {
    StartSim();
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"Account.1.Password=pa ss", "Account.1.Password=***"},
        {"Account.1.AuthPass=ap9", "Account.1.AuthPass=***"},
        {"Door.PIN=4711", "Door.PIN=***"},
        {"Cloud.Token=t0k", "Cloud.Token=***"},
        {"Cloud.ClientSecret=cs9", "Cloud.ClientSecret=***"},
        {"Config.Fw=http://u:fwpw@10.0.0.5/a", "Config.Fw=http://u:***@10.0.0.5/a"},
        {"Config.Bak=ftp://user:pw9/x@host/b", "Config.Bak=ftp://user:***@host/b"},
        {"Account.1.Proxy=sip:1001:sp9@10.0.0.9", "Account.1.Proxy=sip:1001:***@10.0.0.9"},
    };
    const std::vector<std::string> secrets = {"pa ss", "ap9", "4711", "t0k", "cs9", "fwpw", "pw9", "sp9"};
    std::vector<std::string> args = {"config", "025A00000001", "--wait", "2"};
    for (const auto& [line, shown] : lines) args.insert(args.end(), {"--line", line});
    const std::string report = home_->path() + "/report.csv";
    int rc = -1;
    std::vector<std::string> first = args;
    first.insert(first.end(), {"--report", report});
    auto result = Cli(first, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0]["lines"].size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(result[0]["lines"][i]["line"], lines[i].second);
    EXPECT_EQ(std::filesystem::status(report).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The device got the real values.
    for (const std::string& s : secrets) EXPECT_NE(sim_->Stdout().find(s), std::string::npos) << s;

    std::string log;
    if (std::filesystem::exists(home_->path() + "/Log"))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_->path() + "/Log"))
            if (entry.is_regular_file()) log += ReadAll(entry.path().string());
    const std::string reportText = ReadAll(report);
    for (const std::string format : {"csv", "table"}) {
        std::vector<std::string> argv = {ProgramsDir() + "/torvane-cli", "--home", home_->path(), "--interface",
                                         net->pcIf};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--format", format});
        std::string out, err;
        EXPECT_EQ(net->Run(net->pcNs, argv, &out, 40, &err), 0) << err;
        EXPECT_NE(out.find("Cloud.Token=***"), std::string::npos) << format << ": " << out;
        for (const std::string& s : secrets) {
            EXPECT_EQ(out.find(s), std::string::npos) << format << ": " << s;
            EXPECT_EQ(reportText.find(s), std::string::npos) << "report: " << s;
            EXPECT_EQ(log.find(s), std::string::npos) << "log: " << s;
        }
    }
    args.push_back("--show-secrets");
    result = Cli(args, &rc);
    ASSERT_EQ(result.size(), 1u);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(result[0]["lines"][i]["line"], lines[i].first);
}

// The time to follow the job runs out before the device answers: its row
// ends "Time out", as in the result window, never "In progress".
TEST_F(CliNetTest, ConfigWhoseTrackingTimeRunsOutEndsTimeOut) {
    StartSim();
    int rc = -1;
    auto result = Cli({"config", "025A00000001", "--wait", "2", "--line", "Config.A=1", "--track-seconds", "1"}, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["status"], "Time out");
    EXPECT_EQ(result[0]["code"], 4);
    EXPECT_EQ(result[0]["lines"][0]["result"], "Time out");
}

// The job history, against three devices of which the third never applies
// Config.B: the job is listed with its counts, shows each device with its
// lines masked, and a retry sends to the third device alone.
class CliJobsNetTest : public CliNetTest {
protected:
    void StartThree() {
        sim_ = net->Start(net->labNs,
                          {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf, "--max-seconds", "90", "--count",
                           "2", "--base-ip", "10.5.5.100", "--quiet-answers", "--device",
                           "mac=02:5C:00:00:00:03,ip=10.5.5.60,type=1,fw=41.1.1,refuse=Config.B"},
                          95);
        for (int i = 0; i < 100 && sim_->Stdout().find("\"ready\"") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(sim_->Stdout().find("\"ready\""), std::string::npos) << sim_->Stderr();
    }
    // How many configuration messages each device has received so far, by bare MAC.
    std::map<std::string, int> ConfigsReceived() {
        std::map<std::string, int> counts;
        for (const json& e : ParseLines(sim_->Stdout()))
            if (e.value("event", "") == "config") {
                std::string mac;
                for (char c : e.value("mac", std::string()))
                    if (std::isxdigit(static_cast<unsigned char>(c))) mac += static_cast<char>(std::toupper(c));
                ++counts[mac];
            }
        return counts;
    }
    std::string RawCli(const std::vector<std::string>& args, int* rc) {
        std::vector<std::string> argv = {ProgramsDir() + "/torvane-cli", "--home", home_->path()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out, err;
        *rc = net->Run(net->pcNs, user_.Wrap(argv), &out, 40, &err);
        return out + err;
    }
    const std::vector<std::string> kMacs = {"025A00000001", "025A00000002", "025C00000003"};
};

TEST_F(CliJobsNetTest, AJobIsListedWithItsDevicesMaskedAndItsRetryReachesOnlyTheFailedDevice) {
    StartThree();
    std::vector<std::string> args = {"config"};
    args.insert(args.end(), kMacs.begin(), kMacs.end());
    args.insert(args.end(), {"--line", "Config.A=1", "--line", "Config.B=2", "--line", "Account.1.Password=s3cr",
                             "--wait", "2", "--track-seconds", "12"});
    int rc = -1;
    auto result = Cli(args, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(result.size(), 3u);

    auto jobs = Cli({"jobs", "list", "--format", "json"}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(jobs.size(), 1u);
    const json& job = jobs[0];
    EXPECT_EQ(job["kind"], "config");
    EXPECT_EQ(job["state"], "finished");
    EXPECT_EQ(job["devices"], 3);
    EXPECT_EQ(job["ended"], 3);
    EXPECT_EQ(job["failed"], 1);
    EXPECT_EQ(job["who"], "nobody");
    EXPECT_EQ(job["source"], "cli");
    const int id = job["id"];

    auto shown = Cli({"jobs", "show", std::to_string(id), "--format", "json"}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(shown.size(), 4u);  // the job, then its three devices
    EXPECT_EQ(shown[0]["id"], id);
    for (size_t i = 1; i < shown.size(); ++i) {
        const json& d = shown[i];
        const bool refusing = d["mac"] == "025C00000003";
        EXPECT_EQ(d["status"], refusing ? "Time out" : "Success") << d;
        EXPECT_EQ(d["ok"], !refusing) << d;
        ASSERT_EQ(d["lines"].size(), 3u) << d;
        EXPECT_EQ(d["lines"][2]["line"], "Account.1.Password=***");
        EXPECT_EQ(d["lines"][1]["result"], refusing ? "Time out" : "Success");
    }
    // No format shows the secret; the database keeps it only for the device still to retry.
    for (const std::string format : {"json", "table", "csv"}) {
        const std::string out = RawCli({"jobs", "show", std::to_string(id), "--format", format}, &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("Account.1.Password=***"), std::string::npos) << format << ": " << out;
        EXPECT_EQ(out.find("s3cr"), std::string::npos) << format << ": " << out;
        EXPECT_NE(out.find("025C00000003"), std::string::npos) << format;
    }
    std::string kept;
    ASSERT_EQ(RunProgram({"sqlite3", home_->path() + "/DB/Torvane.db",
                          "select MAC from JobResend; select count(*) from JobDevices where Lines like '%s3cr%'"},
                         &kept),
              0);
    EXPECT_EQ(kept, "025C00000003\n0\n");

    const std::map<std::string, int> before = ConfigsReceived();
    ASSERT_EQ(before.size(), 3u);
    auto retried = Cli({"config", "--retry", std::to_string(id), "--wait", "2", "--track-seconds", "6"}, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0]["mac"], "025C00000003");
    std::map<std::string, int> after = ConfigsReceived();
    EXPECT_EQ(after["025A00000001"], before.at("025A00000001"));
    EXPECT_EQ(after["025A00000002"], before.at("025A00000002"));
    EXPECT_GT(after["025C00000003"], before.at("025C00000003"));
    // The device got the real password again, not the mask.
    EXPECT_NE(sim_->Stdout().rfind("Account.1.Password=s3cr"), std::string::npos);

    jobs = Cli({"jobs", "list"}, &rc);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]["retryOf"], id);  // newest first
    EXPECT_EQ(jobs[0]["devices"], 1);
    // A retry of another kind of job, or of a job that is not there, is refused.
    RawCli({"set-ip", "--retry", std::to_string(id)}, &rc);
    EXPECT_EQ(rc, 2);
    RawCli({"config", "--retry", "999"}, &rc);
    EXPECT_EQ(rc, 1);
}

// A job whose process is killed mid-way keeps the devices that had ended
// and shows "interrupted".
TEST_F(CliJobsNetTest, AKilledJobShowsInterruptedWithTheDevicesThatHadEnded) {
    StartThree();
    std::vector<std::string> argv = {ProgramsDir() + "/torvane-cli", "--home", home_->path(), "--interface",
                                     net->pcIf, "config"};
    argv.insert(argv.end(), kMacs.begin(), kMacs.end());
    argv.insert(argv.end(), {"--line", "Config.A=1", "--line", "Config.B=2", "--wait", "2", "--track-seconds", "40"});
    // No time bound around it, so that the process killed is the command itself.
    auto job = net->Start(net->pcNs, user_.Wrap(argv), 0);
    int rc = -1;
    std::vector<json> shown;
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shown = Cli({"jobs", "list"}, &rc);
        if (shown.size() == 1 && shown[0]["ended"] == 2) break;
    }
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0]["ended"], 2) << shown[0];
    EXPECT_EQ(shown[0]["state"], "running");
    ASSERT_TRUE(job->Running());
    ASSERT_EQ(::kill(job->pid(), SIGKILL), 0);
    EXPECT_EQ(job->Wait(5000), 128 + SIGKILL);

    shown = Cli({"jobs", "show", std::to_string(shown[0]["id"].get<int>())}, &rc);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0]["state"], "interrupted");
    EXPECT_EQ(shown[0]["ended"], 2);
    EXPECT_EQ(shown[0]["devices"], 3);
    EXPECT_EQ(shown[3]["mac"], "025C00000003");
    EXPECT_EQ(shown[3]["status"], "Not ended");
}

}  // namespace
