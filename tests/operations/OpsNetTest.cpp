// End to end in namespaces against torvane-devsim: a batch IP change followed
// to its results (in process, on the real core), every final status, a reset,
// a firmware upgrade served by a real nginx, and the same jobs through torvane-cli.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "NetnsFixture.h"
#include "OpsTestSupport.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/ResetFlow.h"
#include "operations/workflow/ResultTracker.h"
#include "operations/workflow/UpgradeFlow.h"
#include "fileservices/HttpService.h"
#include "fileservices/Staging.h"
#include "core/Session.h"
#include "operations/workflow/CorePort.h"
#include "common/Utilities.h"
#include "store/Database.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the namespace tests. SetUp gives each test a fresh program home holding the SQL
// scripts and, when present, the config tree. Tests then call StartSim to launch the device
// simulator in the lab namespace. They either call StartCore to run the core in this process from
// the pc namespace, or drive torvane-cli there through Cli. TearDown undoes whichever of these
// ran.
class OpsNetTest : public NetnsTest {
protected:
    void SetUp() override {
        NetnsTest::SetUp();
        // If the base fixture could not build the namespaces it has already failed fatally, so
        // nothing here is created and TearDown has no home to clean.
        if (HasFatalFailure()) return;
        home = std::make_unique<TempDir>("torvane-opsnet");
        fs::create_directories(home->path() + "/DB/SQL");
        for (const auto& e : fs::directory_iterator(OpsSourceDir() + "/resources/DB/SQL"))
            fs::copy_file(e.path(), home->path() + "/DB/SQL/" + e.path().filename().string());
        // The config tree is optional: it is copied only when the source has one, while the SQL
        // scripts above are always required.
        if (fs::exists(OpsSourceDir() + "/resources/config"))
            fs::copy(OpsSourceDir() + "/resources/config", home->path() + "/config", fs::copy_options::recursive);
    }
    // Objects are released in dependency order. corePort holds a reference to *session, so it goes
    // first. The thread database is closed only when StartCore ran, because only then was the
    // program home switched to this test's folder. The simulator is reset before the base fixture
    // tears its namespaces down.
    void TearDown() override {
        StopHttpService();
        if (coreUp) {
            corePort.reset();
            session.reset();
            CloseThreadDB();
        }
        sim.reset();
        NetnsTest::TearDown();
    }
    // Simulated devices 02:5A:00:00:00:01.. at 10.5.5.10.. in the lab namespace.
    void StartSim(int count, int seconds = 90, const std::vector<std::string>& extra = {}) {
        // The simulator's run limit is seconds, and Start is given seconds + 5, so the process
        // ends on its own before it is forced to stop.
        std::vector<std::string> argv = {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf, "--count",
                                         std::to_string(count), "--max-seconds", std::to_string(seconds),
                                         "--quiet-answers"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim = net->Start(net->labNs, argv, seconds + 5);
        // Polls for at most 100 × 50 ms = 5 s until the simulator prints "ready". The assert below
        // then fails the test with the simulator's stderr if it never did.
        for (int i = 0; i < 100 && sim->Stdout().find("\"ready\"") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(sim->Stdout().find("\"ready\""), std::string::npos) << sim->Stderr();
    }
    void StartCore() {
        // StartCore must run the core inside the pc namespace. The program home is set before
        // InvalidateThreadDBs so that the next database this thread opens is the one in the test's
        // home. Only the pc interface is offered as a host adapter, and TFTP is not started.
        ASSERT_TRUE(net->EnterPc());
        SetProgramHome(home->path());
        InvalidateThreadDBs();
        SetHostAdapters({net->pcIf});
        session = std::make_unique<CCoreSession>(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
        session->Open();
        corePort = std::make_unique<CCorePort>(*session);
        coreUp = true;
    }
    // Twelve upper-case hex digits with no separators: Mac(1) = "025A00000001", and Mac(22) =
    // "025A00000016" because 22 is 0x16.
    static std::string Mac(int i) {
        char b[16];
        std::snprintf(b, sizeof b, "025A%08X", i);
        return b;
    }
    // Runs torvane-cli in the pc namespace, with --home and --interface placed before the test's
    // own arguments. It returns stdout split into its non-empty lines. The exit code is written
    // through rc, and stderr is echoed only when that code is nonzero, to help diagnose a failing
    // case.
    std::vector<std::string> Cli(const std::vector<std::string>& args, int* rc, int seconds = 60) {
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
    // A firmware image of `bytes` pseudo-random bytes in the pair's folder.
    std::string WriteFirmware(const std::string& name, size_t bytes) {
        std::string path = net->dir() + "/" + name;
        std::string data(bytes, '\0');
        uint32_t x = 2463534242u;
        for (auto& c : data) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    // The simulator's "upgrade" events, by MAC.
    std::map<std::string, std::string> UpgradeEvents() {
        std::map<std::string, std::string> out;
        for (const auto& l : SplitText(sim->Stdout(), "\n")) {
            auto at = l.find("{\"event\":\"upgrade\",\"mac\":\"");
            if (at == 0) out[l.substr(26, 12)] = l;
        }
        return out;
    }
    std::unique_ptr<TempDir> home;
    std::unique_ptr<NsProcess> sim;
    bool coreUp = false;
    std::unique_ptr<CCoreSession> session;
    std::unique_ptr<CCorePort> corePort;
};

// The four ways a device mishandles an upgrade, at 10.5.5.101.. (02:5A:00:00:01:01..).
const char* const kUpgradeFaults[] = {"nofetch", "fetchfail", "oldversion", "silentupgrade"};
std::vector<std::string> FaultyDevices() {
    std::vector<std::string> args;
    for (int i = 0; i < 4; ++i) {
        char def[128];
        std::snprintf(def, sizeof def, "mac=02:5A:00:00:01:%02X,ip=10.5.5.%d,model=IM-310,fault=%s", i + 1, 101 + i,
                      kUpgradeFaults[i]);
        args.insert(args.end(), {"--device", def});
    }
    return args;
}
// The same MACs as FaultyDevices, in the separator-free form: FaultyMac(0) = "025A00000101".
std::string FaultyMac(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "025A000001%02X", i + 1);
    return b;
}

TEST_F(OpsNetTest, BatchChangeOfTwentyDevicesEndsInEveryStatus) {
    // The simulator starts 22 devices. Devices 1 to 20 go through the normal batch plan, and
    // devices 21 and 22 are sent lines by hand so that their results can be made to differ.
    StartSim(22);
    StartCore();
    IDevicePort& port = *corePort;
    std::vector<std::string> wanted;
    for (int i = 1; i <= 22; ++i) wanted.push_back(Mac(i));
    auto found = DiscoverWanted(port, wanted, 8000);
    ASSERT_EQ(found.size(), 22u);

    std::vector<DeviceRecord> batch;
    for (int i = 1; i <= 20; ++i) batch.push_back(found[Mac(i)]);
    BatchPlan plan = PlanBatch(batch, false, "192.168.77.100", "255.255.255.0", "192.168.77.1", "192.168.77.1", "");
    ASSERT_TRUE(plan.enough);
    SentChange sent = SendBatch(port, plan);
    // Device 21 is told other values than the window will await: it reports
    // what it really got. Device 22 gets lines that partly differ.
    ASSERT_TRUE(SendUpdateLines(port, found[Mac(21)].IPAddress, Mac(21), {"Config.Test.A=1", "Config.Test.B=2"}));
    // Device 22 is addressed by its MAC spelled with separators and in lower
    // case: only lines that reached it can make its result partial.
    ASSERT_EQ(Mac(22), "025A00000016");
    ASSERT_TRUE(SendUpdateLines(port, found[Mac(22)].IPAddress, "02:5a:00:00:00:16", {"Config.Test.A=1", "Config.Test.B=2"}));
    // The expected lines are overwritten after sending. Device 21 received A=1 and B=2 but the
    // tracker awaits A=7 and B=8, so both lines mismatch and it ends Failed. Device 22 is awaited
    // as A=1, which matches, and B=9, which does not, so it ends Partial.
    sent.lines[Mac(21)] = {"Config.Test.A=7", "Config.Test.B=8"};
    sent.lines[Mac(22)] = {"Config.Test.A=1", "Config.Test.B=9"};
    sent.sent[Mac(21)] = sent.sent[Mac(22)] = true;
    // A device that went away after discovery never reports.
    const std::string gone = "025A000000EE";
    // The ghost is stored in the device table so the tracker can select it, but no simulated
    // device has its MAC. It can therefore only end in TimeOut.
    DeviceRecord ghost;
    ghost.MAC = gone;
    ghost.IPAddress = "10.5.5.250";
    ghost.Type = 2;
    ghost.DisplayName = "IM-310";
    ASSERT_EQ(DeviceTable::Instance().AddDevice(&ghost), 0);
    sent.lines[gone] = {"Config.Network.LAN.Type=0"};
    sent.sent[gone] = true;

    SelectionMap selection;
    for (const auto& [mac, lines] : sent.lines) {
        // The ghost is not in found, and indexing found with its MAC would only insert an empty
        // record, so the ghost's record is used directly.
        DeviceRecord r = mac == gone ? ghost : found[mac];
        selection[mac] = MakeSelectedDevice(r);
    }
    CManualTimers timers;
    CResultTracker tracker(timers, port);
    // The tracker's timers fire only when RunTimersUntil advances the manual clock. The loop stops
    // once Completed is true, within a 45000 budget, and it is also given a callback that runs two
    // rounds of discovery.
    timers.SetHandler([&](int id) { tracker.OnTimer(id); });
    tracker.SetSelection(selection);
    tracker.SetNetworkLines(sent.lines);
    tracker.SetSentFlags(sent.sent);
    tracker.Start();
    ASSERT_TRUE(RunTimersUntil(timers, [&] { return tracker.Completed(); }, 45000, [&] { port.Discover(2); }, 5000));
    // The handler captures the local tracker by reference, so it is cleared before any further use
    // of timers can call into it.
    timers.SetHandler(nullptr);

    std::map<std::string, int> status;
    for (const auto& row : tracker.Rows()) status[row.mac] = row.status;
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(status[Mac(i)], kResultSuccess) << Mac(i);
    // Device 21's status comes from the values it reported, not from what the tracker awaited, so
    // every line mismatches.
    EXPECT_EQ(status[Mac(21)], kResultFailed);
    EXPECT_EQ(status[Mac(22)], kResultPartial);
    EXPECT_EQ(status[gone], kResultTimeOut);
    auto detail = tracker.Detail(Mac(22));
    ASSERT_TRUE(detail);
    // In device 22's detail, the rows follow the order of its expected lines: A=1 matched and B=9
    // did not.
    EXPECT_STREQ(ExpectedLineStatusText((*detail)[0].status), "Success");
    EXPECT_STREQ(ExpectedLineStatusText((*detail)[1].status), "Failed");

    // The devices answer discovery with their new addresses, and the rows follow.
    std::map<std::string, std::string> newIp;
    // Maps each planned MAC to its new address. Only the first 20 devices are rediscovered,
    // because the hand-sent lines for 21 and 22 change no address.
    for (const auto& t : plan.targets) newIp[t.record.MAC] = t.newIp;
    auto after = DiscoverWanted(port, std::vector<std::string>(wanted.begin(), wanted.begin() + 20), 8000);
    ASSERT_EQ(after.size(), 20u);
    for (const auto& [mac, rec] : after) EXPECT_EQ(rec.IPAddress, newIp[rec.MAC]) << mac;
    // Rows for devices 21, 22 and the ghost have no planned address and are skipped.
    for (const auto& row : tracker.Rows()) {
        if (newIp.count(row.mac)) {
            EXPECT_EQ(row.ip, newIp[row.mac]);
        }
    }
}

TEST_F(OpsNetTest, ResetReachesTheDevice) {
    StartSim(3, 30);
    StartCore();
    IDevicePort& port = *corePort;
    auto found = DiscoverWanted(port, {Mac(1), Mac(2), Mac(3)}, 8000);
    ASSERT_EQ(found.size(), 3u);
    std::vector<DeviceRecord> records = DeviceTable::Instance().ListAllDevices();
    // Only devices 1 and 3 are reset. The records come from the whole device table, so the
    // function has to pick the devices out by MAC.
    auto out = ResetDevices(port, records, {found[Mac(1)].MAC, found[Mac(3)].MAC});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_STREQ(ResetClosingText(out), kResetSentText);
    // Waits at most 40 × 50 ms = 2 s for device 3's reset event. Device 2 must have logged none.
    for (int i = 0; i < 40 && sim->Stdout().find("\"event\":\"reset\",\"mac\":\"" + Mac(3)) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = sim->Stdout();
    EXPECT_NE(log.find("\"event\":\"reset\",\"mac\":\"" + Mac(1)), std::string::npos) << log;
    EXPECT_NE(log.find("\"event\":\"reset\",\"mac\":\"" + Mac(3)), std::string::npos);
    EXPECT_EQ(log.find("\"event\":\"reset\",\"mac\":\"" + Mac(2)), std::string::npos);
}

TEST_F(OpsNetTest, CommandLineSetIpRequestAndReset) {
    StartSim(4, 80);
    int rc = -1;
    // Single change, then a batch of three across the top of a subnet.
    auto single = Cli({"set-ip", "02:5A:00:00:00:01", "--ip", "192.168.77.9", "--mask", "255.255.255.0", "--gateway",
                       "192.168.77.1", "--dns1", "192.168.77.1"},
                      &rc);
    // A single change prints one JSON line carrying its status.
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NE(single[0].find("\"status\":\"Success\""), std::string::npos) << single[0];
    const std::string report = home->path() + "/set-ip.csv";
    auto batch = Cli({"set-ip", Mac(2), Mac(3), Mac(4), "--start", "172.16.0.253", "--mask", "255.255.255.0",
                      "--gateway", "172.16.0.1", "--dns1", "172.16.0.1", "--report", report},
                     &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(batch.size(), 3u);
    std::string macsInReport;
    // Reads the report with Python's csv module. It prints the first header cell, the sorted set
    // of MACs in the data rows, and the set of values in the fourth column. The exact text below
    // therefore proves there are three distinct MACs and a single status for all of them.
    ASSERT_EQ(RunShell("/usr/bin/python3 -c \"import csv,sys;r=list(csv.reader(open(sys.argv[1],newline='')));"
                       "print(r[0][0], sorted({x[0] for x in r[1:]}), {x[3] for x in r[1:]})\" '" + report + "'",
                       &macsInReport),
              0);
    EXPECT_EQ(macsInReport, "MAC ['" + Mac(2) + "', '" + Mac(3) + "', '" + Mac(4) + "'] {'Success'}\n");
    EXPECT_NE(batch[2].find("\"newIp\":\"172.16.0.2\""), std::string::npos) << batch[2];  // wrapped, gateway skipped
    for (const auto& l : batch) EXPECT_NE(l.find("\"status\":\"Success\""), std::string::npos) << l;

    auto tooMany = Cli({"set-ip", Mac(2), Mac(3), "--start", "10.0.0.5", "--mask", "255.255.255.252", "--gateway",
                        "10.0.0.6", "--dns1", "10.0.0.6", "--no-track"},
                       &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(tooMany.size(), 1u);
    EXPECT_NE(tooMany[0].find("Available IP addresses in this subnet: 1."), std::string::npos);

    auto req = Cli({"request", Mac(4), "Config.Status.IP", "Config.Network.LAN.Type"}, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_NE(req[0].find("\"Config.Status.IP\":\"172.16.0.2\""), std::string::npos) << req[0];

    // One MAC that no simulated device has makes the exit code 1, while the real device is still
    // reset. Output lines come in argument order.
    auto reset = Cli({"reset", Mac(4), "025A000000AA", "--wait", "3"}, &rc);
    EXPECT_EQ(rc, 1);  // one device is not there
    ASSERT_EQ(reset.size(), 2u);
    EXPECT_NE(reset[0].find("\"status\":\"Sent\""), std::string::npos);
    EXPECT_NE(reset[1].find("\"status\":\"Not found\""), std::string::npos);
    // Waits at most 2 s for the first reset event before checking that it belongs to Mac(4).
    for (int i = 0; i < 40 && sim->Stdout().find("\"event\":\"reset\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(sim->Stdout().find("\"event\":\"reset\",\"mac\":\"" + Mac(4)), std::string::npos);
}

}  // namespace

namespace {

TEST_F(OpsNetTest, FirmwareUpgradeOfTwentyDevicesServedByNginxAndFourFaults) {
    // 3 × 1024 × 1024 + 17 = 3145745 bytes. The extra 17 make the length unaligned, so a transfer
    // that stops at a block boundary would show.
    const std::string image = WriteFirmware("116.30.1.5.rom", 3 * 1024 * 1024 + 17);
    std::vector<std::string> extra = FaultyDevices();
    extra.insert(extra.end(), {"--expect-firmware", image, "--fetch-timeout", "20"});
    // 20 healthy devices plus the four faulty ones. The simulator compares each fetched image with
    // this file and gives up on a fetch after 20 s.
    StartSim(20, 110, extra);
    StartCore();
    IDevicePort& port = *corePort;
    std::vector<std::string> wanted;
    for (int i = 1; i <= 20; ++i) wanted.push_back(Mac(i));
    for (int i = 0; i < 4; ++i) wanted.push_back(FaultyMac(i));
    auto found = DiscoverWanted(port, wanted, 8000);
    ASSERT_EQ(found.size(), 24u);

    const std::string address = session->LocalIP();
    // The firmware URL is built from the session's local address, so that address must be the pc
    // side of the namespace pair, which the lab can reach.
    EXPECT_EQ(address, net->pcIp);
    FirmwareCheck check = CheckFirmwareFile(image, address);
    ASSERT_TRUE(check.ok) << check.message;
    // An empty string from staging means the checked image was copied into the served folder.
    ASSERT_EQ(StageCheckedFirmware(check), "");
    HttpServiceOptions http;
    http.home = home->path();
    ASSERT_TRUE(StartHttpService(http));
    // Served with its length, as a device in the lab sees it.
    std::string head;
    // A HEAD request from the lab namespace checks that the server is reachable from there and
    // reports the full length.
    EXPECT_EQ(net->Run(net->labNs, {"curl", "-sI", "--max-time", "10", BuildFirmwareUrl(address, check.fileName)},
                       &head),
              0);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(3 * 1024 * 1024 + 17)), std::string::npos) << head;

    std::vector<UpgradeItem> items;
    for (const auto& mac : wanted) items.push_back(MakeUpgradeItem(found[mac]));
    CManualTimers timers;
    CUpgradeFlow flow(timers, port, [&timers] { return timers.Now(); });
    timers.SetHandler([&flow](int id) { flow.OnTimer(id); });
    flow.SetServerAddress(address);
    flow.SetFirmware(check.fileName, check.version);
    flow.SetItems(items);
    // The maximum equals the item count, and each item fails 30000 ms after it was sent unless it
    // has reported the new version by then.
    flow.SetMaximum(24);
    flow.SetTimeoutMs(30000);
    flow.Start();
    // Status checks at 23 s and 43 s: every device is seen by the second (either
    // seal form is asked for by then); the faulty ones pass their 30 s there.
    ASSERT_TRUE(RunTimersUntil(timers, [&flow] { return flow.Done(); }, 70000));

    std::map<std::string, UpgradeItem> byMac;
    for (const auto& item : flow.Items()) byMac[item.mac] = item;
    auto events = UpgradeEvents();
    const std::string size = std::to_string(3 * 1024 * 1024 + 17);
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(byMac[Mac(i)].status, kUpgradeSucceeded) << Mac(i) << " " << byMac[Mac(i)].reason;
        // The simulator fetched it whole: its length and SHA-256 match the image.
        EXPECT_NE(events[Mac(i)].find("\"ok\":true,\"bytes\":" + size), std::string::npos) << events[Mac(i)];
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kUpgradeFaults[i]);
        const UpgradeItem& item = byMac[FaultyMac(i)];
        // All four faults end the same way, each device still reporting the old version. Each is
        // failed only after at least the 30000 ms timeout has passed since it was sent.
        EXPECT_EQ(item.status, kUpgradeFailed);
        EXPECT_EQ(item.reason, "still on 31.1.0.1");
        EXPECT_GE(timers.Now() - item.sentAtMs, 30000);
    }
    EXPECT_EQ(events.count(FaultyMac(0)), 0u);  // never fetched
    EXPECT_NE(events[FaultyMac(1)].find("\"ok\":false"), std::string::npos);
    // With oldversion the fetch succeeds but no new version is reported. With silentupgrade there
    // is never any fetch event at all.
    EXPECT_NE(events[FaultyMac(2)].find("\"ok\":true"), std::string::npos);  // fetched, kept its old version
    EXPECT_EQ(events.count(FaultyMac(3)), 0u);
    // One UpgradeSend each, none sent twice.
    EXPECT_EQ(flow.CountText(), "24/24");
}

TEST_F(OpsNetTest, CommandLineUpgrade) {
    // 512 × 1024 = 524288 bytes, the length expected in device 1's fetch event below. v1.rom holds
    // a single byte and is meant to be refused.
    const std::string image = WriteFirmware("31.2.0.7.rom", 512 * 1024);
    std::ofstream(net->dir() + "/v1.rom") << "x";
    StartSim(2, 100, {"--device", "mac=02:5A:00:00:01:01,ip=10.5.5.101,model=IM-310,fault=oldversion",
                      "--expect-firmware", image});
    int rc = -1;
    // Refused before anything is staged or sent.
    auto refused = Cli({"upgrade", "--firmware", net->dir() + "/v1.rom", Mac(1)}, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(refused.empty());
    EXPECT_FALSE(fs::exists(home->path() + "/HttpService/wwwroot/Download/Firmware/v1.rom"));
    // --parallel 0, and a missing --firmware, both exit 2, which is distinct from the 1 used for
    // devices that fail.
    Cli({"upgrade", "--firmware", image, Mac(1), "--parallel", "0"}, &rc);
    EXPECT_EQ(rc, 2);
    Cli({"upgrade", Mac(1)}, &rc);
    EXPECT_EQ(rc, 2);

    // Four targets: two healthy devices, an absent MAC, and the oldversion device written with
    // separators. A 0.5-minute timeout keeps the failure short. The exit code is 1 because two of
    // the four fail.
    auto lines = Cli({"upgrade", "--firmware", image, Mac(1), Mac(2), "025A000001FF", "02:5A:00:00:01:01",
                      "--parallel", "3", "--timeout-minutes", "0.5", "--wait", "4"},
                     &rc, 100);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(lines.size(), 4u);
    std::map<std::string, std::string> byMac;
    // Twelve characters from offset 8 read the MAC, assuming each line starts with {"mac":" (8
    // characters). The faulty device is therefore keyed as 025A00000101 even though it was given
    // with separators.
    for (const auto& l : lines) byMac[l.substr(8, 12)] = l;
    for (int i = 1; i <= 2; ++i)
        EXPECT_NE(byMac[Mac(i)].find("\"from\":\"31.1.0.1\",\"to\":\"31.2.0.7\",\"status\":\"Succeed\""),
                  std::string::npos)
            << byMac[Mac(i)];
    EXPECT_NE(byMac["025A000001FF"].find("\"status\":\"Failed\",\"reason\":\"not found\""), std::string::npos);
    EXPECT_NE(byMac["025A00000101"].find("\"status\":\"Failed\",\"reason\":\"still on 31.1.0.1\""),
              std::string::npos)
        << lines[3];
    auto events = UpgradeEvents();
    EXPECT_NE(events[Mac(1)].find("\"ok\":true,\"bytes\":524288"), std::string::npos) << events[Mac(1)];
}

// Every dry run discovers and composes but sends no device a frame (the wire
// in the devices' namespace shows none), stages nothing, and says per device
// what would go, masked, in the messages it would travel in.
TEST_F(OpsNetTest, DryRunsSendNoDeviceFrameAndSayWhatWouldGo) {
    using nlohmann::json;
    // A 4096-byte image is enough, because a dry run never serves it.
    const std::string image = WriteFirmware("31.2.0.7.rom", 4096);
    StartSim(3, 150);
    // Sixteen lines: the password first, then Config.L0 to Config.L14.
    const std::string linesFile = net->dir() + "/sixteen.txt";
    {
        std::ofstream lines(linesFile);
        lines << "Account.1.Password=s3cret\n";
        for (int i = 0; i < 15; ++i) lines << "Config.L" << i << "=" << i << "\n";
    }
    // Frames addressed to one device (discovery goes to the group).
    const std::string kToDevices = "udp dst port 8500 and not ether multicast";
    const std::string quiet = net->dir() + "/dry.pcap";
    // The capture runs in the lab namespace, so it sees only what actually reached the devices'
    // side.
    auto capture = StartCapture(*net, net->labNs, net->labIf, kToDevices, quiet);
    ASSERT_TRUE(capture);

    // Each case names the exit code, the number of output lines, and strings that must or must not
    // appear in the joined output.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int rc;
        size_t lines;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"batch addresses",
         {"set-ip", Mac(1), Mac(2), "--start", "10.5.5.200", "--mask", "255.255.255.0", "--gateway", "10.5.5.1",
          "--dns1", "10.5.5.1"},
         0,
         2,
         {"\"newIp\":\"10.5.5.200\"", "\"newIp\":\"10.5.5.201\"", "Config.Network.LAN.StaticIP=10.5.5.201",
          "\"status\":\"Would send\""},
         {}},
        {"address shortage",
         {"set-ip", Mac(1), Mac(2), Mac(3), "--start", "10.5.5.201", "--mask", "255.255.255.252", "--gateway",
          "10.5.5.202", "--dns1", "10.5.5.1"},
         1,
         1,
         {"Available IP addresses in this subnet: 1. Number of devices selected: 3.", "\"runnable\":false"},
         {"Would send"}},
        {"reset and a missing device",
         {"reset", Mac(1), "025A000000FF"},
         1,
         2,
         {"\"action\":\"Reset\"", "\"status\":\"Not found\""},
         {}},
        {"lines in their messages, masked", {"config", Mac(3), "--file", linesFile}, 0, 1,
         {"Account.1.Password=***", "Config.L14=14"}, {"s3cret"}},
        {"secrets when asked", {"config", Mac(3), "--file", linesFile, "--show-secrets"}, 0, 1,
         {"Account.1.Password=s3cret"}, {}},
        {"upgrade with a canary",
         {"upgrade", "--firmware", image, Mac(1), Mac(2), "--canary", "1"},
         0,
         2,
         {"\"from\":\"31.1.0.1\",\"to\":\"31.2.0.7\"", "\"stage\":\"canary\""},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // Every case runs as a dry run. --wait 3 bounds discovery so that the absent device is
        // reported as Not found.
        args.insert(args.end(), {"--dry-run", "--wait", "3"});
        int rc = -1;
        const auto lines = Cli(args, &rc);
        EXPECT_EQ(rc, c.rc);
        ASSERT_EQ(lines.size(), c.lines);
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
            const json j = json::parse(l);
            // Every per-device line except one for a device not found must carry dryRun true. The
            // shortage line has no mac and is skipped.
            if (j.contains("mac") && j["status"] != "Not found") {
                EXPECT_EQ(j["dryRun"], true) << l;
            }
        }
        for (const std::string& s : c.shown) EXPECT_NE(all.find(s), std::string::npos) << s << "\n" << all;
        for (const std::string& s : c.hidden) EXPECT_EQ(all.find(s), std::string::npos) << s << "\n" << all;
    }
    // Sixteen lines travel as fifteen and one; one canary of two.
    int rc = -1;
    // Sixteen lines split into a first message of 15 (the password plus L0 to L13) and a second
    // holding only Config.L14.
    const json config = json::parse(Cli({"config", Mac(3), "--file", linesFile, "--dry-run", "--wait", "3"}, &rc).at(0));
    ASSERT_EQ(config["slices"].size(), 2u);
    EXPECT_EQ(config["slices"][0].size(), 15u);
    EXPECT_EQ(config["slices"][1], json::array({"Config.L14=14"}));
    const auto csv = Cli({"upgrade", "--firmware", image, Mac(1), Mac(2), "--canary", "1", "--dry-run", "--wait", "3",
                          "--format", "csv"},
                         &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(csv.size(), 3u);
    // rfind at position 0 checks that the first line starts with the header. Only the canary row
    // fills the Stage column.
    EXPECT_EQ(csv[0].rfind("MAC,IP,Status,Action,New IP,From,To,Stage,Lines,Not sent,Reason", 0), 0u) << csv[0];
    EXPECT_NE(csv[1].find(",Would send,Upgrade,,31.1.0.1,31.2.0.7,canary,"), std::string::npos) << csv[1];
    EXPECT_NE(csv[2].find(",Would send,Upgrade,,31.1.0.1,31.2.0.7,,"), std::string::npos) << csv[2];
    // A dry-run upgrade must not have staged the image in the served folder.
    EXPECT_FALSE(fs::exists(home->path() + "/HttpService/wwwroot/Download/Firmware/31.2.0.7.rom"));

    StopCapture(*capture);
    // Zero frames alone would prove nothing if the capture saw nothing. The real reset below shows
    // the same filter does catch a device's frame.
    EXPECT_EQ(CountCapturedFrames(quiet), 0);
    // The same capture sees a real job's frame.
    const std::string real = net->dir() + "/real.pcap";
    capture = StartCapture(*net, net->labNs, net->labIf, kToDevices, real);
    ASSERT_TRUE(capture);
    Cli({"reset", Mac(1), "--wait", "3"}, &rc);
    EXPECT_EQ(rc, 0);
    StopCapture(*capture);
    EXPECT_GE(CountCapturedFrames(real), 1);
}

// A canary that fails stops the rollout: the other devices are never sent
// the upgrade and end "Not started".
TEST_F(OpsNetTest, AFailingCanaryStartsNoOtherDevice) {
    using nlohmann::json;
    const std::string image = WriteFirmware("31.2.0.7.rom", 512 * 1024);
    // Two healthy devices plus one whose fetch fails.
    StartSim(2, 150, {"--device", "mac=02:5A:00:00:01:01,ip=10.5.5.101,model=IM-310,fault=fetchfail"});
    int rc = -1;
    // The failing device is listed first. With one canary and a failure limit of 1, its failure
    // must hold back the other two. The 140 s limit covers the 0.5-minute timeout plus discovery.
    const auto lines = Cli({"upgrade", "--firmware", image, "025A00000101", Mac(1), Mac(2), "--canary", "1",
                            "--max-failures", "1", "--parallel", "3", "--timeout-minutes", "0.5", "--wait", "4"},
                           &rc, 140);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(lines.size(), 3u);
    std::map<std::string, json> byMac;
    // Output lines are keyed by their mac field, so the checks do not depend on output order.
    for (const auto& l : lines) byMac[json::parse(l)["mac"]] = json::parse(l);
    EXPECT_EQ(byMac["025A00000101"]["status"], "Failed");
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(byMac[Mac(i)]["status"], "Not started") << Mac(i);
        // A device that was not started must still say why.
        EXPECT_NE(byMac[Mac(i)]["reason"], "") << Mac(i);
        // Nothing at all was addressed to it: discovery goes to the group.
        EXPECT_EQ(sim->Stdout().find("\"to\":\"" + Mac(i) + "\""), std::string::npos) << Mac(i);
    }
    auto events = UpgradeEvents();
    EXPECT_NE(events["025A00000101"].find("\"ok\":false"), std::string::npos);
    // Neither healthy device fetched anything.
    EXPECT_EQ(events.count(Mac(1)) + events.count(Mac(2)), 0u);
}

// check names exactly the keys a device changed (a secret's values never
// shown), and the lines it writes put them back.
TEST_F(OpsNetTest, CheckNamesTheChangedKeyAndItsLinesPutItBack) {
    using nlohmann::json;
    StartSim(2, 150);
    const std::string site = net->dir() + "/site.txt";
    // Three keys, one of them a secret.
    std::ofstream(site) << "Config.A=1\nConfig.B=2\nAccount.1.Password=s3cret\n";
    int rc = -1;
    const auto saved = Cli({"template", "save", "--kind", "manual", "--name", "Site", "--file", site}, &rc);
    ASSERT_EQ(rc, 0);
    // The saved template's numeric id is passed to check as text.
    const std::string id = std::to_string(json::parse(saved.at(0))["id"].get<int>());
    Cli({"config", Mac(1), Mac(2), "--file", site, "--wait", "3"}, &rc);
    ASSERT_EQ(rc, 0);
    // Runs check over both devices plus any extra arguments, leaving the exit code in rc. It fails
    // the test if a line shows the stored secret or the changed password value, either of which
    // would mean a secret was printed.
    const auto check = [&](const std::vector<std::string>& more) {
        std::vector<std::string> args = {"check", Mac(1), Mac(2), "--template", id, "--wait", "3"};
        args.insert(args.end(), more.begin(), more.end());
        std::map<std::string, json> byMac;
        for (const auto& l : Cli(args, &rc)) {
            EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
            EXPECT_EQ(l.find("other"), std::string::npos) << l;
            byMac[json::parse(l)["mac"]] = json::parse(l);
        }
        return byMac;
    };
    auto before = check({});
    EXPECT_EQ(rc, 0);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(before[Mac(i)]["status"], "No drift");
        // Each device is compared on the template's three keys.
        EXPECT_EQ(before[Mac(i)]["checked"], 3);
    }

    // Changes the secret on Mac(1) and a plain key on Mac(2), so that each device drifts on one
    // key.
    Cli({"config", Mac(1), "--line", "Account.1.Password=other", "--wait", "3"}, &rc);
    ASSERT_EQ(rc, 0);
    Cli({"config", Mac(2), "--line", "Config.B=9", "--wait", "3"}, &rc);
    ASSERT_EQ(rc, 0);
    const std::string back = net->dir() + "/back.txt";
    // The absent MAC makes the exit code 1. --as-lines writes the expected values of every drifted
    // key to a file.
    auto drifted = check({"025A000000FF", "--as-lines", back});
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(drifted["025A000000FF"]["status"], "Not found");
    EXPECT_EQ(drifted[Mac(1)]["status"], "Drift");
    // A secret's drift names the key while masking both the expected and the reported value.
    EXPECT_EQ(drifted[Mac(1)]["drift"],
              json::parse(R"([{"key":"Account.1.Password","expected":"***","reported":"***"}])"));
    EXPECT_EQ(drifted[Mac(2)]["drift"], json::parse(R"([{"key":"Config.B","expected":"2","reported":"9"}])"));
    std::ifstream in(back);
    // The file collects the keys that drifted on either device, with their template values,
    // including the secret in clear. Its permissions are therefore checked to be read and write
    // for the owner only.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Account.1.Password=s3cret\nConfig.B=2\n");
    EXPECT_EQ(fs::status(back).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Sending those lines back to both devices restores the template, so check finds no drift
    // again.
    Cli({"config", Mac(1), Mac(2), "--file", back, "--wait", "3"}, &rc);
    ASSERT_EQ(rc, 0);
    auto after = check({});
    EXPECT_EQ(rc, 0);
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(after[Mac(i)]["status"], "No drift") << after[Mac(i)];
}

}  // namespace
