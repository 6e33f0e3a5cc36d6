// Device-list and result-tracking hot paths on a real device table of 1,000
// devices: a page redraw (merge and full), the configuration list's redraw
// with its selection re-read, a result window's status pass and address
// refresh over 1,000 rows, batch allocation and packing.
//
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "operations/workflow/DeviceCatalog.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/DevicePort.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/ResultTracker.h"
#include "operations/workflow/Timers.h"
#include "common/Utilities.h"
#include "store/Database.h"

namespace fs = std::filesystem;

namespace {

// Every call succeeds and nothing reaches a wire, so the benchmarks time composition and
// bookkeeping only.
class NullPort : public IDevicePort {
public:
    int Send(DevicePacket&) override { return 0; }
    int Discover(int) override { return 0; }
    int DeleteAllDevices() override { return 0; }
    bool Subscribe(IReportListener*) override { return true; }
    bool Unsubscribe(IReportListener*) override { return true; }
};

// Builds "025A" followed by eight uppercase hex digits of i, for example i = 255 gives
// "025A000000FF". The 12 characters plus the terminator fit in the 16-byte buffer.
std::string MacOf(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "025A%08X", i);
    return b;
}

// A program home with 1,000 devices, made once per process.
void EnsureTable() {
    // After the first call, the static flag makes every later call return at once, so all
    // benchmarks share one home and one table.
    static bool done = false;
    if (done) return;
    done = true;
    const std::string scripts = ProgramPath("DB/SQL");
    const std::string home = fs::temp_directory_path() / ("torvane-bench-lists-" + std::to_string(getpid()));
    fs::create_directories(home + "/DB/SQL");
    for (const auto& e : fs::directory_iterator(scripts)) fs::copy_file(e.path(), home + "/DB/SQL/" + e.path().filename().string());
    SetProgramHome(home);
    InvalidateThreadDBs();
    UpgradeDatabase();
    // One transaction wraps the 1,000 inserts instead of one transaction per insert.
    GetThreadDB()->Execute("BEGIN");
    for (int i = 0; i < 1000; ++i) {
        DeviceRecord r;
        r.MAC = MacOf(i);
        // Spreads the addresses over four third octets with last octets 2 to 251. For example, i =
        // 999 gives 10.5.3.251.
        r.IPAddress = "10.5." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
        r.Type = 2;
        // Rows with i % 3 == 0 get IM-320 and the rest IM-310, two models that Catalog lists under
        // type 2.
        r.DisplayName = i % 3 ? "IM-310" : "IM-320";
        r.Firmware = "31.1.0.1";
        DeviceTable::Instance().AddDevice(&r);
    }
    GetThreadDB()->Execute("COMMIT");
}

// A fixed three-type catalogue whose type 2 entry names both models in the table, so every row
// matches a known type and model.
std::shared_ptr<IDeviceCatalog> Catalog() {
    return std::make_shared<CFixedDeviceCatalog>(std::vector<DeviceTypeEntry>{
        {0, "Door", {"D10"}}, {2, "Indoor", {"IM-310", "IM-320"}}, {3, "Video Phone", {"V1"}}});
}

void BM_IpListMergeRefresh(benchmark::State& state) {
    EnsureTable();
    CManualTimers timers;
    NullPort port;
    CDeviceListFlow flow(ListKind::Ip, timers, &port, Catalog());
    // The page is passed as text. Arg 1 times the first page and Arg 70 a late page of the same
    // list.
    flow.PageGo(std::to_string(state.range(0)));
    for (auto _ : state) flow.MergeRefresh();
}
BENCHMARK(BM_IpListMergeRefresh)->Arg(1)->Arg(70)->Unit(benchmark::kMicrosecond);

void BM_IpListFullRefresh(benchmark::State& state) {
    EnsureTable();
    CManualTimers timers;
    NullPort port;
    CDeviceListFlow flow(ListKind::Ip, timers, &port, Catalog());
    for (auto _ : state) flow.FullRefresh();
}
BENCHMARK(BM_IpListFullRefresh)->Unit(benchmark::kMicrosecond);

void BM_ConfigListMergeRefreshWithSelection(benchmark::State& state) {
    EnsureTable();
    CManualTimers timers;
    NullPort port;
    CDeviceListFlow flow(ListKind::Config, timers, &port, Catalog());
    flow.FullRefresh();
    // Each round checks every device on the current page, then advances. Arg 1000 gives 1000 / 13
    // = 76 rounds and Arg 0 gives none, and the "selected" counter reports how many devices ended
    // up selected.
    for (int p = 0; p < state.range(0) / 13; ++p) {
        flow.SetCheckAll(true);
        flow.NextPage();
    }
    for (auto _ : state) flow.MergeRefresh();
    state.counters["selected"] = static_cast<double>(flow.Selection().size());
}
BENCHMARK(BM_ConfigListMergeRefreshWithSelection)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Builds a tracker holding 1,000 selected devices, each with the same network lines and each
// marked as sent, and starts it. Its manual timers fire only when run, so nothing moves between
// benchmark iterations.
struct TrackerFixture {
    CManualTimers timers;
    NullPort port;
    CResultTracker tracker{timers, port};
    TrackerFixture() {
        SelectionMap sel;
        std::map<std::string, std::vector<std::string>> lines;
        std::map<std::string, bool> sent;
        for (int i = 0; i < 1000; ++i) {
            sel[MacOf(i)] = SelectedDevice{i, 2, "IM-310", "10.5.0.1", MacOf(i)};
            lines[MacOf(i)] = BuildNetworkLines(false, "172.20.0.1", "172.20.0.1", "255.255.248.0", "8.8.8.8", "");
            sent[MacOf(i)] = true;
        }
        tracker.SetSelection(sel);
        tracker.SetNetworkLines(lines);
        tracker.SetSentFlags(sent);
        tracker.Start();
    }
};

void BM_TrackerStatusPass1000(benchmark::State& state) {
    EnsureTable();
    TrackerFixture f;
    // The fixture is built before the loop, so its 1,000-device setup is not timed.
    for (auto _ : state) f.tracker.StatusPass();
}
BENCHMARK(BM_TrackerStatusPass1000)->Unit(benchmark::kMicrosecond);

void BM_TrackerAddressRefresh1000(benchmark::State& state) {
    EnsureTable();
    TrackerFixture f;
    for (auto _ : state) f.tracker.AddressRefresh();
}
BENCHMARK(BM_TrackerAddressRefresh1000)->Unit(benchmark::kMicrosecond);

void BM_TrackerReport(benchmark::State& state) {
    EnsureTable();
    TrackerFixture f;
    const std::vector<std::string> report =
        BuildNetworkLines(false, "172.20.0.9", "172.20.0.1", "255.255.248.0", "8.8.8.8", "");
    int i = 0;
    // i++ % 1000 cycles the report through all 1,000 MACs, so consecutive iterations hit different
    // rows.
    for (auto _ : state) f.tracker.OnReport(MacOf(i++ % 1000), "10.5.0.1", 8500, report);
}
BENCHMARK(BM_TrackerReport);

// PlanBatch works on an in-memory vector, so this benchmark does not call EnsureTable.
// DoNotOptimize keeps the unused result from being optimised away.
void BM_AllocateAndPlan1000(benchmark::State& state) {
    std::vector<DeviceRecord> devices(1000);
    for (int i = 0; i < 1000; ++i) devices[i].MAC = MacOf(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            PlanBatch(devices, false, "172.20.0.10", "255.255.248.0", "172.20.0.1", "8.8.8.8", ""));
}
BENCHMARK(BM_AllocateAndPlan1000)->Unit(benchmark::kMicrosecond);

void BM_PackUpdateLines(benchmark::State& state) {
    NullPort port;
    const auto lines = BuildNetworkLines(false, "172.20.0.10", "172.20.0.1", "255.255.248.0", "8.8.8.8", "");
    int i = 0;
    // Sending through NullPort leaves only the packing of the lines to be timed, and the MAC
    // cycles over 1,000 values.
    for (auto _ : state) SendUpdateLines(port, "10.5.0.1", MacOf(i++ % 1000), lines);
}
BENCHMARK(BM_PackUpdateLines)->Unit(benchmark::kMicrosecond);

}  // namespace

// BENCHMARK_MAIN supplies main with the default console reporter.
BENCHMARK_MAIN();
