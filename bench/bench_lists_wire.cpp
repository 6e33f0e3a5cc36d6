// Device lists and a batch IP change of many simulated devices on a real wire
// (run inside namespaces by bench/ops_wire.sh; never on a real adapter):
//  - page redraws of the IP list while discovery fills the device table;
//  - a batch IP change of every device, then the result rounds to the end,
//    timing every step the window's thread would run (the batch send, each
//    timer handler, the periodic discovery) and every request round of the
//    result window's worker.
// Prints one JSON line of figures.
//
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "BenchSpread.h"
#include "operations/workflow/DeviceCatalog.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/DevicePort.h"
#include "core/Session.h"
#include "operations/workflow/CorePort.h"
#include "operations/workflow/Headless.h"
#include "protocol/MessagePacker.h"
#include "common/Utilities.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/ResultTracker.h"
#include "operations/workflow/Timers.h"
#include "protocol/MacProtoControl.h"
#include "store/Database.h"
#include "protocol/ConfigItems.h"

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
        std::fprintf(stderr, "usage: bench_bench_lists_wire --interface IF [--devices N]  (inside a namespace)\n");
        return 2;
    }
    const std::string scripts = ProgramPath("DB/SQL");
    const std::string home = fs::temp_directory_path() / ("torvane-bench-wire-" + std::to_string(getpid()));
    fs::create_directories(home + "/DB/SQL");
    for (const auto& e : fs::directory_iterator(scripts))
        fs::copy_file(e.path(), home + "/DB/SQL/" + e.path().filename().string());
    SetProgramHome(home);
    SetHostAdapters({iface});
    CCoreSession session(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
    session.Open();
    CCorePort corePort(session);
    IDevicePort& port = corePort;

    // Page redraws while discovery fills the table (the IP list's fast timer).
    CManualTimers listTimers;
    auto catalog = std::make_shared<CFixedDeviceCatalog>(std::vector<DeviceTypeEntry>{{2, "Indoor", {"IM-310"}}});
    CDeviceListFlow list(ListKind::Ip, listTimers, &port, catalog);
    port.DeleteAllDevices();
    const auto discoverStart = BenchClock::now();
    Spread redraw, discoverCall;
    unsigned found = 0;
    double allFoundMs = -1;
    for (int tick = 0; tick < 300; ++tick) {
        if (tick % 20 == 0) {
            auto t = BenchClock::now();
            port.Discover(2);
            discoverCall.Add(MsSince(t));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto t = BenchClock::now();
        list.MergeRefresh();
        redraw.Add(MsSince(t));
        found = list.Paging().count;
        if (found >= static_cast<unsigned>(devices)) {
            allFoundMs = MsSince(discoverStart);
            break;
        }
    }

    // Batch change of every device, then the rounds to the end.
    std::vector<DeviceRecord> records = DeviceTable::Instance().ListAllDevices();
    BatchPlan plan = PlanBatch(records, false, "172.20.0.10", "255.255.248.0", "172.20.0.1", "172.20.0.1", "");
    // As the batch dialog sends: yielding to the window's events every ~20 ms.
    auto t = BenchClock::now();
    Spread slices;
    auto sliceStart = BenchClock::now();
    SentChange sent = SendBatch(port, plan, [&] {
        slices.Add(MsSince(sliceStart));
        sliceStart = BenchClock::now();
    });
    slices.Add(MsSince(sliceStart));
    const double sendBatchMs = MsSince(t);
    size_t sentOk = 0;
    for (const auto& [mac, ok] : sent.sent) sentOk += ok ? 1 : 0;
    DevicePacket sample;
    ConfigItems table;
    size_t updateFrame = 0;
    if (!plan.targets.empty()) {
        for (const auto& l : plan.targets[0].lines) AppendItemLine(table, l, nullptr);
        MessagePacker::Instance().PackUpdateConfig(&sample, &table, plan.targets[0].record.MAC);
        updateFrame = static_cast<size_t>(sample.PayloadLength) + 42;
    }

    SelectionMap selection;
    for (const auto& r : records) selection[r.MAC] = MakeSelectedDevice(r);
    CManualTimers timers;
    std::map<int, Spread> handlers;
    Spread periodic;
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
        tracker.SetSelection(selection);
        tracker.SetNetworkLines(sent.lines);
        tracker.SetSentFlags(sent.sent);
        auto s = BenchClock::now();
        tracker.Start();
        handlers[0].Add(MsSince(s));
        RunTimersUntil(
            timers, [&] { return tracker.Completed(); }, 60000,
            [&] {
                auto p = BenchClock::now();
                port.Discover(2);
                list.MergeRefresh();
                periodic.Add(MsSince(p));
            },
            5000);
        if (tracker.Completed()) completedMs = MsSince(trackStart);
        for (const auto& row : tracker.Rows()) ++statuses[row.status];
        stats = tracker.Stats();
        timers.SetHandler(nullptr);
    }
    session.Close(2000);

    // What the wire needs for one round of RequestConfig frames (one per device).
    DevicePacket req;
    std::vector<std::string> keys = NetworkStatusKeys();
    MessagePacker::Instance().PackRequestConfigList(&req, &keys, records.empty() ? "025A00000001" : records[0].MAC);
    const double requestFrame = static_cast<double>(req.PayloadLength + 42 + 24);  // preamble, FCS, gap
    const double roundBits = requestFrame * 8 * static_cast<double>(records.size());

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
        "{\"devices\":%d,\"found\":%u,\"allFoundMs\":%.0f,\"redrawDuringDiscovery\":%s,\"discoverCall\":%s,"
        "\"batchSendMs\":%.2f,\"batchSendSlices\":%s,\"batchSent\":%zu,\"updateFrameBytes\":%zu,\"handlers\":%s,\"periodicDiscoverAndRedraw\":%s,"
        "\"rounds\":%u,\"roundMaxMs\":%.2f,\"roundAvgMs\":%.2f,\"requestMessages\":%zu,"
        "\"roundWireMsAt100Mbit\":%.2f,\"roundWireMsAt1Gbit\":%.2f,\"completedMs\":%.0f,\"statuses\":%s}\n",
        devices, found, allFoundMs, redraw.Json().c_str(), discoverCall.Json().c_str(), sendBatchMs,
        slices.Json().c_str(), sentOk, updateFrame,
        hs.c_str(), periodic.Json().c_str(), stats.cycles, stats.maxMs, stats.cycles ? stats.totalMs / stats.cycles : 0.0,
        stats.messages, roundBits / 100e6 * 1000, roundBits / 1e9 * 1000, completedMs, st.c_str());
    fs::remove_all(home);
    return 0;
}
