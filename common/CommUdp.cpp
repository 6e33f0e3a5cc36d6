/*
 * Binds a loopback UDP socket through BindLoopbackUdpInRange and sends datagrams to kDestPort
 * without blocking; CCommControl holds one channel per process and opens it once under its mutex.
 * Open hands a failure back to its caller, while Create logs it and ends the process through
 * FatalExit with the texts SetCommFailureTexts installed.
 */
#include "common/CommUdp.h"

#include <algorithm>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Fatal.h"
#include "common/Log.h"
#include "common/NetHelper.h"

namespace {
// Default texts, replaced by SetCommFailureTexts; only the pointers are kept, so the strings
// passed there must outlive every later failure.
struct FailureTexts {
    const char* create = "CommUdp Socket create failed.";
    const char* init = "CommUdp Socket init failed.";
};
FailureTexts& Texts() {
    static FailureTexts texts;
    return texts;
}
}  // namespace

void SetCommFailureTexts(const char* createFailed, const char* initFailed) {
    Texts().create = createFailed;
    Texts().init = initFailed;
}

CCommUdp::~CCommUdp() { Close(); }

int CCommUdp::Create() {
    std::string failure;
    if (Open(&failure) == 0) return 0;
    // The log file keeps the reason, also when the message box is all the user saw.
    GetLogger()->Error("%s: %s", "CCommUdp::Create", failure.c_str());
    // FatalExit never returns, so no return value follows.
    FatalExit(failure, "ERROR", 1);
}

int CCommUdp::Open(std::string* failure) {
    // Closing first means a second Open releases the earlier socket instead of keeping two.
    Close();
    uint16_t port = 0;
    int fd = BindLoopbackUdpInRange(kFirstPort, kLastPort, &port);
    if (fd < 0) {
        // Errors that mean no socket could be made at all pick the create text; any other errno
        // picks the init text.
        const bool noSocket = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM ||
                              errno == EAFNOSUPPORT;
        if (failure) *failure = noSocket ? Texts().create : Texts().init;
        return -1;
    }
    fd_ = fd;
    port_ = port;
    return 0;
}

int CCommUdp::Receive(void*, size_t) { return 0; }

int CCommUdp::Send(const void* bytes, size_t length) {
    if (fd_ < 0 || (!bytes && length)) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDestPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n = sendto(fd_, bytes, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // A short send counts as a failure, so the caller sees either the full length or -1.
    if (n < 0 || static_cast<size_t>(n) != length) return -1;
    return static_cast<int>(n);
}

size_t CCommUdp::SendMany(const std::string* datagrams, size_t count) {
    if (fd_ < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDestPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr size_t kPerCall = 64;
    mmsghdr messages[kPerCall];
    iovec parts[kPerCall];
    size_t sent = 0, next = 0;
    while (next < count) {
        // When each call sends all it is given, 150 datagrams take three calls of 64, 64 and 22.
        const size_t n = std::min(kPerCall, count - next);
        for (size_t i = 0; i < n; ++i) {
            parts[i].iov_base = const_cast<char*>(datagrams[next + i].data());
            parts[i].iov_len = datagrams[next + i].size();
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int r = sendmmsg(fd_, messages, static_cast<unsigned>(n), MSG_DONTWAIT);
        // A partial send moves next past only what went out, so the next round starts at the first
        // unsent datagram.
        if (r > 0) {
            sent += static_cast<size_t>(r);
            next += static_cast<size_t>(r);
        } else {
            ++next;  // a lost datagram is not an error: go on with the next
        }
    }
    return sent;
}

int CCommUdp::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        port_ = 0;
    }
    return 0;
}

CCommControl& CCommControl::Instance() {
    static CCommControl* instance = new CCommControl();  // lives to the end of the process
    return *instance;
}

int CCommControl::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        // open_ is set only after Create returns, which it does only with a bound socket.
        udp_.Create();  // fatal, with a non-zero status, when no port can be had
        open_ = true;
    }
    return 0;
}
