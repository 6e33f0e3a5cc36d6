// Messages to one device: every spelling of a MAC reaches that device's
// Ethernet address and is sealed with its password, whichever sender builds it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ProtocolTestUtil.h"
#include "protocol/DevicePacket.h"
#include "protocol/DeviceSend.h"

namespace {

::testing::Environment* const g_netns = ::testing::AddGlobalTestEnvironment(new PrivateNetnsEnvironment);

using Mac = std::array<uint8_t, 6>;

struct Spelling {
    const char* text;
    Mac peer;
    bool spellsDevice = false;  // one way of writing the device's MAC
};

const Mac kDevice = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x01};

const Spelling kSpellings[] = {
    {"025A00000001", kDevice, true},
    {"025a00000001", kDevice, true},
    {"02:5A:00:00:00:01", kDevice, true},
    {"02:5a:00:00:00:01", kDevice, true},
    {"02-5a-00-00-00-01", kDevice, true},
    {"02-5A-00-00-00-01", kDevice, true},
    {"02.5A.00.00.00.01", kDevice, true},
    {"02 5A 00 00 00 01", kDevice, true},
    {"A0b1C2d3E4f5", {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}},
    // Not a MAC: six pairs from the first twelve characters, a missing or
    // stray digit reading as 0.
    {"025A", {0x02, 0x5A, 0x00, 0x00, 0x00, 0x00}},
    {"", {0, 0, 0, 0, 0, 0}},
    {"025A0000000G", {0x02, 0x5A, 0x00, 0x00, 0x00, 0x00}},
    {"025A00000001FF", {0x02, 0x5A, 0x00, 0x00, 0x00, 0x01}},
    {"02:5A", {0x02, 0x05, 0xA0, 0x00, 0x00, 0x00}},
};

TEST(MacTextToPeer, EverySpelling) {
    for (const auto& s : kSpellings) EXPECT_EQ(MacTextToPeer(s.text), s.peer) << '"' << s.text << '"';
}

std::string PayloadOf(const DevicePacket& p) {
    return std::string(reinterpret_cast<const char*>(p.Payload.data()), static_cast<size_t>(p.PayloadLength));
}

// Every spelling of the device's MAC gives the packet the plain twelve digits
// give: same destination, same seal (the password is the device's MAC).
TEST(DeviceSend, SpellingsOfOneMacBuildTheSamePacket) {
    const std::vector<std::string> lines = {"Config.Test.A=1"};
    const std::vector<std::string> keys = {"Config.Status.IP"};
    auto build = [&](const std::string& mac) {
        std::vector<DevicePacket> out(4);
        ConfigItems update, request;
        EXPECT_TRUE(BuildConfigPacket(out[0], ConfigMessage::Update, update, lines, "10.5.5.10", mac));
        EXPECT_TRUE(BuildConfigPacket(out[1], ConfigMessage::Request, request, keys, "10.5.5.10", mac));
        EXPECT_TRUE(BuildRequestListPacket(out[2], keys, "10.5.5.10", mac));
        EXPECT_TRUE(BuildResetPacket(out[3], "10.5.5.10", mac));
        return out;
    };
    const auto plain = build("025A00000001");
    for (const auto& p : plain) {
        EXPECT_EQ(p.PeerMac, kDevice);
        EXPECT_EQ(p.PeerIp, "10.5.5.10");
        EXPECT_EQ(p.PeerPort, 8500);
    }
    for (const auto& s : kSpellings) {
        if (!s.spellsDevice) continue;
        const auto spelled = build(s.text);
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(spelled[i].PeerMac, kDevice) << s.text << " message " << i;
            EXPECT_EQ(PayloadOf(spelled[i]), PayloadOf(plain[i])) << s.text << " message " << i;
        }
    }
}

TEST(DeviceSend, OverlongAddressIsLeftOut) {
    DevicePacket p;
    // An address text longer than a dotted quad can be is left out.
    AddressToDevice(p, "192.168.100.2000", "025A00000001");
    EXPECT_EQ(p.PeerIp, "");
    EXPECT_EQ(p.PeerMac, kDevice);
}

TEST(DeviceSend, TableThatCannotHoldTheLinesIsNotSent) {
    std::vector<std::string> lines(ConfigItems::kMaxLines + 1, "Config.Test.A=1");
    ConfigItems table;
    DevicePacket p;
    EXPECT_FALSE(BuildConfigPacket(p, ConfigMessage::Update, table, lines, "10.5.5.10", "025A00000001"));
    EXPECT_EQ(p.PeerPort, 0);
}

}  // namespace
