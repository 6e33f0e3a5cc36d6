#include "common/CommUdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Fatal.h"

namespace {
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
    Close();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd <= 0) {
        if (fd == 0) close(fd);
        FatalExit(Texts().create, "ERROR", 0);
    }
    for (unsigned p = kFirstPort; p <= kLastPort; ++p) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fd_ = fd;
            port_ = static_cast<unsigned short>(p);
            return 0;
        }
    }
    close(fd);
    FatalExit(Texts().init, "ERROR", 0);
}

int CCommUdp::Receive(void*, size_t) { return 0; }

int CCommUdp::Send(const void* bytes, size_t length) {
    if (fd_ < 0 || (!bytes && length)) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDestPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n = sendto(fd_, bytes, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0 || static_cast<size_t>(n) != length) return -1;
    return static_cast<int>(n);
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
        udp_.Create();
        open_ = true;
    }
    return 0;
}
