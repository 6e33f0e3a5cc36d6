// The simulator's device side, read back with the core's own parsers: what
// later network tests rely on when they ask it for faults.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "CoreTestSupport.h"
#include "protocol/Cipher.h"
#include "protocol/MessagePacker.h"
#include "protocol/MsgHandle.h"
#include "sim/SimDevice.h"

namespace {

// EXPECT_TRUE reports a bad definition but does not stop the test, so InitValues still runs on the
// partly parsed device.
SimDevice Device(const std::string& def) {
    SimDevice d;
    std::string why;
    EXPECT_TRUE(ParseSimDevice(def, &d, &why)) << why;
    d.InitValues();
    return d;
}

DevicePacket Discover(bool envelope) {
    DiscoverParams params;
    params.Protocal = "2.0";
    params.Extension = "-1";
    params.Flag = "5";
    DevicePacket p;
    EXPECT_EQ(MessagePacker::Instance().PackDiscover(&p, &params, envelope ? kSealEnvelope : kSealBare), 0);
    return p;
}

// The discover answers a device gives to one Discover, parsed by the core.
std::vector<DeviceMessage> Answers(SimDevice& d, bool envelopeDiscover, bool anyForm = false, int* delay = nullptr) {
    // A fixed seed makes loss and other random choices the same on every run.
    std::mt19937 rng(7);
    DevicePacket discover = Discover(envelopeDiscover);
    SimOutcome o = HandleDevicePayload(d, discover.Payload.data(), static_cast<size_t>(discover.PayloadLength), true,
                                       anyForm, rng);
    std::vector<DeviceMessage> out;
    for (const auto& a : o.answers) {
        if (delay) *delay = a.delayMs;
        // Wraps each answer as if it came from the device's own MAC and IP.
        DevicePacket p = FromDevice(d.mac, d.ip, a.payload);
        PacketHeader h;
        EXPECT_TRUE(ReadPacketHeader(p.Payload.data(), static_cast<size_t>(p.PayloadLength), &h));
        EXPECT_EQ(h.MsgId, MSG_DISCOVER_ACK);
        DeviceMessage m;
        // An answer that fails to unpack still counts, as an empty message, so fault tests can
        // tell silence from garbage.
        if (MessagePacker::Instance().UnpackDiscoverAck(&p, &m, h.BodyLength, h.SealField) == 0) out.push_back(m);
        else out.push_back(DeviceMessage{});  // answered, but unreadable
    }
    return out;
}

}  // namespace

TEST(SimDevice, AnswersItsOwnSealFormWithItsFields) {
    SimDevice bare = Device("mac=02:5A:00:00:00:01,ip=10.5.5.10,type=3,model=VP-410,fw=41.2.0.1,wire=bare");
    auto a = Answers(bare, false);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].MAC, "02:5A:00:00:00:01");
    EXPECT_EQ(a[0].IP, "10.5.5.10");
    EXPECT_EQ(a[0].Type, "3");
    EXPECT_EQ(a[0].Model, "VP-410");
    EXPECT_EQ(a[0].FW, "41.2.0.1");
    // A bare device ignores an envelope Discover unless anyForm is set.
    EXPECT_TRUE(Answers(bare, true).empty());
    EXPECT_EQ(Answers(bare, true, true).size(), 1u);

    SimDevice env = Device("mac=02:5A:00:00:00:02,ip=10.5.5.11,wire=envelope");
    EXPECT_TRUE(Answers(env, false).empty());
    std::mt19937 rng(1);
    DevicePacket discover = Discover(true);
    auto o = HandleDevicePayload(env, discover.Payload.data(), static_cast<size_t>(discover.PayloadLength), true,
                                 false, rng);
    ASSERT_EQ(o.answers.size(), 1u);
    // Past the 10-byte packet header, the envelope answer must begin with the envelope magic.
    EXPECT_TRUE(HasEnvelopeMagic(o.answers[0].payload.data() + kPacketHeaderSize, o.answers[0].payload.size() - 10));
}

TEST(SimDevice, FaultsShowAsAsked) {
    const std::string base = "mac=02:5A:00:00:00:01,ip=10.5.5.10,wire=bare,";
    SimDevice silent = Device(base + "fault=silent");
    EXPECT_TRUE(Answers(silent, false).empty());
    SimDevice lossy = Device(base + "loss=100");
    // A loss of 100 drops every answer.
    EXPECT_TRUE(Answers(lossy, false).empty());
    SimDevice malformed = Device(base + "fault=malformed");
    auto m = Answers(malformed, false);
    ASSERT_EQ(m.size(), 1u);
    // Both malformed and wrongkey answers arrive but unpack to an empty MAC.
    EXPECT_TRUE(m[0].MAC.empty());
    SimDevice wrong = Device(base + "fault=wrongkey");
    auto w = Answers(wrong, false);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(w[0].MAC.empty());
    SimDevice slow = Device(base + "delay=250");
    int delay = 0;
    EXPECT_EQ(Answers(slow, false, false, &delay).size(), 1u);
    // The delay is reported with the answer, not waited out.
    EXPECT_EQ(delay, 250);
}

TEST(SimDevice, RejectsBadDescriptions) {
    // In order: bad MAC, missing IP, three-octet IP, unknown wire form, unknown key and unknown
    // fault, each needing a reason.
    for (const char* def : {"mac=zz,ip=10.0.0.1", "mac=02:00:00:00:00:01", "mac=02:00:00:00:00:01,ip=10.0.0",
                             "mac=02:00:00:00:00:01,ip=10.0.0.1,wire=other", "mac=02:00:00:00:00:01,ip=10.0.0.1,x=1",
                             "mac=02:00:00:00:00:01,ip=10.0.0.1,fault=fire"}) {
        SimDevice d;
        std::string why;
        EXPECT_FALSE(ParseSimDevice(def, &d, &why)) << def;
        EXPECT_FALSE(why.empty()) << def;
    }
}

TEST(SimDevice, KeepsAnyKeyAndRefusesWhatItIsToldTo) {
    // A refuse entry can name a key, refusing every value, or a full key=value line, refusing only
    // that value.
    SimDevice d = Device("mac=02:5A:00:00:00:01,ip=10.5.5.10,wire=bare,refuse=Config.Locked,refuse=Config.Tone=9");
    std::mt19937 rng(1);
    auto run = [&](bool update, const std::vector<std::string>& lines) {
        DevicePacket p;
        EXPECT_EQ(update ? MessagePacker::Instance().PackUpdateConfigList(&p, &lines, d.MacKey())
                         : MessagePacker::Instance().PackRequestConfigList(&p, &lines, d.MacKey()),
                  0);
        return HandleDevicePayload(d, p.Payload.data(), static_cast<size_t>(p.PayloadLength), false, false, rng);
    };
    // Config.Any.New is kept though unknown, and its value keeps the second '=' as "x=y".
    auto o = run(true, {"Config.Any.New=x=y", "Config.Locked=1", "Config.Tone=9", "Config.Ring.Url=tftp://h/f"});
    EXPECT_NE(o.event.find("\"refused\":[\"Config.Locked=1\",\"Config.Tone=9\"]"), std::string::npos) << o.event;
    // Tone=4 is accepted, since only the exact line Tone=9 is refused.
    run(true, {"Config.Tone=4"});
    o = run(false, {"Config.Any.New", "Config.Locked", "Config.Tone", "Config.Ring.Url"});
    // Config.Locked has no line in the answer, and the set URL reads back empty.
    EXPECT_NE(o.event.find("\"lines\":[\"Config.Any.New=x=y\",\"Config.Tone=4\",\"Config.Ring.Url=\"]"),
              std::string::npos)
        << o.event;
    EXPECT_EQ(o.fetchUrls.size(), 0u);
    EXPECT_EQ(d.values["Config.Any.New"], "x=y");
}
