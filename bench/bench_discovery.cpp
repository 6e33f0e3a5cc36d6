// Discovery end to end and the receive path's frame rate. Runs inside the
// "pc" namespace of bench/bench_discovery.sh, with torvane-devsim answering in
// "lab"; never on a real adapter (the interface must be named).
//
//   bench_bench_discovery --interface IF --home DIR --phase discovery --devices N
//       time from the first Discover to the N-th device row, answers lost,
//       and how long after the last answer arrived the last row was written.
//   bench_bench_discovery --interface IF --home DIR --phase rate --discovers K
//       frames per second through the transport's receive path beside a bare
//       libpcap loop on the same interface, both capturing the same burst.
#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Control.h"
#include "core/Session.h"
#include "protocol/MacProtoControl.h"
#include "common/DeviceModelCatalog.h"
#include "common/Utilities.h"
#include "store/Database.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long CountRows() {
    try {
        auto q = GetThreadDB()->Query("select count(*) from Devices");
        return q.AtEnd() ? 0 : static_cast<long>(q.FieldInt64(0));
    } catch (...) {
        return -1;
    }
}

int Discovery(int devices, int waitSeconds) {
    CCoreSession session(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
    session.Open();
    CControl& core = session.Control();
    session.DeleteAllDevices();
    auto& transport = CMacProtoControl::Instance();
    transport.ResetStats();

    const auto t0 = Clock::now();
    session.DiscoverDevices(2);
    Clock::time_point lastAnswer{}, lastRow{};
    uint64_t posted = 0;
    long rows = 0;
    const auto deadline = t0 + std::chrono::seconds(waitSeconds);
    while (Clock::now() < deadline) {
        uint64_t p = transport.GetStats().packetsPosted;
        if (p != posted) {
            posted = p;
            lastAnswer = Clock::now();
        }
        long r = CountRows();
        if (r != rows) {
            rows = r;
            lastRow = Clock::now();
        }
        if (rows >= devices) break;
        std::this_thread::sleep_for(2ms);
    }
    core.WaitIdle(5000);
    const auto stats = transport.GetStats();
    const uint64_t answers = stats.packetsPosted;
    rows = CountRows();
    session.Close();
    std::printf("{\"phase\":\"discovery\",\"devices\":%d,\"rows\":%ld,\"answers_received\":%llu,\"lost\":%ld,"
                "\"first_discover_to_last_row_ms\":%.1f,\"first_discover_to_last_answer_ms\":%.1f,"
                "\"last_answer_to_last_row_ms\":%.1f,\"capture_drops\":%llu}\n",
                devices, rows, static_cast<unsigned long long>(answers), devices - rows, Ms(lastRow - t0),
                Ms(lastAnswer - t0), Ms(lastRow - lastAnswer),
                static_cast<unsigned long long>(stats.captureDrops));
    return rows == devices ? 0 : 1;
}

struct Counter {
    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> firstNs{0}, lastNs{0};
    void Hit() {
        int64_t now = Clock::now().time_since_epoch().count();
        if (frames.fetch_add(1) == 0) firstNs = now;
        lastNs = now;
    }
    double Rate() const {
        double s = static_cast<double>(lastNs - firstNs) / 1e9;
        return s > 0 ? static_cast<double>(frames.load()) / s : 0;
    }
};

int Rate(const std::string& ifname, int discovers) {
    // The transport's receive path: checks, copy into a DevicePacket, hand-off.
    Counter path, bare;
    auto& transport = CMacProtoControl::Instance();
    transport.SetPacketSink([&](std::unique_ptr<DevicePacket>&) { path.Hit(); });
    std::string why;
    if (transport.Open(&why) != 0) {
        std::fprintf(stderr, "bench_discovery: %s\n", why.c_str());
        return 1;
    }
    // A bare libpcap loop on the same interface, same filter, counting only.
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* h = pcap_create(ifname.c_str(), err);
    if (!h) return 1;
    pcap_set_snaplen(h, 65536);
    pcap_set_promisc(h, 1);
    pcap_set_timeout(h, 1);
    pcap_set_buffer_size(h, 16 * 1024 * 1024);  // as the transport opens its handles
    if (pcap_activate(h) < 0) return 1;
    bpf_program prog{};
    pcap_compile(h, &prog, "port 8500", 1, 0);
    pcap_setfilter(h, &prog);
    pcap_setdirection(h, PCAP_D_IN);
    std::atomic<bool> stop{false};
    std::thread bareThread([&] {
        while (!stop) {
            pcap_pkthdr* hdr;
            const u_char* data;
            int rc = pcap_next_ex(h, &hdr, &data);
            if (rc == 1 && hdr->caplen >= 44 && data[42] == 0xBC) bare.Hit();
        }
    });
    std::this_thread::sleep_for(200ms);

    // All Discovers at once: the answers arrive as one dense burst, so the
    // rates measure how fast each side drains its capture buffer.
    CDevice::SendDiscoverMsgToDevice(discovers);
    // Until both have been quiet for a second, once the first answer came (a
    // loaded simulator may take seconds to seal the burst; at most 30 s).
    uint64_t seen = 0;
    for (int quiet = 0, waited = 0; quiet < 10 && waited < 300; ++waited) {
        std::this_thread::sleep_for(100ms);
        uint64_t now = path.frames + bare.frames;
        quiet = now == seen && now > 0 ? quiet + 1 : 0;
        seen = now;
    }
    stop = true;
    pcap_breakloop(h);
    bareThread.join();
    pcap_stat ps{};
    pcap_stats(h, &ps);
    pcap_close(h);
    transport.Stop();
    std::printf("{\"phase\":\"rate\",\"discovers\":%d,\"receive_path_frames\":%llu,\"receive_path_fps\":%.0f,"
                "\"bare_pcap_frames\":%llu,\"bare_pcap_fps\":%.0f,\"ratio\":%.3f,\"bare_kernel_drops\":%u}\n",
                discovers, static_cast<unsigned long long>(path.frames.load()), path.Rate(),
                static_cast<unsigned long long>(bare.frames.load()), bare.Rate(),
                bare.Rate() > 0 ? path.Rate() / bare.Rate() : 0.0, ps.ps_drop);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ifname, home, phase = "discovery";
    int devices = 1000, discovers = 10, waitSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--interface") ifname = v;
        else if (a == "--home") home = v;
        else if (a == "--phase") phase = v;
        else if (a == "--devices") devices = TextToInt(v);
        else if (a == "--discovers") discovers = TextToInt(v);
        else if (a == "--wait") waitSeconds = TextToInt(v);
    }
    if (ifname.empty() || home.empty()) {
        std::fprintf(stderr, "usage: bench_discovery --interface IF --home DIR [--phase discovery|rate] "
                             "[--devices N] [--discovers K] [--wait S]\n");
        return 2;
    }
    SetProgramHome(home);
    SetHostAdapters({ifname});
    CMacProtoControl::Instance().SetAllowedAdapters({ifname});
    CDeviceModelCatalog::Instance().SetPath(home + "/config/DeviceModel.xml");
    OpenStore();
    return phase == "rate" ? Rate(ifname, discovers) : Discovery(devices, waitSeconds);
}
