/*
 * Moves device messages as raw Ethernet/IPv4/UDP frames through the network helper.
 * BuildDeviceFrame wraps a DevicePacket's payload in the three headers with their checksums, and
 * ParseDeviceFrame checks a captured frame layer by layer and copies its payload back into a
 * DevicePacket. The CMacProtoControl singleton opens the host adapters through the helper, sends
 * one frame per open adapter in a single request, and runs a receive thread that drains the
 * helper's shared relay and hands each accepted packet to the sink. adaptersMutex_ guards the
 * adapter list and helper; configMutex_ guards the sink and the allow-list.
 */
#include "protocol/MacProtoControl.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Fatal.h"
#include "common/Log.h"
#include "common/NetHelper.h"
#include "common/Utilities.h"

namespace {

// Network byte order (big-endian) writes and reads for the frame headers.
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

std::string MacText(const std::array<uint8_t, 6>& mac) { return MacBytesToText(mac.data()); }

}  // namespace

// Returns the frame length or -1 when the payload length, capacity or peer IP is unusable. IPv4
// total length is n + 28 and UDP length n + 8: a 100-byte payload gives 128 and 108.
int BuildDeviceFrame(const DevicePacket& packet, const FrameSource& source, uint16_t identification,
                     uint8_t* out, size_t capacity) {
    if (!out || packet.PayloadLength < 0 || static_cast<size_t>(packet.PayloadLength) > kPayloadCapacity) return -1;
    const size_t n = static_cast<size_t>(packet.PayloadLength);
    const size_t frameLength = n + kFrameHeadersSize;
    if (frameLength > kMaxFrameSize || frameLength > capacity) return -1;
    uint32_t dest = 0;
    if (!ParseIpv4(packet.PeerIp, dest)) return -1;

    // The memset leaves the IP checksum field at ip+10 zero while InternetChecksum runs over the
    // header.
    std::memset(out, 0, kFrameHeadersSize);
    std::memcpy(out, packet.PeerMac.data(), 6);
    std::memcpy(out + 6, source.mac.data(), 6);
    // EtherType 0x0800 marks IPv4.
    Put16(out + 12, 0x0800);
    uint8_t* ip = out + 14;
    // 0x45 is version 4 with a five-word (20-byte) header, no options.
    ip[0] = 0x45;
    ip[1] = 0;
    Put16(ip + 2, static_cast<uint16_t>(n + 28));
    Put16(ip + 4, identification);
    Put16(ip + 6, 0);
    // TTL 64; protocol 17 is UDP.
    ip[8] = 64;
    ip[9] = 17;
    Put32(ip + 12, source.ip);
    Put32(ip + 16, dest);
    Put16(ip + 10, InternetChecksum(ip, 20));

    uint8_t* udp = out + 34;
    Put16(udp, source.port);
    Put16(udp + 2, static_cast<uint16_t>(packet.PeerPort));
    Put16(udp + 4, static_cast<uint16_t>(n + 8));
    // The checksum field must be zero while the UDP checksum is summed over the UDP header itself.
    Put16(udp + 6, 0);
    std::memcpy(out + kFrameHeadersSize, packet.Payload.data(), n);

    // Pseudo-header: source, destination, zero, protocol, UDP length.
    uint8_t pseudo[12];
    // Source and destination for the pseudo-header are the 8 bytes at ip+12, already in network
    // order.
    std::memcpy(pseudo, ip + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = 17;
    Put16(pseudo + 10, static_cast<uint16_t>(n + 8));
    uint32_t sum = ChecksumPartialSum(pseudo, sizeof pseudo, 0);
    uint16_t check = InternetChecksum(udp, n + 8, sum);
    // A computed zero is sent as all ones; zero would mean "no checksum".
    Put16(udp + 6, check == 0 ? 0xFFFF : check);
    return static_cast<int>(frameLength);
}

// Texts for the log lines of dropped frames; the fall-through return covers values outside the
// enum.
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

// Checks run from the outer layer inward and the first failure names the result; packet is written
// only for an accepted frame.
FrameCheck ParseDeviceFrame(const uint8_t* frame, size_t length, DevicePacket* packet) {
    if (!frame || length < kFrameHeadersSize) return FrameCheck::kTooShort;
    if (Get16(frame + 12) != 0x0800) return FrameCheck::kNotIpv4;
    const uint8_t* ip = frame + 14;
    // Only 20-byte IP headers are accepted, which fixes the UDP header at offset 34.
    if (ip[0] != 0x45) return FrameCheck::kIpHeaderNot20;
    if (ip[9] != 17) return FrameCheck::kNotUdp;
    // 0x3FFF keeps the MF flag and the 13-bit offset but ignores DF.
    if ((Get16(ip + 6) & 0x3FFF) != 0) return FrameCheck::kFragment;  // MF flag or an offset
    const size_t totalLength = Get16(ip + 2);
    const uint8_t* udp = frame + 34;
    const size_t udpLength = Get16(udp + 4);
    // Short frames arrive padded to 60 bytes: the lengths, not the frame, say
    // where the payload ends.
    if (totalLength < 28 || totalLength > length - 14 || udpLength < 8 || udpLength > totalLength - 20)
        return FrameCheck::kBadLengths;
    // The declared lengths give the payload size; e.g. a 60-byte padded frame with total length 38
    // and UDP length 18 carries 10 payload bytes. length - 14 cannot wrap after the first size
    // check, nor totalLength - 20 once totalLength is at least 28.
    const size_t n = udpLength - 8;
    if (n > kPayloadCapacity) return FrameCheck::kPayloadTooLarge;
    const uint8_t* payload = frame + kFrameHeadersSize;
    if (n < kPacketHeaderSize || payload[0] != kPacketMagic0 || payload[1] != kPacketMagic1)
        return FrameCheck::kNotDeviceMessage;
    const size_t bodyLength = Get16(payload + 8);
    // n is at least 10 here, so n - kPacketHeaderSize cannot wrap; the declared body may be
    // shorter than the payload but not longer.
    if (bodyLength > n - kPacketHeaderSize) return FrameCheck::kBodyBeyondPayload;
    if (packet) {
        // Clear zeros the whole payload first, so bytes past n read as 0.
        packet->Clear();
        char text[20];
        // Each octet is at most 255, so the dotted quad is at most 15 characters.
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[12], ip[13], ip[14], ip[15]);
        packet->PeerIp = text;
        // The peer MAC is the Ethernet source address and the peer port the UDP source port.
        std::memcpy(packet->PeerMac.data(), frame + 6, 6);
        packet->PeerPort = Get16(udp);
        packet->PayloadLength = static_cast<int32_t>(n);
        std::memcpy(packet->Payload.data(), payload, n);
    }
    return FrameCheck::kAccepted;
}

// The helper's reason, when given, goes in parentheses before the capability requirements.
std::string CaptureRequirementText(const std::string& detail) {
    std::string text = "No network adapter could be opened for packet capture";
    if (!detail.empty()) text += " (" + detail + ")";
    text +=
        ". Packet capture is done by the network helper, which needs the capabilities "
        "cap_net_raw,cap_net_bind_service (the package gives them to members of the group torvane), "
        "for example: setcap cap_net_raw,cap_net_bind_service+ep " +
        NetHelperPath();
    return text;
}

// ---------------------------------------------------------------- CMacProtoControl

struct CMacProtoControl::Adapter {
    HostAdapter info;
    FrameSource source;
    // Entry i of the helper's open reply is adapter i; Send and ReceiveLoop use this number to
    // name the adapter to the helper.
    uint32_t index = 0;  // the helper's number for it
    // Whether capture works on it; an adapter that can only send is still kept for Send.
    bool receives = false;
};

CMacProtoControl& CMacProtoControl::Instance() {
    // The instance is never deleted, so ~CMacProtoControl does not run for it; the receive thread
    // ends only through an explicit Stop.
    static CMacProtoControl* instance = new CMacProtoControl();  // lives to the end of the process
    return *instance;
}

CMacProtoControl::CMacProtoControl() = default;
CMacProtoControl::~CMacProtoControl() { Stop(); }

void CMacProtoControl::SetPacketSink(PacketSink sink) {
    std::lock_guard<std::mutex> lock(configMutex_);
    sink_ = std::move(sink);
}

// Once set, Open uses this list instead of HostAdapters(), even when it is empty.
void CMacProtoControl::SetAllowedAdapters(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(configMutex_);
    allow_ = std::move(names);
    allowSet_ = true;
}

// Returns 0 when open; otherwise logs the capture requirement text and hands it to FatalExit.
int CMacProtoControl::Init() {
    std::string why;
    if (Open(&why) == 0) return 0;
    const std::string text = CaptureRequirementText(why);
    GetLogger()->Error("%s: %s", "CMacProtoControl::Init", text.c_str());
    FatalExit(text, "Torvane System", 1);
}

// Returns 0 when already open or when some adapter opened and receives, else -1 with the reason in
// *why. Steps: choose adapter names, list hosts with IPv4, start the helper, ask it to open them,
// map the relay, keep the adapters the reply reports opened, then start the receive thread.
int CMacProtoControl::Open(std::string* why) {
    static const char* kTag = "CMacProtoControl::Init";
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return -1;
    };
    // A repeated Open while adapters are held returns at once without starting another helper.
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
    // Hosts beyond what the helper handles are dropped, keeping the first ones.
    if (hosts.size() > netd::kMaxAdapters) hosts.resize(netd::kMaxAdapters);

    auto helper = std::make_unique<CNetHelper>();
    std::string reason;
    if (!helper->Start(&reason)) {
        GetLogger()->Error("%s: the network helper cannot be started: %s", kTag, reason.c_str());
        return fail(reason);
    }
    std::string names;
    // Each name ends with '\0', e.g. "eth0\0wlan0\0", so the helper can split the list.
    for (const auto& h : hosts) names.append(h.name).push_back('\0');
    netd::Reply reply;
    std::vector<uint8_t> extra;
    int ring = -1;
    if (!helper->Call(netd::Request::kOpen, names.data(), names.size(), &reply, &extra, &ring, &reason)) {
        GetLogger()->Error("%s: %s", kTag, reason.c_str());
        return fail(reason);
    }
    // ENODEV is not final here: the relay is mapped only on status 0, and the entries below
    // decide; with no receiving adapter Open fails there with the first entry error.
    if (reply.status != 0 && reply.status != ENODEV) {
        if (ring >= 0) close(ring);
        return fail(reply.text);
    }
    if (reply.status == 0 && !helper->MapRelay(ring)) return fail("the capture relay cannot be mapped");

    // The exclusive lock is held to the end of Open, so IsOpen, Send and the new receive thread's
    // setup wait until the list is complete.
    std::unique_lock<std::shared_mutex> lock(adaptersMutex_);
    stop_ = false;
    std::string firstError;
    bool anyReceives = false;
    const size_t count = extra.size() / sizeof(netd::AdapterEntry);
    for (size_t i = 0; i < count; ++i) {
        netd::AdapterEntry e;
        // memcpy reads each record from the byte buffer without relying on its alignment.
        std::memcpy(&e, extra.data() + i * sizeof e, sizeof e);
        // Terminating the fixed text fields keeps the name comparison and the logging inside the
        // record.
        e.name[sizeof e.name - 1] = '\0';
        e.error[sizeof e.error - 1] = '\0';
        auto host = std::find_if(hosts.begin(), hosts.end(), [&](const HostAdapter& h) { return h.name == e.name; });
        GetLogger()->Info("%s: Find Device Name=%s, Description=%s", kTag, e.name, "");
        // Entries for names not among the listed hosts are skipped.
        if (host == hosts.end()) continue;
        GetLogger()->Info("%s: Adding Adapter Name=%s, IP=%s", kTag, host->name.c_str(), host->ip.c_str());
        if (!e.opened) {
            GetLogger()->Error("%s: pcap_open_live(%s) failed.", kTag, e.name);
            if (firstError.empty()) firstError = std::string(e.name) + ": " + e.error;
            continue;
        }
        if (!e.receives) GetLogger()->Error("%s: %s: %s", kTag, e.name, e.error);
        auto adapter = std::make_unique<Adapter>();
        adapter->info = *host;
        adapter->source.mac = host->mac;
        ParseIpv4(host->ip, adapter->source.ip);
        adapter->index = static_cast<uint32_t>(i);
        adapter->receives = e.receives != 0;
        anyReceives = anyReceives || adapter->receives;
        adapters_.push_back(std::move(adapter));
    }
    // Send-only adapters do not count; without a receiving one the list is emptied so IsOpen stays
    // false.
    if (!anyReceives) {
        adapters_.clear();
        return fail(firstError.empty() ? std::string("no adapter could be opened") : firstError);
    }
    // helper_ is set only after every check passed, so a failed Open leaves no helper for Send or
    // Stop.
    helper_ = std::move(helper);
    receiver_ = std::thread([this] { ReceiveLoop(); });
    return 0;
}

// Order matters: stop_ is set and the relay reader woken so the receive thread leaves WaitRelay,
// the thread is joined without holding the lock, and only then is the helper ended and dropped,
// since the thread uses the helper pointer outside the lock.
void CMacProtoControl::Stop() {
    stop_ = true;
    {
        std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
        if (helper_) helper_->WakeRelayReader();
    }
    if (receiver_.joinable()) receiver_.join();
    std::unique_lock<std::shared_mutex> lock(adaptersMutex_);
    if (helper_) helper_->End();
    helper_.reset();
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

// Each built frame takes the next IP identification.
uint16_t CMacProtoControl::NextIdentification() { return identification_.fetch_add(1); }
void CMacProtoControl::ResetIdentification() { identification_ = kFirstIpIdentification; }

CMacProtoControl::Stats CMacProtoControl::GetStats() const {
    // The local counters are read first; capture drops and send refusals come from the helper only
    // when one runs and the stats call succeeds, otherwise they stay 0.
    Stats s{framesSeen_.load(), packetsPosted_.load(), framesDropped_.load(), framesSent_.load(), 0, 0};
    std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
    netd::Reply reply;
    if (helper_ && helper_->Call(netd::Request::kStats, nullptr, 0, &reply)) {
        s.captureDrops = reply.captureDrops;
        s.sendRefusals = reply.refusals;
    }
    return s;
}

void CMacProtoControl::ResetStats() {
    framesSeen_ = 0;
    packetsPosted_ = 0;
    framesDropped_ = 0;
    framesSent_ = 0;
}

// Returns 0 when the helper reports at least one frame sent, -1 otherwise.
int CMacProtoControl::Send(const DevicePacket& packet) {
    static const char* kTag = "CMacProtoControl::Send";
    const long frameLength = static_cast<long>(packet.PayloadLength) + static_cast<long>(kFrameHeadersSize);
    // PayloadLength is widened to long before the header size is added, so the sum cannot wrap.
    if (packet.PayloadLength < 0 || frameLength > static_cast<long>(kMaxFrameSize)) {
        GetLogger()->Error("%s: frame of %ld bytes exceeds the link's %zu bytes; not sent.", kTag, frameLength,
                           kMaxFrameSize);
        return -1;
    }
    // One request carries the frame for every adapter.
    uint8_t request[netd::kMaxRequestBytes];
    // Each adapter appends a SendRecord (adapter number, frame length) followed by its frame; the
    // frames differ only in source MAC, source IP and identification.
    size_t used = 0;
    size_t frames = 0;
    std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
    // The shared lock is held through the helper call, so Stop cannot drop the helper mid-send.
    if (!helper_) return -1;
    for (auto& a : adapters_) {
        uint8_t* frame = request + used + sizeof(netd::SendRecord);
        int length = BuildDeviceFrame(packet, a->source, NextIdentification(), frame,
                                      sizeof request - used - sizeof(netd::SendRecord));
        if (length < 0) {
            GetLogger()->Error("%s: cannot build a frame to %s.", kTag, packet.PeerIp.c_str());
            continue;
        }
        netd::SendRecord record{a->index, static_cast<uint32_t>(length)};
        std::memcpy(request + used, &record, sizeof record);
        used += sizeof record + static_cast<size_t>(length);
        ++frames;
    }
    if (frames == 0) return -1;
    netd::Reply reply;
    std::string why;
    if (!helper_->Call(netd::Request::kSend, request, used, &reply, nullptr, nullptr, &why)) {
        GetLogger()->Error("%s: %s", kTag, why.c_str());
        return -1;
    }
    if (reply.status != 0) {
        GetLogger()->Error("%s: the network helper refused a frame to %s: %s", kTag, packet.PeerIp.c_str(),
                           reply.text);
    }
    // reply.value is the number of frames the helper sent; each is counted and logged.
    for (uint32_t i = 0; i < reply.value; ++i) {
        ++framesSent_;
        GetLogger()->Info("%s: send succeeded.", kTag);
    }
    return reply.value > 0 ? 0 : -1;
}

// What one relayed batch works with: the sink taken once for the whole batch,
// the adapter of the frame, and the packet the next accepted frame is parsed into.
struct CMacProtoControl::Batch {
    const Adapter* adapter = nullptr;
    PacketSink sink;
    std::unique_ptr<DevicePacket> packet;
};

void CMacProtoControl::HandleFrame(Batch& batch, const unsigned char* data, size_t length) {
    static const char* kTag = "MacProtoRecvThread";
    ++framesSeen_;
    // An empty pointer here means the sink took the previous packet; a fresh one is allocated, and
    // a failed allocation drops only this frame.
    if (!batch.packet) {
        try {
            batch.packet = std::make_unique<DevicePacket>();
        } catch (const std::bad_alloc&) {
            ++framesDropped_;
            return;
        }
    }
    DevicePacket& packet = *batch.packet;
    // A rejected frame leaves the packet untouched for reuse by the next frame.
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
    // The peer IP is copied into 16 bytes, enough for any dotted quad ParseDeviceFrame writes.
    std::snprintf(ip, sizeof ip, "%s", packet.PeerIp.c_str());
    const auto m = packet.PeerMac;
    const int port = packet.PeerPort, bytes = packet.PayloadLength;
    if (!batch.sink) {
        // The batch may have started waiting before the core set its sink:
        // frames of that first batch must still reach it.
        std::lock_guard<std::mutex> lock(configMutex_);
        batch.sink = sink_;
    }
    // Without a sink the frame is parsed and logged but not posted.
    if (batch.sink) {
        batch.sink(batch.packet);
        ++packetsPosted_;
    }
    GetLogger()->Info("%s:Recv Multicast/UDP from(%s:%d,MAC:%02X%02X%02X%02X%02X%02X) %d bytes", kTag, ip, port,
                      m[0], m[1], m[2], m[3], m[4], m[5], bytes);
}

// byIndex maps the helper's adapter number to its Adapter, built once under the shared lock; the
// Adapters and helper are then used without the lock, relying on Stop joining this thread before
// clearing them.
void CMacProtoControl::ReceiveLoop() {
    // The helper writes captured frames into the shared ring; each is checked
    // here again and parsed once into the packet the sink receives.
    std::vector<const Adapter*> byIndex;
    CNetHelper* helper = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(adaptersMutex_);
        for (const auto& a : adapters_) {
            if (byIndex.size() <= a->index) byIndex.resize(a->index + 1, nullptr);
            byIndex[a->index] = a.get();
        }
        helper = helper_.get();
    }
    if (!helper) return;
    Batch batch;
    const CNetHelper::FrameHandler onFrame = [&](uint32_t adapter, const uint8_t* frame, size_t length) {
        // Frames on adapter numbers not held here are ignored.
        if (adapter >= byIndex.size() || !byIndex[adapter]) return;
        batch.adapter = byIndex[adapter];
        HandleFrame(batch, frame, length);
    };
    // A relaxed load is enough: stop_ only ends the loop, and Stop also wakes the wait.
    while (!stop_.load(std::memory_order_relaxed)) {
        {
            std::lock_guard<std::mutex> lock(configMutex_);
            // The sink is taken again for each batch, so a sink set or replaced later applies from
            // the next batch.
            batch.sink = sink_;
        }
        // A positive count means frames were handled, so the relay is drained again before
        // waiting.
        if (helper->DrainRelay(onFrame) > 0) continue;
        // A failed wait ends the loop; it is logged as an error only when Stop did not cause it.
        if (!helper->WaitRelay()) {
            if (!stop_) GetLogger()->Error("%s: the network helper ended.", "MacProtoRecvThread");
            break;
        }
    }
}
