// torvane-netd, the only program with capabilities: what it sends, what it
// binds, whom it serves, when it ends, and the log channel without a port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "NetnsFixture.h"
#include "TestSupport.h"
#include "common/NetHelper.h"
#include "protocol/MacProtoControl.h"

namespace {

using namespace std::chrono_literals;

// Parses six colon-separated hex fields into bytes; fields `sscanf` cannot read stay 0, so
// malformed text yields a MAC with zero tail bytes rather than an error.
std::array<uint8_t, 6> Mac(const std::string& text) {
    std::array<uint8_t, 6> m{};
    unsigned v[6] = {};
    std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 0; i < 6; ++i) m[i] = static_cast<uint8_t>(v[i]);
    return m;
}

// Returns the address in host byte order so it can be handed to `Put32`, which writes it
// big-endian; text that `inet_pton` rejects leaves `a` zeroed and yields 0.
uint32_t Ip(const std::string& text) {
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}

// Network (big-endian) order: 0x1F40 becomes the bytes 1F 40.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Recomputes both checksums after a change, so only the changed rule decides.
void FixChecksums(std::vector<uint8_t>& f) {
    // Frames shorter than Ethernet (14) + IPv4 (20) + UDP (8) = 42 bytes have no UDP header to
    // fix, so they are sent with whatever bytes the change left, as in the 30-byte case.
    if (f.size() < 42) return;
    uint8_t* ip = f.data() + 14;
    // The IPv4 header checksum field must be zero while the 20-byte header is summed, or the old
    // value would be folded into the new one.
    Put16(ip + 10, 0);
    Put16(ip + 10, InternetChecksum(ip, 20));
    uint8_t* udp = f.data() + 34;
    Put16(udp + 6, 0);
    // UDP pseudo-header: source and destination addresses copied from IPv4 bytes 12..19, a zero
    // byte, the protocol byte, then the UDP length.
    uint8_t pseudo[12];
    std::memcpy(pseudo, ip + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = ip[9];
    // The UDP length is taken from the frame size, not from the header, so padding appended past
    // the IPv4 length is included in the sum.
    Put16(pseudo + 10, static_cast<uint16_t>(f.size() - 34));
    uint16_t c = InternetChecksum(udp, f.size() - 34, ChecksumPartialSum(pseudo, sizeof pseudo, 0));
    // A computed zero is written as 0xFFFF, because a zero UDP checksum field means no checksum
    // was computed.
    Put16(udp + 6, c == 0 ? 0xFFFF : c);
}

// Starts a helper in namespace `ns` (the calling thread goes there and back).
bool StartIn(const std::string& ns, CNetHelper& helper, std::string* why) {
    // The thread's current namespace is opened first so it can be restored even when entering `ns`
    // or starting the helper fails.
    int back = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    // Short-circuits: if either namespace cannot be opened or entered, `Start` is never called and
    // the thread's namespace is untouched.
    bool ok = back >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0 && helper.Start(why);
    if (back >= 0) setns(back, CLONE_NEWNET), close(back);
    if (fd >= 0) close(fd);
    return ok;
}

// The open request body is the interface name with its terminating NUL; success needs status 0,
// exactly one `AdapterEntry` in the extra bytes, a relay ring descriptor that maps, and an entry
// that is opened, receiving and named `name`.
bool OpenAdapter(CNetHelper& helper, const std::string& name, netd::Reply* reply) {
    std::string body = name;
    body.push_back('\0');
    std::vector<uint8_t> extra;
    int ring = -1;
    if (!helper.Call(netd::Request::kOpen, body.data(), body.size(), reply, &extra, &ring)) return false;
    if (reply->status != 0 || extra.size() != sizeof(netd::AdapterEntry) || !helper.MapRelay(ring)) return false;
    netd::AdapterEntry e;
    std::memcpy(&e, extra.data(), sizeof e);
    return e.opened && e.receives && name == e.name;
}

// A send request body is a `SendRecord` (adapter index, frame length) followed directly by the
// frame bytes.
std::vector<uint8_t> SendBody(uint32_t adapter, const std::vector<uint8_t>& frame) {
    netd::SendRecord r{adapter, static_cast<uint32_t>(frame.size())};
    std::vector<uint8_t> body(sizeof r);
    std::memcpy(body.data(), &r, sizeof r);
    body.insert(body.end(), frame.begin(), frame.end());
    return body;
}

// Markers (the frame's last body byte) of device frames relayed within `wait`.
std::multiset<int> RelayedMarkers(CNetHelper& helper, std::chrono::milliseconds wait) {
    // A multiset, so a frame relayed twice shows up as a duplicated marker and fails the equality
    // checks.
    std::multiset<int> markers;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        // Frames that do not parse as accepted device frames, or have no payload, are skipped, so
        // stray traffic on the link does not add markers.
        helper.DrainRelay([&](uint32_t, const uint8_t* frame, size_t length) {
            DevicePacket packet;
            if (ParseDeviceFrame(frame, length, &packet) == FrameCheck::kAccepted && packet.PayloadLength > 0)
                markers.insert(packet.Payload[packet.PayloadLength - 1]);
        });
        // Waits in 50 ms slices until `wait` runs out; a false return from `WaitRelay` stops the
        // loop early.
        if (!helper.WaitRelay(50)) break;
    }
    return markers;
}

// Reads `/proc/<pid>/status` and returns the value after `field:` with leading blanks removed;
// returns "" when the process is gone or the field is absent.
std::string Status(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) {
            std::string v = line.substr(field.size() + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    return "";
}

// Gone, or a zombie nobody has reaped yet.
bool Ended(pid_t pid) {
    // An empty state means the status file could not be read, which is taken as the process being
    // gone.
    std::string state = Status(pid, "State");
    return state.empty() || state[0] == 'Z';
}

class NetdTest : public NetnsTest {
protected:
    // Each test starts with a pc-side helper that has already opened the pc interface, and
    // `source_` set to the pc's MAC and IP for `DeviceFrame`.
    void SetUp() override {
        NetnsTest::SetUp();
        // Stops here when the namespace fixture failed, since `net` cannot be used then.
        if (HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(StartIn(net->pcNs, pc_, &why)) << why;
        netd::Reply reply;
        ASSERT_TRUE(OpenAdapter(pc_, net->pcIf, &reply)) << reply.text;
        source_.mac = Mac(net->pcMac);
        source_.ip = Ip(net->pcIp);
    }
    void TearDown() override {
        // Both helpers are ended before the namespaces are torn down.
        pc_.End();
        lab_.End();
        NetnsTest::TearDown();
    }
    // The lab side's own helper: its capture sees what reached the lab's link.
    void OpenLab() {
        std::string why;
        ASSERT_TRUE(StartIn(net->labNs, lab_, &why)) << why;
        netd::Reply reply;
        ASSERT_TRUE(OpenAdapter(lab_, net->labIf, &reply)) << reply.text;
    }
    // A device frame from the pc to the lab's device, its last body byte `marker`.
    std::vector<uint8_t> DeviceFrame(uint8_t marker, size_t bodyLength = 4) {
        DevicePacket p;
        p.PeerIp = net->labIp;
        p.PeerMac = Mac(net->labMac);
        p.PeerPort = 8500;
        p.PayloadLength = static_cast<int32_t>(kPacketHeaderSize + bodyLength);
        p.Payload[0] = kPacketMagic0;
        p.Payload[1] = kPacketMagic1;
        Put16(p.Payload.data() + 8, static_cast<uint16_t>(bodyLength));
        p.Payload[kPacketHeaderSize + bodyLength - 1] = marker;
        std::vector<uint8_t> f(kMaxFrameSize);
        int n = BuildDeviceFrame(p, source_, 29181, f.data(), f.size());
        f.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return f;
    }
    // `EXPECT_TRUE`, not `ASSERT`, so a failed call still returns a default `Reply` for the caller
    // to check.
    netd::Reply Send(CNetHelper& helper, uint32_t adapter, const std::vector<uint8_t>& frame) {
        netd::Reply reply;
        auto body = SendBody(adapter, frame);
        EXPECT_TRUE(helper.Call(netd::Request::kSend, body.data(), body.size(), &reply));
        return reply;
    }
    CNetHelper pc_, lab_;
    FrameSource source_;
};

TEST_F(NetdTest, SendsDeviceFramesAndRefusesEveryOtherFrame) {
    // The lab helper's capture is what shows which frames actually left the pc.
    OpenLab();
    using Frame = std::vector<uint8_t>;
    struct Case {
        const char* what;
        std::function<void(Frame&)> change;
        bool sent;
    };
    const auto group = [](Frame& f) {
        const uint8_t mac[6] = {0x01, 0x00, 0x5E, 0x08, 0x08, 0x01};
        std::memcpy(f.data(), mac, 6);
        Put32(f.data() + 30, Ip("238.8.8.1"));
    };
    // Each case changes one field of an otherwise valid frame; only the unchanged frame and the
    // group discovery frame are expected to be sent. Offsets follow Ethernet/IPv4/UDP: 0
    // destination MAC, 6..11 source MAC, 12 EtherType, 14 version/IHL, 16 total length, 20
    // flags/fragment, 23 protocol, 26/30 source/destination IP, 34/36 UDP ports, 38 UDP length, 42
    // payload.
    const std::vector<Case> cases = {
        {"a frame to one device", [](Frame&) {}, true},
        {"discovery to the group", group, true},
        {"source port 8504", [](Frame& f) { Put16(f.data() + 34, 8504); }, false},
        {"destination port 69", [](Frame& f) { Put16(f.data() + 36, 69); }, false},
        {"destination port 8503", [](Frame& f) { Put16(f.data() + 36, 8503); }, false},
        {"limited broadcast",
         [](Frame& f) {
             std::memset(f.data(), 0xFF, 6);
             Put32(f.data() + 30, 0xFFFFFFFF);
         },
         false},
        {"another multicast group",
         [](Frame& f) {
             // A multicast MAC and group that agree with each other but are not the discovery
             // group.
             const uint8_t mac[6] = {0x01, 0x00, 0x5E, 0x01, 0x01, 0x01};
             std::memcpy(f.data(), mac, 6);
             Put32(f.data() + 30, Ip("239.1.1.1"));
         },
         false},
        {"the group address to a unicast MAC", [](Frame& f) { Put32(f.data() + 30, Ip("238.8.8.1")); }, false},
        {"a device address to the broadcast MAC", [](Frame& f) { std::memset(f.data(), 0xFF, 6); }, false},
        {"a loopback destination", [](Frame& f) { Put32(f.data() + 30, Ip("127.0.0.1")); }, false},
        {"another source MAC", [](Frame& f) { f[11] ^= 0x55; }, false},
        {"another source address", [](Frame& f) { Put32(f.data() + 26, Ip("192.168.77.99")); }, false},
        {"ARP EtherType", [](Frame& f) { Put16(f.data() + 12, 0x0806); }, false},
        {"TCP", [](Frame& f) { f[23] = 6; }, false},
        {"IPv4 options", [](Frame& f) { f[14] = 0x46; }, false},
        {"a fragment", [](Frame& f) { Put16(f.data() + 20, 0x2000); }, false},
        {"not a device message", [](Frame& f) { f[42] = 0x00; }, false},
        {"body beyond the payload", [](Frame& f) { Put16(f.data() + 42 + 8, 200); }, false},
        {"bytes beyond the IPv4 length", [](Frame& f) { f.resize(f.size() + 6, 0); }, false},
        {"shorter than the headers", [](Frame& f) { f.resize(30); }, false},
        {"oversized (1600 bytes, lengths consistent)",
         [](Frame& f) {
             // Both length fields are kept consistent with 1600 bytes, so size alone decides the
             // refusal.
             f.resize(1600, 0);
             Put16(f.data() + 16, static_cast<uint16_t>(1600 - 14));
             Put16(f.data() + 38, static_cast<uint16_t>(1600 - 34));
         },
         false},
    };
    // `expected` collects the markers of sent cases (1 and 2); `refusals` mirrors the helper's
    // running refusal counter.
    std::multiset<int> expected;
    uint64_t refusals = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Marker `i + 1` ties each relayed frame back to its case; 0 is never used.
        Frame f = DeviceFrame(static_cast<uint8_t>(i + 1));
        ASSERT_FALSE(f.empty());
        cases[i].change(f);
        // Checksums are recomputed after the change, so a refusal comes from the changed field and
        // not from a stale checksum.
        FixChecksums(f);
        netd::Reply reply = Send(pc_, 0, f);
        EXPECT_EQ(reply.value, cases[i].sent ? 1u : 0u) << reply.text;
        EXPECT_EQ(reply.status == 0, cases[i].sent) << reply.text;
        if (cases[i].sent) expected.insert(static_cast<int>(i + 1));
        refusals += cases[i].sent ? 0 : 1;
        EXPECT_EQ(reply.refusals, refusals) << "every refusal is counted";
    }
    // Broken checksums are refused even when everything else is right.
    for (size_t at : {24u, 40u}) {
        // These frames skip `FixChecksums`, so the flipped bit at 24 (IPv4 header checksum) or 40
        // (UDP checksum) stays broken.
        Frame f = DeviceFrame(0x70);
        f[at] ^= 0x01;
        netd::Reply reply = Send(pc_, 0, f);
        EXPECT_EQ(reply.value, 0u) << "checksum at " << at;
        EXPECT_EQ(reply.refusals, ++refusals);
    }
    // Requests the helper cannot make sense of.
    {
        // Adapter 7 was never opened; only adapter 0 exists.
        netd::Reply reply = Send(pc_, 7, DeviceFrame(0x71));
        EXPECT_EQ(reply.value, 0u) << "an adapter that is not open";
        auto body = SendBody(0, DeviceFrame(0x72));
        // Cutting 5 bytes leaves fewer frame bytes than the record's length field announces.
        body.resize(body.size() - 5);
        ASSERT_TRUE(pc_.Call(netd::Request::kSend, body.data(), body.size(), &reply));
        EXPECT_NE(reply.status, 0) << "a record longer than the request";
        ASSERT_TRUE(pc_.Call(static_cast<netd::Request>(99), nullptr, 0, &reply));
        EXPECT_EQ(reply.status, EPROTO);
        // The unopened adapter, the short record and the unknown request type each add one
        // refusal.
        EXPECT_EQ(reply.refusals, refusals + 3);
    }
    // What reached the lab's link: exactly the two device frames.
    EXPECT_EQ(RelayedMarkers(lab_, 1500ms), expected);
}

TEST_F(NetdTest, KeepsNoCapabilityAfterItsOneStep) {
    // Started as root: only capture and the low ports; after the capture
    // opened (SetUp), nothing.
    CNetHelper fresh;
    std::string why;
    ASSERT_TRUE(StartIn(net->pcNs, fresh, &why)) << why;
    netd::Reply reply;
    // A stats round trip makes sure the new helper is running before its status is read; this
    // helper has opened no adapter, so it keeps its permitted set.
    ASSERT_TRUE(fresh.Call(netd::Request::kStats, nullptr, 0, &reply));
    EXPECT_EQ(Status(fresh.Pid(), "CapPrm"), "0000000000002400");  // cap_net_bind_service, cap_net_raw
    EXPECT_EQ(Status(fresh.Pid(), "CapInh"), "0000000000000000");
    EXPECT_EQ(Status(fresh.Pid(), "CapAmb"), "0000000000000000");
    EXPECT_EQ(Status(fresh.Pid(), "NoNewPrivs"), "1");
    // `pc_` opened its adapter in SetUp, after which every capability set is empty.
    for (const char* field : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        EXPECT_EQ(Status(pc_.Pid(), field), "0000000000000000") << field;
    // A second privileged step is refused.
    netd::BindRequest bind;
    bind.kind = netd::BindKind::kServerPort;
    bind.first = bind.last = 69;
    int fd = -1;
    // With its capabilities dropped, `pc_` must refuse both a low-port bind and a second adapter
    // open with EPERM.
    ASSERT_TRUE(pc_.Call(netd::Request::kBind, &bind, sizeof bind, &reply, nullptr, &fd));
    EXPECT_EQ(reply.status, EPERM);
    EXPECT_LT(fd, 0);
    std::string second = std::string(net->pcIf) + '\0';
    ASSERT_TRUE(pc_.Call(netd::Request::kOpen, second.data(), second.size(), &reply));
    EXPECT_EQ(reply.status, EPERM);
}

TEST_F(NetdTest, BindsOnlyThePortsTheProgramsUse) {
    struct Case {
        const char* what;
        netd::BindKind kind;
        uint16_t first, last;
        uint32_t address;
        int status;
        uint16_t port;
        uint32_t boundAddress;
    };
    const std::vector<Case> cases = {
        {"log channel range", netd::BindKind::kLogRange, 122, 137, 0, 0, 122, INADDR_LOOPBACK},
        {"log channel from 130", netd::BindKind::kLogRange, 130, 137, 0, 0, 130, INADDR_LOOPBACK},
        {"TFTP on any address", netd::BindKind::kServerPort, 69, 69, 0, 0, 69, INADDR_ANY},
        {"TFTP on the adapter's address", netd::BindKind::kServerPort, 69, 69, Ip(net->pcIp), 0, 69, Ip(net->pcIp)},
        {"ssh port", netd::BindKind::kServerPort, 22, 22, 0, EACCES, 0, 0},
        {"a range wider than the log ports", netd::BindKind::kLogRange, 100, 140, 0, EACCES, 0, 0},
        {"log ports as a server port", netd::BindKind::kServerPort, 122, 122, 0, EACCES, 0, 0},
        {"an unknown kind", static_cast<netd::BindKind>(9), 69, 69, 0, EACCES, 0, 0},
    };
    // A fresh helper per case, because one privileged step leaves a helper with no capabilities
    // for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CNetHelper helper;
        std::string why;
        ASSERT_TRUE(StartIn(net->pcNs, helper, &why)) << why;
        netd::BindRequest request;
        request.kind = c.kind;
        request.first = c.first;
        request.last = c.last;
        // Address 0 binds a server port to any address; log-range binds come back on loopback
        // whatever is passed.
        request.address = c.address;
        netd::Reply reply;
        int fd = -1;
        ASSERT_TRUE(helper.Call(netd::Request::kBind, &request, sizeof request, &reply, nullptr, &fd));
        EXPECT_EQ(reply.status, c.status) << reply.text;
        if (c.status != 0) {
            EXPECT_LT(fd, 0);
            continue;
        }
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
        EXPECT_EQ(ntohs(a.sin_port), c.port);
        // The reply's value reports the bound port: the first free port of a log range, e.g. 130
        // for 130..137.
        EXPECT_EQ(reply.value, c.port);
        EXPECT_EQ(ntohl(a.sin_addr.s_addr), c.boundAddress);
        close(fd);
    }
}

// Sends one request on the control socket as whatever process calls it.
void RawSend(int control, const std::vector<uint8_t>& body) {
    netd::RequestHeader h;
    h.type = static_cast<uint16_t>(netd::Request::kSend);
    std::vector<uint8_t> m(sizeof h);
    std::memcpy(m.data(), &h, sizeof h);
    m.insert(m.end(), body.begin(), body.end());
    (void)!send(control, m.data(), m.size(), MSG_NOSIGNAL);
}

TEST_F(NetdTest, ServesOnlyItsParent) {
    OpenLab();
    // A child that kept the parent's descriptor asks for a frame: nothing is
    // sent and nothing answered; the parent is still served.
    const auto body = SendBody(0, DeviceFrame(0x41));
    // The child inherits `pc_`'s control descriptor through fork, so its request arrives on the
    // parent's own socket.
    pid_t child = fork();
    if (child == 0) {
        RawSend(pc_.ControlFd(), body);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int st = 0;
    waitpid(child, &st, 0);
    // Gives the helper time to handle the child's request before the parent's request follows.
    std::this_thread::sleep_for(200ms);
    netd::Reply reply = Send(pc_, 0, DeviceFrame(0x42));
    EXPECT_EQ(reply.value, 1u) << reply.text;
    // The child's request is counted as one foreign peer, and only marker 0x42 reaches the lab.
    EXPECT_EQ(reply.foreignPeers, 1u);
    EXPECT_EQ(RelayedMarkers(lab_, 1000ms), std::multiset<int>{0x42});
}

// Runs the helper by hand with the given descriptors as 3 and 4; its exit status.
int RunHelperWith(int fd3, int fd4, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Copies go to descriptors 20 and up first, so `dup2` onto 3 cannot overwrite a source that is
    // itself 3 or 4 before it is duplicated onto 4; CLOEXEC keeps the copies out of the helper,
    // while `dup2` leaves 3 and 4 inheritable.
    int a = fcntl(fd3, F_DUPFD_CLOEXEC, 20), b = fcntl(fd4, F_DUPFD_CLOEXEC, 20);
    posix_spawn_file_actions_adddup2(&actions, a, 3);
    posix_spawn_file_actions_adddup2(&actions, b, 4);
    std::vector<std::string> all = {"torvane-netd"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The helper is started with an empty environment.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const std::string path = ProgramsDir() + "/torvane-netd";
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    close(a);
    close(b);
    if (rc != 0) return -1;
    int st = 0;
    // Polls for up to 300 × 10 ms = 3 s; returns the exit code, 128 plus the signal number when
    // killed, -1 when spawning failed, or -2 when it had to be killed.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -2;  // it stayed
}

TEST(NetdStartTest, RefusesToStartForAnyoneButThePrograms) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int own[2], own2[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, own), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, own2), 0);
    // Socket pairs made by another process, handed to this one.
    int carrier[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, carrier), 0);
    // The pairs are created by a forked child and passed over `carrier` with SCM_RIGHTS, so the
    // descriptors the helper gets were made by a process other than the one that spawns it.
    pid_t maker = fork();
    if (maker == 0) {
        int p[2], q[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, p) != 0 || socketpair(AF_UNIX, SOCK_SEQPACKET, 0, q) != 0) _exit(1);
        // Only one end of each pair is sent; the other ends close when this child exits.
        int fds[2] = {p[1], q[1]};
        char byte = 0;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof fds);
        std::memcpy(CMSG_DATA(c), fds, sizeof fds);
        _exit(sendmsg(carrier[1], &m, 0) == 1 ? 0 : 1);
    }
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec, like the rest of the test's
    // descriptors.
    ASSERT_EQ(recvmsg(carrier[0], &m, MSG_CMSG_CLOEXEC), 1);
    int foreign[2];
    std::memcpy(foreign, CMSG_DATA(CMSG_FIRSTHDR(&m)), sizeof foreign);
    waitpid(maker, nullptr, 0);

    struct Case {
        const char* what;
        int fd3, fd4;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"an argument", own[1], own2[1], {"--interface=eth0"}, 2},
        {"descriptors that are not socket pairs", null, null, {}, 2},
        {"socket pairs of another process", foreign[0], foreign[1], {}, 2},
    };
    // Every misuse must end the helper with exit status 2 rather than leave it running.
    for (const auto& c : cases) EXPECT_EQ(RunHelperWith(c.fd3, c.fd4, c.args), c.status) << c.what;
    for (int fd : {null, own[0], own[1], own2[0], own2[1], carrier[0], carrier[1], foreign[0], foreign[1]}) close(fd);
}

TEST(NetdStartTest, EndsWithItsParentAndWithItsSocketPair) {
    // The socket pair closed: the helper ends at once (End kills only after 2 s).
    {
        CNetHelper helper;
        std::string why;
        ASSERT_TRUE(helper.Start(&why)) << why;
        netd::Reply reply;
        ASSERT_TRUE(helper.Call(netd::Request::kStats, nullptr, 0, &reply));
        const auto t0 = std::chrono::steady_clock::now();
        // End returning in under 1.5 s shows the helper exited on its own once its socket pair
        // closed, before End's 2 s kill.
        helper.End();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    }
    // The parent ends while another process still holds the sockets: the
    // parent-death signal ends the helper.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t parent = fork();
    if (parent == 0) {
        // The intermediate process exits at once, so this helper's parent is gone while the
        // grandchild below still holds the sockets.
        auto* helper = new CNetHelper();  // never destroyed: the process just ends
        if (!helper->Start(nullptr)) _exit(1);
        // `pids[1]` is 0 in the grandchild; in the intermediate process it is the grandchild's
        // pid, sent back together with the helper's pid.
        pid_t pids[2] = {helper->Pid(), fork()};
        if (pids[1] == 0) {  // keeps the sockets open after the parent is gone
            sleep(10);
            _exit(0);
        }
        (void)!write(pipeFds[1], pids, sizeof pids);
        _exit(0);
    }
    close(pipeFds[1]);
    pid_t pids[2] = {-1, -1};
    // The pipe is how the test learns the helper's pid, since the helper is not its own child.
    ASSERT_EQ(read(pipeFds[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    close(pipeFds[0]);
    const pid_t helperPid = pids[0];
    waitpid(parent, nullptr, 0);
    bool ended = false;
    // Up to 300 × 10 ms = 3 s for the helper to end.
    for (int i = 0; i < 300 && !ended; ++i) {
        ended = Ended(helperPid);
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended);
    if (!ended) kill(helperPid, SIGKILL);
    // The grandchild would otherwise keep running for 10 s.
    if (pids[1] > 0) kill(pids[1], SIGKILL);
}

// Sixteen sockets on 127.0.0.1:122-137 of the pc namespace.
std::vector<int> TakeEveryLogPort() {
    std::vector<int> fds;
    // Ports 122..137 inclusive is 16 ports; ports that fail to bind are left out, so the caller
    // checks the count.
    for (int p = 122; p <= 137; ++p) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) fds.push_back(fd);
    }
    return fds;
}

// Counts overlapping matches, since the search restarts one byte after each hit: "aa" occurs twice
// in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(NetdTest, WithEveryLogPortTakenTheLogIsWrittenAndOnlyTheCoreStops) {
    // The ports are bound inside the pc namespace, where the programs under test run.
    ASSERT_TRUE(net->EnterPc());
    std::vector<int> taken = TakeEveryLogPort();
    net->LeavePc();
    ASSERT_EQ(taken.size(), 16u);
    struct Case {
        std::vector<std::string> args;
        bool fatal;  // the control core's own channel is needed
    };
    const std::vector<Case> cases = {
        {{"devices"}, false},
        {{"discover", "--interface", net->pcIf, "--wait", "0"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // A fresh home copied from DB and config per case, so each case's log file holds only its
        // own records.
        TempDir home("torvane-noport");
        ASSERT_EQ(RunProgram({"cp", "-r", ProgramsDir() + "/DB", ProgramsDir() + "/config", home.path()}), 0);
        std::vector<std::string> argv = {ProgramsDir() + "/torvane-cli", "--home", home.path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        int rc = net->Run(net->pcNs, argv, &out, 30, &err);
        // `discover` cannot work without its UDP channel and must fail, while `devices` must still
        // succeed.
        if (c.fatal) {
            EXPECT_NE(rc, 0) << err;
            EXPECT_NE(err.find("CommUdp Socket init failed."), std::string::npos) << err;
        } else {
            EXPECT_EQ(rc, 0) << err;
        }
        // The logger's own channel is said once, and the file has every record.
        EXPECT_EQ(Count(err, "Log datagrams are not sent"), 1u) << err;
        std::ifstream in(home / "Log/Torvane.log");
        std::stringstream log;
        log << in.rdbuf();
        // The log file must still hold the logger's own failure once, and the core's failure only
        // when the core was needed.
        EXPECT_EQ(Count(log.str(), "CLogDelegate: CommUdp Socket init failed."), 1u) << log.str();
        EXPECT_EQ(Count(log.str(), "CCommUdp::Create: CommUdp Socket init failed."), c.fatal ? 1u : 0u) << log.str();
    }
    for (int fd : taken) close(fd);
}

}  // namespace
