// Device messages byte for byte: the expected texts below are written out
// from the message format tables, not produced by the code under test. Sealed
// bodies are checked against the OpenSSL command-line tool.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "ProtocolTestUtil.h"
#include "protocol/Cipher.h"
#include "protocol/DevicePacket.h"
#include "protocol/MessagePacker.h"
#include "protocol/MsgHandle.h"
#include "protocol/ConfigItems.h"

namespace {

::testing::Environment* const g_netns = ::testing::AddGlobalTestEnvironment(new PrivateNetnsEnvironment);

const std::string kZeroIv(16, '\0');
// Discover and DiscoverAck bodies are sealed and opened with this fixed password rather than a
// device MAC, as the openssl comparisons below rely on.
const char* const kDiscoveryPw = "7A3E9D2B6C48";

// Both accessors return process-wide instances, so packer state such as the per-MAC envelope flags
// carries over from one test to the next.
CMsgHandle& Msgs() { return CMsgHandle::Instance(); }
MessagePacker& Packer() { return MessagePacker::Instance(); }

// Builds the 10-byte header the packer writes: two fixed bytes, two zeros, the two id bytes given,
// header length 10 in bytes 6-7, and the body length big-endian in bytes 8-9. For example, a
// 48-byte body gives 0x00 0x30.
std::string Hdr(uint8_t word0, uint8_t word1, size_t bodyLength) {
    const char h[10] = {'\xBC', '\xDE', 0, 0, static_cast<char>(word0), static_cast<char>(word1), 0, 10,
                        static_cast<char>(bodyLength >> 8), static_cast<char>(bodyLength & 0xFF)};
    return std::string(h, 10);
}

std::string PayloadOf(const DevicePacket& p) {
    return std::string(reinterpret_cast<const char*>(p.Payload.data()), static_cast<size_t>(p.PayloadLength));
}

// Drops the 10-byte header, leaving the sealed or plain body.
std::string BodyOf(const DevicePacket& p) { return PayloadOf(p).substr(10); }

// A failed open is recorded through EXPECT_TRUE but still returns whatever text came out, so the
// caller's comparison also reports the difference.
std::string Opened(const std::string& sealed, const std::string& pw) {
    std::string text;
    EXPECT_TRUE(OpenText(sealed, pw, &text));
    return text;
}

// These values reproduce kDiscoverText. Type and DeviceID are left empty, so they appear there as
// empty elements.
DiscoverParams DiscoverySenderParams() {
    DiscoverParams p;
    p.Protocal = "2.0";
    p.Extension = "-1";
    p.Flag = "5";
    return p;
}

// MsgSeq is printed as ten zero-padded digits (42 becomes 0000000042), and SourceType is filled in
// by the builder, not taken from the params.
const std::string kDiscoverText =
    "<Msg>\r\n"
    "\t<Type>Discover</Type>\r\n"
    "\t<Protocal>2.0</Protocal>\r\n"
    "\t<Params>\r\n"
    "\t<Type></Type>\r\n"
    "\t<DeviceID></DeviceID>\r\n"
    "\t<Extension>-1</Extension>\r\n"
    "\t<Flag>5</Flag>\r\n"
    "\t<MsgSeq>0000000000</MsgSeq>\r\n"
    "\t<SourceType>Torvane</SourceType>\r\n"
    "\t</Params>\r\n"
    "</Msg>\r\n";

// ---------------------------------------------------------------- builders

TEST(MessageGolden, DiscoverPacketBareIsToolSealedTextBehindHeader) {
    DevicePacket packet;
    // Whatever a reused packet held before is gone.
    packet.PeerIp = "10.9.8.7";
    packet.PeerPort = 8500;
    // Every byte is set to 0x5A so that leftovers past the new payload would be visible to the
    // loop below.
    packet.Payload.fill(0x5A);
    const DiscoverParams params = DiscoverySenderParams();
    ASSERT_EQ(Packer().PackDiscover(&packet, &params, kSealBare), 0);
    // The packer zeroes the whole payload past PayloadLength, not only the bytes it writes.
    for (size_t i = static_cast<size_t>(packet.PayloadLength); i < kPayloadCapacity; ++i)
        ASSERT_EQ(packet.Payload[i], 0) << "byte " << i;
    const std::string body = OpensslCbc(true, KeyTextFor(kDiscoveryPw), kZeroIv, ZeroPadded(kDiscoverText));
    // The bare form is the zero-IV openssl ciphertext of the zero-padded text, placed directly
    // behind the header.
    EXPECT_EQ(PayloadOf(packet), Hdr(0x20, 0x11, body.size()) + body);
    EXPECT_EQ(packet.PayloadLength, static_cast<int>(10 + body.size()));
    // The Discover packer clears the destination address and port left over from the packet's
    // earlier use.
    EXPECT_TRUE(packet.PeerIp.empty());
    EXPECT_EQ(packet.PeerPort, 0);
}

TEST(MessageGolden, DiscoverPacketWithEnvelope) {
    DevicePacket packet;
    const DiscoverParams params = DiscoverySenderParams();
    ASSERT_EQ(Packer().PackDiscover(&packet, &params, kSealEnvelope), 0);
    const std::string body = BodyOf(packet);
    // The body is the 24-byte marker and IV plus the padded text, and the header's length bytes
    // count that whole body.
    ASSERT_EQ(body.size(), 24 + ZeroPadded(kDiscoverText).size());
    EXPECT_EQ(PayloadOf(packet).substr(0, 10), Hdr(0x20, 0x11, body.size()));
    EXPECT_EQ(body.substr(0, 8), "iqzt6600");
    EXPECT_EQ(body.substr(24),
              OpensslCbc(true, KeyTextFor(kDiscoveryPw), body.substr(8, 16), ZeroPadded(kDiscoverText)));
}

// MsgSeq 42 must appear as ten digits, and Type and DeviceID must appear in that order inside
// Params.
TEST(MessageGolden, DiscoverFieldsAndSequence) {
    DiscoverParams p = DiscoverySenderParams();
    p.MsgSeq = 42;
    p.Type = "2";
    p.DeviceID = "dev-7";
    char buf[4096];
    int len = 0;
    ASSERT_EQ(Msgs().BuildDiscoverMsg(buf, sizeof buf, &p, &len, kSealBare), 0);
    const std::string text = Opened(std::string(buf, static_cast<size_t>(len)), kDiscoveryPw);
    EXPECT_NE(text.find("\t<Type>2</Type>\r\n\t<DeviceID>dev-7</DeviceID>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t<MsgSeq>0000000042</MsgSeq>\r\n"), std::string::npos);
}

// lines[2] is empty, so the fixed form stops there and lines[3] is never written.
TEST(MessageGolden, UpdateConfigFixedStopsAtFirstEmptyLine) {
    ConfigItems items;
    items.Protocal = "2.0";
    items.lines[0] = "Config.Network.LAN.IPAddress=192.168.1.50";
    items.lines[1] = "Config.Network.LAN.SubnetMask=255.255.255.0";
    items.lines[3] = "Config.Never.Sent=1";
    char buf[4096];
    int len = 0;
    ASSERT_EQ(Msgs().BuildUpdateConfigMsg(buf, sizeof buf, &items, &len, "0011AABBCCDD", kSealPlain), 0);
    const std::string expected =
        "<Msg>\r\n"
        "\t<Type>UpdateConfig</Type>\r\n"
        "\t<Protocal>2.0</Protocal>\r\n"
        "\t<Params>\r\n"
        "\t\t<Item>Config.Network.LAN.IPAddress=192.168.1.50</Item>\r\n"
        "\t\t<Item>Config.Network.LAN.SubnetMask=255.255.255.0</Item>\r\n"
        "\t</Params>\r\n"
        "</Msg>\r\n";
    // kSealPlain leaves the text unsealed, which lets it be compared character for character.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), expected);
    // The builder also writes a terminating zero after the text, inside the buffer.
    EXPECT_EQ(buf[len], '\0');
}

// With no lines, the Params element is still written, just with nothing between its tags.
TEST(MessageGolden, EmptyTablesStillCarryParams) {
    ConfigItems items;
    items.Protocal = "2.0";
    char buf[4096];
    int len = 0;
    ASSERT_EQ(Msgs().BuildUpdateConfigMsg(buf, sizeof buf, &items, &len, "0011AABBCCDD", kSealPlain), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)),
              "<Msg>\r\n\t<Type>UpdateConfig</Type>\r\n\t<Protocal>2.0</Protocal>\r\n\t<Params>\r\n\t</Params>\r\n"
              "</Msg>\r\n");
}

TEST(MessageGolden, RequestConfigFixedPacket) {
    ConfigItems items;
    items.Protocal = "2.0";
    items.lines[0] = "Config.Status.IP";
    items.lines[1] = "Config.Status.Firmware";
    const std::string text =
        "<Msg>\r\n"
        "\t<Type>RequestConfig</Type>\r\n"
        "\t<Protocal>2.0</Protocal>\r\n"
        "\t<Params>\r\n"
        "\t\t<Item>Config.Status.IP</Item>\r\n"
        "\t\t<Item>Config.Status.Firmware</Item>\r\n"
        "\t</Params>\r\n"
        "</Msg>\r\n";
    DevicePacket packet;
    // The packer picks the bare form here, sealing the text with the MAC as password and the zero
    // IV.
    ASSERT_EQ(Packer().PackRequestConfig(&packet, &items, "A0B1C2D3E4F5"), 0);
    const std::string body = OpensslCbc(true, KeyTextFor("A0B1C2D3E4F5"), kZeroIv, ZeroPadded(text));
    EXPECT_EQ(PayloadOf(packet), Hdr(19, 0x10, body.size()) + body);
}

// With no items, the RemoteControl text has no Params element at all, unlike the empty
// UpdateConfig table above, which keeps an empty one.
TEST(MessageGolden, ResetToFactoryHasNoParams) {
    RemoteControlParams p;
    p.Protocal = "2.0";
    p.Type = "ResetToFactory";
    const std::string text =
        "<Msg>\r\n"
        "\t<Type>ResetToFactory</Type>\r\n"
        "\t<Protocal>2.0</Protocal>\r\n"
        "</Msg>\r\n";
    DevicePacket packet;
    ASSERT_EQ(Packer().PackRemoteControl(&packet, &p, "0a1b2c3d4e5f"), 0);
    // The password is the MAC in upper case.
    const std::string body = OpensslCbc(true, KeyTextFor("0A1B2C3D4E5F"), kZeroIv, ZeroPadded(text));
    EXPECT_EQ(PayloadOf(packet), Hdr(10, 0x10, body.size()) + body);
}

TEST(MessageGolden, RemoteControlItemsUpToFirstEmpty) {
    RemoteControlParams p;
    p.Protocal = "2.0";
    p.Type = "Reboot";
    p.Items[0] = "now";
    p.Items[1] = "force";
    p.Items[3] = "ignored";
    char buf[4096];
    int len = 0;
    // Items stop at the first empty entry, so Items[3] is left out. The empty password does not
    // matter because this mode leaves the text plain.
    ASSERT_EQ(Msgs().BuildRemoteControlMsg(buf, sizeof buf, &p, &len, "", kSealPlain1), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)),
              "<Msg>\r\n"
              "\t<Type>Reboot</Type>\r\n"
              "\t<Protocal>2.0</Protocal>\r\n"
              "\t<Params>\r\n"
              "\t\t<Item>now</Item>\r\n"
              "\t\t<Item>force</Item>\r\n"
              "\t</Params>\r\n"
              "</Msg>\r\n");
}

TEST(MessageGolden, UpgradeSendPacketHasBareIdWord) {
    UpgradeParams p;
    p.Protocal = "2.0";
    p.FirmwareVer = "1.2.3.4";
    p.FirmwareUrl = "http://192.168.1.10:8086/Download/Firmware/fw.rom";
    const std::string text =
        "<Msg>\r\n"
        "\t<Type>UpgradeSend</Type>\r\n"
        "\t<Protocal>2.0</Protocal>\r\n"
        "\t<Params>\r\n"
        "\t\t<FirmwareVer>1.2.3.4</FirmwareVer>\r\n"
        "\t\t<FirmwareUrl>http://192.168.1.10:8086/Download/Firmware/fw.rom</FirmwareUrl>\r\n"
        "\t</Params>\r\n"
        "</Msg>\r\n";
    DevicePacket packet;
    ASSERT_EQ(Packer().PackUpgradeSend(&packet, &p, "00E0F1000001", kSealBare), 0);
    const std::string body = OpensslCbc(true, KeyTextFor("00E0F1000001"), kZeroIv, ZeroPadded(text));
    // UpgradeSend's second id byte is 0x00, where the other packers write a non-zero byte.
    EXPECT_EQ(PayloadOf(packet), Hdr(17, 0x00, body.size()) + body);
    // Plain when the caller asks for it and the device does not use the envelope.
    ASSERT_EQ(Packer().PackUpgradeSend(&packet, &p, "00E0F1000001", kSealPlain), 0);
    EXPECT_EQ(PayloadOf(packet), Hdr(17, 0x00, text.size()) + text);
}

// The list form prints an XML declaration, four-space indents and LF line ends, escapes markup,
// and skips the empty entry instead of stopping at it as the fixed forms do.
TEST(MessageGolden, ListFormsPrintedDocument) {
    const std::vector<std::string> lines = {"Config.A=1", "", "Config.B=x<y&z", "Config.C="};
    DevicePacket packet;
    ASSERT_EQ(Packer().PackUpdateConfigList(&packet, &lines, "001122334455"), 0);
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Msg>\n"
        "    <Type>UpdateConfig</Type>\n"
        "    <Protocal>2.0</Protocal>\n"
        "    <Params>\n"
        "        <Item>Config.A=1</Item>\n"
        "        <Item>Config.B=x&lt;y&amp;z</Item>\n"
        "        <Item>Config.C=</Item>\n"
        "    </Params>\n"
        "</Msg>\n";
    const std::string body = OpensslCbc(true, KeyTextFor("001122334455"), kZeroIv, ZeroPadded(text));
    EXPECT_EQ(PayloadOf(packet), Hdr(4, 0x10, body.size()) + body);

    const std::vector<std::string> keys = {"Config.Status.IP"};
    char buf[4096];
    int len = 0;
    // The list builder called directly with kSealPlain writes the same printed document unsealed.
    ASSERT_EQ(Msgs().BuildRequestConfigListMsg(buf, sizeof buf, &keys, &len, "", kSealPlain), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Msg>\n"
              "    <Type>RequestConfig</Type>\n"
              "    <Protocal>2.0</Protocal>\n"
              "    <Params>\n"
              "        <Item>Config.Status.IP</Item>\n"
              "    </Params>\n"
              "</Msg>\n");
}

// Which form each builder writes for each seal mode.
TEST(MessageSealModes, PerBuilderTable) {
    // P means the text starts with "<Msg>" or "<?xml", E means it starts with the envelope marker,
    // and B is anything else.
    enum Form { P, B, E };  // plain, bare, envelope
    ConfigItems items;
    items.Protocal = "2.0";
    items.lines[0] = "k=v";
    const std::vector<std::string> lines = {"k=v"};
    const DiscoverParams dp = DiscoverySenderParams();
    RemoteControlParams rp;
    rp.Protocal = "2.0";
    rp.Type = "ResetToFactory";
    UpgradeParams up;
    up.Protocal = "2.0";
    using Builder = std::function<int(char*, int*, int)>;
    const std::string pw = "0011AABBCCDD";
    struct Row {
        const char* name;
        Builder build;
        // From the rows below: mode 3 gives the envelope and mode 2 the bare form for every
        // builder. Discover is never plain. Mode 4 is bare except for RequestConfig, and modes 0,
        // 1 and -1 are plain except for Discover.
        Form forms[6];  // modes 0, 1, 2, 3, 4, -1
    } rows[] = {
        {"Discover", [&](char* b, int* l, int m) { return Msgs().BuildDiscoverMsg(b, 4096, &dp, l, m); },
         {B, B, B, E, B, B}},
        {"UpdateConfig", [&](char* b, int* l, int m) { return Msgs().BuildUpdateConfigMsg(b, 4096, &items, l, pw, m); },
         {P, P, B, E, B, P}},
        {"RequestConfig",
         [&](char* b, int* l, int m) { return Msgs().BuildRequestConfigMsg(b, 4096, &items, l, pw, m); },
         {P, P, B, E, P, P}},
        {"UpdateConfigList",
         [&](char* b, int* l, int m) { return Msgs().BuildUpdateConfigListMsg(b, 4096, &lines, l, pw, m); },
         {P, P, B, E, B, P}},
        {"RequestConfigList",
         [&](char* b, int* l, int m) { return Msgs().BuildRequestConfigListMsg(b, 4096, &lines, l, pw, m); },
         {P, P, B, E, B, P}},
        {"RemoteControl", [&](char* b, int* l, int m) { return Msgs().BuildRemoteControlMsg(b, 4096, &rp, l, pw, m); },
         {P, P, B, E, B, P}},
        {"UpgradeSend", [&](char* b, int* l, int m) { return Msgs().BuildUpgradeSendMsg(b, 4096, &up, l, pw, m); },
         {P, P, B, E, B, P}},
    };
    const int modes[6] = {0, 1, 2, 3, 4, -1};
    for (const Row& row : rows) {
        std::string plain;
        for (int i = 0; i < 6; ++i) {
            std::vector<char> buf(4096, '\0');
            int len = 0;
            ASSERT_EQ(row.build(buf.data(), &len, modes[i]), 0) << row.name << " mode " << modes[i];
            const std::string body(buf.data(), static_cast<size_t>(len));
            // rfind with position 0 only matches at the start, so this is a prefix test.
            const bool isPlain = body.rfind("<Msg>", 0) == 0 || body.rfind("<?xml", 0) == 0;
            const bool isEnvelope = body.rfind("iqzt6600", 0) == 0;
            const Form form = isPlain ? P : isEnvelope ? E : B;
            EXPECT_EQ(form, row.forms[i]) << row.name << " mode " << modes[i];
            // Sealed bodies are opened with Discover's fixed password or the row's MAC, so the
            // text can be compared across modes.
            const std::string text =
                form == P ? body : Opened(body, std::string(row.name) == "Discover" ? kDiscoveryPw : pw);
            // The first mode's text is the reference: every mode of one builder must carry the
            // same text, whatever form wraps it.
            if (plain.empty()) plain = text;
            EXPECT_EQ(text, plain) << row.name << " mode " << modes[i];
        }
    }
}

// Typed values are element text, never markup; ordinary values are unchanged.
TEST(MessageEscaping, FixedFormsEscapeMarkupCharacters) {
    // &, < and > become entities and quotes stay as they are. The second line tries to close its
    // Item and open another, and escaping keeps it inside one element.
    ConfigItems items;
    items.Protocal = "2.0";
    items.lines[0] = "Config.Name=A&B <x> \"q\" 'a'";
    items.lines[1] = "Config.Name=x</Item><Item>Config.Admin.Password=1";
    char buf[4096];
    int len = 0;
    ASSERT_EQ(Msgs().BuildUpdateConfigMsg(buf, sizeof buf, &items, &len, "", kSealPlain), 0);
    const std::string text(buf, static_cast<size_t>(len));
    EXPECT_NE(text.find("\t\t<Item>Config.Name=A&amp;B &lt;x&gt; \"q\" 'a'</Item>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\t<Item>Config.Name=x&lt;/Item&gt;&lt;Item&gt;Config.Admin.Password=1</Item>\r\n"),
              std::string::npos);
    // A device reading it back sees exactly the two lines.
    std::vector<std::string> back;
    // Mode 0 parses the text as plain. Getting exactly the two original lines back shows the
    // entities are decoded and no extra Item was created.
    ASSERT_EQ(Msgs().ParseReportConfigMsg(buf, &back, "", len, 0), 0);
    EXPECT_EQ(back, (std::vector<std::string>{items.lines[0], items.lines[1]}));
}

// Record fields keep their widths (UTF-16 units with the terminator).
TEST(MessageFields, BuildersRefuseFieldsThatDoNotFit) {
    char buf[4096];
    int len = 0;
    struct Case {
        const char* name;
        std::function<int()> build;
        int expected;
    };
    // Each factory copies its mutation or value into the returned closure but shares buf and len
    // by reference. That works because every closure runs inside this test.
    auto discover = [&](auto mutate) {
        return [&, mutate] {
            DiscoverParams p = DiscoverySenderParams();
            mutate(p);
            return Msgs().BuildDiscoverMsg(buf, sizeof buf, &p, &len, kSealBare);
        };
    };
    auto upgrade = [&](std::string url) {
        return [&, url] {
            UpgradeParams p;
            p.Protocal = "2.0";
            p.FirmwareUrl = url;
            return Msgs().BuildUpgradeSendMsg(buf, sizeof buf, &p, &len, "", kSealPlain);
        };
    };
    auto table = [&](std::string line) {
        return [&, line] {
            ConfigItems items;
            items.Protocal = "2.0";
            items.lines[0] = line;
            return Msgs().BuildUpdateConfigMsg(buf, sizeof buf, &items, &len, "", kSealPlain);
        };
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    Case cases[] = {
        {"Flag of 11", discover([](DiscoverParams& p) { p.Flag = std::string(11, 'f'); }), 0},
        {"Flag of 12", discover([](DiscoverParams& p) { p.Flag = std::string(12, 'f'); }), -1},
        {"DeviceID of 23", discover([](DiscoverParams& p) { p.DeviceID = std::string(23, 'd'); }), 0},
        {"DeviceID of 24", discover([](DiscoverParams& p) { p.DeviceID = std::string(24, 'd'); }), -1},
        {"Type of 11 two-byte characters", discover([](DiscoverParams& p) {
             p.Type.clear();
             for (int i = 0; i < 11; ++i) p.Type += "\xC3\xA9";
         }), 0},
        {"Type of 6 surrogate pairs", discover([&](DiscoverParams& p) {
             p.Type.clear();
             for (int i = 0; i < 6; ++i) p.Type += emoji;
         }), -1},
        {"URL of 127", upgrade(std::string(127, 'u')), 0},
        {"URL of 128", upgrade(std::string(128, 'u')), -1},
        {"line of 255", table(std::string(255, 'l')), 0},
        {"line of 256", table(std::string(256, 'l')), -1},
    };
    // A refusal returns -1 rather than cutting the value to fit.
    for (Case& c : cases) EXPECT_EQ(c.build(), c.expected) << c.name;
}

TEST(MessageBuilders, MissingInputs) {
    char buf[64];
    int len = 0;
    const DiscoverParams dp;
    ConfigItems items;
    const std::vector<std::string> lines = {"a=b"};
    // Null buffer, params or length output, or a buffer size of 0, make the builders return -1.
    EXPECT_EQ(Msgs().BuildDiscoverMsg(nullptr, 64, &dp, &len, 2), -1);
    EXPECT_EQ(Msgs().BuildDiscoverMsg(buf, 64, nullptr, &len, 2), -1);
    EXPECT_EQ(Msgs().BuildDiscoverMsg(buf, 64, &dp, nullptr, 2), -1);
    EXPECT_EQ(Msgs().BuildUpdateConfigMsg(buf, 64, nullptr, &len, "", 2), -1);
    EXPECT_EQ(Msgs().BuildRequestConfigListMsg(buf, 64, nullptr, &len, "", 2), -1);
    EXPECT_EQ(Msgs().BuildUpdateConfigListMsg(buf, 0, &lines, &len, "", 2), -1);

    DevicePacket packet;
    const std::vector<std::string> none;
    EXPECT_EQ(Packer().PackDiscover(nullptr, &dp, 2), -1);
    EXPECT_EQ(Packer().PackUpdateConfig(&packet, nullptr, "001122334455"), -1);
    EXPECT_EQ(Packer().PackUpdateConfigList(&packet, &none, "001122334455"), -1);
    // The packers refuse an empty line list and an empty MAC. The builders accept an empty
    // password, which selects the default key.
    EXPECT_EQ(Packer().PackUpdateConfigList(&packet, &lines, ""), -1);
    EXPECT_EQ(Packer().PackRequestConfigList(&packet, &none, "001122334455"), -1);
    EXPECT_EQ(Packer().PackRequestConfigList(&packet, &lines, ""), -1);
}

// The largest body that fits 4096 bytes (with the sealed form's trailing zero)
// is built; one byte more fails without writing past the buffer.
TEST(MessageBuilders, BodyCapacityBoundary) {
    // The shortest RequestConfig list text, with one empty Item. Each case fills that Item with
    // 'k' to reach the text length it tests.
    const std::string frame =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Msg>\n    <Type>RequestConfig</Type>\n"
        "    <Protocal>2.0</Protocal>\n    <Params>\n        <Item></Item>\n    </Params>\n</Msg>\n";
    struct Case {
        int mode;
        size_t maxText;  // longest text whose body fits
    } cases[] = {{kSealPlain, 4095}, {kSealBare, 4080}, {kSealEnvelope, 4064}};
    for (const Case& c : cases) {
        for (size_t textLen : {c.maxText, c.maxText + 1}) {
            const std::vector<std::string> keys = {std::string(textLen - frame.size(), 'k')};
            std::vector<char> buf(4096, 'Z');  // exact size: an overrun is caught by the sanitizer
            int len = -5;
            const int rc = Msgs().BuildRequestConfigListMsg(buf.data(), buf.size(), &keys, &len, "001122334455",
                                                            c.mode);
            if (textLen == c.maxText) {
                ASSERT_EQ(rc, 0) << c.mode;
                // Plain output is the text itself. Otherwise the length is SealedLength, with the
                // envelope chosen when the mode is 3, the envelope mode in the seal-mode table.
                EXPECT_EQ(static_cast<size_t>(len), c.mode == kSealPlain ? textLen : SealedLength(textLen, c.mode == 3));
            } else {
                EXPECT_EQ(rc, -1) << c.mode;
                // On refusal the builder leaves an empty string in the buffer and does not write
                // len, which keeps its -5.
                EXPECT_EQ(buf[0], '\0');
                EXPECT_EQ(len, -5);
            }
        }
    }
}

// 512 lines of about 215 characters, or fifteen of 300 (4500 bytes), cannot fit a packet payload,
// so the packer returns -1. Fifteen lines of 44 characters do fit.
TEST(MessageBuilders, OversizedMessagesFailInThePacker) {
    ConfigItems items;
    items.Protocal = "2.0";
    for (size_t i = 0; i < ConfigItems::kMaxLines; ++i) items.lines[i] = "Config.Key" + std::to_string(i) + "=" + std::string(200, 'v');
    DevicePacket packet;
    EXPECT_EQ(Packer().PackUpdateConfig(&packet, &items, "001122334455"), -1);
    std::vector<std::string> lines(15, std::string(300, 'x'));
    EXPECT_EQ(Packer().PackUpdateConfigList(&packet, &lines, "001122334455"), -1);
    // Fifteen ordinary lines fit.
    for (auto& l : lines) l = "Config.Network.LAN.IPAddress=192.168.100.200";
    EXPECT_EQ(Packer().PackUpdateConfigList(&packet, &lines, "001122334455"), 0);
}

TEST(MessageLogging, BodiesAreLoggedWithSecretsMasked) {
    const std::vector<std::string> lines = {"Account1.Auth.Password=hunter2", "Config.A=1"};
    char buf[4096];
    int len = 0;
    // The builder logs the whole body after "Build Msg=". The value of a key ending in Password
    // must not appear, while ordinary lines appear as they are.
    const std::string log = CaptureLog([&] {
        ASSERT_EQ(Msgs().BuildUpdateConfigListMsg(buf, sizeof buf, &lines, &len, "", kSealPlain), 0);
    });
    EXPECT_NE(log.find("Build Msg=\n<?xml"), std::string::npos) << log;
    EXPECT_NE(log.find("Config.A=1"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

// ---------------------------------------------------------------- packer

TEST(MessagePackerEnvelope, FlagFollowsTheLastAnswer) {
    const std::string mac = "02AB00000001";
    ConfigItems items;
    items.Protocal = "2.0";
    items.lines[0] = "k=v";
    // Packs an UpdateConfig for the given MAC spelling and reports whether its body starts with
    // the envelope marker.
    auto bodyStartsWithMagic = [&](std::string_view macForm) {
        DevicePacket packet;
        EXPECT_EQ(Packer().PackUpdateConfig(&packet, &items, macForm), 0);
        return BodyOf(packet).rfind("iqzt6600", 0) == 0;
    };
    // A MAC the packer has not been told about starts without the envelope.
    EXPECT_FALSE(Packer().UsesEnvelope(mac));
    EXPECT_FALSE(bodyStartsWithMagic(mac));
    Packer().SetEnvelopeFlag(mac, true);
    EXPECT_TRUE(bodyStartsWithMagic(mac));
    // Other spellings of the same MAC share the flag.
    EXPECT_TRUE(Packer().UsesEnvelope("02:ab:00:00:00:01"));
    EXPECT_TRUE(bodyStartsWithMagic("02-AB-00-00-00-01"));
    // Clearing the flag through the lower-case spelling also affects the upper-case one, because
    // flags are keyed by the MAC's digits, not its text.
    Packer().SetEnvelopeFlag("02ab00000001", false);
    EXPECT_FALSE(bodyStartsWithMagic(mac));

    // UpgradeSend: the envelope wins over the caller's mode.
    UpgradeParams up;
    up.Protocal = "2.0";
    DevicePacket packet;
    Packer().SetEnvelopeFlag(mac, true);
    // kSealPlain is asked for, but the flag set above makes the body an envelope, while the
    // header's id bytes stay 17 and 0.
    ASSERT_EQ(Packer().PackUpgradeSend(&packet, &up, mac, kSealPlain), 0);
    EXPECT_EQ(BodyOf(packet).substr(0, 8), "iqzt6600");
    EXPECT_EQ(packet.Payload[4], 17);
    EXPECT_EQ(packet.Payload[5], 0);
}

TEST(MessagePackerEnvelope, ColonMacSealsWithPlainDigits) {
    const std::vector<std::string> keys = {"Config.Status.IP"};
    DevicePacket packet;
    // The colon spelling addresses the packet, and the seal uses its twelve upper-case digits as
    // password.
    ASSERT_EQ(Packer().PackRequestConfigList(&packet, &keys, "aa:bb:cc:00:11:22"), 0);
    EXPECT_NE(Opened(BodyOf(packet), "AABBCC001122").find("<Item>Config.Status.IP</Item>"), std::string::npos);
}

TEST(MessagePackerEnvelope, MapIsSafeAcrossThreads) {
    std::vector<std::thread> threads;
    // Each thread uses its own MAC range (0E, then the thread, then the round) for writes, and
    // reads a second range (0F...) that is never set. Afterwards every written flag must equal i %
    // 3 == 0.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                char mac[13];
                std::snprintf(mac, sizeof mac, "0E%02X%08X", t, i);
                Packer().SetEnvelopeFlag(mac, (i % 3) == 0);
                (void)Packer().UsesEnvelope(mac);
                char other[13];
                std::snprintf(other, sizeof other, "0F%02X%08X", t, i);
                (void)Packer().UsesEnvelope(other);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 500; ++i) {
            char mac[13];
            std::snprintf(mac, sizeof mac, "0E%02X%08X", t, i);
            EXPECT_EQ(Packer().UsesEnvelope(mac), (i % 3) == 0);
        }
}

// ---------------------------------------------------------------- parsers

const std::string kAnswerText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Msg>\n"
    "  <Type>DiscoverAck</Type>\n"
    "  <Protocal>2.0</Protocal>\n"
    "  <Params>\n"
    "    <MsgSeq>17</MsgSeq>\n"
    "    <Type>2</Type>\n"
    "    <DeviceID>1-1-1</DeviceID>\n"
    "    <Extension>101</Extension>\n"
    "    <IP>192.168.1.50</IP>\n"
    "    <FW>1.0.0.7</FW>\n"
    "    <DeviceName>Hall &amp; lobby</DeviceName>\n"
    "    <RTSP>rtsp://192.168.1.50/live</RTSP>\n"
    "    <Flag>1</Flag>\n"
    "    <DiscoverMethod>2</DiscoverMethod>\n"
    "    <DeviceCode>77</DeviceCode>\n"
    "    <MAC>0011AABBCCDD</MAC>\n"
    "    <Model>M7</Model>\n"
    "    <Unknown>x</Unknown>\n"
    "    <Flag>3</Flag>\n"
    "  </Params>\n"
    "</Msg>\n";

// Builds a packet as if received: header with id, seal field and body length, then the body. A
// body too large for the payload is recorded as a failure and yields an untouched packet.
DevicePacket ReceivedPacket(uint16_t id, int field, const std::string& body) {
    DevicePacket p;
    EXPECT_LE(body.size(), kPayloadCapacity - kPacketHeaderSize);
    if (body.size() > kPayloadCapacity - kPacketHeaderSize) return p;
    WritePacketHeader(p.Payload.data(), id, field, static_cast<uint16_t>(body.size()));
    std::memcpy(p.Body(), body.data(), body.size());
    p.PayloadLength = static_cast<int32_t>(10 + body.size());
    return p;
}

// The seal field selects how the body is opened. Fields 0 and 1 read plain text. Field 2 opens
// either sealed form, telling the envelope by its marker.
TEST(MessageParsers, DiscoverAnswerInEveryForm) {
    const std::string bare = OpensslCbc(true, KeyTextFor(kDiscoveryPw), kZeroIv, ZeroPadded(kAnswerText));
    const std::string iv = "ivivivivivivivi!";
    const std::string envelope =
        "iqzt6600" + iv + OpensslCbc(true, KeyTextFor(kDiscoveryPw), iv, ZeroPadded(kAnswerText));
    struct Case {
        const char* name;
        std::string body;
        int field;
    } cases[] = {{"plain", kAnswerText, 0}, {"plain, field 1", kAnswerText, 1}, {"bare", bare, 2},
                 {"envelope", envelope, 2}};
    for (const Case& c : cases) {
        DevicePacket packet = ReceivedPacket(MSG_DISCOVER_ACK, c.field, c.body);
        PacketHeader h;
        ASSERT_TRUE(ReadPacketHeader(packet.Payload.data(), static_cast<size_t>(packet.PayloadLength), &h));
        DeviceMessage m;
        ASSERT_EQ(Packer().UnpackDiscoverAck(&packet, &m, h.BodyLength, h.SealField), 0) << c.name;
        EXPECT_EQ(m.MsgSeq, 17);
        EXPECT_EQ(m.Protocal, "2.0");
        EXPECT_EQ(m.Type, "2");
        EXPECT_EQ(m.DeviceID, "1-1-1");
        EXPECT_EQ(m.Extension, "101");
        EXPECT_EQ(m.IP, "192.168.1.50");
        EXPECT_EQ(m.FW, "1.0.0.7");
        EXPECT_EQ(m.DeviceName, "Hall & lobby");
        EXPECT_EQ(m.RTSP, "rtsp://192.168.1.50/live");
        // Flag appears twice and the later value wins. The Unknown element is ignored, and &amp;
        // in DeviceName comes back as &.
        EXPECT_EQ(m.Flag, "3") << "a repeated element overwrites";
        EXPECT_EQ(m.DiscoverMethod, "2");
        EXPECT_EQ(m.DeviceCode, "77");
        EXPECT_EQ(m.MAC, "0011AABBCCDD");
        EXPECT_EQ(m.Model, "M7");
        EXPECT_TRUE(m.Reserved.empty());
        // The body was opened in place.
        EXPECT_EQ(std::string(packet.Body()).substr(0, 5), "<?xml") << c.name;
    }
}

// Parsing truncates values to their record fields where the builders refuse. A non-numeric MsgSeq
// reads as 0, DeviceName is kept to 63 characters, Model to 11, and an empty element gives "".
TEST(MessageParsers, DiscoverAnswerOddValues) {
    const std::string longName(100, 'n');
    const std::string text = "<Msg><Params><MsgSeq>abc</MsgSeq><DeviceName>" + longName +
                             "</DeviceName><IP/><Model>12345678901234</Model></Params></Msg>";
    std::string body = text;
    DeviceMessage m;
    ASSERT_EQ(Msgs().ParseDiscoverAckMsg(body.data(), &m, static_cast<int>(body.size()), 0), 0);
    EXPECT_EQ(m.MsgSeq, 0);
    EXPECT_EQ(m.DeviceName, std::string(63, 'n')) << "cut to the field";
    EXPECT_EQ(m.Model, "12345678901");
    EXPECT_EQ(m.IP, "");
}

// Each text fails at a different stage: loading, finding a root, or a root that is not Msg. The
// log line names the stage. The DiscoverAck record is reset (IP emptied, MsgSeq 0), while
// ReportConfig leaves the caller's lines as they were.
TEST(MessageParsers, FailuresAreLoggedAndLeaveTheRecordZeroed) {
    struct Case {
        const char* name;
        std::string text;
        std::string discoverLog;
        std::string reportLog;
    } cases[] = {
        {"not XML", "this is <not xml", "[3] CMsgHandle::ParseDiscoverAckMsg:XML LoadBuffer failed.",
         "[3] CMsgHandle::ParseReportConfigMsg:XML LoadBuffer failed."},
        {"empty", "", "[3] CMsgHandle::ParseDiscoverAckMsg:XML LoadBuffer failed.",
         "[3] CMsgHandle::ParseReportConfigMsg:XML LoadBuffer failed."},
        {"no root", "<?xml version=\"1.0\"?><!-- nothing -->", "[3] CMsgHandle::ParseDiscoverAckMsg: ROOT Node is NULL",
         "[3] CMsgHandle::ParseReportConfigMsg: ROOT Node is NULL"},
        {"wrong root", "<Message><Params><IP>1.2.3.4</IP></Params></Message>",
         "[3] CMsgHandle::ParseDiscoverAckMsg: mismatched Msg", "[3] CMsgHandle::ParseReportConfigMsg: mismatched Msg"},
    };
    for (const Case& c : cases) {
        std::string body = c.text;
        DeviceMessage m;
        m.IP = "stale";
        m.MsgSeq = 9;
        int rc = 0;
        std::string log = CaptureLog([&] { rc = Msgs().ParseDiscoverAckMsg(body.data(), &m, static_cast<int>(body.size()), 0); });
        EXPECT_EQ(rc, -1) << c.name;
        EXPECT_NE(log.find(c.discoverLog), std::string::npos) << c.name << ": " << log;
        EXPECT_TRUE(m.IP.empty());
        EXPECT_EQ(m.MsgSeq, 0);

        body = c.text;
        std::vector<std::string> lines = {"kept"};
        log = CaptureLog([&] { rc = Msgs().ParseReportConfigMsg(body.data(), &lines, "", static_cast<int>(body.size()), 0); });
        EXPECT_EQ(rc, -1) << c.name;
        EXPECT_NE(log.find(c.reportLog), std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    }
}

// The body is sealed with a MAC while DiscoverAck is opened with the discovery password. Open
// cannot notice the wrong key, so the failure shows only when the resulting bytes are loaded as
// XML.
TEST(MessageParsers, WronglySealedAnswerFailsAsXml) {
    const std::string body = OpensslCbc(true, KeyTextFor("0011AABBCCDD"), kZeroIv, ZeroPadded(kAnswerText));
    DevicePacket packet = ReceivedPacket(MSG_DISCOVER_ACK, 2, body);
    DeviceMessage m;
    int rc = 0;
    const std::string log = CaptureLog([&] { rc = Packer().UnpackDiscoverAck(&packet, &m, static_cast<int>(body.size()), 2); });
    EXPECT_EQ(rc, -1);
    EXPECT_NE(log.find("CMsgHandle::ParseDiscoverAckMsg:XML LoadBuffer failed."), std::string::npos) << log;
}

TEST(MessageParsers, ReportConfigItems) {
    std::string text = "<Msg><Type>ReportConfig</Type><Params>";
    // Six hundred items are sent, and only the first 512 are kept, in document order.
    for (int i = 0; i < 600; ++i) text += "<Item>Config.K" + std::to_string(i) + "=v</Item>";
    text += "</Params></Msg>";
    const std::string mac = "0011AABBCCDD";
    const std::string sealed = OpensslCbc(true, KeyTextFor(mac), kZeroIv, ZeroPadded(text));
    // The report opens from seal-mode field 1 up, with the sender's MAC.
    std::string body = sealed;
    std::vector<std::string> lines;
    ASSERT_EQ(Msgs().ParseReportConfigMsg(body.data(), &lines, mac, static_cast<int>(body.size()), 1), 0);
    ASSERT_EQ(lines.size(), 512u);
    EXPECT_EQ(lines.front(), "Config.K0=v");
    EXPECT_EQ(lines.back(), "Config.K511=v");

    // Through the packer, with the MAC in another spelling.
    const std::string small = "<Msg><Params><Item>Config.Status.IP=10.1.2.3</Item></Params></Msg>";
    const std::string smallSealed = OpensslCbc(true, KeyTextFor(mac), kZeroIv, ZeroPadded(small));
    DevicePacket packet = ReceivedPacket(MSG_REPORT_CONFIG, 1, smallSealed);
    lines.clear();
    ASSERT_EQ(Packer().UnpackReportConfig(&packet, &lines, "00:11:aa:bb:cc:dd", static_cast<int>(smallSealed.size()), 1), 0);
    EXPECT_EQ(lines, std::vector<std::string>{"Config.Status.IP=10.1.2.3"});

    // Items from both Params elements are appended after the existing entry. An empty Item gives
    // "", other elements are skipped, and entities are decoded.
    std::string two = "<Msg><Params><Item>a=1</Item><Item/><Other>x</Other></Params><Params><Item>b=&lt;2&gt;</Item></Params></Msg>";
    std::vector<std::string> more = {"earlier"};
    ASSERT_EQ(Msgs().ParseReportConfigMsg(two.data(), &more, "", static_cast<int>(two.size()), 0), 0);
    EXPECT_EQ(more, (std::vector<std::string>{"earlier", "a=1", "", "b=<2>"}));
}

// Declared lengths beyond what arrived, and sealed bodies that cannot be ciphertext.
TEST(MessageParsers, RejectedLengths) {
    // The answer is sealed as an envelope with the discovery password, matching what field 2 opens
    // for DiscoverAck.
    const std::string sealed = SealText(kAnswerText, kDiscoveryPw, true);
    DevicePacket packet = ReceivedPacket(MSG_DISCOVER_ACK, 2, sealed);
    const int real = static_cast<int>(sealed.size());
    struct Case {
        const char* name;
        int declared;
        int payloadLength;
        int expected;
    } cases[] = {
        {"as received", real, 10 + real, 0},
        {"longer than received", real + 16, 10 + real, -1},
        {"beyond the payload", 4200, 4160, -1},
        {"negative", -1, 10 + real, -1},
        {"cut to a non-block length", real - 5, 10 + real, -1},
    };
    for (const Case& c : cases) {
        // Parsing opens the body in place, so each case starts from a fresh copy of the packet.
        DevicePacket p = packet;
        p.PayloadLength = c.payloadLength;
        DeviceMessage m;
        m.IP = "stale";
        EXPECT_EQ(Packer().UnpackDiscoverAck(&p, &m, c.declared, 2), c.expected) << c.name;
        if (c.expected != 0) {
            EXPECT_TRUE(m.IP.empty()) << c.name;
        }
        std::vector<std::string> lines;
        p = packet;
        p.PayloadLength = c.payloadLength;
        // Only refusals are checked for ReportConfig: its empty password selects the default key,
        // not the discovery password this body was sealed with.
        const int rc = Packer().UnpackReportConfig(&p, &lines, "", c.declared, 2);
        if (c.expected != 0) {
            EXPECT_EQ(rc, -1) << c.name;
        }
    }
    std::string shortBody = "0123456789abcdefXYZ";
    int rc = 0;
    DeviceMessage m;
    // Nineteen bytes is not a multiple of 16, so the sealed body is refused before opening and the
    // length appears in the log.
    const std::string log = CaptureLog([&] { rc = Msgs().ParseDiscoverAckMsg(shortBody.data(), &m, 19, 2); });
    EXPECT_EQ(rc, -1);
    EXPECT_NE(log.find("CMsgHandle::ParseDiscoverAckMsg: sealed body of 19 bytes rejected."), std::string::npos) << log;
}

// A null body or null output pointer is refused with -1.
TEST(MessageParsers, MissingInputs) {
    DeviceMessage m;
    std::vector<std::string> lines;
    char body[] = "<Msg/>";
    EXPECT_EQ(Msgs().ParseDiscoverAckMsg(nullptr, &m, 6, 0), -1);
    EXPECT_EQ(Msgs().ParseDiscoverAckMsg(body, nullptr, 6, 0), -1);
    EXPECT_EQ(Msgs().ParseReportConfigMsg(nullptr, &lines, "", 6, 0), -1);
    EXPECT_EQ(Msgs().ParseReportConfigMsg(body, nullptr, "", 6, 0), -1);
}

TEST(PacketHeader, ReadBack) {
    uint8_t raw[10];
    WritePacketHeader(raw, MSG_REPORT_CONFIG, kHeaderSealField1, 0x1234);
    // Bytes 0-1 are the fixed prefix, 4-5 the id and seal-field bytes, 6-7 the header length and
    // 8-9 the body length, big-endian.
    const uint8_t expected[10] = {0xBC, 0xDE, 0, 0, 0x03, 0x09, 0, 10, 0x12, 0x34};
    EXPECT_EQ(std::memcmp(raw, expected, 10), 0);
    PacketHeader h;
    ASSERT_TRUE(ReadPacketHeader(raw, 10, &h));
    EXPECT_EQ(h.MsgId, MSG_REPORT_CONFIG);
    EXPECT_EQ(h.SealField, 1);
    EXPECT_EQ(h.HeaderLength, 10);
    EXPECT_EQ(h.BodyLength, 0x1234);
    // Changing one prefix byte, or offering fewer than 10 bytes, makes ReadPacketHeader return
    // false.
    raw[1] = 0xDF;
    EXPECT_FALSE(ReadPacketHeader(raw, 10, &h));
    raw[1] = 0xDE;
    EXPECT_FALSE(ReadPacketHeader(raw, 9, &h));
}

}  // namespace

// AppendItemLine writes the key alone when the value is null, and "key=value" otherwise.
// AppendKeyValueLine requires a value, and an empty key is refused.
TEST(LineTable, AppendRefusesWhatDoesNotFit) {
    ConfigItems t;
    std::string v = "1";
    ASSERT_EQ(AppendItemLine(t, "Config.Status.IP", nullptr), 0);
    ASSERT_EQ(AppendItemLine(t, "Config.Net.DHCP", &v), 0);
    EXPECT_EQ(t.lines[0], "Config.Status.IP");
    EXPECT_EQ(t.lines[1], "Config.Net.DHCP=1");
    EXPECT_EQ(AppendKeyValueLine(t, "k", nullptr), -1);
    EXPECT_EQ(AppendItemLine(t, "", &v), -1);
    // A line that would not fit its 255 characters is refused, not cut.
    EXPECT_EQ(AppendItemLine(t, std::string(254, 'k'), &v), -1);
    EXPECT_EQ(AppendItemLine(t, std::string(253, 'k'), &v), 0);
    // Fills the table to its 512 lines. The next append is then refused, and the count stays 512.
    for (size_t i = t.Count(); i < ConfigItems::kMaxLines; ++i) ASSERT_EQ(AppendItemLine(t, "k", &v), 0);
    EXPECT_EQ(AppendItemLine(t, "k", &v), -1);
    EXPECT_EQ(t.Count(), 512u);
}
