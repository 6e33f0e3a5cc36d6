// AutoP end to end in namespaces against torvane-devsim: a catalogue
// composition with pool items and a file item sent to devices of three types
// on the real core, followed to its results; each device's own pool values and
// the file it fetched over TFTP read back from the simulator; a device that
// refuses a value; and the same job through torvane-cli config.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "NetnsFixture.h"
#include "OpsTestSupport.h"
#include "common/Utilities.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/ResultTracker.h"
#include "core/Session.h"
#include "operations/workflow/CorePort.h"
#include "store/Catalog.h"
#include "store/Database.h"
#include "store/Pool.h"
#include "store/Settings.h"
#include "fileservices/Staging.h"
#include "fileservices/TftpServer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPerType = 10;
const int kTypes[3] = {2, 0, 3};
const char* const kRefuser = "025A00000901";  // an indoor monitor that will not take Config.Tone=3

std::string Mac(int typeIndex, int i) {
    char b[16];
    std::snprintf(b, sizeof b, "025A0000%02X%02X", typeIndex, i);
    return b;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AutoPNetTest : public NetnsTest {
protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (HasFatalFailure()) return;
        home = std::make_unique<TempDir>("torvane-autopnet");
        fs::create_directories(home->path() + "/DB/SQL");
        for (const auto& e : fs::directory_iterator(OpsSourceDir() + "/resources/DB/SQL"))
            fs::copy_file(e.path(), home->path() + "/DB/SQL/" + e.path().filename().string());
        if (fs::exists(OpsSourceDir() + "/resources/config"))
            fs::copy(OpsSourceDir() + "/resources/config", home->path() + "/config", fs::copy_options::recursive);
        fetched = home->path() + "/fetched";
        fs::create_directories(fetched);
        fs::permissions(fetched, fs::perms::all);
    }
    void TearDown() override {
        if (coreUp) {
            corePort.reset();
            session.reset();
            CloseThreadDB();
        }
        sims.clear();
        NetnsTest::TearDown();
    }
    // Ten devices of each type, plus the refusing indoor monitor.
    void StartSims(int seconds) {
        const char* const models[3] = {"IM-310", "DS-210", "VP-410"};
        for (int t = 0; t < 3; ++t) {
            char baseMac[24];
            std::snprintf(baseMac, sizeof baseMac, "02:5A:00:00:%02X:01", t);
            std::vector<std::string> argv = {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf,
                                             "--count", std::to_string(kPerType), "--base-mac", baseMac,
                                             "--base-ip", "10.5.5." + std::to_string(10 + 20 * t), "--type",
                                             std::to_string(kTypes[t]), "--model", models[t], "--max-seconds",
                                             std::to_string(seconds), "--quiet-answers", "--fetch-dir", fetched};
            if (t == 0) {
                argv.push_back("--device");
                argv.push_back("mac=02:5A:00:00:09:01,ip=10.5.5.90,type=2,model=IM-310,refuse=Config.Tone=3");
            }
            sims.push_back(net->Start(net->labNs, argv, seconds + 5));
        }
        for (auto& sim : sims) {
            for (int i = 0; i < 100 && sim->Stdout().find("\"ready\"") == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_NE(sim->Stdout().find("\"ready\""), std::string::npos) << sim->Stderr();
        }
    }
    void OpenHome() {
        SetProgramHome(home->path());
        InvalidateThreadDBs();
        UpgradeDatabase();
        // Every simulated device fetches from the lab side's one address, like
        // devices behind one router: such a site lets one address hold every slot.
        WriteSetting(kTftpSlotsPerClientKey, std::to_string(kTftpMaxTransfers), true);
    }
    void StartCore() {
        ASSERT_TRUE(net->EnterPc());
        OpenHome();
        SetHostAdapters({net->pcIf});
        session = std::make_unique<CCoreSession>(CoreSessionOptions{.startTftp = true, .tftpPortBusy = {}});
        session->Open();
        corePort = std::make_unique<CCorePort>(*session);
        coreUp = true;
    }
    // A group per type; a pool item (user name) for each, a selection for the
    // indoor monitors, a file for the indoor monitors and an input for the others.
    std::vector<AutoPItem> BuildCatalogue(const std::string& fileUrl) {
        std::vector<AutoPItem> items;
        for (int type : kTypes) {
            int root = CompanionCatalog::AddNode("Root", 0, 0, type).value();
            int leaf = CompanionCatalog::AddNode("Leaf", root, 1, type).value();
            int group = CGroupControl::AddGroup("Group", leaf, type).value();
            auto add = [&](int kind, const std::string& name, const std::string& cmd, const std::string& value) {
                AutoPItem item;
                item.CatalogID = leaf;
                item.GroupID = group;
                item.Type = type;
                item.ItemType = kind;
                item.Name = name;
                item.ItemCmd1 = cmd;
                item.ItemValue = value;
                item.ID = CompanionItems::AddItem(&item, 0).value();
                items.push_back(item);
            };
            add(kItemPool, "UserName", "Config.Account1.GENERAL.UserName", "");
            if (type == 2) {
                add(kItemSelection, "Tone", "Config.Tone", "3");
                add(kItemFile, "Ring", "Config.Settings.RING.File", fileUrl);
            } else {
                add(kItemInput, "Hold", "Config.DoorSetting.RELAY.HoldTime", "7");
            }
        }
        return items;
    }
    // Pool rows: per type bit, one user name per device (and two spare).
    void FillPool() {
        std::vector<PoolRecord> rows;
        const int bits[3] = {1, 2, 4};
        for (int t = 0; t < 3; ++t) {
            for (int i = 0; i < kPerType + 2; ++i) {
                PoolRecord r;
                r.IPAddr = "10.9." + std::to_string(t) + "." + std::to_string(i);
                r.UserName = "user-" + std::to_string(t) + "-" + std::to_string(i);
                r.DeviceType = bits[t];
                rows.push_back(r);
            }
        }
        ASSERT_EQ(PoolTable::Instance().AddPoolRows(rows), 0);
    }
    // The value a device reported back for a key in its last answer to a request.
    std::string Reported(const std::string& mac, const std::string& key) {
        std::string found;
        for (auto& sim : sims) {
            for (const std::string& line : SplitText(sim->Stdout(), "\n")) {
                if (line.find("\"event\":\"request\",\"mac\":\"" + mac + "\"") == std::string::npos) continue;
                const std::string needle = "\"" + key + "=";
                auto at = line.find(needle, line.find("\"lines\""));
                if (at == std::string::npos) continue;
                at += needle.size();
                found = line.substr(at, line.find('"', at) - at);
            }
        }
        return found;
    }
    std::vector<std::string> Cli(const std::vector<std::string>& args, int* rc, int seconds = 90) {
        std::vector<std::string> argv = {ProgramsDir() + "/torvane-cli", "--home", home->path(), "--interface",
                                         net->pcIf};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out, err;
        *rc = net->Run(net->pcNs, argv, &out, seconds, &err);
        std::vector<std::string> lines;
        for (const auto& l : SplitText(out, "\n"))
            if (!l.empty()) lines.push_back(l);
        if (*rc != 0) std::fprintf(stderr, "cli stderr: %s\n", err.c_str());
        return lines;
    }
    // Hands the submission to the tracker and runs its rounds, as the result
    // window does, until every device has its result.
    static bool Follow(const CAutoPSubmission& submission, CManualTimers& timers, CResultTracker& tracker) {
        timers.SetHandler([&](int id) { tracker.OnTimer(id); });
        submission.HandTo(tracker);
        tracker.Start();
        const bool done = RunTimersUntil(timers, [&] { return tracker.Completed(); }, 45000);
        timers.SetHandler(nullptr);
        return done;
    }
    std::unique_ptr<TempDir> home;
    std::string fetched;
    std::vector<std::unique_ptr<NsProcess>> sims;
    bool coreUp = false;
    std::unique_ptr<CCoreSession> session;
    std::unique_ptr<CCorePort> corePort;
};

TEST_F(AutoPNetTest, ThirtyDevicesOfThreeTypesGetTheirOwnPoolValuesAndTheFile) {
    StartSims(90);
    StartCore();
    IDevicePort& port = *corePort;
    std::vector<std::string> wanted{kRefuser};
    for (int t = 0; t < 3; ++t)
        for (int i = 1; i <= kPerType; ++i) wanted.push_back(Mac(t, i));
    auto found = DiscoverWanted(port, wanted, 10000);
    ASSERT_EQ(found.size(), wanted.size());

    const std::string original = home->path() + "/ringtone.bin";
    std::string content;
    for (int i = 0; i < 3000; ++i) content += static_cast<char>((i * 7) & 0xFF);
    std::ofstream(original, std::ios::binary) << content;
    auto url = StageConfigFile(original);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("tftp://" + net->pcIp + ":69/Download/ConfigUrl/", 0), 0u) << *url;
    std::vector<AutoPItem> items = BuildCatalogue(*url);
    FillPool();

    SelectionMap selection;
    for (const auto& [mac, record] : found) selection[record.MAC] = MakeSelectedDevice(record);
    CAutoPSubmission submission(port);
    ASSERT_EQ(submission.PrepareCatalogue(items, selection), CAutoPSubmission::Check::kOk);
    EXPECT_EQ(submission.PoolShortDevices(), 0);
    ASSERT_TRUE(submission.CommitPool());
    submission.Send();

    CManualTimers timers;
    CResultTracker tracker(timers, port);
    ASSERT_TRUE(Follow(submission, timers, tracker));

    std::set<std::string> userNames;
    for (const ResultRow& row : tracker.Rows()) {
        if (row.mac == found[kRefuser].MAC) {
            EXPECT_EQ(row.status, kResultPartial) << row.mac;
            continue;
        }
        EXPECT_EQ(row.status, kResultSuccess) << row.mac;
        const std::string user = Reported(BareMac(row.mac), "Config.Account1.GENERAL.UserName");
        EXPECT_FALSE(user.empty()) << row.mac;
        userNames.insert(user);
    }
    // Every device its own record, in selection order within its type.
    EXPECT_EQ(userNames.size(), 3u * kPerType);
    EXPECT_EQ(Reported(Mac(0, 1), "Config.Account1.GENERAL.UserName"), "user-0-0");
    EXPECT_EQ(Reported(Mac(1, 10), "Config.Account1.GENERAL.UserName"), "user-1-9");
    EXPECT_EQ(Reported(Mac(2, 3), "Config.Account1.GENERAL.UserName"), "user-2-2");
    EXPECT_EQ(Reported(kRefuser, "Config.Account1.GENERAL.UserName"), "user-0-10");
    auto detail = tracker.Detail(found[kRefuser].MAC);
    ASSERT_TRUE(detail);
    for (const ExpectedLine& line : *detail)
        EXPECT_EQ(line.status, line.key == "Config.Tone" ? ExpectedLine::kFailed : ExpectedLine::kConfirmed)
            << line.key;

    // Every indoor monitor fetched the staged file over TFTP, byte for byte.
    const std::string name = url->substr(url->rfind('/') + 1);
    for (int i = 1; i <= kPerType; ++i)
        EXPECT_EQ(ReadFile(fetched + "/" + Mac(0, i) + "-" + name), content) << Mac(0, i);
    EXPECT_EQ(ReadFile(fetched + "/" + std::string(kRefuser) + "-" + name), content);
}

TEST_F(AutoPNetTest, TheCommandLineComposesFromItemsAndReportsEveryDevice) {
    StartSims(120);
    OpenHome();
    const std::string original = home->path() + "/tone.bin";
    std::string content(2000, 'x');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    std::ofstream(original, std::ios::binary) << content;
    std::vector<AutoPItem> items = BuildCatalogue("");
    FillPool();
    CloseThreadDB();

    int rc = -1;
    auto catalog = Cli({"catalog", "list"}, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(catalog.size(), 3u * 3 + items.size());  // a root, a leaf and a group per type
    EXPECT_NE(catalog[0].find("\"kind\":\"node\""), std::string::npos) << catalog[0];
    auto pool = Cli({"pool", "list"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pool.size(), 3u * (kPerType + 2));

    std::vector<std::string> args{"config", "--all", "--wait", "6", "--report", home->path() + "/report.csv",
                                  "--items"};
    for (const AutoPItem& item : items)
        args.push_back(item.ItemType == kItemFile ? std::to_string(item.ID) + "=" + original : std::to_string(item.ID));

    // A dry run draws each device's own pool values but takes none of them.
    const auto poolRows = [&] {
        std::string rows;
        EXPECT_EQ(RunProgram({"sqlite3", home->path() + "/DB/Torvane.db", "SELECT * FROM PoolList ORDER BY ID"}, &rows),
                  0);
        return rows;
    };
    const std::string poolBefore = poolRows();
    std::vector<std::string> dryArgs{"config", "--all", "--wait", "6", "--dry-run"};
    dryArgs.insert(dryArgs.end(), args.begin() + 6, args.end());
    const auto dry = Cli(dryArgs, &rc, 90);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dry.size(), 3u * kPerType + 1);
    bool drawn = false;
    for (const std::string& line : dry) {
        EXPECT_NE(line.find("\"status\":\"Would send\""), std::string::npos) << line;
        if (line.find(Mac(1, 1)) != std::string::npos)
            drawn = line.find("Config.Account1.GENERAL.UserName=user-1-0") != std::string::npos;
    }
    EXPECT_TRUE(drawn);
    EXPECT_EQ(poolRows(), poolBefore);

    auto results = Cli(args, &rc, 90);
    EXPECT_NE(poolRows(), poolBefore);  // the real run takes them
    EXPECT_EQ(rc, 1);  // the refusing device
    ASSERT_EQ(results.size(), 3u * kPerType + 1);
    std::set<std::string> macs;
    for (const std::string& line : results) {
        const bool refuser = line.find(kRefuser) != std::string::npos;
        EXPECT_NE(line.find(refuser ? "\"status\":\"Partial success\"" : "\"status\":\"Success\""),
                  std::string::npos)
            << line;
        macs.insert(line.substr(0, 30));
    }
    EXPECT_EQ(macs.size(), results.size());
    EXPECT_EQ(Reported(Mac(1, 1), "Config.Account1.GENERAL.UserName"), "user-1-0");
    EXPECT_EQ(Reported(Mac(2, 10), "Config.Account1.GENERAL.UserName"), "user-2-9");
    const std::string name = "tone.bin";
    for (int i = 1; i <= kPerType; ++i)
        EXPECT_EQ(ReadFile(fetched + "/" + Mac(0, i) + "-" + name), content) << Mac(0, i);

    // The report, read by Python's csv module: a record per device and line.
    std::string dump;
    ASSERT_EQ(RunShell("/usr/bin/python3 -c \"import csv,sys;r=list(csv.reader(open(sys.argv[1],newline='')));"
                       "print(len(r), len({x[0] for x in r[1:]}), sum(1 for x in r[1:] if x[5]=='Failed'))\" '" +
                           home->path() + "/report.csv'",
                       &dump),
              0);
    EXPECT_EQ(dump, std::to_string(1 + 11 * 3 + 20 * 2) + " 31 1\n");  // header, indoor, door and phone lines

    // One indoor record is left for eleven indoor monitors.
    int poolItem = items[0].ID;
    auto refused = Cli({"config", "--all", "--wait", "6", "--items", std::to_string(poolItem)}, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("\"devices\":10"), std::string::npos) << refused[0];

    // Typed lines to one device; a bad line is refused before anything is sent.
    auto typed = Cli({"config", Mac(1, 2), "--wait", "6", "--line", "Config.A=1", "--line", "Config.B.Url=tftp://x/y"},
                     &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_NE(typed[0].find("\"status\":\"Command sent successfully\""), std::string::npos) << typed[0];
    Cli({"config", Mac(1, 2), "--line", "no-equals"}, &rc);
    EXPECT_EQ(rc, 2);
}

// An imported file with blanks in its name: fetched by its URL with tftp-hpa's
// client and by the simulated devices, exported, deleted; the staging
// clean-up at the end of `serve` keeps only the files stored values name.
TEST_F(AutoPNetTest, ImportedFilesAreFetchedByTheirUrlsExportedDeletedAndCleanedUp) {
    StartSims(90);
    OpenHome();
    CloseThreadDB();
    const std::string work = home->path() + "/work";
    fs::create_directories(work + "/out");
    std::string content(3000, 'r');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
    std::ofstream(work + "/ring tone.cfg", std::ios::binary) << content;
    std::ofstream(work + "/named.cfg") << "named\n";
    std::ofstream(work + "/stale.cfg") << "stale\n";

    int rc = -1;
    auto imported = Cli({"files", "import", work + "/ring tone.cfg"}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(imported.size(), 1u);
    auto ring = nlohmann::json::parse(imported[0]);
    const std::string url = ring["url"];
    const std::string base = "tftp://" + net->pcIp + ":69/Download/ConfigUrl/";
    ASSERT_EQ(url.rfind(base, 0), 0u) << url;
    EXPECT_EQ(url.substr(url.size() - 14), "/ring tone.cfg");  // the blank as it was
    auto named = nlohmann::json::parse(Cli({"files", "import", work + "/named.cfg"}, &rc).at(0));
    auto stale = nlohmann::json::parse(Cli({"files", "import", work + "/stale.cfg"}, &rc).at(0));
    EXPECT_EQ(Cli({"files", "list"}, &rc).size(), 3u);

    // tftp-hpa's client in the lab fetches what the URL names while serve runs.
    auto serve = net->Start(net->pcNs, {ProgramsDir() + "/torvane-cli", "--home", home->path(), "--interface",
                                        net->pcIf, "serve", "--no-http"}, 60);
    for (int i = 0; i < 200 && serve->Stdout().find("\"serving\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(serve->Stdout().find("\"serving\""), std::string::npos) << serve->Stderr();
    EXPECT_EQ(net->Run(net->labNs, {"timeout", "30", "tftp", "-m", "binary", net->pcIp, "-c", "get",
                                    url.substr(url.find("Download/")), work + "/by-tftp"}),
              0);
    EXPECT_EQ(ReadFile(work + "/by-tftp"), content);
    serve->Stop(5000);

    // The simulated devices fetch it from a manual line holding the URL.
    auto sent = Cli({"config", Mac(0, 3), "--wait", "6", "--line", "Config.Settings.RING.File=" + url}, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReadFile(fetched + "/" + Mac(0, 3) + "-ring tone.cfg"), content);

    // Exported twice: the second time only with --replace.
    const std::string id = std::to_string(ring["id"].get<int>());
    auto exported = Cli({"files", "export", id, work + "/out"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(work + "/out/ring tone.cfg"), content);
    Cli({"files", "export", id, work + "/out"}, &rc);
    EXPECT_EQ(rc, 1);
    Cli({"files", "export", id, work + "/out", "--replace"}, &rc);
    EXPECT_EQ(rc, 0);

    // Deleted: the record and its folder.
    const std::string ringFolder = ring["path"];
    Cli({"files", "delete", id}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::exists(ringFolder));

    // Two records go from the table alone; one of their files is named by a
    // manual template. The clean-up keeps that one and the recorded file.
    std::ofstream(work + "/lines.txt") << "Config.Provision.Url=" << named["url"].get<std::string>() << "\n";
    Cli({"template", "save", "--kind", "manual", "--name", "Provision", "--file", work + "/lines.txt"}, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(RunProgram({"sqlite3", home->path() + "/DB/Torvane.db",
                          "DELETE FROM ImportFile WHERE ID IN (" + std::to_string(named["id"].get<int>()) + "," +
                              std::to_string(stale["id"].get<int>()) + ");"}),
              0);
    auto recorded = nlohmann::json::parse(Cli({"files", "import", work + "/stale.cfg"}, &rc).at(0));
    serve = net->Start(net->pcNs, {ProgramsDir() + "/torvane-cli", "--home", home->path(), "--interface", net->pcIf,
                                   "serve", "--no-http"}, 60);
    for (int i = 0; i < 200 && serve->Stdout().find("\"serving\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    serve->Stop(5000);
    EXPECT_NE(serve->Stdout().find("\"stopped\""), std::string::npos) << serve->Stdout();
    const std::string namedPath = named["path"], stalePath = stale["path"], recordedPath = recorded["path"];
    EXPECT_TRUE(fs::exists(namedPath + "named.cfg"));
    EXPECT_FALSE(fs::exists(stalePath + "stale.cfg"));
    EXPECT_TRUE(fs::exists(recordedPath + "stale.cfg"));
}

}  // namespace

// Long lines to devices sealed bare and in the envelope: the slices are cut
// by the frame as well as by count, every frame on the wire (read by tshark)
// fits the link with sound checksums, every device holds every line in order,
// and every line ends "Success". A line no message can carry is refused by
// torvane-cli before anything is sent, naming it.
TEST_F(AutoPNetTest, LongLinesTravelInFramesThatFitTheLinkAndEveryLineEndsInSuccess) {
    constexpr int kDevices = 4;
    auto sim = net->Start(net->labNs,
                          {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf, "--count",
                           std::to_string(kDevices), "--base-mac", "02:5A:00:00:0A:01", "--base-ip", "10.5.5.150",
                           "--type", "2", "--model", "IM-310", "--wire", "mixed", "--max-seconds", "120",
                           "--quiet-answers"},
                          125);
    for (int i = 0; i < 100 && sim->Stdout().find("\"ready\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(sim->Stdout().find("\"ready\""), std::string::npos) << sim->Stderr();
    const std::string capture = net->dir() + "/autop.pcap";
    auto tshark = net->Start(net->labNs, {"tshark", "-q", "-i", net->labIf, "-f", "udp port 8500", "-w", capture}, 120);
    ASSERT_TRUE(tshark);
    // tshark takes a while to start on a loaded machine.
    for (int i = 0; i < 500 && tshark->Stderr().find("Capturing on") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(tshark->Stderr().find("Capturing on"), std::string::npos) << tshark->Stderr();

    StartCore();
    IDevicePort& port = *corePort;
    std::vector<std::string> wanted;
    for (int i = 1; i <= kDevices; ++i) wanted.push_back("025A00000A0" + std::to_string(i));
    auto found = DiscoverWanted(port, wanted, 10000);
    ASSERT_EQ(found.size(), wanted.size());

    // Lengths around what one frame holds: 15 of 85 characters (too many for
    // one envelope frame), 15 of 167 (too many for one bare frame), 3 of 190.
    std::vector<std::string> lines;
    auto add = [&](const char* key, int count, size_t length) {
        for (int i = 0; i < count; ++i) {
            std::string line = std::string(key) + std::to_string(i) + "=";
            line += std::string(length - line.size(), static_cast<char>('a' + i % 26));
            lines.push_back(line);
        }
    };
    add("Config.Account.SipA", 15, 85);
    add("Config.Account.SipB", 15, 167);
    add("Config.Account.SipC", 3, 190);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    SelectionMap selection;
    for (const auto& [mac, record] : found) selection[record.MAC] = MakeSelectedDevice(record);
    CAutoPSubmission submission(port);
    ASSERT_EQ(submission.PrepareManual(text, selection), CAutoPSubmission::Check::kOk);
    submission.Send();
    EXPECT_GT(submission.MessagesSent(), static_cast<size_t>(3 * kDevices));  // more than count alone cuts

    CManualTimers timers;
    CResultTracker tracker(timers, port);
    ASSERT_TRUE(Follow(submission, timers, tracker));
    for (const ResultRow& row : tracker.Rows()) {
        EXPECT_EQ(row.status, kResultSuccess) << row.mac;
        auto detail = tracker.Detail(row.mac);
        ASSERT_TRUE(detail);
        ASSERT_EQ(detail->size(), lines.size());
        for (const ExpectedLine& line : *detail)
            EXPECT_STREQ(ExpectedLineResultText(line), "Success") << row.mac << " " << line.key;
    }

    // Each device took every line, in order, over messages of both seals.
    std::map<std::string, std::vector<std::string>> received;
    std::set<std::string> wires;
    for (const std::string& out : SplitText(sim->Stdout(), "\n")) {
        if (out.find("\"event\":\"config\"") == std::string::npos) continue;
        const auto event = nlohmann::json::parse(out);
        wires.insert(event["wire"].get<std::string>());
        for (const auto& l : event["lines"]) received[event["mac"].get<std::string>()].push_back(l.get<std::string>());
    }
    EXPECT_EQ(wires, (std::set<std::string>{"bare", "envelope"}));
    ASSERT_EQ(received.size(), static_cast<size_t>(kDevices));
    for (const auto& [mac, got] : received) EXPECT_EQ(got, lines) << mac;

    // On the wire: every frame from the PC fits the link, checksums sound.
    tshark->Stop(5000);
    std::string out, err;
    ASSERT_EQ(RunProgram({"tshark", "-r", capture, "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE",
                          "-Y", "udp.srcport == 8503", "-T", "fields", "-E", "separator=|", "-e", "frame.len", "-e",
                          "ip.checksum.status", "-e", "udp.checksum.status"},
                         &out, &err),
              0)
        << err;
    size_t frames = 0, large = 0;
    for (const std::string& f : SplitText(out, "\n")) {
        if (f.empty()) continue;
        const auto cols = SplitText(f, "|");
        ASSERT_EQ(cols.size(), 3u) << f;
        const long length = std::stol(cols[0]);
        EXPECT_LE(length, 1514) << f;
        EXPECT_EQ(cols[1], "1") << "IPv4 checksum: " << f;
        EXPECT_EQ(cols[2], "1") << "UDP checksum: " << f;
        ++frames;
        large += length > 1200 ? 1 : 0;
    }
    EXPECT_GE(frames, submission.MessagesSent());
    EXPECT_GE(large, static_cast<size_t>(kDevices)) << "slices are filled up to the link, not cut short";

    // The command line tells why a line never left instead of a bare "Failed".
    int rc = -1;
    std::string cliOut, cliErr;
    rc = net->Run(net->pcNs,
                  {ProgramsDir() + "/torvane-cli", "--home", home->path(), "--interface", net->pcIf, "config",
                   wanted[0], "--wait", "5", "--line", "Config.Short=1", "--line", "Config.Long=" + std::string(180, 'x')},
                  &cliOut, 90, &cliErr);
    EXPECT_EQ(rc, 1) << cliErr;
    const auto result = nlohmann::json::parse(SplitText(cliOut, "\n").at(0));
    EXPECT_EQ(result["status"], "Partial success") << cliOut;
    ASSERT_EQ(result["lines"].size(), 2u) << cliOut;
    EXPECT_EQ(result["lines"][0]["result"], "Success");
    EXPECT_EQ(result["lines"][1]["result"], "Failed");
    EXPECT_EQ(result["lines"][1]["reason"], "Not sent: longer than 190 characters.");
}
