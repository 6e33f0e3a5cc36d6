/*
 * Starts the network helper as a child process and talks to it. Start makes two sequenced-packet
 * socket pairs, spawns the helper with their far ends on its fixed descriptor numbers, and keeps
 * the near ends. Call sends one header and body on the control socket under a mutex, then waits a
 * bounded time for one reply that may carry extra bytes and a passed descriptor. MapRelay maps the
 * shared ring a reply handed over, DrainRelay consumes its records, and WaitRelay sleeps on the
 * relay socket between drains. End closes everything and reaps the child, and Start calls it
 * first, so a second Start replaces the earlier helper.
 */
#include "common/NetHelper.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// How long Call waits, in milliseconds (ten seconds), for a reply to become readable before it
// reports that the helper did not answer.
constexpr int kReplyWaitMs = 10000;

// The folder of the running executable, read from the /proc/self/exe link. It is "." when the link
// cannot be read or holds no slash.
std::string ExecutableFolder() {
    char exe[4096];
    // readlink writes no terminator, so the returned length bounds the string; one byte of the
    // buffer is held back.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string path(exe, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Closes the descriptor only when it is open and always leaves the variable at -1, so a second
// call does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// An empty TORVANE_NETD counts as unset.
std::string NetHelperPath() {
    const char* given = std::getenv("TORVANE_NETD");
    if (given && *given) return given;
    return ExecutableFolder() + "/torvane-netd";
}

CNetHelper::~CNetHelper() { End(); }

// Any earlier helper is ended first. pid_, control_ and relay_ are set only once the spawn has
// succeeded; each failure path closes the ends made so far.
bool CNetHelper::Start(std::string* why) {
    End();
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    // ctl carries requests and replies, and rel carries the relay's wake-ups. Index 0 of each
    // stays in this process and index 1 goes to the child.
    int ctl[2], rel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ctl) != 0)
        return fail(std::string("socketpair: ") + std::strerror(errno));
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, rel) != 0) {
        int e = errno;
        close(ctl[0]);
        close(ctl[1]);
        return fail(std::string("socketpair: ") + std::strerror(e));
    }
    // Our requests carry our credentials from the first one on: the helper
    // serves only the process that started it.
    int on = 1;
    setsockopt(ctl[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // The child's ends away from 3 and 4, so the moves below always clear close-on-exec.
    int childCtl = fcntl(ctl[1], F_DUPFD_CLOEXEC, 10);
    // Only these high copies reach the spawn: the originals are closed at once, and the copies are
    // closed here once posix_spawn returns.
    int childRel = fcntl(rel[1], F_DUPFD_CLOEXEC, 10);
    close(ctl[1]);
    close(rel[1]);
    const std::string path = NetHelperPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto a different number gives a descriptor without close-on-exec. In the child, only
    // these two of all the close-on-exec ends survive the exec, on the numbers the helper expects.
    posix_spawn_file_actions_adddup2(&actions, childCtl, netd::kControlFd);
    posix_spawn_file_actions_adddup2(&actions, childRel, netd::kRelayFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    // The child starts with nothing blocked and with SIGPIPE, SIGTERM and SIGINT at their default
    // action, whatever this process blocks or ignores. The attributes take effect only because of
    // the flags set below.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>("torvane-netd"), nullptr};
    char* envp[] = {nullptr};  // the helper is given no environment
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // This process must not keep the child's ends. Otherwise the pairs would outlive the helper,
    // and the recvmsg in Call would not see end of file when the helper ends.
    close(childCtl);
    close(childRel);
    // posix_spawn returns the error number instead of setting errno, so rc is what gets described.
    if (rc != 0) {
        close(ctl[0]);
        close(rel[0]);
        return fail(path + ": " + std::strerror(rc));
    }
    pid_ = pid;
    control_ = ctl[0];
    relay_ = rel[0];
    return true;
}

// callMutex_ is held from the send to the receive. Requests from several threads therefore cannot
// take each other's replies.
bool CNetHelper::Call(netd::Request type, const void* body, size_t length, netd::Reply* reply,
                      std::vector<uint8_t>* extra, int* fd, std::string* why) {
    std::lock_guard<std::mutex> lock(callMutex_);
    // Set before any check, so every failure leaves *fd at -1.
    if (fd) *fd = -1;
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (control_ < 0) return fail("the network helper is not running");
    netd::RequestHeader header;
    header.type = static_cast<uint16_t>(type);
    // The header and the body are gathered into one packet; a sequenced-packet socket delivers it
    // to the helper as one message. The body is only read, despite the const_cast.
    iovec out[2] = {{&header, sizeof header}, {const_cast<void*>(body), length}};
    msghdr om{};
    om.msg_iov = out;
    // With a zero length only the header is sent, so a null body is allowed then.
    om.msg_iovlen = length ? 2 : 1;
    ssize_t sent;
    do {
        // With MSG_NOSIGNAL, a helper that is gone shows as EPIPE here instead of raising SIGPIPE
        // in this process.
        sent = sendmsg(control_, &om, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return fail(std::string("network helper: ") + std::strerror(errno));

    pollfd p{control_, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, kReplyWaitMs);
    } while (ready < 0 && errno == EINTR);
    // Zero means the wait timed out. A poll error also ends up here, and its errno is not
    // reported.
    if (ready <= 0) return fail("the network helper did not answer");
    // Sized for the largest reply: a Reply followed by kMaxAdapters adapter entries. A longer
    // packet is cut to this size, and its rest is lost.
    std::vector<uint8_t> buffer(sizeof(netd::Reply) + netd::kMaxAdapters * sizeof(netd::AdapterEntry));
    // Room for the helper's credentials (our socket asks for them) and one socket.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))];
    iovec in{buffer.data(), buffer.size()};
    msghdr im{};
    im.msg_iov = &in;
    im.msg_iovlen = 1;
    im.msg_control = control;
    im.msg_controllen = sizeof control;
    ssize_t got;
    do {  // a signal handled by the program must not lose the answer
        // MSG_CMSG_CLOEXEC marks a received socket close-on-exec at once. A spawn running
        // meanwhile in another thread does not inherit it.
        got = recvmsg(control_, &im, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    int passed = -1;
    // The control messages are scanned only when something arrived. Credential messages are passed
    // over, and the first int of an SCM_RIGHTS message is taken as the passed socket.
    for (cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&im) : nullptr; c; c = CMSG_NXTHDR(&im, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
    // Anything shorter than a Reply is refused, and a socket that came with it is closed. A result
    // of 0 means the helper closed its end, a negative one is a receive error, and 1 up to
    // sizeof(Reply)-1 bytes is malformed.
    if (got < static_cast<ssize_t>(sizeof(netd::Reply))) {
        if (passed >= 0) close(passed);
        return fail(got == 0  ? "the network helper ended"
                    : got < 0 ? std::string("the network helper's answer: ") + std::strerror(errno)
                              : "the network helper's answer is malformed");
    }
    std::memcpy(reply, buffer.data(), sizeof *reply);
    // The helper's text becomes a C string whatever bytes it sent.
    reply->text[sizeof reply->text - 1] = '\0';
    // *extra receives the bytes after the Reply, up to what arrived. For example, a reply followed
    // by two adapter entries yields exactly those two entries' bytes.
    if (extra) extra->assign(buffer.begin() + sizeof *reply, buffer.begin() + got);
    // The passed socket belongs to the caller when fd is given; otherwise it is closed here.
    if (fd)
        *fd = passed;
    else if (passed >= 0)
        close(passed);
    return true;
}

// Maps the header and the data area as one shared mapping. The descriptor is closed whether or not
// mmap succeeds, since a mapping stays valid without it. Reading resumes at the reader position
// stored in the header.
bool CNetHelper::MapRelay(int ringFd) {
    if (ringFd < 0) return false;
    void* p = mmap(nullptr, netd::kRelayRingHeaderBytes + netd::kRelayRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                   ringFd, 0);
    close(ringFd);
    if (p == MAP_FAILED) return false;
    ring_ = static_cast<netd::RelayRingHeader*>(p);
    // The records start right after the header bytes.
    ringData_ = static_cast<const uint8_t*>(p) + netd::kRelayRingHeaderBytes;
    read_ = ring_->read.load(std::memory_order_relaxed);
    return true;
}

// written and read_ are byte positions that only grow. A record's place is its position modulo the
// ring size, and records never straddle the ring's end.
size_t CNetHelper::DrainRelay(const FrameHandler& onFrame) {
    if (!ring_) return 0;
    // Acquire ordering: the bytes copied below are read only after the written position that
    // covers them.
    const uint64_t written = ring_->written.load(std::memory_order_acquire);
    // If written went backwards or claims more than one ring of unread bytes, the ring is left
    // untouched and read_ is kept.
    if (written < read_ || written - read_ > netd::kRelayRingBytes) return 0;  // not what the helper writes
    size_t frames = 0;
    while (read_ < written) {
        // For a ring of R bytes, read_ = 2R+16 gives at = 16.
        const size_t at = static_cast<size_t>(read_ % netd::kRelayRingBytes);
        netd::RelayRecord record;
        std::memcpy(&record, ringData_ + at, sizeof record);
        // A wrap marker means the rest of the ring up to its end is unused. With at = R-8, read_
        // grows by 8 to the next multiple of R, which is offset 0.
        if (record.length == netd::kRelayWrap) {
            read_ += netd::kRelayRingBytes - at;
            continue;
        }
        const size_t space = netd::RelayRecordSpace(record.length);
        // A record must have a frame length within the limit, must end before the ring does, and
        // must not reach past what was written.
        if (record.length > netd::kMaxRelayFrame || space > netd::kRelayRingBytes - at || space > written - read_) {
            read_ = written;  // a broken record: skip what is there
            break;
        }
        // The frame points into the shared ring, and its room is given back once the read position
        // is stored below. onFrame must copy whatever it keeps.
        onFrame(record.adapter, ringData_ + at + sizeof record, record.length);
        read_ += space;
        ++frames;
    }
    // Release ordering: the copies made in onFrame come before the helper can see the room as
    // free. The position is stored even when no frame was read.
    ring_->read.store(read_, std::memory_order_release);
    return frames;
}

// True on timeout and on an interrupted wait, so the caller simply drains again. False once the
// socket reports end of file or a receive error.
bool CNetHelper::WaitRelay(int timeoutMs) {
    if (relay_ < 0) return false;
    pollfd p{relay_, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    char wakes[256];
    // n == 0 is end of file: either the helper closed its end or WakeRelayReader shut this one
    // down.
    ssize_t n = recv(relay_, wakes, sizeof wakes, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    // Every wake-up already queued is answered by the one drain that follows.
    while (recv(relay_, wakes, sizeof wakes, MSG_DONTWAIT) > 0) {
    }
    return true;
}

void CNetHelper::WakeRelayReader() {
    // shutdown, unlike close, keeps the descriptor number valid for a thread blocked in poll. That
    // thread wakes, its recv reads end of file, and WaitRelay returns false. The descriptor is
    // still closed only by End.
    if (relay_ >= 0) shutdown(relay_, SHUT_RDWR);
}

// The sockets are closed before the wait, since their closing is what makes the helper end. The
// ring is unmapped with the same size MapRelay mapped.
void CNetHelper::End() {
    CloseFd(control_);
    CloseFd(relay_);
    if (ring_) munmap(ring_, netd::kRelayRingHeaderBytes + netd::kRelayRingBytes);
    ring_ = nullptr;
    ringData_ = nullptr;
    read_ = 0;
    if (pid_ <= 0) return;
    // The helper ends on the closed sockets; a bounded wait, then it is killed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        pid_t r = waitpid(pid_, nullptr, WNOHANG);
        // ECHILD means there is no such child to wait for any more, so waiting stops.
        if (r == pid_ || (r < 0 && errno == ECHILD)) break;
        if (std::chrono::steady_clock::now() >= end) {
            // After two seconds the helper is killed and waited for without a limit, so no zombie
            // remains.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        // Polls every 2 ms, at most about a thousand times within the two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
}

namespace {

// Asks a helper started for this one request. The socket, or -1 with errno;
// *started says whether a helper could be had at all.
int BindThroughHelper(const netd::BindRequest& request, uint16_t* bound, bool* started) {
    // The helper lives only for this call: its destructor ends and reaps it on every return. The
    // received socket is a descriptor of its own and stays open for the caller.
    CNetHelper helper;
    *started = helper.Start(nullptr);
    if (!*started) return -1;
    netd::Reply reply;
    int fd = -1;
    if (!helper.Call(netd::Request::kBind, &request, sizeof request, &reply, nullptr, &fd)) {
        *started = false;  // it could not serve (not permitted to run, or ended)
        errno = EACCES;
        return -1;
    }
    // The helper answered but did not bind. Its status becomes errno, or EACCES when the status is
    // 0 but no socket came.
    if (reply.status != 0 || fd < 0) {
        if (fd >= 0) close(fd);
        errno = reply.status ? reply.status : EACCES;
        return -1;
    }
    // reply.value carries the port the helper bound; its low 16 bits are kept.
    if (bound) *bound = static_cast<uint16_t>(reply.value);
    return fd;
}

}  // namespace

// Port 0 (any port) and ports 1024 and up are bound directly. Port 53 goes through a helper, 5353
// does not.
int BindUdp(int fd, const sockaddr_in& address) {
    const uint16_t port = ntohs(address.sin_port);
    if (port == 0 || port >= 1024) return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    netd::BindRequest request;
    request.kind = netd::BindKind::kServerPort;
    request.first = request.last = port;
    // The address goes into the request in host order. The port is sent as the one-port range
    // first..last.
    request.address = ntohl(address.sin_addr.s_addr);
    bool started = false;
    int bound = BindThroughHelper(request, nullptr, &started);
    if (bound < 0) {
        // With no helper at all, a plain bind is tried; it works only where this process may bind
        // low ports itself. A helper that ran but refused leaves its errno.
        if (!started) return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return -1;
    }
    int pktinfo = 0;
    socklen_t n = sizeof pktinfo;
    // fd is replaced below and its own options are lost with it, so IP_PKTINFO is copied onto the
    // helper's socket first.
    if (getsockopt(fd, IPPROTO_IP, IP_PKTINFO, &pktinfo, &n) == 0 && pktinfo)
        setsockopt(bound, IPPROTO_IP, IP_PKTINFO, &pktinfo, sizeof pktinfo);
    // dup3 closes what fd was and makes fd the helper's socket, so the caller keeps the same
    // number. The spare descriptor is closed with errno kept from dup3.
    int rc = dup3(bound, fd, O_CLOEXEC);
    int e = errno;
    close(bound);
    errno = e;
    return rc < 0 ? -1 : 0;
}

int BindLoopbackUdpInRange(uint16_t first, uint16_t last, uint16_t* bound) {
    netd::BindRequest request;
    request.kind = netd::BindKind::kLogRange;
    request.first = first;
    request.last = last;
    bool started = false;
    int fd = BindThroughHelper(request, bound, &started);
    // A helper that started but refused keeps its error; the direct binding below is used only
    // when none could be started.
    if (fd >= 0 || started) return fd;
    // No helper: the ports are bound directly where the system allows it.
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int error = EADDRINUSE;
    // p is unsigned so the loop still ends when last is 65535, where a uint16_t would wrap to 0.
    // When first > last nothing is tried, and errno is EADDRINUSE.
    for (unsigned p = first; p <= last; ++p) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            if (bound) *bound = static_cast<uint16_t>(p);
            return fd;
        }
        // The error of the last failed port is the one reported.
        error = errno;
    }
    close(fd);
    errno = error;
    return -1;
}
