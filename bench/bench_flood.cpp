// A flood of discover answers against the whole core, and the memory it
// costs. Runs inside the namespaces of bench/bench_flood.sh; never on a real
// adapter (the interface must be named).
//
//   bench_bench_flood --phase send --interface IF --seconds S [--max-frames N]
//       (lab side) writes sealed discover answers as fast as the link takes
//       them: 1,024 device bodies, every frame from another source MAC.
//   bench_bench_flood --phase core --interface IF --home DIR --seconds S [--after A]
//       (pc side) runs the control core with its database and prints, once a
//       second for S + A seconds, the resident memory and the transport's counts.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/DeviceModelCatalog.h"
#include "common/Utilities.h"
#include "protocol/Cipher.h"
#include "core/Session.h"
#include "protocol/MacProtoControl.h"
#include "store/Database.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the VmRSS line from /proc/self/status. atof skips the blanks after "VmRSS:" and stops at "
// kB", so "VmRSS:   51200 kB" gives 50.0 MB. The function returns 0 if the line is not there.
double ResidentMb() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

std::vector<uint8_t> Answer(int device) {
    char mac[24], ip[24];
    std::snprintf(mac, sizeof mac, "02:77:00:00:%02X:%02X", (device >> 8) & 0xFF, device & 0xFF);
    std::snprintf(ip, sizeof ip, "10.7.%d.%d", (device >> 8) & 0xFF, device & 0xFF);
    const std::string text = std::string("<Msg>\r\n\t<Type>DiscoverAck</Type>\r\n\t<Protocal>2.0</Protocal>\r\n") +
                             "\t<Params>\r\n\t\t<Type>2</Type>\r\n\t\t<IP>" + ip +
                             "</IP>\r\n\t\t<FW>31.1.0.1</FW>\r\n\t\t<MAC>" + mac +
                             "</MAC>\r\n\t\t<Model>IM-310</Model>\r\n\t</Params>\r\n</Msg>\r\n";
    // The last SealText argument alternates with the index's parity, so half of the 1,024 bodies
    // are sealed each way.
    const std::string body = SealText(text, "7A3E9D2B6C48", device % 2 == 1);
    std::vector<uint8_t> payload(kPacketHeaderSize + body.size());
    // The header carries the body length as 16 bits, and the body is copied in right after the
    // fixed-size header.
    WritePacketHeader(payload.data(), MSG_DISCOVER_ACK, kHeaderSealField2, static_cast<uint16_t>(body.size()));
    std::memcpy(payload.data() + kPacketHeaderSize, body.data(), body.size());
    return payload;
}

// All 1,024 frames are built before the clock starts, so the send loop only patches source bytes
// and calls sendto.
int Send(const std::string& ifname, int seconds, long maxFrames) {
    constexpr int kBodies = 1024;
    std::vector<std::vector<uint8_t>> frames;
    for (int d = 0; d < kBodies; ++d) {
        std::vector<uint8_t> payload = Answer(d);
        DevicePacket p;
        p.PeerMac = {0x01, 0x00, 0x5E, 0x08, 0x08, 0x01};
        p.PeerIp = "238.8.8.1";
        p.PeerPort = 8503;
        p.PayloadLength = static_cast<int32_t>(payload.size());
        std::memcpy(p.Payload.data(), payload.data(), payload.size());
        FrameSource src;
        // The frame's source IP equals the IP written in the body. For example, d = 300 gives (10
        // << 24) | (7 << 16) | 300, which is 10.7.1.44.
        src.ip = (10u << 24) | (7u << 16) | static_cast<uint32_t>(d);
        src.port = 8500;
        std::vector<uint8_t> f(kMaxFrameSize);
        // The vector starts at the maximum frame size and is then cut to the length
        // BuildDeviceFrame returns.
        f.resize(static_cast<size_t>(BuildDeviceFrame(p, src, 1, f.data(), f.size())));
        frames.push_back(std::move(f));
    }
    // With a raw AF_PACKET socket, the frame goes out exactly as built, Ethernet header included.
    // The destination comes from the frame itself, not from sll_addr.
    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
    ll.sll_halen = 6;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    long sent = 0, failed = 0;
    // The deadline is read only every 1,024th attempt ((n & 1023) == 0), which keeps clock calls
    // out of most iterations. The run can therefore overshoot by up to 1,023 attempts. Refused
    // sends do not count toward maxFrames.
    for (uint32_t n = 0; sent < maxFrames; ++n) {
        if ((n & 1023) == 0 && Clock::now() >= end) break;
        // Bodies repeat in a cycle of 1,024 frames, while n keeps rising, so the source MAC still
        // changes on every frame.
        std::vector<uint8_t>& f = frames[n % kBodies];
        // Every frame from another source MAC (the body names its device).
        f[6] = 0x02;
        // Bytes 6 to 11 of the Ethernet header hold the source MAC. After a fixed 02:88, n is
        // written big-endian, so n = 0x01020304 gives 02:88:01:02:03:04, unique for 2^32 frames.
        f[7] = 0x88;
        f[8] = static_cast<uint8_t>(n >> 24);
        f[9] = static_cast<uint8_t>(n >> 16);
        f[10] = static_cast<uint8_t>(n >> 8);
        f[11] = static_cast<uint8_t>(n);
        if (sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0) {
            ++failed;
            // A refused send is counted and followed by a short pause; that attempt is not
            // retried.
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // the queue is full; let it drain
        } else {
            ++sent;
        }
    }
    close(fd);
    std::printf("{\"phase\":\"send\",\"frames\":%ld,\"refused\":%ld,\"seconds\":%d,\"fps\":%.0f}\n", sent, failed,
                seconds, static_cast<double>(sent) / seconds);
    return 0;
}

// Samples resident memory once a second for S + A seconds and keeps the peak. The extra A seconds
// show whether memory falls back after the flood stops.
int Core(int seconds, int after) {
    CCoreSession session(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
    session.Open();
    CControl& core = session.Control();
    auto& transport = CMacProtoControl::Instance();
    // The counters are zeroed so the printed counts cover only this session.
    transport.ResetStats();
    const double start = ResidentMb();
    double peak = start;
    std::printf("{\"phase\":\"core\",\"t\":0,\"rss_mb\":%.1f}\n", start);
    std::fflush(stdout);
    for (int t = 1; t <= seconds + after; ++t) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double rss = ResidentMb();
        peak = std::max(peak, rss);
        const auto s = transport.GetStats();
        std::printf("{\"phase\":\"core\",\"t\":%d,\"rss_mb\":%.1f,\"frames_seen\":%llu,\"posted\":%llu,"
                    "\"handled\":%llu,\"capture_drops\":%llu}\n",
                    t, rss, static_cast<unsigned long long>(s.framesSeen),
                    static_cast<unsigned long long>(s.packetsPosted),
                    static_cast<unsigned long long>(core.PacketsHandled()),
                    static_cast<unsigned long long>(s.captureDrops));
        // Each line is flushed at once, so a script reading through a pipe sees every sample while
        // the run is still going.
        std::fflush(stdout);
    }
    std::printf("{\"phase\":\"core\",\"start_rss_mb\":%.1f,\"peak_rss_mb\":%.1f,\"end_rss_mb\":%.1f}\n", start, peak,
                ResidentMb());
    std::fflush(stdout);
    // _Exit skips destructors and atexit handlers and does not flush stdio, which is why stdout is
    // flushed just before it.
    std::_Exit(0);  // the worker may still hold thousands of queued answers
}

}  // namespace

// Arguments are read as flag/value pairs. A trailing flag without a value is ignored.
int main(int argc, char** argv) {
    std::string ifname, home, phase;
    int seconds = 10, after = 10;
    long maxFrames = 100000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--interface") ifname = v;
        else if (a == "--home") home = v;
        else if (a == "--phase") phase = v;
        else if (a == "--seconds") seconds = TextToInt(v);
        else if (a == "--after") after = TextToInt(v);
        else if (a == "--max-frames") maxFrames = std::atol(v.c_str());
    }
    // --home is required only for the core phase, and --seconds must be between 1 and 600.
    if (ifname.empty() || (phase == "core" && home.empty()) || (phase != "core" && phase != "send") ||
        seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "usage: bench_flood --phase send|core --interface IF [--home DIR] [--seconds S] "
                             "[--after A] [--max-frames N]\n");
        return 2;
    }
    // The sender needs neither a program home nor a store, so it returns before either is set up.
    if (phase == "send") return Send(ifname, seconds, maxFrames);
    SetProgramHome(home);
    SetHostAdapters({ifname});
    // The transport is limited to the named interface, matching the host-adapter list set just
    // above.
    CMacProtoControl::Instance().SetAllowedAdapters({ifname});
    CDeviceModelCatalog::Instance().SetPath(home + "/config/DeviceModel.xml");
    // The home and the model catalogue path are set before the store opens, and the store opens
    // before Core starts its session.
    OpenStore();
    return Core(seconds, after);
}
