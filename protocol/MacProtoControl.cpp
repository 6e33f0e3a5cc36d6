#include "protocol/MacProtoControl.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Fatal.h"
#include "common/Log.h"
#include "common/Utilities.h"

namespace {

constexpr int kReadTimeoutMs = 1;
// Room for a burst of answers from many devices while the receive thread
// catches up. Without immediate mode Linux packs frames into the ring by their
// real size (TPACKET_V3); with it every slot takes the full capture length and
// the same buffer holds only a hundred or so frames.
constexpr int kCaptureBufferBytes = 16 * 1024 * 1024;

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t PartialSum(const uint8_t* data, size_t length, uint32_t sum) {
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    if (i < length) sum += static_cast<uint32_t>(data[i] << 8);
    return sum;
}

std::string MacText(const std::array<uint8_t, 6>& mac) { return MacBytesToText(mac.data()); }

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t length, uint32_t initialSum) {
    uint32_t sum = PartialSum(data, length, initialSum);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

int BuildDeviceFrame(const DevicePacket& packet, const FrameSource& source, uint16_t identification,
                     uint8_t* out, size_t capacity) {
    if (!out || packet.PayloadLength < 0 || static_cast<size_t>(packet.PayloadLength) > kPayloadCapacity) return -1;
    const size_t n = static_cast<size_t>(packet.PayloadLength);
    const size_t frameLength = n + kFrameHeadersSize;
    if (frameLength > kMaxFrameSize || frameLength > capacity) return -1;
    uint32_t dest = 0;
    if (!ParseIpv4(packet.PeerIp, dest)) return -1;

    std::memset(out, 0, kFrameHeadersSize);
    std::memcpy(out, packet.PeerMac.data(), 6);
    std::memcpy(out + 6, source.mac.data(), 6);
    Put16(out + 12, 0x0800);
    uint8_t* ip = out + 14;
    ip[0] = 0x45;
    ip[1] = 0;
    Put16(ip + 2, static_cast<uint16_t>(n + 28));
    Put16(ip + 4, identification);
    Put16(ip + 6, 0);
    ip[8] = 64;
    ip[9] = 17;
    Put32(ip + 12, source.ip);
    Put32(ip + 16, dest);
    Put16(ip + 10, InternetChecksum(ip, 20));

    uint8_t* udp = out + 34;
    Put16(udp, source.port);
    Put16(udp + 2, static_cast<uint16_t>(packet.PeerPort));
    Put16(udp + 4, static_cast<uint16_t>(n + 8));
    Put16(udp + 6, 0);
    std::memcpy(out + kFrameHeadersSize, packet.Payload.data(), n);

    // Pseudo-header: source, destination, zero, protocol, UDP length.
    uint8_t pseudo[12];
    std::memcpy(pseudo, ip + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = 17;
    Put16(pseudo + 10, static_cast<uint16_t>(n + 8));
    uint32_t sum = PartialSum(pseudo, sizeof pseudo, 0);
    uint16_t check = InternetChecksum(udp, n + 8, sum);
    // A computed zero is sent as all ones; zero would mean "no checksum".
    Put16(udp + 6, check == 0 ? 0xFFFF : check);
    return static_cast<int>(frameLength);
}

const char* FrameCheckText(FrameCheck check) {
    switch (check) {
        case FrameCheck::kAccepted: return "accepted";
        case FrameCheck::kTooShort: return "too short length";
        case FrameCheck::kNotIpv4: return "not Ethernet II carrying IPv4";
        case FrameCheck::kIpHeaderNot20: return "IPv4 header is not 20 bytes";
        case FrameCheck::kNotUdp: return "not UDP";
        case FrameCheck::kFragment: return "IPv4 fragment";
        case FrameCheck::kBadLengths: return "IPv4/UDP lengths do not match the frame";
        case FrameCheck::kPayloadTooLarge: return "payload larger than 4160 bytes";
        case FrameCheck::kNotDeviceMessage: return "not a device message";
        case FrameCheck::kBodyBeyondPayload: return "declared body length beyond the payload";
    }
    return "unknown";
}

FrameCheck ParseDeviceFrame(const uint8_t* frame, size_t length, DevicePacket* packet) {
    if (!frame || length < kFrameHeadersSize) return FrameCheck::kTooShort;
    if (Get16(frame + 12) != 0x0800) return FrameCheck::kNotIpv4;
    const uint8_t* ip = frame + 14;
    if (ip[0] != 0x45) return FrameCheck::kIpHeaderNot20;
    if (ip[9] != 17) return FrameCheck::kNotUdp;
    if ((Get16(ip + 6) & 0x3FFF) != 0) return FrameCheck::kFragment;  // MF flag or an offset
    const size_t totalLength = Get16(ip + 2);
    const uint8_t* udp = frame + 34;
    const size_t udpLength = Get16(udp + 4);
    // Short frames arrive padded to 60 bytes: the lengths, not the frame, say
    // where the payload ends.
    if (totalLength < 28 || totalLength > length - 14 || udpLength < 8 || udpLength > totalLength - 20)
        return FrameCheck::kBadLengths;
    const size_t n = udpLength - 8;
    if (n > kPayloadCapacity) return FrameCheck::kPayloadTooLarge;
    const uint8_t* payload = frame + kFrameHeadersSize;
    if (n < kPacketHeaderSize || payload[0] != kPacketMagic0 || payload[1] != kPacketMagic1)
        return FrameCheck::kNotDeviceMessage;
    const size_t bodyLength = Get16(payload + 8);
    if (bodyLength > n - kPacketHeaderSize) return FrameCheck::kBodyBeyondPayload;
    if (packet) {
        packet->Clear();
        char text[20];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[12], ip[13], ip[14], ip[15]);
        packet->PeerIp = text;
        std::memcpy(packet->PeerMac.data(), frame + 6, 6);
        packet->PeerPort = Get16(udp);
        packet->PayloadLength = static_cast<int32_t>(n);
        std::memcpy(packet->Payload.data(), payload, n);
    }
    return FrameCheck::kAccepted;
}

std::vector<HostAdapter> ListHostAdapters(const std::vector<std::string>& allowList) {
    std::vector<HostAdapter> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    // Names in the order the system reports them, each with its first IPv4
    // address and its hardware address.
    std::vector<std::string> order;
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
        if (a->ifa_addr->sa_family == AF_INET && e.ip.empty()) {
            uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            e.ip = Ipv4ToText(v);
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_halen == 6) std::memcpy(e.mac.data(), ll->sll_addr, 6);
        }
    }
    freeifaddrs(list);
    for (auto& a : all) {
        if (a.flags & IFF_LOOPBACK) continue;
        if (a.ip.empty() || a.ip == "0.0.0.0") continue;
        if (!allowList.empty() && std::find(allowList.begin(), allowList.end(), a.name) == allowList.end()) continue;
        result.push_back(a);
    }
    return result;
}

std::string CaptureRequirementText(const std::string& detail) {
    std::string text = "No network adapter could be opened for packet capture";
    if (!detail.empty()) text += " (" + detail + ")";
    text +=
        ". Packet capture needs root, or the capabilities cap_net_raw,cap_net_admin "
        "(and cap_net_bind_service for TFTP port 69 and the loopback ports 106 and 122-137) on the executable, "
        "for example: setcap cap_net_raw,cap_net_admin,cap_net_bind_service+ep ";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    text += n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("<program>");
    return text;
}

// ---------------------------------------------------------------- CMacProtoControl

struct CMacProtoControl::Adapter {
    HostAdapter info;
    FrameSource source;
    pcap_t* handle = nullptr;
    bool receives = false;
};

CMacProtoControl& CMacProtoControl::Instance() {
    static CMacProtoControl* instance = new CMacProtoControl();  // lives to the end of the process
    return *instance;
}

CMacProtoControl::CMacProtoControl() = default;
CMacProtoControl::~CMacProtoControl() { Stop(); }

void CMacProtoControl::SetPacketSink(PacketSink sink) {
    std::lock_guard<std::mutex> lock(configMutex_);
    sink_ = std::move(sink);
}

void CMacProtoControl::SetAllowedAdapters(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(configMutex_);
    allow_ = std::move(names);
    allowSet_ = true;
}

int CMacProtoControl::Init() {
    std::string why;
    if (Open(&why) == 0) return 0;
    const std::string text = CaptureRequirementText(why);
    GetLogger()->Error("%s: %s", "CMacProtoControl::Init", text.c_str());
    FatalExit(text, "Torvane System", 0);
}

int CMacProtoControl::Open(std::string* why) {
    static const char* kTag = "CMacProtoControl::Init";
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return -1;
    };
    if (IsOpen()) return 0;
    std::vector<std::string> allow;
    {
        std::lock_guard<std::mutex> lock(configMutex_);
        allow = allowSet_ ? allow_ : HostAdapters();
    }
    std::vector<HostAdapter> hosts = ListHostAdapters(allow);
    for (const auto& h : hosts)
        GetLogger()->Info("%s: Find Adapter Name=%s, IP=%s, MAC=%s", kTag, h.name.c_str(), h.ip.c_str(),
                          MacText(h.mac).c_str());
    if (hosts.empty()) {
        std::string reason = "no adapter with an IPv4 address";
        if (!allow.empty()) {
            reason += " among";
            for (const auto& a : allow) reason += " " + a;
        }
        return fail(reason);
    }

    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, err) != 0) {
        GetLogger()->Error("%s: pcap_findalldevs failed.", kTag);
        return fail(std::string("pcap_findalldevs failed: ") + err);
    }

    std::unique_lock<std::shared_mutex> lock(adaptersMutex_);
    stop_ = false;
    std::string firstError;
    std::vector<std::string> used;
    for (pcap_if_t* d = devices; d; d = d->next) {
        GetLogger()->Info("%s: Find Device Name=%s, Description=%s", kTag, d->name,
                          d->description ? d->description : "");
        auto host = std::find_if(hosts.begin(), hosts.end(), [&](const HostAdapter& h) { return h.name == d->name; });
        if (host == hosts.end()) continue;
        if (std::find(used.begin(), used.end(), host->name) != used.end()) continue;
        used.push_back(host->name);
        GetLogger()->Info("%s: Adding Adapter Name=%s, IP=%s", kTag, host->name.c_str(), host->ip.c_str());

        pcap_t* h = pcap_create(d->name, err);
        bool opened = h != nullptr;
        if (opened) {
            pcap_set_snaplen(h, kCaptureLength);
            pcap_set_promisc(h, 1);
            pcap_set_timeout(h, kReadTimeoutMs);
            pcap_set_buffer_size(h, kCaptureBufferBytes);
            int rc = pcap_activate(h);
            if (rc < 0) {
                if (firstError.empty()) firstError = std::string(d->name) + ": " + pcap_geterr(h);
                pcap_close(h);
                h = nullptr;
                opened = false;
            }
        } else if (firstError.empty()) {
            firstError = std::string(d->name) + ": " + err;
        }
        if (!opened) {
            GetLogger()->Error("%s: pcap_open_live(%s) failed.", kTag, d->name);
            continue;
        }
        if (pcap_datalink(h) != DLT_EN10MB) {
            // Ethernet frames written to a link of another kind would be garbage there.
            GetLogger()->Error("%s: pcap_datalink(%s) failed.", kTag, d->name);
            pcap_close(h);
            continue;
        }
        auto adapter = std::make_unique<Adapter>();
        adapter->info = *host;
        adapter->source.mac = host->mac;
        ParseIpv4(host->ip, adapter->source.ip);
        adapter->handle = h;
        bpf_program program{};
        if (pcap_compile(h, &program, kCaptureFilter, 1, 0) != 0) {
            GetLogger()->Error("%s: pcap_compile(%s) failed.", kTag, d->name);
        } else {
            if (pcap_setfilter(h, &program) != 0)
                GetLogger()->Error("%s: pcap_setfilter(%s) failed.", kTag, d->name);
            else
                adapter->receives = true;
            pcap_freecode(&program);
        }
        adapters_.push_back(std::move(adapter));
    }
    pcap_freealldevs(devices);

    for (auto& a : adapters_)
        if (a->receives) threads_.emplace_back([this, p = a.get()] { ReceiveLoop(p); });
    if (threads_.empty()) {
        for (auto& a : adapters_) pcap_close(a->handle);
        adapters_.clear();
        return fail(firstError.empty() ? std::string("no adapter could be opened") : firstError);
    }
    return 0;
}

void CMacProtoControl::Stop() {
    stop_ = true;
    {
        std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
        for (auto& a : adapters_)
            if (a->handle) pcap_breakloop(a->handle);
    }
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    std::unique_lock<std::shared_mutex> lock(adaptersMutex_);
    threads_.clear();
    for (auto& a : adapters_)
        if (a->handle) pcap_close(a->handle);
    adapters_.clear();
}

bool CMacProtoControl::IsOpen() const {
    std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
    return !adapters_.empty();
}

std::vector<HostAdapter> CMacProtoControl::OpenAdapters() const {
    std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
    std::vector<HostAdapter> out;
    for (const auto& a : adapters_) out.push_back(a->info);
    return out;
}

uint16_t CMacProtoControl::NextIdentification() { return identification_.fetch_add(1); }
void CMacProtoControl::ResetIdentification() { identification_ = kFirstIpIdentification; }

CMacProtoControl::Stats CMacProtoControl::GetStats() const {
    Stats s{framesSeen_.load(), packetsPosted_.load(), framesDropped_.load(), framesSent_.load(), 0};
    std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
    for (const auto& a : adapters_) {
        pcap_stat ps{};
        if (a->handle && pcap_stats(a->handle, &ps) == 0) s.captureDrops += ps.ps_drop;
    }
    return s;
}

void CMacProtoControl::ResetStats() {
    framesSeen_ = 0;
    packetsPosted_ = 0;
    framesDropped_ = 0;
    framesSent_ = 0;
}

int CMacProtoControl::Send(const DevicePacket& packet) {
    static const char* kTag = "CMacProtoControl::Send";
    const long frameLength = static_cast<long>(packet.PayloadLength) + static_cast<long>(kFrameHeadersSize);
    if (packet.PayloadLength < 0 || frameLength > static_cast<long>(kMaxFrameSize)) {
        GetLogger()->Error("%s: frame of %ld bytes exceeds the link's %zu bytes; not sent.", kTag, frameLength,
                           kMaxFrameSize);
        return -1;
    }
    uint8_t frame[kMaxFrameSize];
    int sent = 0;
    std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
    for (auto& a : adapters_) {
        if (!a->handle) continue;
        int length = BuildDeviceFrame(packet, a->source, NextIdentification(), frame, sizeof frame);
        if (length < 0) {
            GetLogger()->Error("%s: cannot build a frame to %s.", kTag, packet.PeerIp.c_str());
            continue;
        }
        if (pcap_sendpacket(a->handle, frame, length) == 0) {
            ++sent;
            ++framesSent_;
            GetLogger()->Info("%s: send succeeded.", kTag);
        }
    }
    return sent > 0 ? 0 : -1;
}

// What one pcap_dispatch call works with: the adapter, the sink taken once
// for the whole batch, and the packet the next accepted frame is parsed into.
struct CMacProtoControl::Batch {
    CMacProtoControl* self = nullptr;
    Adapter* adapter = nullptr;
    PacketSink sink;
    std::unique_ptr<DevicePacket> packet;
};

void CMacProtoControl::OnFrame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto* batch = reinterpret_cast<Batch*>(user);
    batch->self->HandleFrame(*batch, data, header->caplen);
}

void CMacProtoControl::HandleFrame(Batch& batch, const unsigned char* data, size_t length) {
    static const char* kTag = "MacProtoRecvThread";
    ++framesSeen_;
    if (!batch.packet) {
        try {
            batch.packet = std::make_unique<DevicePacket>();
        } catch (const std::bad_alloc&) {
            ++framesDropped_;
            return;
        }
    }
    DevicePacket& packet = *batch.packet;
    FrameCheck check = ParseDeviceFrame(data, length, &packet);
    if (check != FrameCheck::kAccepted) {
        ++framesDropped_;
        if (check == FrameCheck::kTooShort)
            GetLogger()->Error("%s failed: too short length.", kTag);
        else
            GetLogger()->Warning("%s: frame of %zu bytes on %s dropped: %s", kTag, length,
                                 batch.adapter->info.name.c_str(), FrameCheckText(check));
        return;
    }
    // The record names the packet after it was handed over.
    char ip[kPeerIpCapacity];
    std::snprintf(ip, sizeof ip, "%s", packet.PeerIp.c_str());
    const auto m = packet.PeerMac;
    const int port = packet.PeerPort, bytes = packet.PayloadLength;
    if (!batch.sink) {
        // The batch may have started waiting before the core set its sink:
        // frames of that first batch must still reach it.
        std::lock_guard<std::mutex> lock(configMutex_);
        batch.sink = sink_;
    }
    if (batch.sink) {
        batch.sink(batch.packet);
        ++packetsPosted_;
    }
    GetLogger()->Info("%s:Recv Multicast/UDP from(%s:%d,MAC:%02X%02X%02X%02X%02X%02X) %d bytes", kTag, ip, port,
                      m[0], m[1], m[2], m[3], m[4], m[5], bytes);
}

void CMacProtoControl::ReceiveLoop(Adapter* adapter) {
    static const char* kTag = "MacProtoRecvThread";
    // Frames are read in batches straight from the capture ring; each is
    // checked there and parsed once into the packet the sink receives.
    constexpr int kFramesPerDispatch = 256;
    Batch batch;
    batch.self = this;
    batch.adapter = adapter;
    while (!stop_.load(std::memory_order_relaxed)) {
        {
            std::lock_guard<std::mutex> lock(configMutex_);
            batch.sink = sink_;
        }
        int rc = pcap_dispatch(adapter->handle, kFramesPerDispatch, &CMacProtoControl::OnFrame,
                               reinterpret_cast<unsigned char*>(&batch));
        if (rc >= 0) continue;
        if (rc == PCAP_ERROR_BREAK) break;
        GetLogger()->Error("%s: pcap_dispatch(%s) failed: %s", kTag, adapter->info.name.c_str(),
                           pcap_geterr(adapter->handle));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
