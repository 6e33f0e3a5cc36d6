#pragma once
// Frame and adapter helpers shared by the network helper (torvane-netd) and
// the programs' transport. Plain C and C++ only: the helper links nothing else.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// RFC 1071 Internet checksum over `length` bytes (an odd last byte is summed
// as if followed by zero), started from a partial sum; folded and complemented.
uint16_t InternetChecksum(const uint8_t* data, size_t length, uint32_t initialSum = 0);
// The unfolded 16-bit word sum the checksum is made from.
uint32_t ChecksumPartialSum(const uint8_t* data, size_t length, uint32_t sum);

// One usable adapter: a name, its first IPv4 address and its MAC.
struct HostAdapter {
    std::string name;
    std::string ip;
    std::array<uint8_t, 6> mac{};
    unsigned flags = 0;
};

// Adapters from getifaddrs in the order the system reports them: loopback and
// adapters without an IPv4 address (or with 0.0.0.0) are left out; a
// non-empty allow-list keeps only adapters whose name is in it exactly.
std::vector<HostAdapter> ListHostAdapters(const std::vector<std::string>& allowList);

// The only frames the helper puts on a link: Ethernet II / IPv4 / UDP from
// the adapter's own MAC and address, port 8503 to port 8500, to the discovery
// group or one device, carrying a device message, with correct checksums.
inline constexpr uint16_t kFrameHostPort = 8503;
inline constexpr uint16_t kFrameDevicePort = 8500;
inline constexpr uint32_t kDiscoveryGroup = 0xEE080801;  // 238.8.8.1
inline constexpr size_t kFrameHeaderBytes = 42;
inline constexpr size_t kLinkFrameMax = 1514;

enum class SendRefusal {
    kNone,
    kMalformed,        // shorter than the headers, lengths or versions do not match
    kOversized,        // above what the link carries
    kNotOwnSource,     // source MAC or IPv4 address is not the adapter's
    kWrongPorts,       // not UDP 8503 -> 8500
    kNotDevice,        // destination is neither the discovery group nor one device
    kBadChecksum,      // IPv4 header or UDP checksum wrong
    kNotDeviceMessage, // payload is not a device message
};
const char* SendRefusalText(SendRefusal refusal);

SendRefusal CheckOutgoingFrame(const uint8_t* frame, size_t length, const std::array<uint8_t, 6>& sourceMac,
                               uint32_t sourceIp);
