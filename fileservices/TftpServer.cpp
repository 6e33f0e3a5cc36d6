#include "fileservices/TftpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/NetHelper.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRecvBufferSize = 1024;
constexpr int kMinBlockSize = 8;
constexpr int kMaxBlockSize = 65464;

const char kTextNotFound[] = "file not found";
const char kTextIllegal[] = "llegal TFTP operation";  // stored without its first letter
const char kTextExists[] = "file already exist";
const char kTextUnknownTid[] = "unknown transfer ID";
const char kTextBusy[] = "server busy";
const char kTextAccess[] = "access violation";
const char kTextDiskFull[] = "disk full";
const char kTextServerError[] = "server error";

// Console texts of the server. Standard output carries the command-line
// front end's results, so they go to standard error.
void Console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Console(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

std::string AddressText(in_addr_t address) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{address};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string AddressText(const sockaddr_in& a) { return AddressText(a.sin_addr.s_addr); }

bool SamePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string ErrorPacket(uint16_t code, const char* message) {
    std::string p;
    p.push_back(0);
    p.push_back(static_cast<char>(kTftpError));
    p.push_back(static_cast<char>(code >> 8));
    p.push_back(static_cast<char>(code & 0xff));
    p.append(message);
    p.push_back(0);
    return p;
}

void SendTo(int sock, const std::string& packet, const sockaddr_in& to) {
    sendto(sock, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void SendError(int sock, uint16_t code, const char* message, const sockaddr_in& to) {
    SendTo(sock, ErrorPacket(code, message), to);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return {};
    return buf;
}

// Owns one descriptor (a socket, an eventfd, a file or folder) and closes it once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

struct TftpTransfer {
    int slot = 0;
    uint16_t opcode = 0;
    std::string fileName;       // the name from the request, our own copy
    uint16_t clientPort = 0;
    std::string clientAddress;  // dotted IPv4 text
    sockaddr_in client{};
    Fd sock;
    int cancelFd = -1;          // readable when the server ends this transfer to make room
    TftpOptions options;
};

}  // namespace

// ---------------------------------------------------------------------------

struct CTftpServer::Impl {
    // A transfer is unanswered until its client first moves it on; only then
    // is it safe from being displaced. Displaced is set by the server thread
    // only while the transfer is still unanswered.
    enum Phase : int { kUnanswered, kAnswered, kDisplaced };
    struct Slot {
        std::atomic<bool> busy{false};
        // The transfer has sent its client the error that ends it: the next
        // request reaps it first, so that a client asking again at once is not
        // told "server busy" by its own ended transfer.
        std::atomic<bool> ending{false};
        std::atomic<int> phase{kUnanswered};
        in_addr_t client = 0;         // the holder's address; read and written by the server thread only
        Clock::time_point started;    // ditto
        Fd cancel;                    // eventfd: wakes the transfer when it is displaced
        std::thread thread;
    };

    std::mutex controlMu;  // Start/Stop
    TftpServerOptions options;
    std::string home;
    std::function<void()> onPortBusy;
    std::thread serverThread;
    Fd stopFd;
    std::atomic<bool> running{false};

    enum class State { Starting, Listening, Ended };  // Ended: gave up binding, or stopped
    mutable std::mutex stateMu;
    mutable std::condition_variable stateCv;
    State state = State::Ended;
    std::atomic<uint16_t> boundPort{0};

    Slot slots[kTftpMaxTransfers + 1];
    std::atomic<int> active{0};

    std::atomic<uint64_t> downloadsDone{0}, uploadsDone{0}, refused{0}, failed{0}, displaced{0};

    void SetState(State s) {
        std::lock_guard<std::mutex> lk(stateMu);
        state = s;
        stateCv.notify_all();
    }

    bool Stopping() const {
        pollfd p{stopFd.Get(), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    // Waits for a datagram on sock until deadline. 1: readable, 0: deadline
    // passed, -1: poll failed, -2: stop requested, -3: cancelFd became readable.
    int WaitReadable(int sock, Clock::time_point deadline, int cancelFd = -1) const {
        for (;;) {
            // Rounded up: a wait cut short by a fraction of a millisecond would
            // count as a time-out before the deadline and resend at once.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) left = 0;
            pollfd p[3] = {{sock, POLLIN, 0}, {stopFd.Get(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
            int r = poll(p, cancelFd >= 0 ? 3 : 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (p[1].revents) return -2;
            if (cancelFd >= 0 && p[2].revents) return -3;
            if (r == 0) return 0;
            if (p[0].revents & POLLIN) return 1;
            return -1;
        }
    }

    // A transfer's wait for its client: the next deadline, how many times in
    // a row the kept packet has been sent again, and when the transfer ends
    // for want of progress whatever the per-packet wait (a client's "timeout"
    // of 255 s must not hold a slot for many minutes). Until the first answer
    // both are short, so that forged requests cannot keep the slots.
    struct ClientWait {
        int waitMs = 0;
        int firstTryMs = 0;  // the wait per try before the first answer
        int silentMs = 0;
        int resends = 0;
        bool answered = false;
        std::atomic<int>* phase = nullptr;
        Clock::time_point deadline;
        Clock::time_point giveUp;
        int TryMs() const { return answered ? waitMs : firstTryMs; }
        // The client moved the transfer on: a full wait again, no resends yet.
        void Renew() {
            if (!answered) {
                answered = true;
                int expected = kUnanswered;
                phase->compare_exchange_strong(expected, kAnswered);  // a displaced transfer ends at its next wait
            }
            Heard();
            giveUp = Clock::now() + std::chrono::milliseconds(silentMs);
        }
        // The client sent something that moved nothing: the resend count starts
        // over, the time left to make progress does not.
        void Heard() {
            resends = 0;
            deadline = Clock::now() + std::chrono::milliseconds(TryMs());
        }
    };
    ClientWait StartWait(const TftpTransfer& t) {
        ClientWait w;
        w.waitMs = WaitMs(t);
        w.silentMs = std::max(1, options.silentLimitMs);
        const int firstMs = std::max(1, std::min(options.firstAnswerMs, w.silentMs));
        w.firstTryMs = std::min(w.waitMs, std::max(1, firstMs / 2));  // room for one resend at least
        w.phase = &slots[t.slot].phase;
        w.Heard();
        w.giveUp = Clock::now() + std::chrono::milliseconds(firstMs);
        return w;
    }
    // Ends the oldest transfer whose client never answered, for a request from
    // an address that holds no slot; the freed slot, or 0 when there is none.
    int Displace(const sockaddr_in& from);
    ssize_t ReceiveFromClient(const TftpTransfer& t, ClientWait& wait, const std::function<void()>& resend,
                              uint8_t* in, size_t capacity);

    // Sends the client the error that ends its transfer.
    void EndWith(const TftpTransfer& t, uint16_t code, const char* message) {
        slots[t.slot].ending = true;
        SendError(t.sock.Get(), code, message, t.client);
    }
    void ServerLoop();
    void HandleRequest(int serverSock, const uint8_t* buf, size_t len, const sockaddr_in& from,
                       const in_addr* localAddr);
    void RunTransfer(TftpTransfer t);
    bool Download(TftpTransfer& t);
    bool Upload(TftpTransfer& t);
    int WaitMs(const TftpTransfer& t) const {
        return t.options.hasTimeout ? t.options.timeoutSeconds * 1000 : options.waitMs;
    }
};

CTftpServer& CTftpServer::Instance() {
    // Never destroyed: transfer threads may still refer to it while the process ends.
    static CTftpServer* instance = new CTftpServer;
    return *instance;
}

CTftpServer::CTftpServer() : impl_(std::make_unique<Impl>()) {}
CTftpServer::~CTftpServer() = default;

int CTftpServer::Start(std::function<void()> onPortBusy, const TftpServerOptions& options) {
    std::lock_guard<std::mutex> lk(impl_->controlMu);
    if (impl_->running) return -1;
    impl_->options = options;
    impl_->home = options.home.empty() ? ProgramDirectory() : options.home;
    while (impl_->home.size() > 1 && impl_->home.back() == '/') impl_->home.pop_back();
    impl_->onPortBusy = std::move(onPortBusy);
    impl_->stopFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl_->stopFd.Valid()) {
        GetLogger()->Error("can't start socket");
        return -1;
    }
    impl_->boundPort = 0;
    impl_->SetState(Impl::State::Starting);
    impl_->running = true;
    impl_->serverThread = std::thread([this] { impl_->ServerLoop(); });
    return 0;
}

void CTftpServer::Stop() {
    std::lock_guard<std::mutex> lk(impl_->controlMu);
    if (!impl_->running) return;
    uint64_t one = 1;
    if (write(impl_->stopFd.Get(), &one, sizeof one) < 0) {
        // An eventfd write of 1 cannot fail here; nothing else to do.
    }
    if (impl_->serverThread.joinable()) impl_->serverThread.join();
    for (auto& s : impl_->slots)
        if (s.thread.joinable()) s.thread.join();
    impl_->stopFd.Reset();
    impl_->boundPort = 0;
    impl_->running = false;
    impl_->SetState(Impl::State::Ended);
}

bool CTftpServer::IsRunning() const { return impl_->running; }

bool CTftpServer::WaitUntilListening(int timeoutMs) const {
    std::unique_lock<std::mutex> lk(impl_->stateMu);
    impl_->stateCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return impl_->state != Impl::State::Starting; });
    return impl_->state == Impl::State::Listening;
}

uint16_t CTftpServer::Port() const { return impl_->boundPort; }
int CTftpServer::ActiveTransfers() const { return impl_->active; }

TftpServerStats CTftpServer::Stats() const {
    return TftpServerStats{impl_->downloadsDone, impl_->uploadsDone, impl_->refused, impl_->failed,
                           impl_->displaced};
}

// ---------------------------------------------------------------------------

void CTftpServer::Impl::ServerLoop() {
    Console("TFTP server version 1.0\r\n");

    Fd serverSock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int sock = serverSock.Get();
    if (sock < 0) {
        Console("socket: %s\n", std::strerror(errno));
        GetLogger()->Error("socket error.");
        if (onPortBusy) onPortBusy();
        SetState(State::Ended);
        return;
    }
    int on = 1;
    // Learn the address each request was sent to, so the transfer answers from it.
    setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.bindAddress.c_str(), &addr.sin_addr) != 1) addr.sin_addr.s_addr = htonl(INADDR_ANY);

    bool bound = false;
    for (int attempt = 0; attempt < std::max(1, options.bindAttempts); ++attempt) {
        // Port 69 is bound by the network helper; the program holds no privilege.
        if (BindUdp(sock, addr) == 0) {
            bound = true;
            break;
        }
        if (attempt + 1 < options.bindAttempts) {
            Console("bind: %s\n", std::strerror(errno));
            GetLogger()->Error("bind error. Retrying...");
            pollfd p{stopFd.Get(), POLLIN, 0};
            if (poll(&p, 1, options.bindRetryMs) > 0) break;  // stopped while retrying
        }
    }
    if (!bound) {
        if (!Stopping()) {
            GetLogger()->Error("bind failed after multiple attempts.");
            if (onPortBusy) onPortBusy();
        }
        SetState(State::Ended);
        return;
    }
    sockaddr_in actual{};
    socklen_t alen = sizeof actual;
    getsockname(sock, reinterpret_cast<sockaddr*>(&actual), &alen);
    boundPort = ntohs(actual.sin_port);
    SetState(State::Listening);

    uint8_t buf[kRecvBufferSize];
    for (;;) {
        int w = WaitReadable(sock, Clock::time_point::max());
        if (w == -2) break;
        if (w != 1) continue;
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(sock, &msg, 0);
        if (n < 0) continue;  // a failed receive is skipped
        const in_addr* local = nullptr;
        in_addr localAddr{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                localAddr = info.ipi_spec_dst;
                local = &localAddr;
            }
        }
        bool truncated = (msg.msg_flags & MSG_TRUNC) != 0;
        HandleRequest(sock, buf, truncated ? sizeof buf : static_cast<size_t>(n), from, local);
    }
    boundPort = 0;
}

namespace {

// Space an unprivileged writer may still use on fd's file system. Unknown
// counts as plenty: a write that then fails still ends with ERROR 3.
uint64_t FreeBytes(int fd) {
    struct statvfs vfs{};
    if (fstatvfs(fd, &vfs) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace

bool ParseTftpRequest(const uint8_t* buf, size_t len, std::string& name, TftpOptions& opts) {
    if (len < 2 || buf[0] != 0 || (buf[1] != kTftpRrq && buf[1] != kTftpWrq)) return false;
    const uint16_t opcode = buf[1];
    const char* p = reinterpret_cast<const char*>(buf) + 2;
    const char* end = reinterpret_cast<const char*>(buf) + len;
    const char* nul = static_cast<const char*>(std::memchr(p, 0, end - p));
    if (!nul) return false;
    name.assign(p, nul);
    if (name.size() > kTftpMaxNameBytes) return false;
    // The mode is not read: every transfer is binary.
    p = nul + 1;
    nul = p < end ? static_cast<const char*>(std::memchr(p, 0, end - p)) : nullptr;
    if (!nul) return true;
    p = nul + 1;
    while (p < end) {
        const char* k = static_cast<const char*>(std::memchr(p, 0, end - p));
        if (!k || k + 1 >= end) break;
        const char* v = static_cast<const char*>(std::memchr(k + 1, 0, end - (k + 1)));
        if (!v) break;
        std::string key = ToLowerAscii(std::string_view(p, k - p));
        std::string value(k + 1, v);
        p = v + 1;
        char* stop = nullptr;
        errno = 0;
        unsigned long long num = std::strtoull(value.c_str(), &stop, 10);
        bool numeric = !value.empty() && stop && *stop == 0 && errno == 0 && value[0] != '-';
        if (!numeric) continue;
        if (key == "blksize" && num >= static_cast<unsigned long long>(kMinBlockSize)) {
            opts.blockSize = static_cast<int>(std::min<unsigned long long>(num, kMaxBlockSize));
            opts.hasBlockSize = opts.any = true;
        } else if (key == "timeout" && num >= 1 && num <= 255) {
            opts.timeoutSeconds = static_cast<int>(num);
            opts.hasTimeout = opts.any = true;
        } else if (key == "tsize") {
            if (opcode == kTftpRrq && num != 0) continue;  // a download asks with 0
            opts.tsize = num;
            opts.hasTsize = opts.any = true;
        }
    }
    return true;
}

namespace {

std::string OackPacket(const TftpOptions& o) {
    std::string p;
    p.push_back(0);
    p.push_back(static_cast<char>(kTftpOack));
    auto add = [&](const char* k, uint64_t v) {
        p.append(k);
        p.push_back(0);
        p.append(std::to_string(v));
        p.push_back(0);
    };
    if (o.hasBlockSize) add("blksize", static_cast<uint64_t>(o.blockSize));
    if (o.hasTimeout) add("timeout", static_cast<uint64_t>(o.timeoutSeconds));
    if (o.hasTsize) add("tsize", o.tsize);
    return p;
}

bool HasBadCharacters(const std::string& name) {
    return name.empty() || name.find("..") != std::string::npos || name.find('\\') != std::string::npos ||
           name.find('\0') != std::string::npos;
}

}  // namespace

std::string ResolveTftpDownload(const std::string& home, const std::string& name) {
    if (HasBadCharacters(name) || name[0] == '/') return {};
    // Only the folders that hold files for devices.
    static const char* const kRoots[] = {"Download/", "HttpService/wwwroot/Download/"};
    std::string root;
    for (const char* r : kRoots)
        if (StartsWith(name, r)) root = r;
    if (root.empty()) return {};
    std::string realRoot = RealPath(home + "/" + root);
    std::string realFile = RealPath(home + "/" + name);
    if (realRoot.empty() || realFile.empty()) return {};
    if (!StartsWith(realFile, realRoot + "/")) return {};
    struct stat st{};
    if (stat(realFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return realFile;
}

// No trailing '/': it would make the last component followed even with O_NOFOLLOW.
std::string TftpUploadFolder(const std::string& home) { return home + "/Upload"; }

void CTftpServer::Impl::HandleRequest(int serverSock, const uint8_t* buf, size_t len, const sockaddr_in& from,
                                      const in_addr* localAddr) {
    TftpTransfer t;
    if (!ParseTftpRequest(buf, len, t.fileName, t.options)) {
        // Not a request, or an over-long or unterminated name: nothing is started.
        SendError(serverSock, kTftpErrIllegal, kTextIllegal, from);
        ++refused;
        return;
    }
    // One address may hold only a few slots, so that a burst of requests
    // nobody continues cannot lock every other device out.
    int slot = 0;
    int held = 0;
    for (int i = 1; i <= kTftpMaxTransfers; ++i) {
        if (slots[i].ending && slots[i].thread.joinable()) {
            slots[i].thread.join();  // quick: it has only to clean up
            slots[i].ending = false;
        }
        if (!slots[i].busy) {
            if (slot == 0) slot = i;
        } else if (slots[i].client == from.sin_addr.s_addr) {
            ++held;
        }
    }
    if (held >= std::max(1, options.slotsPerClient)) {
        GetLogger()->Warning("TFTP: %s holds %d transfers already, request refused.", AddressText(from).c_str(), held);
        SendError(serverSock, kTftpErrUndefined, kTextBusy, from);
        ++refused;
        return;
    }
    if (slot == 0 && held == 0) slot = Displace(from);
    if (slot == 0) {
        GetLogger()->Warning("TFTP: all %d transfer slots busy, request from %s refused.", kTftpMaxTransfers,
                             AddressText(from).c_str());
        SendError(serverSock, kTftpErrUndefined, kTextBusy, from);
        ++refused;
        return;
    }
    Slot& s = slots[slot];
    if (s.thread.joinable()) s.thread.join();  // its transfer has ended; reap the thread
    s.ending = false;
    if (!s.cancel.Valid()) s.cancel.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    uint64_t pending = 0;
    if (s.cancel.Valid() && read(s.cancel.Get(), &pending, sizeof pending) < 0) {
        // Nothing pending: the usual case.
    }

    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) {
        Console("socket: %s\n", std::strerror(errno));
        GetLogger()->Error("socket 2 error.");
        SendError(serverSock, kTftpErrUndefined, kTextServerError, from);
        ++refused;
        return;
    }
    // A fresh port of its own, on the address the request was sent to.
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = 0;
    own.sin_addr.s_addr = localAddr ? localAddr->s_addr : htonl(INADDR_ANY);
    if (bind(sock.Get(), reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
        own.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(sock.Get(), reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            Console("bind: %s\n", std::strerror(errno));
            GetLogger()->Error("bind 2 error.");
            SendError(serverSock, kTftpErrUndefined, kTextServerError, from);
            ++refused;
            return;
        }
    }
    t.slot = slot;
    t.opcode = buf[1];
    t.client = from;
    t.clientPort = ntohs(from.sin_port);
    t.clientAddress = AddressText(from);
    t.sock = std::move(sock);
    t.cancelFd = s.cancel.Get();
    s.client = from.sin_addr.s_addr;
    s.started = Clock::now();
    // Without its eventfd a transfer could not be woken: it counts as answered.
    s.phase = s.cancel.Valid() ? kUnanswered : kAnswered;
    s.busy = true;
    ++active;
    try {
        s.thread = std::thread([this, t = std::move(t)]() mutable { RunTransfer(std::move(t)); });
    } catch (const std::system_error&) {
        GetLogger()->Error("TFTP: cannot start a transfer thread.");
        s.busy = false;
        --active;
        SendError(serverSock, kTftpErrUndefined, kTextServerError, from);
        ++refused;
    }
}

int CTftpServer::Impl::Displace(const sockaddr_in& from) {
    int oldest = 0;
    for (int i = 1; i <= kTftpMaxTransfers; ++i)
        if (slots[i].busy && slots[i].phase == kUnanswered && (oldest == 0 || slots[i].started < slots[oldest].started))
            oldest = i;
    if (oldest == 0) return 0;
    Slot& s = slots[oldest];
    int expected = kUnanswered;
    if (!s.phase.compare_exchange_strong(expected, kDisplaced)) return 0;  // answered just now: it stays
    GetLogger()->Warning("TFTP: all %d transfer slots busy, the unanswered transfer of %s ends for a request from %s.",
                         kTftpMaxTransfers, AddressText(s.client).c_str(), AddressText(from).c_str());
    const uint64_t one = 1;
    if (write(s.cancel.Get(), &one, sizeof one) < 0) {
        // An eventfd write of 1 cannot fail here.
    }
    if (s.thread.joinable()) s.thread.join();  // quick: the transfer only sends its error and cleans up
    ++displaced;
    return oldest;
}

void CTftpServer::Impl::RunTransfer(TftpTransfer t) {
    bool ok = t.opcode == kTftpRrq ? Download(t) : Upload(t);
    if (ok)
        ++(t.opcode == kTftpRrq ? downloadsDone : uploadsDone);
    t.sock.Reset();
    --active;
    slots[t.slot].busy = false;  // last act: the slot is free
}

// ---------------------------------------------------------------------------
// The wait, resend and peer check every step of a transfer shares.

// The length of the client's next datagram, received into `in`; -1 when the
// transfer is over (stopped, socket error, time-out after kTftpResends resends
// in a row, or no progress within the silent limit), counted as failed. A
// silent client frees its slot that way. The caller renews the wait when the
// datagram moved the transfer on.
ssize_t CTftpServer::Impl::ReceiveFromClient(const TftpTransfer& t, ClientWait& wait,
                                             const std::function<void()>& resend, uint8_t* in, size_t capacity) {
    for (;;) {
        const int w = WaitReadable(t.sock.Get(), std::min(wait.deadline, wait.giveUp), t.cancelFd);
        if (w == -3) {
            // Another client needs the slot: this one is told, as a late request would be.
            EndWith(t, kTftpErrUndefined, kTextBusy);
            ++failed;
            return -1;
        }
        if (w == -2 || w == -1) {
            if (w == -1) Console("socket error\r\n");
            ++failed;
            return -1;
        }
        if (w == 0) {
            if (wait.resends >= kTftpResends || Clock::now() >= wait.giveUp) {
                Console("time out\r\n");
                if (t.opcode == kTftpRrq)
                    GetLogger()->Warning("TFTP: download of %s to %s timed out.", t.fileName.c_str(),
                                         t.clientAddress.c_str());
                else
                    GetLogger()->Warning("TFTP: upload of %s from %s timed out.", t.fileName.c_str(),
                                         t.clientAddress.c_str());
                ++failed;
                return -1;
            }
            ++wait.resends;
            resend();
            wait.deadline = Clock::now() + std::chrono::milliseconds(wait.TryMs());
            continue;
        }
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n = recvfrom(t.sock.Get(), in, capacity, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) continue;
        if (!SamePeer(from, t.client)) {
            // Someone else on this transfer's port: told so, nothing changes.
            SendError(t.sock.Get(), kTftpErrUnknownTid, kTextUnknownTid, from);
            continue;
        }
        return n;
    }
}

// ---------------------------------------------------------------------------
// Download: the device reads a file.

bool CTftpServer::Impl::Download(TftpTransfer& t) {
    std::string localPath = home + "/" + t.fileName;
    GetLogger()->Info("===line==%d==func==%s======%s==", 418, "putfile", localPath.c_str());

    std::string resolved = ResolveTftpDownload(home, t.fileName);
    Fd file(resolved.empty() ? -1 : open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (file.Valid() && (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))) file.Reset();
    const int fd = file.Get();
    if (fd < 0) {
        Console("file %s not found\r\n", t.fileName.c_str());
        EndWith(t, kTftpErrNotFound, kTextNotFound);
        ++refused;
        return false;
    }
    const size_t blockSize = static_cast<size_t>(t.options.blockSize);
    if (t.options.hasTsize) {
        // Some clients (curl) refuse a tsize of 0; an empty file is simply sent
        // without announcing its size.
        t.options.tsize = static_cast<uint64_t>(st.st_size);
        if (t.options.tsize == 0) {
            t.options.hasTsize = false;
            t.options.any = t.options.hasBlockSize || t.options.hasTimeout;
        }
    }
    const bool negotiated = t.options.any;

    std::vector<uint8_t> packet(blockSize + 4);
    size_t packetLen = 0;
    off_t offset = 0;          // file offset of the next block to read
    uint64_t sent = 0;         // data bytes sent in blocks acknowledged or in flight
    uint16_t b = 0;            // block last sent (0: the OACK)
    bool last = false;         // the block in flight is the last one
    size_t lastRead = 0;

    auto readBlock = [&](uint16_t block) -> bool {
        ssize_t n = pread(fd, packet.data() + 4, blockSize, offset);
        if (n < 0) {
            Console("error:read file\r\n");
            return false;
        }
        lastRead = static_cast<size_t>(n);
        offset += n;
        sent += static_cast<uint64_t>(n);
        last = lastRead < blockSize;
        packet[0] = 0;
        packet[1] = kTftpData;
        packet[2] = static_cast<uint8_t>(block >> 8);
        packet[3] = static_cast<uint8_t>(block & 0xff);
        packetLen = 4 + lastRead;
        return true;
    };

    if (negotiated) {
        std::string oack = OackPacket(t.options);
        if (oack.size() > packet.size()) packet.resize(oack.size());
        std::memcpy(packet.data(), oack.data(), oack.size());
        packetLen = oack.size();
        b = 0;
    } else {
        if (!readBlock(1)) return false;
        b = 1;
    }

    const std::function<void()> sendKept = [&] {
        sendto(t.sock.Get(), packet.data(), packetLen, 0, reinterpret_cast<const sockaddr*>(&t.client),
               sizeof t.client);
    };
    sendKept();

    bool oackPending = negotiated;
    uint8_t in[kRecvBufferSize];
    ClientWait wait = StartWait(t);

    for (;;) {
        // A duplicate or stale ACK changes nothing: no resend (each would
        // double the traffic from there on), no end of the transfer, and no
        // new lease on the wait. Only the time-out resends.
        const ssize_t n = ReceiveFromClient(t, wait, sendKept, in, sizeof in);
        if (n < 0) return false;
        if (n < 4 || in[1] != kTftpAck) {
            if (negotiated && n >= 2 && in[0] == 0 && in[1] == kTftpError) {
                ++failed;  // the client gave up (for example refused our options)
                return false;
            }
            continue;
        }
        if (Get16(in + 2) != b) continue;
        wait.Renew();
        if (oackPending) {
            oackPending = false;
            if (!readBlock(1)) {
                ++failed;
                return false;
            }
            b = 1;
            sendKept();
            continue;
        }
        if (last) {
            Console("totle %llu byte send to %s\n", static_cast<unsigned long long>(sent), t.clientAddress.c_str());
            return true;
        }
        uint16_t next = static_cast<uint16_t>(b + 1);  // 65535 is followed by 0
        if (!readBlock(next)) {
            ++failed;
            return false;
        }
        b = next;
        sendKept();
    }
}

// ---------------------------------------------------------------------------
// Upload: the device writes a file into the uploads folder.

bool CTftpServer::Impl::Upload(TftpTransfer& t) {
    GetLogger()->Info("===line==%d==func==%s========", 300, "getfile");

    const std::string& name = t.fileName;
    if (HasBadCharacters(name) || name.find('/') != std::string::npos || name == ".") {
        GetLogger()->Warning("TFTP: upload name refused from %s.", t.clientAddress.c_str());
        EndWith(t, kTftpErrAccess, kTextAccess);
        ++refused;
        return false;
    }
    // A tsize of 0 is taken as "size unknown": the limit alone then applies.
    const bool announced = t.options.hasTsize && t.options.tsize > 0;
    const uint64_t limit = announced ? std::min(t.options.tsize, options.maxUploadBytes) : options.maxUploadBytes;
    if (announced && t.options.tsize > options.maxUploadBytes) {
        GetLogger()->Warning("TFTP: upload of %s from %s refused: %llu bytes announced, at most %llu allowed.",
                             name.c_str(), t.clientAddress.c_str(), static_cast<unsigned long long>(t.options.tsize),
                             static_cast<unsigned long long>(options.maxUploadBytes));
        EndWith(t, kTftpErrDiskFull, kTextDiskFull);
        ++refused;
        return false;
    }
    std::string folder = TftpUploadFolder(home);
    mkdir(folder.c_str(), 0755);
    // The folder itself must not be a link: uploads would land wherever it points.
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int dirFd = dir.Get();
    if (dirFd < 0) {
        const int why = errno;
        Console("can't create file \r\n");
        GetLogger()->Warning("TFTP: upload of %s from %s refused: the uploads folder %s cannot be used (%s).",
                             name.c_str(), t.clientAddress.c_str(), folder.c_str(),
                             why == ELOOP ? "it is a link" : std::strerror(why));
        EndWith(t, kTftpErrAccess, kTextAccess);
        ++refused;
        return false;
    }
    if (FreeBytes(dirFd) < options.uploadReserveBytes + (announced ? t.options.tsize : 0)) {
        GetLogger()->Warning("TFTP: upload of %s from %s refused: too little free space.", name.c_str(),
                             t.clientAddress.c_str());
        EndWith(t, kTftpErrDiskFull, kTextDiskFull);
        ++refused;
        return false;
    }

    struct stat st{};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        Console("file %s already exist\n", name.c_str());
        EndWith(t, kTftpErrExists, kTextExists);
        ++refused;
        return false;
    }
    Fd file(openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    const int fd = file.Get();
    if (fd < 0) {
        if (errno == EEXIST) {
            Console("file %s already exist\n", name.c_str());
            EndWith(t, kTftpErrExists, kTextExists);
            ++refused;
            return false;
        }
        const int why = errno;
        Console("can't create file \r\n");
        GetLogger()->Warning("TFTP: upload of %s from %s refused: %s.", name.c_str(), t.clientAddress.c_str(),
                             std::strerror(why));
        const bool full = why == ENOSPC || why == EDQUOT;
        EndWith(t, full ? kTftpErrDiskFull : kTftpErrAccess, full ? kTextDiskFull : kTextAccess);
        ++refused;
        return false;
    }
    bool complete = false;
    struct PartialRemover {
        int dirFd;
        const std::string& name;
        bool& complete;
        ~PartialRemover() {
            if (!complete) unlinkat(dirFd, name.c_str(), 0);
        }
    } remover{dirFd, name, complete};

    const bool negotiated = t.options.any;
    const size_t blockSize = static_cast<size_t>(t.options.blockSize);
    std::string reply;
    if (negotiated) {
        reply = OackPacket(t.options);
    } else {
        reply.assign("\0\4\0\0", 4);
    }
    SendTo(t.sock.Get(), reply, t.client);

    uint16_t lastWritten = 0;
    uint64_t total = 0;
    std::vector<uint8_t> in(std::max(kRecvBufferSize, blockSize + 5));
    ClientWait wait = StartWait(t);
    const std::function<void()> resendReply = [&] { SendTo(t.sock.Get(), reply, t.client); };

    for (;;) {
        const ssize_t n = ReceiveFromClient(t, wait, resendReply, in.data(), in.size());
        if (n < 0) return false;
        wait.Heard();
        if (n < 4 || in[0] != 0 || in[1] != kTftpData) {
            if (negotiated && n >= 2 && in[0] == 0 && in[1] == kTftpError) {
                ++failed;
                return false;
            }
            continue;
        }
        size_t dataLen = static_cast<size_t>(n) - 4;
        if (dataLen > blockSize) continue;  // larger than agreed: not a block of this transfer
        uint16_t block = Get16(in.data() + 2);
        if (block == static_cast<uint16_t>(lastWritten + 1)) {
            if (total + dataLen > limit) {
                GetLogger()->Warning("TFTP: upload of %s from %s stopped past %llu bytes.", name.c_str(),
                                     t.clientAddress.c_str(), static_cast<unsigned long long>(limit));
                EndWith(t, kTftpErrDiskFull, kTextDiskFull);
                ++failed;
                return false;
            }
            // Other uploads fill the same file system at the same time.
            if (FreeBytes(fd) < options.uploadReserveBytes + dataLen) {
                GetLogger()->Warning("TFTP: upload of %s from %s stopped: too little free space.", name.c_str(),
                                     t.clientAddress.c_str());
                EndWith(t, kTftpErrDiskFull, kTextDiskFull);
                ++failed;
                return false;
            }
            const uint8_t* p = in.data() + 4;
            size_t left = dataLen;
            while (left > 0) {
                ssize_t wr = write(fd, p, left);
                if (wr < 0) {
                    if (errno == EINTR) continue;
                    GetLogger()->Error("TFTP: writing %s failed: %s.", name.c_str(), std::strerror(errno));
                    EndWith(t, kTftpErrDiskFull, kTextDiskFull);
                    ++failed;
                    return false;
                }
                p += wr;
                left -= static_cast<size_t>(wr);
            }
            total += dataLen;
            lastWritten = block;
            wait.Renew();
            reply.assign("\0\4", 2);
            reply.push_back(static_cast<char>(block >> 8));
            reply.push_back(static_cast<char>(block & 0xff));
            SendTo(t.sock.Get(), reply, t.client);
            if (dataLen < blockSize) {
                complete = true;
                Console("total %llu byte received from %s\n", static_cast<unsigned long long>(total),
                        t.clientAddress.c_str());
                return true;
            }
        } else if (block == lastWritten && total > 0) {
            // A repeated block: acknowledged again, not written.
            SendTo(t.sock.Get(), reply, t.client);
        }
    }
}

namespace {

// A stored whole number from least to most; nothing when the row is missing,
// unreadable or holds anything else (the default then stays).
std::optional<unsigned long long> ReadWholeNumber(const char* key, unsigned long long least, unsigned long long most) {
    try {
        const std::string text = ReadSetting(key).value_or(std::string());
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
        if (!text.empty() && text[0] >= '0' && text[0] <= '9' && *end == 0 && errno == 0 && n >= least && n <= most)
            return n;
    } catch (const std::exception& e) {
        GetLogger()->Warning("TFTP: setting %s unreadable: %s", key, e.what());
    }
    return std::nullopt;
}

}  // namespace

int CTftpServerControl::Start(std::function<void()> onPortBusy) {
    TftpServerOptions options;
    constexpr unsigned long long kMaxMegabytes = 1ull << 40;
    if (auto mb = ReadWholeNumber(kTftpUploadLimitKey, 1, kMaxMegabytes)) options.maxUploadBytes = *mb * 1024 * 1024;
    if (auto mb = ReadWholeNumber(kTftpUploadReserveKey, 0, kMaxMegabytes))
        options.uploadReserveBytes = *mb * 1024 * 1024;
    if (auto n = ReadWholeNumber(kTftpSlotsPerClientKey, 1, kTftpMaxTransfers))
        options.slotsPerClient = static_cast<int>(*n);
    return CTftpServer::Instance().Start(std::move(onPortBusy), options);
}
