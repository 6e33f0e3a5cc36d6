#pragma once
// The programs' side of torvane-netd, the small helper that alone holds the
// network capabilities. A CNetHelper starts one helper as a child over two
// socket pairs and speaks to it; BindUdp asks a helper started for the
// purpose to bind a privileged UDP port and takes the bound socket over.
//
// The helper ends when the thread that started it ends (parent-death signal),
// so a lasting helper is started from a thread that lasts as long (the main
// thread); it also ends when its socket pair is closed.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "netd/NetdProtocol.h"

struct sockaddr_in;

// Where the helper is: TORVANE_NETD when set (a copy given capabilities for a
// test), else torvane-netd beside the running executable.
std::string NetHelperPath();

class CNetHelper {
public:
    CNetHelper() = default;
    ~CNetHelper();
    CNetHelper(const CNetHelper&) = delete;
    CNetHelper& operator=(const CNetHelper&) = delete;

    // Starts the helper; false with the reason in *why.
    bool Start(std::string* why);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // One request and its reply (bounded wait). *extra receives what follows
    // the reply, *fd a socket that came with it (-1 when none). False when
    // the helper is gone or did not answer; the reply's status says whether
    // it did what was asked.
    bool Call(netd::Request type, const void* body, size_t length, netd::Reply* reply,
              std::vector<uint8_t>* extra = nullptr, int* fd = nullptr, std::string* why = nullptr);

    // The request socket (a test plays a second process with it).
    int ControlFd() const { return control_; }

    // Captured frames: the ring the kOpen reply handed over (takes the
    // descriptor). False when it cannot be mapped.
    bool MapRelay(int ringFd);
    // Hands every frame now in the ring to onFrame(adapter, frame, length)
    // and gives their room back; the number of frames. One reader at a time.
    using FrameHandler = std::function<void(uint32_t adapter, const uint8_t* frame, size_t length)>;
    size_t DrainRelay(const FrameHandler& onFrame);
    // Waits (up to timeoutMs, -1 for ever) until the helper says it wrote
    // more; false once the helper or WakeRelayReader ended the relay.
    bool WaitRelay(int timeoutMs = -1);
    // Makes a reader waiting in WaitRelay return false.
    void WakeRelayReader();
    // Closes both sockets (the helper ends) and reaps the helper.
    void End();

private:
    std::mutex callMutex_;
    int control_ = -1, relay_ = -1;
    netd::RelayRingHeader* ring_ = nullptr;
    const uint8_t* ringData_ = nullptr;
    uint64_t read_ = 0;
    pid_t pid_ = -1;
};

// bind() for a UDP socket: a port below 1024 is bound by a helper started for
// it and its socket then takes the place of fd (IP_PKTINFO carried over);
// where no helper can be had the port is bound directly. 0, or -1 with errno.
int BindUdp(int fd, const sockaddr_in& address);

// A socket bound to 127.0.0.1 on the first free port of first..last, through
// a helper where one can be had. The descriptor, or -1 with errno.
int BindLoopbackUdpInRange(uint16_t first, uint16_t last, uint16_t* bound);
