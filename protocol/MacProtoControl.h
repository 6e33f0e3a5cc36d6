#pragma once
// Raw-frame transport of all device traffic. Every outgoing DevicePacket is
// written as a complete Ethernet II / IPv4 / UDP frame on every opened
// adapter, so a device is reached whatever its IP settings; every frame to or
// from UDP port 8500 is captured, checked, and handed to the packet sink (the
// control core's queue). Capture and sending belong to torvane-netd, the
// helper this transport starts as its child: the program itself holds no
// capability. The helper sends only device-protocol frames and relays the
// captured ones in batches; one receive thread reads them here.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "netd/NetFrames.h"
#include "protocol/DevicePacket.h"

class CNetHelper;

inline constexpr size_t kFrameHeadersSize = 42;  // Ethernet 14 + IPv4 20 + UDP 8
inline constexpr size_t kMaxFrameSize = 1514;    // Ethernet MTU 1500 + 14, without FCS
inline constexpr size_t kMaxSendPayload = kMaxFrameSize - kFrameHeadersSize;
inline constexpr uint16_t kHostSourcePort = 8503;
inline constexpr uint16_t kFirstIpIdentification = 29181;  // 0x71FD
inline constexpr char kCaptureFilter[] = "port 8500";
inline constexpr int kCaptureLength = 65536;

// Sender side of one frame.
struct FrameSource {
    std::array<uint8_t, 6> mac{};
    uint32_t ip = 0;  // host order
    uint16_t port = kHostSourcePort;
};

// Builds the frame for `packet` (destination = its peer MAC, IP and port)
// into out (capacity bytes). Returns the frame length, or -1 when the peer IP
// is not a dotted quad, the payload length is out of range, or the frame would
// exceed kMaxFrameSize or the capacity. Nothing is truncated.
int BuildDeviceFrame(const DevicePacket& packet, const FrameSource& source, uint16_t identification,
                     uint8_t* out, size_t capacity);

// Result of checking a received frame.
enum class FrameCheck {
    kAccepted,
    kTooShort,          // under 42 bytes
    kNotIpv4,           // EtherType is not 0x0800 (VLAN tags included)
    kIpHeaderNot20,     // IPv4 with options, or not version 4
    kNotUdp,
    kFragment,
    kBadLengths,        // IPv4 total length or UDP length inconsistent with the frame
    kPayloadTooLarge,   // UDP payload above 4160 bytes
    kNotDeviceMessage,  // payload shorter than the header or not BC DE
    kBodyBeyondPayload, // declared body length exceeds the payload
};
const char* FrameCheckText(FrameCheck check);

// Checks a captured frame and, only when it is accepted, fills *packet
// (zeroed first): peer IP, MAC, port, payload length and payload.
FrameCheck ParseDeviceFrame(const uint8_t* frame, size_t length, DevicePacket* packet);

class CMacProtoControl {
public:
    static CMacProtoControl& Instance();

    // Where receive threads hand accepted device packets (set before Init).
    // The sink may take the packet over (move it out); a packet it leaves is
    // reused for the next frame, so a sink that only looks costs no copy.
    using PacketSink = std::function<void(std::unique_ptr<DevicePacket>& packet)>;
    void SetPacketSink(PacketSink sink);

    // The adapters to open. Empty: every adapter with an IPv4 address,
    // loopback excepted. Without a call, the host adapter list of the
    // utilities (--interface) is used.
    void SetAllowedAdapters(std::vector<std::string> names);

    // Starts the helper, has it open capture on the usable adapters and
    // starts the receive thread. Call it from a thread that lasts as long as
    // the transport (the helper ends with the thread that started it).
    // 0 when at least one adapter receives. When none does, reports
    // what packet capture needs through the fatal path and ends the process.
    int Init();
    // The same without the fatal path: -1 with the reason in *why.
    int Open(std::string* why);

    // Sends the packet on every opened adapter; 0 when at least one took it,
    // else -1 (also for a frame too large for the link, which is never cut).
    int Send(const DevicePacket& packet);
    int Send(const DevicePacket* packet) { return packet ? Send(*packet) : -1; }

    // Stops and joins the receive thread and ends the helper. Init may be
    // called again afterwards.
    void Stop();

    bool IsOpen() const;
    // Names, addresses and MACs of the adapters that send.
    std::vector<HostAdapter> OpenAdapters() const;

    struct Stats {
        uint64_t framesSeen = 0;      // frames the receive threads read
        uint64_t packetsPosted = 0;   // accepted device packets handed to the sink
        uint64_t framesDropped = 0;   // frames refused by the checks
        uint64_t framesSent = 0;      // frames handed to adapters successfully
        uint64_t captureDrops = 0;    // frames the capture buffers had no room for
        uint64_t sendRefusals = 0;    // frames the helper refused to send
    };
    Stats GetStats() const;
    void ResetStats();

    // Next value of the process-wide IPv4 identification counter.
    uint16_t NextIdentification();
    // Restarts the counter at its first value (tests).
    void ResetIdentification();

    CMacProtoControl(const CMacProtoControl&) = delete;
    CMacProtoControl& operator=(const CMacProtoControl&) = delete;

    struct Adapter;

private:
    CMacProtoControl();
    ~CMacProtoControl();
    struct Batch;
    void ReceiveLoop();
    void HandleFrame(Batch& batch, const unsigned char* data, size_t length);

    mutable std::shared_mutex adaptersMutex_;  // shared by senders, exclusive for open/stop
    std::vector<std::unique_ptr<Adapter>> adapters_;
    std::unique_ptr<CNetHelper> helper_;
    std::thread receiver_;
    std::atomic<bool> stop_{false};

    std::mutex configMutex_;
    PacketSink sink_;
    bool allowSet_ = false;
    std::vector<std::string> allow_;

    std::atomic<uint16_t> identification_{kFirstIpIdentification};
    std::atomic<uint64_t> framesSeen_{0}, packetsPosted_{0}, framesDropped_{0}, framesSent_{0};
    uint64_t refusalsLogged_ = 0;
};

// The message that tells the user what packet capture needs on Linux.
std::string CaptureRequirementText(const std::string& detail);
