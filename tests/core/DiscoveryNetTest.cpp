// The network side end to end inside a "pc" and a "lab" namespace: the core
// (in this process, moved into "pc") against the device simulator (in "lab"),
// frames checked by tshark, and the command line against the simulator.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "CoreTestSupport.h"
#include "NetnsFixture.h"
#include "fileservices/TftpServer.h"
#include "common/CommUdp.h"
#include "core/Control.h"
#include "core/Session.h"
#include "protocol/MacProtoControl.h"
#include "protocol/MessagePacker.h"
#include "protocol/MsgHandle.h"
#include "common/DeviceModelCatalog.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "store/DeviceTable.h"
#include "protocol/ConfigItems.h"

namespace {

using namespace std::chrono_literals;

// Splits on newlines and drops empty lines, so a trailing newline in a program's output adds no
// element.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// Counts lines that contain every one of parts as substrings, in any order; with an empty parts
// list every line counts.
size_t CountContaining(const std::vector<std::string>& lines, std::initializer_list<std::string> parts) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        for (const auto& p : parts)
            if (l.find(p) == std::string::npos) return false;
        return true;
    }));
}

// Polls pred every 20 ms until it holds or limit passes, then checks once more, so a condition
// that turns true during the last sleep still counts.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// Sends raw frames on an interface of a namespace from a child process.
void SendRawFrames(const std::string& ns, const std::string& ifname, const std::vector<std::vector<uint8_t>>& frames) {
    // Only the forked child joins the namespace with setns, so the parent's namespace, in which
    // the core runs, stays as it is; the parent blocks until the child ends.
    pid_t pid = fork();
    if (pid == 0) {
        int nsfd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
        // Exit codes 2, 3 and 4 tell namespace, socket and send failures apart in the status the
        // parent reports.
        if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) _exit(2);
        int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        if (fd < 0) _exit(3);
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
        ll.sll_halen = 6;
        int failed = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto& f = frames[i];
            if (sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0) ++failed;
            if (i % 16 == 15) usleep(1000);  // a burst, within what the veth backlog holds
        }
        // _exit skips atexit handlers and static destructors, so the forked copy of the test
        // process runs no test teardown.
        _exit(failed ? 4 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // Passes only on a normal exit with status 0, which the child gives only when every sendto
    // succeeded.
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "raw sender failed: " << st;
}

// Seven simulated devices mixing wire forms, subnets and faults; the discovery test expects
// answers from all seven but rows only for 01, 02 and 07.
const std::vector<std::string> kMixedDevices = {
    "mac=02:5A:00:00:00:01,ip=10.5.5.10,type=2,model=IM-310,fw=31.1.0.1,wire=bare",
    "mac=02:5A:00:00:00:02,ip=172.16.9.7,type=1,model=,fw=29.30.1.8,wire=envelope",
    "mac=02:5A:00:00:00:03,ip=10.5.5.12,type=3,model=,fw=77.0.1,wire=bare",
    "mac=02:5A:00:00:00:04,ip=10.5.5.13,type=2,model=IM-310,fw=31.1.0.1,wire=envelope,fault=malformed",
    "mac=02:5A:00:00:00:05,ip=10.5.5.14,type=2,model=IM-310,fw=31.1.0.1,wire=bare,fault=wrongkey",
    "mac=02:5A:00:00:00:06,ip=10.5.5.15,type=2,model=IM-310,fw=31.1.0.1,wire=bare,macfield=:::::",
    "mac=02:5A:00:00:00:07,ip=192.0.2.77,type=50,model=AC-777,fw=61.0.1,wire=envelope",
};

class CoreNetTest : public NetnsTest {
protected:
    void SetUp() override {
        NetnsTest::SetUp();
        // If the base fixture already failed fatally, the namespaces are not usable and nothing
        // else is set up.
        if (HasFatalFailure()) return;
        // Everything this process opens from here on lives in "pc".
        ASSERT_TRUE(net->EnterPc());
        home = std::make_unique<CoreHome>();
        // The allow-list is set before Open, so only the pc end of the link is opened.
        CMacProtoControl::Instance().SetAllowedAdapters({net->pcIf});
        CMacProtoControl::Instance().ResetIdentification();
        session = std::make_unique<CCoreSession>(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
        std::string why;
        // Opening proper ends the process on failure; the test wants the reason.
        ASSERT_EQ(CMacProtoControl::Instance().Open(&why), 0) << why;
        ASSERT_EQ(session->Open(), 0);
    }
    // Releases the pieces in reverse order of creation, before the namespaces themselves are torn
    // down.
    void TearDown() override {
        session.reset();
        sim.reset();
        home.reset();
        NetnsTest::TearDown();
    }
    // The simulator stops itself after maxSeconds and the harness allows five seconds more. The
    // call returns only after the simulator has printed its "ready" line, and fails with its
    // stderr if that takes over 5 s.
    void StartSim(const std::vector<std::string>& args, int maxSeconds = 20) {
        std::vector<std::string> argv = {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf,
                                         "--max-seconds", std::to_string(maxSeconds)};
        argv.insert(argv.end(), args.begin(), args.end());
        sim = net->Start(net->labNs, argv, maxSeconds + 5);
        ASSERT_TRUE(sim);
        ASSERT_TRUE(WaitFor([&] { return sim->Stdout().find("\"ready\"") != std::string::npos; }, 5000ms))
            << sim->Stderr();
    }
    // Gives an empty list when no simulator was started.
    std::vector<std::string> SimLines() { return Lines(sim ? sim->Stdout() : std::string()); }
    // The tests index this result expecting ascending MAC order, e.g. rows[0] is 025A00000001.
    std::vector<DeviceRecord> Rows() { return DeviceTable::Instance().ListDevices("", "", "MAC", true); }
    CControl& Core() { return session->Control(); }
    std::unique_ptr<CoreHome> home;
    std::unique_ptr<CCoreSession> session;
    std::unique_ptr<NsProcess> sim;
};

// Records each report with its MAC and lines. The mutex covers appends made on the core's thread
// while the test thread counts. Tests read reports directly only after UnregisterNotify.
struct CountingObserver : CControlBaseNotify {
    void OnReportConfig(const std::string& mac, const std::string&, int, const std::vector<std::string>& lines) override {
        std::lock_guard<std::mutex> lock(m);
        reports.push_back({mac, lines});
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return reports.size();
    }
    std::mutex m;
    std::vector<std::pair<std::string, std::vector<std::string>>> reports;
};

// Resident memory of this process in MB.
double ResidentMb() {
    // VmRSS is given in kB. atof parses the number after the label and stops at " kB", so "VmRSS:
    // 204800 kB" gives 200 MB. Gives 0 when the line is absent.
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer keeps freed memory in quarantine
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

TEST_F(CoreNetTest, DiscoversDevicesOfBothWireFormsAcrossSubnets) {
    std::vector<std::string> args;
    for (const auto& d : kMixedDevices) args.insert(args.end(), {"--device", d});
    StartSim(args);
    auto& service = *session;
    // Clearing the table first makes the row counts below depend only on this discovery.
    ASSERT_EQ(service.DeleteAllDevices(), 0);
    // With argument 2 the core sends one Discover in each seal form, as the counts below check.
    ASSERT_EQ(service.DiscoverDevices(2), 0);
    // Three rows may appear before late answers are handled. The extra 500 ms and WaitIdle let
    // every answer be processed before exactly three rows are required.
    ASSERT_TRUE(WaitFor([&] { return Rows().size() >= 3; }, 5000ms)) << sim->Stdout();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(Core().WaitIdle(5000));

    auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u) << sim->Stdout();
    EXPECT_EQ(rows[0].MAC, "025A00000001");
    EXPECT_EQ(rows[0].IPAddress, "10.5.5.10");
    EXPECT_EQ(rows[0].Type, 2);
    EXPECT_EQ(rows[0].DisplayName, "IM-310");
    EXPECT_EQ(rows[0].Firmware, "31.1.0.1");
    EXPECT_EQ(rows[1].MAC, "025A00000002");  // type 1 stored as 0, model from its firmware
    EXPECT_EQ(rows[1].IPAddress, "172.16.9.7");
    EXPECT_EQ(rows[1].Type, 0);
    EXPECT_EQ(rows[1].DisplayName, "DS-290");
    EXPECT_EQ(rows[2].MAC, "025A00000007");  // a model the catalogue learns
    EXPECT_EQ(rows[2].Type, 50);
    EXPECT_EQ(rows[2].DisplayName, "AC-777");
    // The learnt pair persists: any firmware with prefix 61 now maps to AC-777.
    EXPECT_EQ(ModelFromFirmware("61.9"), "AC-777");

    // One Discover of each seal form; every device answered its own form.
    auto lines = SimLines();
    EXPECT_EQ(CountContaining(lines, {"\"recv\"", "\"msg\":288", "\"wire\":\"bare\""}), 1u);
    EXPECT_EQ(CountContaining(lines, {"\"recv\"", "\"msg\":288", "\"wire\":\"envelope\""}), 1u);
    EXPECT_EQ(CountContaining(lines, {"\"answer\"", "\"msg\":289"}), 7u);  // faulty ones answer too

    // Discovering again updates the rows instead of adding any.
    std::vector<int> ids;
    // The IDs are kept to show that rediscovery updates the existing rows in place.
    for (const auto& r : rows) ids.push_back(r.ID);
    // Together the two calls must add one Discover of each form and seven more answers, which is
    // what the counts of 14 answers and 2 of each form require.
    ASSERT_EQ(service.DiscoverDevices(1), 0);
    ASSERT_EQ(service.DiscoverDevices(1), 0);
    ASSERT_TRUE(WaitFor([&] { return CountContaining(SimLines(), {"\"answer\"", "\"msg\":289"}) >= 14; }, 5000ms));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(Core().WaitIdle(5000));
    rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // The same rows in the same order with the same IDs, so no row was deleted and made again.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].ID, ids[i]);
    lines = SimLines();
    EXPECT_EQ(CountContaining(lines, {"\"recv\"", "\"msg\":288", "\"wire\":\"bare\""}), 2u);
    EXPECT_EQ(CountContaining(lines, {"\"recv\"", "\"msg\":288", "\"wire\":\"envelope\""}), 2u);
}

TEST_F(CoreNetTest, FramesOnTheWirePassTsharkWithChecksumValidation) {
    const std::string capture = net->dir() + "/wire.pcap";
    // tshark captures in "lab" on the core's link, stops itself after 4 s, keeps only UDP port
    // 8500 and writes to a file read afterwards. No simulator runs, so only the core's own frames
    // are captured.
    auto tshark = net->Start(net->labNs, {"tshark", "-q", "-i", net->labIf, "-a", "duration:4", "-f", "udp port 8500",
                                          "-w", capture},
                             40);
    ASSERT_TRUE(tshark);
    // tshark takes a while to start on a loaded machine.
    ASSERT_TRUE(WaitFor([&] { return tshark->Stderr().find("Capturing on") != std::string::npos; }, 25000ms))
        << tshark->Stderr();
    // A short pause after "Capturing on" so the first Discover is not sent before capture really
    // starts.
    std::this_thread::sleep_for(300ms);

    // Four frames are expected from here: two Discover frames, then one update and one request.
    ASSERT_EQ(session->DiscoverDevices(2), 0);
    ConfigItems items;
    items.lines[0] = "Config.Network.LAN.Type=2";
    items.lines[1] = "Config.Network.LAN.StaticIP=10.5.5.50";
    // The update names the MAC with colons and the request in plain hex; both forms are accepted.
    EXPECT_TRUE(Core().SendUpdateConfigMsg("10.5.5.10", "02:5A:00:00:00:01", items));
    ConfigItems keys;
    keys.lines[0] = "Config.Status.IP";
    EXPECT_TRUE(Core().SendRequestConfigMsg("172.16.9.7", "025A00000002", keys));
    // Wait returns -1 when tshark has not ended within 15 s.
    ASSERT_NE(tshark->Wait(15000), -1) << "tshark did not end";

    std::string out, err;
    // Reading back with checksum checks on makes tshark fill the two checksum status fields, where
    // 1 means the checksum is good. The eleven fields come out joined by "|".
    ASSERT_EQ(RunProgram({"tshark", "-r", capture, "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE",
                          "-T", "fields", "-E", "separator=|", "-e", "eth.dst", "-e", "eth.src", "-e", "ip.src", "-e",
                          "ip.dst", "-e", "ip.id", "-e", "ip.checksum.status", "-e", "udp.srcport", "-e",
                          "udp.dstport", "-e", "udp.checksum.status", "-e", "ip.ttl", "-e", "udp.payload"},
                         &out, &err),
              0)
        << err;
    auto frames = Lines(out);
    // Exactly four, so no frame was repeated or retried.
    ASSERT_EQ(frames.size(), 4u) << out;
    std::vector<std::vector<std::string>> f;
    for (const auto& l : frames) {
        std::vector<std::string> cols;
        std::string c;
        std::istringstream in(l);
        while (std::getline(in, c, '|')) cols.push_back(c);
        ASSERT_EQ(cols.size(), 11u) << l;
        f.push_back(cols);
    }
    // The IPv4 identification goes up by one per frame, in sending order.
    const char* ids[] = {"0x71fd", "0x71fe", "0x71ff", "0x7200"};
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i][1], net->pcMac) << i;
        EXPECT_EQ(f[i][2], "192.168.77.1") << i;
        EXPECT_EQ(f[i][4], ids[i]) << i;
        EXPECT_EQ(f[i][5], "1") << "IPv4 checksum of frame " << i;
        EXPECT_EQ(f[i][6], "8503") << i;
        EXPECT_EQ(f[i][7], "8500") << i;
        EXPECT_EQ(f[i][8], "1") << "UDP checksum of frame " << i;
        EXPECT_EQ(f[i][9], "64") << i;
    }
    // Discovery: the group, first bare then in the envelope ("iqzt6600" after the header).
    EXPECT_EQ(f[0][0], "01:00:5e:08:08:01");
    EXPECT_EQ(f[0][3], "238.8.8.1");
    // udp.payload is in hex, two digits per byte. substr(0, 4) is the first two payload bytes, and
    // substr(20, 16) is the eight bytes from byte 10, where the envelope frame must carry the
    // marker and the bare frame must not.
    EXPECT_EQ(f[0][10].substr(0, 4), "bcde");
    EXPECT_NE(f[0][10].substr(20, 16), "69717a7436363030");
    EXPECT_EQ(f[1][10].substr(20, 16), "69717a7436363030");
    // Messages to one device go to its own MAC and IP.
    EXPECT_EQ(f[2][0], "02:5a:00:00:00:01");
    EXPECT_EQ(f[2][3], "10.5.5.10");
    EXPECT_EQ(f[3][0], "02:5a:00:00:00:02");
    EXPECT_EQ(f[3][3], "172.16.9.7");
}

TEST_F(CoreNetTest, PacketsTooLargeForTheLinkAreRefusedNotCut) {
    auto& transport = CMacProtoControl::Instance();
    transport.ResetStats();
    DevicePacket p;
    p.PeerMac = {0x02, 0x5A, 0, 0, 0, 1};
    p.PeerIp = "10.5.5.10";
    p.PeerPort = 8500;
    p.PayloadLength = static_cast<int32_t>(kMaxSendPayload);  // exactly 1514 bytes on the wire
    WritePacketHeader(p.Payload.data(), MSG_UPDATE_CONFIG, kHeaderSealField2,
                      static_cast<uint16_t>(kMaxSendPayload - kPacketHeaderSize));
    // framesSent counts frames that actually left. It is the check that the refused sends below
    // put nothing on the wire.
    EXPECT_EQ(transport.Send(p), 0);
    EXPECT_EQ(transport.GetStats().framesSent, 1u);
    // One byte over the limit makes Send refuse the whole packet with -1 rather than send a cut
    // frame.
    p.PayloadLength += 1;
    EXPECT_EQ(transport.Send(p), -1);
    // The full buffer capacity is refused in the same way.
    p.PayloadLength = static_cast<int32_t>(kPayloadCapacity);
    EXPECT_EQ(transport.Send(p), -1);
    EXPECT_EQ(transport.GetStats().framesSent, 1u);
}

TEST_F(CoreNetTest, LaterMessagesFollowEachDevicesSealAndReportsReachEveryObserverOnce) {
    StartSim({"--device", "mac=02:5A:00:00:00:01,ip=10.5.5.10,type=2,model=IM-310,fw=31.1.0.1,wire=bare", "--device",
              "mac=02:5A:00:00:00:08,ip=172.16.9.8,type=3,model=VP-410,fw=41.0.0.3,wire=envelope"});
    ASSERT_EQ(session->DiscoverDevices(2), 0);
    ASSERT_TRUE(WaitFor([&] { return Rows().size() == 2; }, 5000ms)) << sim->Stdout();
    ASSERT_TRUE(Core().WaitIdle(5000));

    ConfigItems items;
    items.lines[0] = "Config.Network.LAN.Type=2";
    items.lines[1] = "Config.Network.LAN.StaticIP=10.5.5.60";
    for (const auto& r : Rows()) ASSERT_TRUE(Core().SendUpdateConfigMsg(r.IPAddress, r.MAC, items));
    ASSERT_TRUE(WaitFor([&] { return CountContaining(SimLines(), {"\"config\""}) == 2; }, 5000ms)) << sim->Stdout();
    auto lines = SimLines();
    EXPECT_EQ(CountContaining(lines, {"\"config\"", "025A00000001", "\"wire\":\"bare\""}), 1u) << sim->Stdout();
    EXPECT_EQ(CountContaining(lines, {"\"config\"", "025A00000008", "\"wire\":\"envelope\""}), 1u) << sim->Stdout();

    CountingObserver a, b;
    ASSERT_TRUE(Core().RegisterNotify(&a));
    ASSERT_TRUE(Core().RegisterNotify(&b));
    ConfigItems keys;
    keys.lines[0] = "Config.Status.IP";
    keys.lines[1] = "Config.Network.LAN.Type";
    for (const auto& r : Rows()) ASSERT_TRUE(Core().SendRequestConfigMsg(r.IPAddress, r.MAC, keys));
    ASSERT_TRUE(WaitFor([&] { return a.Count() == 2 && b.Count() == 2; }, 5000ms)) << sim->Stdout();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(Core().WaitIdle(5000));
    Core().UnregisterNotify(&a);
    Core().UnregisterNotify(&b);
    for (auto* o : {&a, &b}) {
        ASSERT_EQ(o->reports.size(), 2u);
        std::map<std::string, std::vector<std::string>> byMac(o->reports.begin(), o->reports.end());
        EXPECT_EQ(byMac["025A00000001"],
                  (std::vector<std::string>{"Config.Status.IP=10.5.5.60", "Config.Network.LAN.Type=2"}));
        EXPECT_EQ(byMac["025A00000008"],
                  (std::vector<std::string>{"Config.Status.IP=10.5.5.60", "Config.Network.LAN.Type=2"}));
    }
    EXPECT_EQ(CountContaining(SimLines(), {"\"request\"", "025A00000008", "\"wire\":\"envelope\""}), 1u);
}

TEST_F(CoreNetTest, BurstOfMalformedFramesCostsNoCrashAndNoRow) {
    // Jumbo frames let an oversized payload cross the link.
    ASSERT_EQ(net->Run(net->pcNs, {"ip", "link", "set", net->pcIf, "mtu", "9000"}), 0);
    ASSERT_EQ(net->Run(net->labNs, {"ip", "link", "set", net->labIf, "mtu", "9000"}), 0);
    CountingObserver observer;
    ASSERT_TRUE(Core().RegisterNotify(&observer));
    CMacProtoControl::Instance().ResetStats();

    // A fixed seed makes the burst the same on every run.
    std::mt19937 rng(42);
    auto randomBytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    };
    // A well-formed frame to the PC from a device, around any payload.
    auto frameAround = [&](const std::vector<uint8_t>& payload) {
        DevicePacket p;
        p.PeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::array<uint8_t, 6> pc{};
        std::sscanf(net->pcMac.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &pc[0], &pc[1], &pc[2], &pc[3], &pc[4], &pc[5]);
        p.PeerMac = pc;
        p.PeerIp = "192.168.77.1";
        p.PeerPort = 8503;
        p.PayloadLength = static_cast<int32_t>(std::min(payload.size(), kPayloadCapacity));
        std::memcpy(p.Payload.data(), payload.data(), static_cast<size_t>(p.PayloadLength));
        FrameSource src;
        src.mac = {0x02, 0x5A, 0x00, 0x00, 0x0B, 0xAD};
        src.ip = (10u << 24) | (5u << 16) | (5u << 8) | 66u;
        src.port = 8500;
        std::vector<uint8_t> f(kMaxFrameSize);
        int n = BuildDeviceFrame(p, src, 1, f.data(), f.size());
        f.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return f;
    };
    // The length field is whatever the caller passes, so it can disagree with the body appended,
    // e.g. 900 claimed for 10 bytes.
    auto header = [&](uint16_t id, uint16_t bodyLength, std::vector<uint8_t> body) {
        std::vector<uint8_t> p(kPacketHeaderSize);
        WritePacketHeader(p.data(), id, kHeaderSealField2, bodyLength);
        p.insert(p.end(), body.begin(), body.end());
        return p;
    };

    std::vector<std::vector<uint8_t>> frames;
    // Nine frames per round, 2700 in all, plus the jumbo frame.
    for (int i = 0; i < 300; ++i) {
        // Sealed-looking garbage as answers and reports.
        frames.push_back(frameAround(header(MSG_DISCOVER_ACK, 64, randomBytes(64))));
        frames.push_back(frameAround(header(MSG_REPORT_CONFIG, 48, randomBytes(48))));
        // Garbage payloads and lies about the body length.
        frames.push_back(frameAround(randomBytes(1 + rng() % 600)));
        frames.push_back(frameAround(header(MSG_DISCOVER_ACK, 900, randomBytes(10))));
        // A device header with a plain, unterminated body.
        frames.push_back(frameAround(header(MSG_DISCOVER_ACK, 5, {'<', 'M', 's', 'g', '>'})));
        // Damaged frames: cut, VLAN-tagged, IP options, TCP.
        auto f = frameAround(header(MSG_DISCOVER_ACK, 16, randomBytes(16)));
        auto cut = f;
        // Cuts the frame to 20 to 41 bytes, always short of the 42 bytes that the Ethernet header,
        // a 20-byte IPv4 header and the UDP header need.
        cut.resize(20 + rng() % 22);
        frames.push_back(cut);
        auto vlan = f;
        // Bytes 12 and 13 are the EtherType. 0x8100 marks an 802.1Q tag, so the IPv4 header is no
        // longer where an untagged frame has it.
        vlan[12] = 0x81;
        vlan[13] = 0x00;
        frames.push_back(vlan);
        auto opts = f;
        // The first IPv4 byte now says version 4 with a header length of 7 words, i.e. 28 bytes
        // claiming 8 bytes of options.
        opts[14] = 0x47;
        frames.push_back(opts);
        auto tcp = f;
        // Byte 23 is the IPv4 protocol field (14 + 9); 6 is TCP.
        tcp[23] = 6;
        frames.push_back(tcp);
    }
    // An oversized payload (5000 bytes) in one jumbo frame.
    {
        auto f = frameAround(header(MSG_DISCOVER_ACK, 100, randomBytes(100)));
        // Keeps only the headers of a normal frame and appends a payload of a packet header plus
        // 4990 bytes.
        std::vector<uint8_t> big(f.begin(), f.begin() + kFrameHeadersSize);
        auto payload = header(MSG_DISCOVER_ACK, 4990, randomBytes(4990));
        big.insert(big.end(), payload.begin(), payload.end());
        const size_t n = payload.size();
        // The IPv4 total length at bytes 16 and 17 becomes the payload plus 28 (20 for IPv4, 8 for
        // UDP). The UDP length at bytes 38 and 39 becomes the payload plus 8. Both are big-endian.
        big[16] = static_cast<uint8_t>((n + 28) >> 8);
        big[17] = static_cast<uint8_t>(n + 28);
        big[38] = static_cast<uint8_t>((n + 8) >> 8);
        big[39] = static_cast<uint8_t>(n + 8);
        frames.push_back(big);
    }
    SendRawFrames(net->labNs, net->labIf, frames);
    // Wait until the capture has gone quiet. Frames the capture filter cannot
    // read as port 8500 (cut, VLAN-tagged, with IP options) never arrive.
    uint64_t seen = 0;
    // Reads framesSeen every 100 ms and stops after five unchanged readings in a row (half a
    // second quiet) or after 100 readings (10 s).
    for (int quiet = 0, i = 0; quiet < 5 && i < 100; ++i) {
        std::this_thread::sleep_for(100ms);
        auto now = CMacProtoControl::Instance().GetStats().framesSeen;
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    ASSERT_TRUE(Core().WaitIdle(10000));
    auto stats = CMacProtoControl::Instance().GetStats();
    // Refused by the frame checks: garbage payloads, lying body lengths, TCP, the jumbo one.
    // A loaded machine may lose some of the burst in the kernel, so only most must arrive.
    EXPECT_GE(stats.framesDropped, 300u * 3 / 2) << "seen " << stats.framesSeen;
    // Well-framed but unreadable device messages reach the core and die there.
    EXPECT_GE(stats.packetsPosted, 300u * 3 / 2);
    // Nothing in the burst may create a row or a report.
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(observer.Count(), 0u);
    Core().UnregisterNotify(&observer);

    // The core still works afterwards.
    StartSim({"--device", "mac=02:5A:00:00:00:01,ip=10.5.5.10,type=2,model=IM-310,fw=31.1.0.1,wire=bare"});
    ASSERT_EQ(session->DiscoverDevices(2), 0);
    EXPECT_TRUE(WaitFor([&] { return Rows().size() == 1; }, 5000ms));
}

TEST_F(CoreNetTest, SimulatedDevicesUpgradeOverHttpAndResetToFactory) {
    // The PC's file service stand-in: a plain HTTP server in "pc".
    const std::string www = net->dir() + "/www";
    ASSERT_EQ(RunProgram({"mkdir", "-p", www}), 0);
    // 300000 random bytes; the simulator must report that many after a successful download.
    ASSERT_EQ(RunProgram({"sh", "-c", "head -c 300000 /dev/urandom > '" + www + "/fw.rom'"}), 0);
    auto http = net->Start(net->pcNs, {"/usr/bin/python3", "-m", "http.server", "--bind", "192.168.77.1", "8086",
                                       "--directory", www},
                           30);
    ASSERT_TRUE(http);
    // Polled from "lab" with curl, so the server is reachable across the link before any device is
    // told to fetch from it.
    ASSERT_TRUE(WaitFor([&] { return net->Run(net->labNs, {"curl", "-s", "-o", "/dev/null", "--max-time", "1",
                                                          "http://192.168.77.1:8086/"}) == 0; },
                        5000ms));
    StartSim({"--device", "mac=02:5A:00:00:00:01,ip=10.5.5.10,type=2,model=IM-310,fw=31.1.0.1,wire=bare", "--device",
              "mac=02:5A:00:00:00:02,ip=10.5.5.11,type=2,model=IM-360,fw=36.1.0.0,wire=envelope"});
    ASSERT_EQ(session->DiscoverDevices(2), 0);
    ASSERT_TRUE(WaitFor([&] { return Rows().size() == 2; }, 5000ms)) << sim->Stdout();
    ASSERT_TRUE(Core().WaitIdle(5000));

    auto sendUpgrade = [&](const std::string& mac, const std::string& ip, const std::string& url) {
        UpgradeParams params;
        params.Protocal = "2.0";
        params.FirmwareVer = "31.2.0.0";
        params.FirmwareUrl = url;
        DevicePacket p;
        ASSERT_EQ(MessagePacker::Instance().PackUpgradeSend(&p, &params, mac, 0), 0);
        uint8_t m[6];
        ASSERT_TRUE(MacTextToBytes(mac, m));
        std::memcpy(p.PeerMac.data(), m, 6);
        p.PeerIp = ip;
        p.PeerPort = 8500;
        ASSERT_EQ(CMacProtoControl::Instance().Send(p), 0);
    };
    sendUpgrade("025A00000001", "10.5.5.10", "http://192.168.77.1:8086/fw.rom");
    // The server lacks this file, so this upgrade must report ok false.
    sendUpgrade("025A00000002", "10.5.5.11", "http://192.168.77.1:8086/missing.rom");
    ASSERT_TRUE(WaitFor([&] { return CountContaining(SimLines(), {"\"upgrade\""}) == 2; }, 10000ms)) << sim->Stdout();
    auto lines = SimLines();
    EXPECT_EQ(CountContaining(lines, {"\"upgrade\"", "025A00000001", "\"ok\":true", "\"bytes\":300000"}), 1u);
    EXPECT_EQ(CountContaining(lines, {"\"upgrade\"", "025A00000002", "\"ok\":false"}), 1u);

    // The rows are cleared and found again so the stored firmware comes from fresh answers. Only
    // the device whose download succeeded reports 31.2.0.0.
    ASSERT_EQ(session->DeleteAllDevices(), 0);
    ASSERT_EQ(session->DiscoverDevices(2), 0);
    ASSERT_TRUE(WaitFor([&] { return Rows().size() == 2; }, 5000ms));
    ASSERT_TRUE(Core().WaitIdle(5000));
    auto rows = Rows();
    EXPECT_EQ(rows[0].Firmware, "31.2.0.0");
    EXPECT_EQ(rows[1].Firmware, "36.1.0.0");

    // Values sent are kept until the device is reset to its factory values.
    ConfigItems items;
    items.lines[0] = "Config.Network.LAN.Type=2";
    items.lines[1] = "Config.Network.LAN.StaticIP=10.5.5.70";
    ASSERT_TRUE(Core().SendUpdateConfigMsg("10.5.5.11", "025A00000002", items));
    ASSERT_TRUE(WaitFor([&] { return CountContaining(SimLines(), {"\"config\"", "025A00000002"}) == 1; }, 5000ms));
    // A value naming a file makes the device fetch it, as devices do with staged files.
    ConfigItems fetch;
    fetch.lines[0] = "Config.Autoprovision.FileUrl=http://192.168.77.1:8086/fw.rom";
    ASSERT_TRUE(Core().SendUpdateConfigMsg("10.5.5.10", "025A00000001", fetch));
    ASSERT_TRUE(WaitFor([&] { return CountContaining(SimLines(), {"\"fetch\"", "025A00000001"}) == 1; }, 10000ms))
        << sim->Stdout();
    EXPECT_EQ(CountContaining(SimLines(), {"\"fetch\"", "\"ok\":true", "\"bytes\":300000"}), 1u);
    RemoteControlParams reset;
    reset.Protocal = "2.0";
    reset.Type = "ResetToFactory";
    DevicePacket p;
    ASSERT_EQ(MessagePacker::Instance().PackRemoteControl(&p, &reset, "025A00000002"), 0);
    p.PeerMac = {0x02, 0x5A, 0, 0, 0, 0x02};
    // The address set by the update above.
    p.PeerIp = "10.5.5.70";
    p.PeerPort = 8500;
    ASSERT_EQ(CMacProtoControl::Instance().Send(p), 0);
    ASSERT_TRUE(WaitFor([&] { return CountContaining(SimLines(), {"\"reset\"", "025A00000002"}) == 1; }, 5000ms))
        << sim->Stdout();
    CountingObserver observer;
    ASSERT_TRUE(Core().RegisterNotify(&observer));
    ConfigItems keys;
    keys.lines[0] = "Config.Status.IP";
    ASSERT_TRUE(Core().SendRequestConfigMsg("10.5.5.11", "025A00000002", keys));
    EXPECT_TRUE(WaitFor([&] { return observer.Count() == 1; }, 5000ms));
    Core().UnregisterNotify(&observer);
    ASSERT_EQ(observer.reports.size(), 1u);
    EXPECT_EQ(observer.reports[0].second, std::vector<std::string>{"Config.Status.IP=10.5.5.11"});
}

// The adapter allow-list: the stored setting when no --interface is given.
TEST_F(NetnsTest, StoredAdapterSettingLimitsWhatIsOpened) {
    // A second adapter with an address, and one without (both ends of a veth in "pc").
    ASSERT_EQ(net->Run(net->pcNs, {"ip", "link", "add", "tvdummy0", "type", "veth", "peer", "name", "tvdummy1"}), 0);
    // tvdummy0 gets an address and tvdummy1 none; the three checks below rely on that difference.
    ASSERT_EQ(net->Run(net->pcNs, {"ip", "addr", "add", "10.9.9.1/24", "dev", "tvdummy0"}), 0);
    ASSERT_EQ(net->Run(net->pcNs, {"ip", "link", "set", "tvdummy0", "up"}), 0);
    ASSERT_EQ(net->Run(net->pcNs, {"ip", "link", "set", "tvdummy1", "up"}), 0);
    ASSERT_TRUE(net->EnterPc());
    auto names = [](const std::vector<HostAdapter>& list) {
        std::vector<std::string> out;
        for (const auto& a : list) out.push_back(a.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    // An empty filter lists pcIf and tvdummy0 but not the address-less tvdummy1. A filter keeps
    // only the listed names that exist, and naming only tvdummy1 gives nothing.
    EXPECT_EQ(names(ListHostAdapters({})), (std::vector<std::string>{net->pcIf, "tvdummy0"}));
    EXPECT_EQ(names(ListHostAdapters({"tvdummy0", "nothere"})), std::vector<std::string>{"tvdummy0"});
    EXPECT_TRUE(ListHostAdapters({"tvdummy1"}).empty());

    CoreHome home;
    // Written into the fresh home's database before the session opens, since no interface is given
    // any other way.
    GetThreadDB()->Execute("insert or replace into SystemSetting(Key, Value) values('Interfaces', 'tvdummy0')");
    CCoreSession core(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
    ASSERT_EQ(core.Open(), 0);
    EXPECT_EQ(names(CMacProtoControl::Instance().OpenAdapters()), std::vector<std::string>{"tvdummy0"});
    // The local IP follows the one adapter opened.
    EXPECT_EQ(core.LocalIP(), "10.9.9.1");
    core.Close();
}

// Start-up brings up every piece, and the whole core stops and starts again.
TEST_F(NetnsTest, InitBringsUpTheCommunicationSideAndShutdownStopsIt) {
    ASSERT_TRUE(net->EnterPc());
    CoreHome home;
    CCoreSession core;
    CMacProtoControl::Instance().SetAllowedAdapters({net->pcIf});
    // Two rounds show that Close leaves every piece able to open again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(core.Open(), 0);
        EXPECT_TRUE(core.IsOpen());
        EXPECT_TRUE(CTftpServer::Instance().WaitUntilListening(5000));
        // The default session options start TFTP, unlike the other tests, which pass startTftp
        // false; 69 is the standard TFTP port.
        EXPECT_EQ(CTftpServer::Instance().Port(), 69);
        const unsigned short port = CCommControl::Instance().Channel().LocalPort();
        EXPECT_GE(port, 122);
        EXPECT_LE(port, 137);
        EXPECT_EQ(core.LocalIP(), "192.168.77.1");
        char ip[16];
        EXPECT_EQ(core.GetLocalIP(ip, sizeof ip), 0);
        EXPECT_STREQ(ip, "192.168.77.1");
        EXPECT_EQ(core.GetLocalIP(ip, 5), -1);
        EXPECT_EQ(CMacProtoControl::Instance().OpenAdapters().size(), 1u);
        core.Close();
        EXPECT_FALSE(core.IsOpen());
        EXPECT_FALSE(CTftpServer::Instance().IsRunning());
        EXPECT_FALSE(CMacProtoControl::Instance().IsOpen());
    }
}

// A flood of device frames from spoofed MACs, far more than the core's queue
// holds, while the core's worker is not yet draining it: the queue stops at
// its bound and counts the rest, no per-device state is kept for what no row
// was made of, and once the queue drains the memory goes back.
TEST_F(NetnsTest, FrameFloodStaysWithinTheQueueBoundAndGivesMemoryBack) {
    ASSERT_TRUE(net->EnterPc());
    CoreHome home;
    // A bare CControl rather than a session. Its threads are not started until
    // StartCoreAndLogUntilIdle, so posted packets pile up in its queue.
    CControl core;
    auto& transport = CMacProtoControl::Instance();
    transport.SetAllowedAdapters({net->pcIf});
    // The sink captures core by reference, so it is cleared further down, before core is
    // destroyed.
    transport.SetPacketSink([&core](std::unique_ptr<DevicePacket>& p) { core.PostPacket(p); });
    std::string why;
    ASSERT_EQ(transport.Open(&why), 0) << why;
    transport.ResetStats();
    // Compared at the end to show that no per-device seal state was added for these unknown
    // senders.
    const size_t envelopeDevices = MessagePacker::Instance().EnvelopeDevices();

    // Envelope-looking discover answers nobody can open, each from its own MAC.
    constexpr int kFrames = 80000;
    std::array<uint8_t, 6> pc{};
    std::sscanf(net->pcMac.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &pc[0], &pc[1], &pc[2], &pc[3], &pc[4], &pc[5]);
    std::vector<std::vector<uint8_t>> frames;
    frames.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        DevicePacket p;
        p.PeerMac = pc;
        p.PeerIp = net->pcIp;
        p.PeerPort = 8503;
        // The marker followed by 16 copies of i's low byte, 24 bytes in all.
        const std::string body = "iqzt6600" + std::string(16, static_cast<char>(i));
        WritePacketHeader(p.Payload.data(), MSG_DISCOVER_ACK, kHeaderSealField2, static_cast<uint16_t>(body.size()));
        std::memcpy(p.Payload.data() + kPacketHeaderSize, body.data(), body.size());
        p.PayloadLength = static_cast<int32_t>(kPacketHeaderSize + body.size());
        FrameSource src;
        // Each frame has its own source MAC from i's three low bytes and source IP 10.5.x.y from
        // i's low 16 bits. For example, i = 70000 (0x011170) gives 02:66:00:01:11:70 and
        // 10.5.17.112.
        src.mac = {0x02, 0x66, 0x00, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                   static_cast<uint8_t>(i)};
        src.ip = (10u << 24) | (5u << 16) | static_cast<uint32_t>(i & 0xFFFF);
        src.port = 8500;
        std::vector<uint8_t> f(kMaxFrameSize);
        f.resize(static_cast<size_t>(BuildDeviceFrame(p, src, 1, f.data(), f.size())));
        // shrink_to_fit drops the unused part of each kMaxFrameSize buffer, so the 80000 frames
        // the test holds stay small.
        f.shrink_to_fit();
        frames.push_back(std::move(f));
    }
    // Measured after the frames are built, so their memory is already in the baseline.
    const double before = ResidentMb();
    SendRawFrames(net->labNs, net->labIf, frames);
    uint64_t seen = 0;
    // The same quiet-wait as in the burst test, but allowed up to 30 s for the larger flood.
    for (int quiet = 0, i = 0; quiet < 5 && i < 300; ++i) {
        std::this_thread::sleep_for(100ms);
        auto now = transport.GetStats().framesSeen;
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    const auto stats = transport.GetStats();
    const double flooded = ResidentMb();
    auto queue = core.GetQueueStats();
    // A loaded machine may lose part of the burst in the kernel; far more than
    // the bound must still have arrived.
    ASSERT_GT(stats.packetsPosted, 2 * CControl::kMaxQueuedPackets) << "seen " << stats.framesSeen;
    // The queue holds exactly the bound, its highest mark equals the bound, and every posted
    // packet beyond it is counted as dropped.
    EXPECT_EQ(queue.queuedPackets, CControl::kMaxQueuedPackets);
    EXPECT_EQ(queue.mostQueuedPackets, CControl::kMaxQueuedPackets);
    EXPECT_EQ(queue.droppedPackets, stats.packetsPosted - CControl::kMaxQueuedPackets);

    // Starting the threads drains the queue. The captured log must carry the AfterDrain line
    // naming the exact number of dropped packets.
    const std::string log = StartCoreAndLogUntilIdle(core);
    const double drained = ResidentMb();
    // The transport stops first so nothing is posted while the core's threads stop. The sink is
    // then cleared so the transport singleton keeps no reference to the local core.
    transport.Stop();
    core.StopThreads();
    transport.SetPacketSink(nullptr);
    EXPECT_EQ(core.GetQueueStats().queuedPackets, 0u);
    EXPECT_NE(log.find("CControl::AfterDrain: " + std::to_string(queue.droppedPackets) + " received packets dropped"),
              std::string::npos);
    EXPECT_EQ(MessagePacker::Instance().EnvelopeDevices(), envelopeDevices);
    // Every arrived frame kept in memory would be over 300 MB; the bound keeps
    // about 70 MB. Generous limits, for a loaded machine.
    if (!kSanitized) {
        EXPECT_LT(flooded - before, 160.0) << before << " -> " << flooded;
        EXPECT_LT(drained - before, 40.0) << before << " -> " << flooded << " -> " << drained;
    }
}

// With two adapters every message leaves on both, from each adapter's MAC and IP.
TEST_F(NetnsTest, EveryAdapterSendsAndReceives) {
    ASSERT_EQ(RunProgram({"ip", "link", "add", "tvsecond0", "netns", net->pcNs, "type", "veth", "peer", "name",
                          "tvsecond1", "netns", net->labNs}),
              0);
    ASSERT_EQ(net->Run(net->pcNs, {"ip", "addr", "add", "192.168.78.1/24", "dev", "tvsecond0"}), 0);
    ASSERT_EQ(net->Run(net->pcNs, {"ip", "link", "set", "tvsecond0", "up"}), 0);
    ASSERT_EQ(net->Run(net->labNs, {"ip", "link", "set", "tvsecond1", "up"}), 0);
    // Each simulator listens on one link and, with --answer-any-form, answers either seal form.
    auto simOn = [&](const std::string& ifname, const std::string& device) {
        auto p = net->Start(net->labNs, {ProgramsDir() + "/torvane-devsim", "--interface", ifname, "--max-seconds",
                                         "15", "--answer-any-form", "--device", device},
                            20);
        EXPECT_TRUE(WaitFor([&] { return p->Stdout().find("\"ready\"") != std::string::npos; }, 5000ms));
        return p;
    };
    auto simA = simOn(net->labIf, "mac=02:5A:00:00:00:01,ip=10.5.5.10,type=2,model=IM-310,fw=31.1.0.1");
    auto simB = simOn("tvsecond1", "mac=02:5A:00:00:00:02,ip=10.5.6.10,type=2,model=IM-310,fw=31.1.0.1");

    ASSERT_TRUE(net->EnterPc());
    CoreHome home;
    CCoreSession core(CoreSessionOptions{.startTftp = false, .tftpPortBusy = {}});
    ASSERT_EQ(core.Open(), 0);
    EXPECT_EQ(CMacProtoControl::Instance().OpenAdapters().size(), 2u);
    // Each simulator must see exactly one Discover, sent from the address of the adapter on its
    // own link.
    ASSERT_EQ(core.DiscoverDevices(1), 0);
    EXPECT_TRUE(WaitFor([&] { return DeviceTable::Instance().ListAllDevices().size() == 2; }, 5000ms));
    core.Close();

    auto a = Lines(simA->Stdout()), b = Lines(simB->Stdout());
    EXPECT_EQ(CountContaining(a, {"\"recv\"", "\"from\":\"192.168.77.1\"", "\"msg\":288"}), 1u) << simA->Stdout();
    EXPECT_EQ(CountContaining(b, {"\"recv\"", "\"from\":\"192.168.78.1\"", "\"msg\":288"}), 1u) << simB->Stdout();
    // One IPv4 identification per frame, from the one process-wide counter.
    EXPECT_EQ(CountContaining(a, {"\"ipid\":29181"}) + CountContaining(b, {"\"ipid\":29181"}), 1u);
    // 29181 is 0x71fd, the first identification in the tshark test. Whichever link each frame
    // takes, the two frames carry consecutive values.
    EXPECT_EQ(CountContaining(a, {"\"ipid\":29182"}) + CountContaining(b, {"\"ipid\":29182"}), 1u);
}

// The command line as installers run it, against many simulated devices.
TEST_F(NetnsTest, CliDiscoverFindsEverySimulatedDevice) {
    TempDir homeDir("torvane-cli");
    // The command line gets its own home, copied from the build output with its DB and config
    // folders.
    ASSERT_EQ(RunProgram({"cp", "-r", ProgramsDir() + "/DB", ProgramsDir() + "/config", homeDir.path()}), 0);
    auto sim = net->Start(net->labNs,
                          {ProgramsDir() + "/torvane-devsim", "--interface", net->labIf, "--max-seconds", "20",
                           "--count", "40", "--base-ip", "10.5.5.100", "--model", "", "--firmware", "36.4.1.2",
                           "--type", "2", "--quiet-answers", "--device",
                           "mac=02:5B:00:00:00:01,ip=172.20.1.1,type=1,model=VP-410,fw=41.1.1,wire=envelope"},
                          25);
    ASSERT_TRUE(WaitFor([&] { return sim->Stdout().find("\"ready\"") != std::string::npos; }, 5000ms));
    std::string out, err;
    int rc = net->Run(net->pcNs,
                      {ProgramsDir() + "/torvane-cli", "--home", homeDir.path(), "--interface", net->pcIf, "discover",
                       "--wait", "2"},
                      &out, 30, &err);
    ASSERT_EQ(rc, 0) << err;
    auto lines = Lines(out);
    // 41 = 40 generated + 1 explicit, one JSON line per device.
    ASSERT_EQ(lines.size(), 41u) << out << err;
    for (const auto& l : lines)
        for (const char* key : {"\"mac\":", "\"ip\":", "\"type\":", "\"model\":", "\"firmware\":", "\"status\":0"})
            EXPECT_NE(l.find(key), std::string::npos) << key << " in " << l;
    EXPECT_EQ(CountContaining(lines, {"\"model\":\"IM-360\"", "\"firmware\":\"36.4.1.2\"", "\"type\":2"}), 40u);
    EXPECT_EQ(CountContaining(lines, {"\"mac\":\"025A00000001\"", "\"ip\":\"10.5.5.100\""}), 1u);
    // The fortieth device: its MAC ends in 0x28 = 40 and its IP is 10.5.5.(100 + 39).
    EXPECT_EQ(CountContaining(lines, {"\"mac\":\"025A00000028\"", "\"ip\":\"10.5.5.139\""}), 1u);
    // Type 1 is stored as 0, as in the discovery test.
    EXPECT_EQ(CountContaining(lines, {"\"mac\":\"025B00000001\"", "\"ip\":\"172.20.1.1\"", "\"type\":0",
                                      "\"model\":\"VP-410\""}),
              1u);

    // The table stays readable afterwards without any network.
    ASSERT_EQ(RunProgram({ProgramsDir() + "/torvane-cli", "--home", homeDir.path(), "devices"}, &out, &err), 0) << err;
    EXPECT_EQ(Lines(out).size(), 41u);
}

TEST_F(NetnsTest, CliSaysWhatCaptureNeedsWhenNoAdapterCanBeOpened) {
    TempDir homeDir("torvane-cli");
    ASSERT_EQ(RunProgram({"cp", "-r", ProgramsDir() + "/DB", ProgramsDir() + "/config", homeDir.path()}), 0);
    std::string out, err;
    // The interface does not exist, so the command must fail with nothing on stdout. Its stderr
    // must name the interface, the two capabilities and torvane-netd.
    int rc = net->Run(net->pcNs,
                      {ProgramsDir() + "/torvane-cli", "--home", homeDir.path(), "--interface", "no-such-if",
                       "discover", "--wait", "0"},
                      &out, 30, &err);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_NE(err.find("no-such-if"), std::string::npos) << err;
    EXPECT_NE(err.find("cap_net_raw,cap_net_bind_service"), std::string::npos) << err;
    EXPECT_NE(err.find("torvane-netd"), std::string::npos) << err;
}
