// AutoP submission to many simulated devices on a real wire (run inside
// namespaces by bench/autop_wire.sh; never on a real adapter): 40 catalogue
// lines per device (three UpdateConfig slices) of which one comes from the
// address pool, then the result rounds to the end. Times what the window's
// thread runs (composition with pool allocation, the pool commit, each timer
// handler) apart from the send, which runs on its own thread; checks that no
// pool value went to two devices. Prints one JSON line of figures.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "BenchSpread.h"
#include "common/Utilities.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DevicePort.h"
#include "core/Session.h"
#include "operations/workflow/CorePort.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/ResultTracker.h"
#include "operations/workflow/Timers.h"
#include "protocol/MessagePacker.h"
#include "store/Catalog.h"
#include "store/DeviceTable.h"
#include "store/Database.h"
#include "store/Pool.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::string iface;
    int devices = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--interface") iface = argv[i + 1];
        if (a == "--devices") devices = std::atoi(argv[i + 1]);
    }
    if (iface.empty()) {
        std::fprintf(stderr, "usage: bench_bench_autop_wire --interface IF [--devices N]  (inside a namespace)\n");
        return 2;
    }
    const std::string scripts = ProgramPath("DB/SQL");
    const std::string home = fs::temp_directory_path() / ("torvane-bench-autop-" + std::to_string(getpid()));
    fs::create_directories(home + "/DB/SQL");
    for (const auto& e : fs::directory_iterator(scripts))
        fs::copy_file(e.path(), home + "/DB/SQL/" + e.path().filename().string());
    SetProgramHome(home);
    SetHostAdapters({iface});
    CCoreSession session(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
    session.Open();
    CCorePort corePort(session);
    IDevicePort& port = corePort;

    // Catalogue: 39 input items and one pool item for indoor monitors; a pool
    // with a few more records than devices.
    int root = CompanionCatalog::AddNode("Indoor", 0, 0, 2).value();
    int leaf = CompanionCatalog::AddNode("Bench", root, 1, 2).value();
    int group = CGroupControl::AddGroup("Bench", leaf, 2).value();
    std::vector<AutoPItem> items;
    for (int i = 0; i < 40; ++i) {
        AutoPItem item;
        item.CatalogID = leaf;
        item.GroupID = group;
        item.Type = 2;
        item.ItemType = i == 0 ? kItemPool : kItemInput;
        item.Name = i == 0 ? "UserName" : "Item " + std::to_string(i);
        item.ItemCmd1 = i == 0 ? "Config.Account1.GENERAL.UserName" : "Config.Bench.Key" + std::to_string(i);
        item.ItemValue = i == 0 ? "" : "value-" + std::to_string(i * 37);
        item.ID = CompanionItems::AddItem(&item, 0).value();
        items.push_back(item);
    }
    std::vector<PoolRecord> rows;
    for (int i = 0; i < devices + 5; ++i) {
        PoolRecord r;
        r.UserName = "bench-user-" + std::to_string(i);
        r.DeviceType = kPoolBitIndoor;
        rows.push_back(r);
    }
    PoolTable::Instance().AddPoolRows(rows);

    // Discovery of every device.
    // Discovery every 3 s only: the simulator answers at its pace, and answers
    // to needless rounds would queue ahead of the reports measured later.
    auto discoverStart = BenchClock::now();
    port.DeleteAllDevices();
    std::vector<DeviceRecord> found;
    for (int tick = 0; tick < 300 && static_cast<int>(found.size()) < devices; ++tick) {
        if (tick % 15 == 0) port.Discover(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        found = DeviceTable::Instance().ListAllDevices();
    }
    const double discoveredMs = MsSince(discoverStart);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // late discovery answers drain
    SelectionMap selection;
    for (const DeviceRecord& r : found) selection[r.MAC] = MakeSelectedDevice(r);

    // What the window's thread runs before the send, then the send on its own thread.
    CAutoPSubmission submission(port);
    auto t = BenchClock::now();
    submission.PrepareCatalogue(items, selection);
    const double composeMs = MsSince(t);
    t = BenchClock::now();
    const bool committed = submission.CommitPool();
    const double commitMs = MsSince(t);
    t = BenchClock::now();
    std::thread sender([&] { submission.Send(); });
    sender.join();
    const double sendMs = MsSince(t);
    size_t sentOk = 0;
    for (const auto& [mac, ok] : submission.SentFlags()) sentOk += ok ? 1 : 0;
    // What the wire needs for those frames (preamble, FCS and gap included).
    double wireBits = 0;
    for (const AutoPTarget& target : submission.Targets()) {
        const std::string mac = target.device.mac;
        for (const auto& slice : SliceLines(target.lines, [&mac](const std::vector<std::string>& l) {
                 return UpdateFitsOneFrame(mac, l);
             })) {
            DevicePacket p;
            MessagePacker::Instance().PackUpdateConfigList(&p, &slice, target.device.mac);
            wireBits += (p.PayloadLength + 42 + 24) * 8.0;
        }
    }
    std::set<std::string> users;
    size_t poolLines = 0;
    for (const AutoPTarget& target : submission.Targets())
        for (const std::string& l : target.lines)
            if (l.rfind("Config.Account1.GENERAL.UserName=", 0) == 0) {
                ++poolLines;
                users.insert(l);
            }

    CManualTimers timers;
    std::map<int, Spread> handlers;
    const auto trackStart = BenchClock::now();
    double completedMs = -1;
    std::map<int, int> statuses;
    CResultTracker::CycleStats stats;
    {
        CResultTracker tracker(timers, port);
        timers.SetHandler([&](int id) {
            auto h = BenchClock::now();
            tracker.OnTimer(id);
            handlers[id].Add(MsSince(h));
        });
        submission.HandTo(tracker);
        auto s = BenchClock::now();
        tracker.Start();
        handlers[0].Add(MsSince(s));
        RunTimersUntil(timers, [&] { return tracker.Completed(); }, 60000);
        if (tracker.Completed()) completedMs = MsSince(trackStart);
        for (const auto& row : tracker.Rows()) ++statuses[row.status];
        stats = tracker.Stats();
        timers.SetHandler(nullptr);
    }
    session.Close(2000);

    std::string hs = "{";
    for (const auto& [id, sp] : handlers) {
        if (hs.size() > 1) hs += ",";
        hs += "\"" + std::string(id == 0 ? "start" : id == 1 ? "timer1_request" : id == 2 ? "timer2_status" : "timer3_address") +
              "\":" + sp.Json();
    }
    hs += "}";
    std::string st = "{";
    for (const auto& [code, n] : statuses) {
        if (st.size() > 1) st += ",";
        st += "\"" + std::string(ResultStatusText(code)) + "\":" + std::to_string(n);
    }
    st += "}";
    std::printf(
        "{\"devices\":%d,\"found\":%zu,\"discoveredMs\":%.0f,\"composeMs\":%.2f,\"poolCommitMs\":%.2f,\"committed\":%s,"
        "\"sendMs\":%.2f,\"messages\":%zu,\"sent\":%zu,\"wireMsAt100Mbit\":%.2f,\"wireMsAt1Gbit\":%.2f,"
        "\"poolLines\":%zu,\"distinctPoolValues\":%zu,\"handlers\":%s,\"rounds\":%u,\"roundMaxMs\":%.2f,"
        "\"requestMessages\":%zu,\"completedMs\":%.0f,\"statuses\":%s}\n",
        devices, found.size(), discoveredMs, composeMs, commitMs, committed ? "true" : "false", sendMs,
        submission.MessagesSent(), sentOk, wireBits / 100e6 * 1000, wireBits / 1e9 * 1000, poolLines, users.size(),
        hs.c_str(), stats.cycles, stats.maxMs, stats.messages, completedMs, st.c_str());
    fs::remove_all(home);
    return 0;
}
