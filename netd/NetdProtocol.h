#pragma once
// What torvane-netd and its parent say to each other. The parent starts the
// helper with two ends of SOCK_SEQPACKET socket pairs: requests and replies
// travel on the control socket (descriptor 3). Captured frames go into a
// shared ring (an anonymous memory file the kOpen reply hands over), so the
// helper never waits for the parent while the parent has frames to read; a
// byte on the relay socket (descriptor 4) wakes a parent that waits. Both
// sides are the same build, so the structures travel as they are laid out in
// memory.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace netd {

inline constexpr int kControlFd = 3;
inline constexpr int kRelayFd = 4;
inline constexpr uint32_t kMagic = 0x54564E44;  // "TVND"

enum class Request : uint16_t {
    kOpen = 1,   // body: adapter names, each NUL-terminated; reply body: AdapterEntry per adapter,
                 // the relay ring rides along (SCM_RIGHTS)
    kSend = 2,   // body: SendRecord + frame, repeated; reply value: frames sent
    kBind = 3,   // body: BindRequest; reply value: the port, the socket rides along (SCM_RIGHTS)
    kStats = 4,  // reply: counters only
};

struct RequestHeader {
    uint32_t magic = kMagic;
    uint16_t type = 0;
    uint16_t reserved = 0;
};

struct Reply {
    int32_t status = 0;  // 0, or an errno value
    uint32_t value = 0;
    uint64_t refusals = 0;      // frames refused since start
    uint64_t foreignPeers = 0;  // requests refused because another process sent them
    uint64_t captureDrops = 0;  // frames the capture buffers had no room for
    char text[200] = {};        // why, when status is not 0
};

struct AdapterEntry {
    char name[16] = {};
    uint32_t ip = 0;  // host order
    uint8_t mac[6] = {};
    uint8_t opened = 0;    // capture is open: the adapter sends
    uint8_t receives = 0;  // its capture filter is in place: frames are relayed
    char error[96] = {};
};

struct SendRecord {
    uint32_t adapter = 0;  // index into the kOpen reply
    uint32_t length = 0;   // frame bytes that follow
};

enum class BindKind : uint8_t {
    kLogRange = 1,    // 127.0.0.1, the first free port of first..last within 122-137
    kServerPort = 2,  // `address`, port `first` (TFTP 69 only)
};

struct BindRequest {
    BindKind kind = BindKind::kLogRange;
    uint8_t reserved = 0;
    uint16_t first = 0;
    uint16_t last = 0;
    uint16_t reserved2 = 0;
    uint32_t address = 0;  // host order
};

inline constexpr uint16_t kLogFirstPort = 122;
inline constexpr uint16_t kLogLastPort = 137;
inline constexpr uint16_t kTftpPort = 69;

// A frame in the ring: this header, the frame, padding to 8 bytes. A record
// with length kRelayWrap says the next one starts at the ring's beginning.
struct RelayRecord {
    uint32_t adapter = 0;
    uint32_t length = 0;
};
inline constexpr uint32_t kRelayWrap = 0xFFFFFFFF;

// The ring's head: positions count bytes from the start and only grow; the
// helper moves `written`, the parent `read`. Neither trusts the other's.
struct RelayRingHeader {
    std::atomic<uint64_t> written{0};
    uint8_t pad1[56];
    std::atomic<uint64_t> read{0};
    uint8_t pad2[56];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
inline constexpr size_t kRelayRingHeaderBytes = sizeof(RelayRingHeader);
inline constexpr size_t kRelayRingBytes = 16 * 1024 * 1024;  // as much as the capture buffer
inline constexpr size_t RelayRecordSpace(size_t length) { return (sizeof(RelayRecord) + length + 7) & ~size_t{7}; }

inline constexpr size_t kMaxAdapters = 16;
inline constexpr size_t kMaxRequestBytes = sizeof(RequestHeader) + kMaxAdapters * (sizeof(SendRecord) + 1514);
inline constexpr size_t kMaxRelayFrame = 65536;

}  // namespace netd
