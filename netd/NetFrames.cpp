/*
 * Lists the host's usable IPv4 adapters and checks each raw Ethernet frame before it is sent to
 * devices. CheckOutgoingFrame reads the frame layer by layer (Ethernet type, IPv4 and UDP headers,
 * source identity, ports, destination, both checksums, then the device-message header) and returns
 * the first refusal it meets. SendRefusalText turns that refusal into text. ChecksumPartialSum
 * returns an unfolded sum, so a UDP pseudo-header sum can be passed as the starting sum of
 * InternetChecksum.
 */
#include "netd/NetFrames.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>

namespace {

// Big-endian reads, matching network byte order in the frame.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Device message: two magic bytes, a 10-byte header whose bytes 8-9 give the body length.
constexpr size_t kMessageHeader = 10;
constexpr uint8_t kMagic0 = 0xBC, kMagic1 = 0xDE;

bool UnicastDeviceAddress(uint32_t ip) {
    const uint32_t first = ip >> 24;
    return ip != 0 && ip != 0xFFFFFFFF && first != 0 && first != 127 && first < 224;
}

}  // namespace

// Adds big-endian 16-bit words without folding carries, so sums can be chained; an odd last byte
// counts as a high byte padded with zero, e.g. {0x12,0x34,0x56} adds 0x1234 + 0x5600.
uint32_t ChecksumPartialSum(const uint8_t* data, size_t length, uint32_t sum) {
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    if (i < length) sum += static_cast<uint32_t>(data[i] << 8);
    return sum;
}

uint16_t InternetChecksum(const uint8_t* data, size_t length, uint32_t initialSum) {
    uint32_t sum = ChecksumPartialSum(data, length, initialSum);
    // Two folds are needed because the first can carry again: 0x1FFFF becomes 0x10000, then
    // 0x0001. Over a block that holds its own correct checksum the complemented result is 0.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::vector<HostAdapter> ListHostAdapters(const std::vector<std::string>& allowList) {
    std::vector<HostAdapter> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    // Names in the order the system reports them, each with its first IPv4
    // address and its hardware address.
    std::vector<HostAdapter> all;
    auto entry = [&](const char* name) -> HostAdapter& {
        for (auto& a : all)
            if (a.name == name) return a;
        all.push_back(HostAdapter{name, {}, {}, 0});
        return all.back();
    };
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        HostAdapter& e = entry(a->ifa_name);
        e.flags = a->ifa_flags;
        if (!a->ifa_addr) continue;
        // Only the first IPv4 address of a name is kept, since later ones find e.ip already set.
        if (a->ifa_addr->sa_family == AF_INET && e.ip.empty()) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            e.ip = text;
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_halen == 6) std::memcpy(e.mac.data(), ll->sll_addr, 6);
        }
    }
    freeifaddrs(list);
    // An empty allow list admits every non-loopback adapter that has an IPv4 address.
    for (auto& a : all) {
        if (a.flags & IFF_LOOPBACK) continue;
        if (a.ip.empty() || a.ip == "0.0.0.0") continue;
        if (!allowList.empty() && std::find(allowList.begin(), allowList.end(), a.name) == allowList.end()) continue;
        result.push_back(a);
    }
    return result;
}

const char* SendRefusalText(SendRefusal refusal) {
    switch (refusal) {
        case SendRefusal::kNone: return "accepted";
        case SendRefusal::kMalformed: return "malformed frame";
        case SendRefusal::kOversized: return "frame larger than the link carries";
        case SendRefusal::kNotOwnSource: return "source is not the adapter's own MAC and address";
        case SendRefusal::kWrongPorts: return "not UDP from port 8503 to port 8500";
        case SendRefusal::kNotDevice: return "destination is neither the discovery group nor a device";
        case SendRefusal::kBadChecksum: return "wrong IPv4 or UDP checksum";
        case SendRefusal::kNotDeviceMessage: return "payload is not a device message";
    }
    return "unknown";
}

SendRefusal CheckOutgoingFrame(const uint8_t* frame, size_t length, const std::array<uint8_t, 6>& sourceMac,
                               uint32_t sourceIp) {
    if (!frame || length < kFrameHeaderBytes) return SendRefusal::kMalformed;
    if (length > kLinkFrameMax) return SendRefusal::kOversized;
    const uint8_t* ip = frame + 14;
    const uint8_t* udp = frame + 34;
    // 0x45 means IPv4 with a 20-byte header and no options, which the fixed offsets 14 and 34 rely
    // on; protocol 17 is UDP.
    if (Get16(frame + 12) != 0x0800 || ip[0] != 0x45 || ip[9] != 17) return SendRefusal::kMalformed;
    // Both length fields must match the frame exactly, so no padding or trailing bytes are
    // allowed; the 0x3FFF mask refuses fragments but allows the don't-fragment bit.
    if (Get16(ip + 2) != length - 14 || (Get16(ip + 6) & 0x3FFF) != 0 || Get16(udp + 4) != length - 34)
        return SendRefusal::kMalformed;
    if (std::memcmp(frame + 6, sourceMac.data(), 6) != 0 || Get32(ip + 12) != sourceIp)
        return SendRefusal::kNotOwnSource;
    if (Get16(udp) != kFrameHostPort || Get16(udp + 2) != kFrameDevicePort) return SendRefusal::kWrongPorts;

    const uint32_t dest = Get32(ip + 16);
    const uint8_t* mac = frame;
    static constexpr uint8_t kGroupMac[6] = {0x01, 0x00, 0x5E, 0x08, 0x08, 0x01};
    const bool group = dest == kDiscoveryGroup && std::memcmp(mac, kGroupMac, 6) == 0;
    static constexpr uint8_t kZeroMac[6] = {};
    // A device destination needs a unicast, non-zero MAC: the low bit of the first byte is the
    // multicast bit.
    const bool device = UnicastDeviceAddress(dest) && (mac[0] & 1) == 0 && std::memcmp(mac, kZeroMac, 6) != 0;
    if (!group && !device) return SendRefusal::kNotDevice;

    if (InternetChecksum(ip, 20) != 0) return SendRefusal::kBadChecksum;
    // UDP pseudo-header: source and destination addresses, a zero byte, protocol 17 and the UDP
    // length.
    uint8_t pseudo[12];
    std::memcpy(pseudo, ip + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = 17;
    std::memcpy(pseudo + 10, udp + 4, 2);
    // A zero UDP checksum, which IPv4 allows as "none", is refused as well.
    if (Get16(udp + 6) == 0 || InternetChecksum(udp, length - 34, ChecksumPartialSum(pseudo, sizeof pseudo, 0)) != 0)
        return SendRefusal::kBadChecksum;

    const uint8_t* payload = frame + kFrameHeaderBytes;
    const size_t n = length - kFrameHeaderBytes;
    // The n >= kMessageHeader test comes first, so n - kMessageHeader cannot wrap; the body length
    // in bytes 8-9 may not exceed what follows the 10-byte header.
    if (n < kMessageHeader || payload[0] != kMagic0 || payload[1] != kMagic1 ||
        Get16(payload + 8) > n - kMessageHeader)
        return SendRefusal::kNotDeviceMessage;
    return SendRefusal::kNone;
}
