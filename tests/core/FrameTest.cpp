// The frame layout devices depend on, checked against bytes computed apart
// from the code, and the checks every received frame must pass before a byte
// of it is copied.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/DevicePacket.h"
#include "protocol/MacProtoControl.h"

namespace {

DevicePacket DiscoverLikePacket(const std::vector<uint8_t>& payload) {
    DevicePacket p;
    const uint8_t group[6] = {0x01, 0x00, 0x5E, 0x08, 0x08, 0x01};
    std::memcpy(p.PeerMac.data(), group, 6);
    p.PeerIp = "238.8.8.1";
    p.PeerPort = 8500;
    p.PayloadLength = static_cast<int32_t>(payload.size());
    if (!payload.empty()) std::memcpy(p.Payload.data(), payload.data(), payload.size());
    return p;
}

FrameSource PcSource() {
    FrameSource s;
    s.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0xAA};
    s.ip = (192u << 24) | (168u << 16) | (77u << 8) | 1u;
    return s;
}

// A frame as the receive side sees it: Ethernet/IPv4/UDP around a payload.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload, uint16_t dport = 8500) {
    DevicePacket p = DiscoverLikePacket({});
    p.PeerPort = dport;
    p.PayloadLength = 0;
    std::vector<uint8_t> f(kFrameHeadersSize + payload.size());
    FrameSource s = PcSource();
    s.port = 8500;
    // Build a header-only frame, then fix the lengths for the payload.
    std::vector<uint8_t> head(64);
    // A zero-length payload yields only the 42 header bytes, so the 64-byte buffer is large enough
    // and only its first kFrameHeadersSize bytes are kept.
    BuildDeviceFrame(p, s, 1, head.data(), head.size());
    std::memcpy(f.data(), head.data(), kFrameHeadersSize);
    if (!payload.empty()) std::memcpy(f.data() + kFrameHeadersSize, payload.data(), payload.size());
    const size_t n = payload.size();
    // IPv4 total length is the payload plus 28 (20 IP plus 8 UDP), and UDP length is the payload
    // plus 8; a 10-byte payload gives 38 and 18.
    f[16] = static_cast<uint8_t>((n + 28) >> 8);
    f[17] = static_cast<uint8_t>(n + 28);
    f[38] = static_cast<uint8_t>((n + 8) >> 8);
    f[39] = static_cast<uint8_t>(n + 8);
    return f;
}

// bodyLength is what the header claims and actualBody is how many filler bytes follow it, so the
// two can disagree on purpose.
std::vector<uint8_t> DevicePayload(uint16_t bodyLength, size_t actualBody) {
    std::vector<uint8_t> p(kPacketHeaderSize + actualBody, 'x');
    WritePacketHeader(p.data(), MSG_DISCOVER_ACK, kHeaderSealField2, bodyLength);
    return p;
}

}  // namespace

TEST(Checksum, MatchesTheRfc1071ExampleAndPadsAnOddByte) {
    // These eight bytes sum to 0xDDF2 after the carry is folded, and its ones' complement is
    // 0x220D.
    const uint8_t even[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(InternetChecksum(even, sizeof even), 0x220D);
    const uint8_t odd[] = {0x12, 0x34, 0x56};
    const uint8_t padded[] = {0x12, 0x34, 0x56, 0x00};
    // An odd trailing byte counts as the high byte of a word whose low byte is zero.
    EXPECT_EQ(InternetChecksum(odd, sizeof odd), InternetChecksum(padded, sizeof padded));
    // A header carrying its own checksum sums to zero.
    uint8_t hdr[20] = {0x45, 0, 0, 0x29, 0x71, 0xFD, 0, 0, 64, 17, 0, 0, 192, 168, 77, 1, 238, 8, 8, 1};
    uint16_t c = InternetChecksum(hdr, 20);
    // Storing the checksum at bytes 10-11 of the IPv4 header makes the recomputed sum come out
    // zero.
    hdr[10] = static_cast<uint8_t>(c >> 8);
    hdr[11] = static_cast<uint8_t>(c);
    EXPECT_EQ(InternetChecksum(hdr, 20), 0);
}

TEST(FrameBuilder, WritesEveryByteOfTheLayout) {
    // Computed independently of this code base.
    const std::vector<uint8_t> expected = {
        0x01, 0x00, 0x5E, 0x08, 0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x08, 0x00, 0x45, 0x00, 0x00, 0x29, 0x71,
        0xFD, 0x00, 0x00, 0x40, 0x11, 0x05, 0x14, 0xC0, 0xA8, 0x4D, 0x01, 0xEE, 0x08, 0x08, 0x01, 0x21, 0x37, 0x21, 0x34,
        0x00, 0x15, 0x58, 0x66, 0xBC, 0xDE, 0x00, 0x00, 0x20, 0x11, 0x00, 0x0A, 0x00, 0x03, 0x41, 0x42, 0x43};
    std::vector<uint8_t> payload = {0xBC, 0xDE, 0, 0, 0x20, 0x11, 0, 10, 0, 3, 'A', 'B', 'C'};
    std::vector<uint8_t> out(kMaxFrameSize);
    int n = BuildDeviceFrame(DiscoverLikePacket(payload), PcSource(), kFirstIpIdentification, out.data(), out.size());
    // 55 is the 42 header bytes plus the 13-byte payload.
    ASSERT_EQ(n, 55);
    out.resize(55);
    EXPECT_EQ(out, expected);
}

TEST(FrameBuilder, RefusesWhatTheLinkCannotCarryInsteadOfCutting) {
    std::vector<uint8_t> out(kPayloadCapacity + 100);
    std::vector<uint8_t> fits(kMaxSendPayload, 0x20);
    // 1514 is the 14-byte Ethernet header plus a 1500-byte IP packet, so kMaxSendPayload fills the
    // packet once its 28 bytes of IP and UDP headers are counted.
    EXPECT_EQ(BuildDeviceFrame(DiscoverLikePacket(fits), PcSource(), 1, out.data(), out.size()), 1514);
    std::vector<uint8_t> tooBig(kMaxSendPayload + 1, 0x20);
    EXPECT_EQ(BuildDeviceFrame(DiscoverLikePacket(tooBig), PcSource(), 1, out.data(), out.size()), -1);
    DevicePacket badIp = DiscoverLikePacket(fits);
    // An address with three octets cannot be encoded and fails the whole build.
    badIp.PeerIp = "238.8.8";
    EXPECT_EQ(BuildDeviceFrame(badIp, PcSource(), 1, out.data(), out.size()), -1);
    DevicePacket negative = DiscoverLikePacket({});
    negative.PayloadLength = -1;
    EXPECT_EQ(BuildDeviceFrame(negative, PcSource(), 1, out.data(), out.size()), -1);
}

TEST(FrameParser, RoundTripsABuiltFrame) {
    std::vector<uint8_t> payload = DevicePayload(5, 5);
    std::vector<uint8_t> out(kMaxFrameSize);
    FrameSource s = PcSource();
    s.port = 8500;
    int n = BuildDeviceFrame(DiscoverLikePacket(payload), s, 7, out.data(), out.size());
    ASSERT_GT(n, 0);
    DevicePacket got;
    // The parser takes the peer fields from the frame's source, so it returns the sender's IP,
    // port and MAC.
    ASSERT_EQ(ParseDeviceFrame(out.data(), static_cast<size_t>(n), &got), FrameCheck::kAccepted);
    EXPECT_EQ(got.PeerIp, "192.168.77.1");
    EXPECT_EQ(got.PeerPort, 8500);
    EXPECT_EQ(got.PeerMac, s.mac);
    ASSERT_EQ(got.PayloadLength, static_cast<int32_t>(payload.size()));
    EXPECT_EQ(0, std::memcmp(got.Payload.data(), payload.data(), payload.size()));
}

TEST(FrameParser, TakesThePayloadLengthFromUdpNotFromLinkPadding) {
    // 42 header bytes plus a 10-byte device header with no body; padding to the 60-byte Ethernet
    // minimum must not grow the payload, which UDP length 18 fixes at 10.
    std::vector<uint8_t> f = Frame(DevicePayload(0, 0));  // 52 bytes
    f.resize(60, 0);                                       // padded on the wire
    DevicePacket got;
    ASSERT_EQ(ParseDeviceFrame(f.data(), f.size(), &got), FrameCheck::kAccepted);
    EXPECT_EQ(got.PayloadLength, 10);
}

TEST(FrameParser, RejectsEveryMalformedShapeAndCopiesNothing) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        FrameCheck want;
    };
    std::vector<Case> cases;
    // The payload is 14 bytes (10 header, 4 body), which makes a 56-byte frame that each case
    // below alters.
    auto good = Frame(DevicePayload(4, 4));
    // 41 is one byte short of the 42 Ethernet, IPv4 and UDP header bytes.
    cases.push_back({"41 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 41), FrameCheck::kTooShort});
    {
        auto f = good;
        f[12] = 0x81;  // 802.1Q tag
        f[13] = 0x00;
        cases.push_back({"vlan", f, FrameCheck::kNotIpv4});
    }
    {
        auto f = good;
        // The low nibble gives the header length in 32-bit words, so 6 words are 24 bytes.
        f[14] = 0x46;  // 24-byte IPv4 header
        cases.push_back({"ip options", f, FrameCheck::kIpHeaderNot20});
    }
    {
        auto f = good;
        f[23] = 6;
        cases.push_back({"tcp", f, FrameCheck::kNotUdp});
    }
    {
        auto f = good;
        // Bit 0x20 of the flags byte is More Fragments.
        f[20] = 0x20;  // more fragments
        cases.push_back({"fragment", f, FrameCheck::kFragment});
    }
    {
        auto f = good;
        // A high byte of 5 declares at least 1280 bytes, far beyond 56.
        f[16] = 0x05;  // IPv4 total length beyond the frame
        cases.push_back({"ip length", f, FrameCheck::kBadLengths});
    }
    {
        auto f = good;
        f[38] = 0;
        f[39] = 4;  // UDP length below its header
        cases.push_back({"udp length", f, FrameCheck::kBadLengths});
    }
    // One byte over kPayloadCapacity is rejected whatever the header claims.
    cases.push_back({"payload 4161", Frame(DevicePayload(4000, kPayloadCapacity + 1 - kPacketHeaderSize)),
                     FrameCheck::kPayloadTooLarge});
    {
        auto p = DevicePayload(4, 4);
        p[0] = 0xBD;
        cases.push_back({"no magic", Frame(p), FrameCheck::kNotDeviceMessage});
    }
    // Four bytes cannot hold the 10-byte device header.
    cases.push_back({"payload under header", Frame({0xBC, 0xDE, 0, 0}), FrameCheck::kNotDeviceMessage});
    cases.push_back({"body beyond payload", Frame(DevicePayload(5, 4)), FrameCheck::kBodyBeyondPayload});
    cases.push_back({"payload 4160", Frame(DevicePayload(4150, kPayloadCapacity - kPacketHeaderSize)),
                     FrameCheck::kAccepted});

    for (const auto& c : cases) {
        DevicePacket got;
        got.PeerIp = "untouched";
        FrameCheck r = ParseDeviceFrame(c.frame.data(), c.frame.size(), &got);
        EXPECT_EQ(r, c.want) << c.name << ": " << FrameCheckText(r);
        // A rejected frame must leave the output packet as it was.
        if (c.want != FrameCheck::kAccepted) {
            EXPECT_EQ(got.PeerIp, "untouched") << c.name;
        }
    }
}

TEST(Identification, StartsAt29181AndWraps) {
    auto& t = CMacProtoControl::Instance();
    // The counter lives in a shared singleton, so the test resets it first.
    t.ResetIdentification();
    EXPECT_EQ(t.NextIdentification(), 29181);
    EXPECT_EQ(t.NextIdentification(), 29182);
    // Two calls plus 65534 more make 65536, so the next value wraps back to the start.
    for (int i = 0; i < 65536 - 2; ++i) t.NextIdentification();
    EXPECT_EQ(t.NextIdentification(), 29181);
}
