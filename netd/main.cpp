// torvane-netd: the one program of the system that holds network
// capabilities. A program starts it as a child over two socket pairs when it
// needs the network side. It opens packet capture on the adapters it is told,
// installs the capture filter itself and relays received frames in batches;
// it sends only device-protocol frames; it binds the privileged UDP ports
// (TFTP 69, the log channel's loopback ports) and hands the sockets over.
// It reads no environment, starts no process, writes no file, and ends with
// its parent.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "netd/NetFrames.h"
#include "netd/NetdProtocol.h"

extern char** environ;

namespace {

using namespace netd;

constexpr int kCaptureLength = 65536;
constexpr int kReadTimeoutMs = 1;
// Room for a burst of answers from many devices while the parent catches up;
// frames are packed into the ring by their real size (no immediate mode).
constexpr int kCaptureBufferBytes = 16 * 1024 * 1024;
constexpr char kCaptureFilter[] = "port 8500";
constexpr int kFramesPerDispatch = 256;
constexpr int kDispatchRounds = 16;

void Say(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::fprintf(stderr, "torvane-netd: %s\n", line);
}

// Keeps only the capabilities in `keep` (and only those already permitted);
// 0 drops every one.
bool LimitCapabilities(uint64_t keep) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        const uint32_t mask = static_cast<uint32_t>(keep >> (32 * i));
        data[i].permitted &= mask;
        data[i].effective = data[i].permitted;
        data[i].inheritable = 0;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return syscall(SYS_capset, &header, data) == 0;
}

constexpr uint64_t Cap(int c) { return uint64_t{1} << c; }

bool IsSeqpacketPair(int fd, ucred* peer) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int type = 0, domain = 0;
    socklen_t n = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_SEQPACKET) return false;
    n = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) != 0 || domain != AF_UNIX) return false;
    n = sizeof *peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, peer, &n) == 0;
}

struct Adapter {
    HostAdapter info;
    uint32_t ip = 0;
    pcap_t* handle = nullptr;
    bool receives = false;
};

class Helper {
public:
    explicit Helper(pid_t parent) : parent_(parent) {}
    ~Helper() {
        for (Adapter& a : adapters_)
            if (a.handle) pcap_close(a.handle);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    int Run();

private:
    void HandleRequest();
    void Open(const char* body, size_t length, Reply& reply, std::vector<AdapterEntry>& entries);
    void Send(const uint8_t* body, size_t length, Reply& reply);
    int Bind(const uint8_t* body, size_t length, Reply& reply);
    void Refuse(Reply& reply, int status, const char* format, ...);
    bool MakeRing();
    size_t RingRoom() const;
    void RelayFrom(size_t index);
    static void OnFrame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data);

    pid_t parent_;
    bool privilegedStepDone_ = false;
    std::vector<Adapter> adapters_;
    uint64_t refusals_ = 0, foreignPeers_ = 0;
    int ringFd_ = -1;
    RelayRingHeader* ring_ = nullptr;
    uint8_t* ringData_ = nullptr;
    uint64_t written_ = 0;  // ours; the header's copy is what the parent sees
    size_t relayIndex_ = 0;
    bool relayBroken_ = false;
};

void Helper::Refuse(Reply& reply, int status, const char* format, ...) {
    reply.status = status;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(reply.text, sizeof reply.text, format, ap);
    va_end(ap);
    Say("refused: %s", reply.text);
}

int Helper::Run() {
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({kControlFd, POLLIN, 0});
        std::vector<size_t> order;
        // A full ring leaves the frames in the capture ring until the parent reads.
        const bool room = ring_ && RingRoom() >= RelayRecordSpace(kMaxRelayFrame);
        for (size_t i = 0; room && i < adapters_.size(); ++i) {
            if (!adapters_[i].receives) continue;
            fds.push_back({pcap_get_selectable_fd(adapters_[i].handle), POLLIN, 0});
            order.push_back(i);
        }
        int n = poll(fds.data(), fds.size(), ring_ && !room ? 1 : 1000);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (getppid() != parent_) return 0;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return 0;  // the parent closed its end
        if (fds[0].revents & POLLIN) HandleRequest();
        const uint64_t before = written_;
        for (size_t k = 1; k < fds.size(); ++k)
            if (fds[k].revents) RelayFrom(order[k - 1]);
        if (written_ != before) {
            ring_->written.store(written_, std::memory_order_release);
            // Wakes a parent that waits; a full socket means wake-ups are pending anyway.
            const char wake = 1;
            if (send(kRelayFd, &wake, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE) return 0;
        }
        if (relayBroken_) return 0;
    }
}

// An anonymous memory file, shared with the parent: no path, no file on disk.
bool Helper::MakeRing() {
    ringFd_ = memfd_create("torvane-netd-relay", MFD_CLOEXEC);
    if (ringFd_ < 0 || ftruncate(ringFd_, kRelayRingHeaderBytes + kRelayRingBytes) != 0) return false;
    void* p = mmap(nullptr, kRelayRingHeaderBytes + kRelayRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, ringFd_, 0);
    if (p == MAP_FAILED) return false;
    ring_ = new (p) RelayRingHeader();
    ringData_ = static_cast<uint8_t*>(p) + kRelayRingHeaderBytes;
    return true;
}

// Free bytes; a read position the parent made up counts as a full ring, which
// only stalls the parent's own frames.
size_t Helper::RingRoom() const {
    const uint64_t read = ring_->read.load(std::memory_order_acquire);
    if (read > written_ || written_ - read > kRelayRingBytes) return 0;
    return kRelayRingBytes - static_cast<size_t>(written_ - read);
}

void Helper::HandleRequest() {
    alignas(8) static uint8_t buffer[kMaxRequestBytes + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got = recvmsg(kControlFd, &msg, MSG_CMSG_CLOEXEC);
    if (got == 0) std::_Exit(0);  // the parent closed its end
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        std::_Exit(1);
    }
    // Descriptors are never accepted from the peer; close any that came.
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) sender = reinterpret_cast<ucred*>(CMSG_DATA(c));
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                close(fd);
            }
        }
    }
    // Only the process that started us may ask: a descendant that kept the
    // descriptor, or a process it was passed to, gets no answer at all.
    if (!sender || sender->pid != parent_) {
        ++foreignPeers_;
        Say("request from process %d refused: only the parent (%d) is served", sender ? sender->pid : -1, parent_);
        return;
    }

    Reply reply;
    std::vector<AdapterEntry> entries;
    int passFd = -1;
    RequestHeader header;
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || static_cast<size_t>(got) < sizeof header) {
        ++refusals_;
        Refuse(reply, EMSGSIZE, "request of %zd bytes is malformed or too large", got);
    } else {
        std::memcpy(&header, buffer, sizeof header);
        const uint8_t* body = buffer + sizeof header;
        const size_t length = static_cast<size_t>(got) - sizeof header;
        if (header.magic != kMagic || header.reserved != 0) {
            ++refusals_;
            Refuse(reply, EPROTO, "request without the protocol's mark");
        } else if (header.type == static_cast<uint16_t>(Request::kOpen)) {
            Open(reinterpret_cast<const char*>(body), length, reply, entries);
            if (ringFd_ >= 0 && reply.status == 0) passFd = dup(ringFd_);
        } else if (header.type == static_cast<uint16_t>(Request::kSend)) {
            Send(body, length, reply);
        } else if (header.type == static_cast<uint16_t>(Request::kBind)) {
            passFd = Bind(body, length, reply);
        } else if (header.type == static_cast<uint16_t>(Request::kStats)) {
            // counters only
        } else {
            ++refusals_;
            Refuse(reply, EPROTO, "unknown request %u", header.type);
        }
    }
    reply.refusals = refusals_;
    reply.foreignPeers = foreignPeers_;
    for (const auto& a : adapters_) {
        pcap_stat ps{};
        if (a.handle && pcap_stats(a.handle, &ps) == 0) reply.captureDrops += ps.ps_drop;
    }

    std::vector<uint8_t> out(sizeof reply + entries.size() * sizeof(AdapterEntry));
    std::memcpy(out.data(), &reply, sizeof reply);
    if (!entries.empty()) std::memcpy(out.data() + sizeof reply, entries.data(), entries.size() * sizeof(AdapterEntry));
    iovec oiov{out.data(), out.size()};
    msghdr om{};
    om.msg_iov = &oiov;
    om.msg_iovlen = 1;
    alignas(cmsghdr) char rights[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        om.msg_control = rights;
        om.msg_controllen = sizeof rights;
        cmsghdr* c = CMSG_FIRSTHDR(&om);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
    }
    ssize_t sent = sendmsg(kControlFd, &om, MSG_NOSIGNAL);
    if (passFd >= 0) close(passFd);
    if (sent < 0 && errno == EPIPE) std::_Exit(0);
}

// A privileged step is done once; the capabilities go right after it, so
// nothing later in the helper's life runs with them.
void DropAllCapabilities() {
    if (!LimitCapabilities(0)) Say("could not give up the capabilities");
}

void Helper::Open(const char* body, size_t length, Reply& reply, std::vector<AdapterEntry>& entries) {
    if (privilegedStepDone_) {
        ++refusals_;
        return Refuse(reply, EPERM, "capture was asked for after the privileged step");
    }
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (body[i] != '\0') continue;
        std::string name(body + start, i - start);
        start = i + 1;
        if (name.empty() || name.size() >= sizeof AdapterEntry{}.name || name.find('/') != std::string::npos ||
            names.size() >= kMaxAdapters) {
            ++refusals_;
            return Refuse(reply, EINVAL, "adapter list is malformed");
        }
        names.push_back(name);
    }
    if (start != length) {
        ++refusals_;
        return Refuse(reply, EINVAL, "adapter list is malformed");
    }
    privilegedStepDone_ = true;
    std::vector<HostAdapter> hosts = ListHostAdapters(names);
    if (hosts.size() > kMaxAdapters) hosts.resize(kMaxAdapters);
    char err[PCAP_ERRBUF_SIZE] = {};
    for (const auto& host : hosts) {
        AdapterEntry e;
        std::snprintf(e.name, sizeof e.name, "%s", host.name.c_str());
        inet_pton(AF_INET, host.ip.c_str(), &e.ip);
        e.ip = ntohl(e.ip);
        std::memcpy(e.mac, host.mac.data(), 6);
        pcap_t* h = pcap_create(host.name.c_str(), err);
        if (!h) {
            std::snprintf(e.error, sizeof e.error, "%.*s", static_cast<int>(sizeof e.error - 1), err);
            entries.push_back(e);
            continue;
        }
        pcap_set_snaplen(h, kCaptureLength);
        pcap_set_promisc(h, 1);
        pcap_set_timeout(h, kReadTimeoutMs);
        pcap_set_buffer_size(h, kCaptureBufferBytes);
        if (pcap_activate(h) < 0) {
            std::snprintf(e.error, sizeof e.error, "pcap_open_live: %s", pcap_geterr(h));
            pcap_close(h);
            entries.push_back(e);
            continue;
        }
        if (pcap_datalink(h) != DLT_EN10MB) {
            // Ethernet frames written to a link of another kind would be garbage there.
            std::snprintf(e.error, sizeof e.error, "pcap_datalink: not Ethernet");
            pcap_close(h);
            entries.push_back(e);
            continue;
        }
        Adapter a;
        a.info = host;
        a.ip = e.ip;
        a.handle = h;
        e.opened = 1;
        bpf_program program{};
        if (pcap_compile(h, &program, kCaptureFilter, 1, 0) != 0) {
            std::snprintf(e.error, sizeof e.error, "pcap_compile: %s", pcap_geterr(h));
        } else {
            if (pcap_setfilter(h, &program) != 0)
                std::snprintf(e.error, sizeof e.error, "pcap_setfilter: %s", pcap_geterr(h));
            else if (pcap_setnonblock(h, 1, err) != 0)
                std::snprintf(e.error, sizeof e.error, "pcap_setnonblock: %.*s",
                              static_cast<int>(sizeof e.error - sizeof "pcap_setnonblock: "), err);
            else
                a.receives = true;
            pcap_freecode(&program);
        }
        e.receives = a.receives ? 1 : 0;
        adapters_.push_back(a);
        entries.push_back(e);
    }
    DropAllCapabilities();
    reply.value = static_cast<uint32_t>(entries.size());
    if (adapters_.empty()) {
        reply.status = ENODEV;
    } else if (!MakeRing()) {
        reply.status = ENOMEM;
        std::snprintf(reply.text, sizeof reply.text, "no memory for the relay ring");
    }
}

void Helper::Send(const uint8_t* body, size_t length, Reply& reply) {
    size_t offset = 0;
    uint32_t sent = 0;
    while (offset < length) {
        SendRecord record;
        if (length - offset < sizeof record) {
            ++refusals_;
            return Refuse(reply, EINVAL, "send request is malformed");
        }
        std::memcpy(&record, body + offset, sizeof record);
        offset += sizeof record;
        if (record.length > length - offset) {
            ++refusals_;
            return Refuse(reply, EINVAL, "send request is malformed");
        }
        const uint8_t* frame = body + offset;
        offset += record.length;
        if (record.adapter >= adapters_.size()) {
            ++refusals_;
            Refuse(reply, ENODEV, "frame for adapter %u, which is not open", record.adapter);
            continue;
        }
        Adapter& a = adapters_[record.adapter];
        SendRefusal why = CheckOutgoingFrame(frame, record.length, a.info.mac, a.ip);
        if (why != SendRefusal::kNone) {
            ++refusals_;
            Refuse(reply, EPERM, "frame of %u bytes on %s: %s (refusal %llu)", record.length, a.info.name.c_str(),
                   SendRefusalText(why), static_cast<unsigned long long>(refusals_));
            continue;
        }
        if (pcap_sendpacket(a.handle, frame, static_cast<int>(record.length)) == 0) ++sent;
    }
    reply.value = sent;
}

int Helper::Bind(const uint8_t* body, size_t length, Reply& reply) {
    BindRequest request;
    if (length != sizeof request) {
        ++refusals_;
        Refuse(reply, EINVAL, "bind request is malformed");
        return -1;
    }
    std::memcpy(&request, body, sizeof request);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    uint16_t first = 0, last = 0;
    if (request.kind == BindKind::kLogRange && request.first >= kLogFirstPort && request.last <= kLogLastPort &&
        request.first <= request.last) {
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        first = request.first;
        last = request.last;
    } else if (request.kind == BindKind::kServerPort && request.first == kTftpPort && request.last == kTftpPort) {
        a.sin_addr.s_addr = htonl(request.address);
        first = last = kTftpPort;
    } else {
        ++refusals_;
        Refuse(reply, EACCES, "port %u-%u is not one the programs use", request.first, request.last);
        return -1;
    }
    if (privilegedStepDone_) {
        ++refusals_;
        Refuse(reply, EPERM, "a port was asked for after the privileged step");
        return -1;
    }
    privilegedStepDone_ = true;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int error = errno;
    for (uint16_t p = first; fd >= 0 && p <= last; ++p) {
        a.sin_port = htons(p);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            DropAllCapabilities();
            reply.value = p;
            return fd;
        }
        error = errno;
    }
    DropAllCapabilities();
    if (fd >= 0) close(fd);
    reply.status = error ? error : EADDRINUSE;
    std::snprintf(reply.text, sizeof reply.text, "%s", std::strerror(reply.status));
    return -1;
}

void Helper::OnFrame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto* self = reinterpret_cast<Helper*>(user);
    const size_t length = header->caplen < kMaxRelayFrame ? header->caplen : kMaxRelayFrame;
    const size_t space = RelayRecordSpace(length);
    size_t at = static_cast<size_t>(self->written_ % kRelayRingBytes);
    if (kRelayRingBytes - at < space) {
        // Not enough before the end: a wrap mark, and the frame at the start.
        RelayRecord wrap{0, kRelayWrap};
        std::memcpy(self->ringData_ + at, &wrap, sizeof wrap);
        self->written_ += kRelayRingBytes - at;
        at = 0;
    }
    RelayRecord record{static_cast<uint32_t>(self->relayIndex_), static_cast<uint32_t>(length)};
    std::memcpy(self->ringData_ + at, &record, sizeof record);
    std::memcpy(self->ringData_ + at + sizeof record, data, length);
    self->written_ += space;
}

void Helper::RelayFrom(size_t index) {
    relayIndex_ = index;
    Adapter& a = adapters_[index];
    // Drain what the capture ring holds while the relay ring has room for the
    // worst case of each round (bounded, so requests are still served).
    int rc = 0;
    for (int round = 0; round < kDispatchRounds; ++round) {
        // A wrap can waste up to one record's space: keep one spare.
        const size_t room = RingRoom();
        const size_t worst = RelayRecordSpace(kMaxRelayFrame);
        if (room < 2 * worst) break;
        const int count = static_cast<int>(std::min<size_t>(kFramesPerDispatch, room / worst - 1));
        rc = pcap_dispatch(a.handle, count, &Helper::OnFrame, reinterpret_cast<unsigned char*>(this));
        if (rc <= 0) break;
    }
    if (rc < 0 && rc != PCAP_ERROR_BREAK) Say("capture on %s failed: %s", a.info.name.c_str(), pcap_geterr(a.handle));
}

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    // Nothing from the environment is used: not a variable, not a path.
    if (environ) clearenv();
    umask(077);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Only what capture, sending and the low ports need, from the start.
    if (!LimitCapabilities(Cap(CAP_NET_RAW) | Cap(CAP_NET_BIND_SERVICE))) {
        Say("cannot limit the capabilities");
        return 1;
    }
    if (argc != 1) {
        Say("takes no arguments; the programs of Torvane start it themselves");
        return 2;
    }
    ucred control{}, relay{};
    if (!IsSeqpacketPair(kControlFd, &control) || !IsSeqpacketPair(kRelayFd, &relay)) {
        Say("started without its socket pairs; the programs of Torvane start it themselves");
        return 2;
    }
    // The peer must be the parent, run by the same user.
    const pid_t parent = getppid();
    if (control.pid != parent || relay.pid != parent || control.uid != getuid() || relay.uid != getuid()) {
        Say("the socket pairs do not belong to the parent process");
        return 2;
    }
    close_range(kRelayFd + 1, ~0U, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != parent) return 0;  // the parent ended before the signal was armed
    int on = 1;
    if (setsockopt(kControlFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return 1;
    signal(SIGPIPE, SIG_IGN);
    Helper helper(parent);
    return helper.Run();
}
