#pragma once
// Datagram channel on the loopback interface: binds the first free port of
// 127.0.0.1:122-137 and sends every datagram to 127.0.0.1:106, where an outside
// log viewer may listen. Device traffic never uses sockets. The ports are
// below 1024: the network helper binds them and hands the socket over, so the
// program needs no privilege of its own.
#include <cstddef>
#include <mutex>
#include <string>

class CCommBase {
public:
    virtual ~CCommBase() = default;
    virtual int Create() = 0;
    virtual int Receive(void* buffer, size_t size) = 0;
    virtual int Send(const void* bytes, size_t length) = 0;
    virtual int Close() = 0;
};

class CCommUdp : public CCommBase {
public:
    static constexpr unsigned short kFirstPort = 122;
    static constexpr unsigned short kLastPort = 137;
    static constexpr unsigned short kDestPort = 106;

    CCommUdp() = default;
    ~CCommUdp() override;
    CCommUdp(const CCommUdp&) = delete;
    CCommUdp& operator=(const CCommUdp&) = delete;

    // 0; a socket that cannot be opened or bound ends the process with a
    // non-zero status.
    int Create() override;
    // The same without ending the process: -1 with the failure's text
    // ("CommUdp Socket create failed." or "CommUdp Socket init failed.").
    int Open(std::string* failure);
    int Receive(void* buffer, size_t size) override;
    int Send(const void* bytes, size_t length) override;
    // Sends count datagrams with as few calls as the kernel allows; one that
    // cannot be sent is skipped. The number sent.
    size_t SendMany(const std::string* datagrams, size_t count);
    int Close() override;

    // Port bound by Create, 0 when not open.
    unsigned short LocalPort() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// The texts a channel that cannot be created or bound ends the process with.
// Each program names its own failure; set before the first log record.
void SetCommFailureTexts(const char* createFailed, const char* initFailed);

// Process-wide owner of the control core's channel.
class CCommControl {
public:
    static CCommControl& Instance();
    // Creates the channel once; later calls do nothing.
    int Open();
    CCommUdp& Channel() { return udp_; }

private:
    std::mutex mutex_;
    bool open_ = false;
    CCommUdp udp_;
};
