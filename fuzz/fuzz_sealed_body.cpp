// Message bodies sealed the way devices seal them, so that the parsers behind
// the cipher see every kind of text: the first byte picks the message (discover
// answer or report) and the form (plain, bare, envelope), the rest is the text
// that is sealed with the key of that message and opened by the parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "protocol/Cipher.h"
#include "protocol/DevicePacket.h"
#include "protocol/MessagePacker.h"
#include "protocol/MsgHandle.h"

namespace {
constexpr char kMac[] = "0C110512A3F0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool report = (data[0] & 1) != 0;
    const int form = (data[0] >> 1) % 3;  // 0 plain, 1 bare, 2 envelope
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string key = report ? MessagePacker::MacKey(kMac) : std::string(kDiscoveryPassword);
    std::string body = form == 0 ? std::string(text) : SealText(text, key, form == 2);
    if (body.size() > kMaxBodySize) return 0;

    static DevicePacket packet;
    packet.Clear();
    // Plain reports carry the field 0; sealed ones (and every discover answer) 2.
    const int sealField = form == 0 ? (report ? kHeaderSealNone : kHeaderSealField1) : kHeaderSealField2;
    const uint16_t id = report ? MSG_REPORT_CONFIG : MSG_DISCOVER_ACK;
    WritePacketHeader(packet.Payload.data(), id, sealField, static_cast<uint16_t>(body.size()));
    std::memcpy(packet.Body(), body.data(), body.size());
    packet.PayloadLength = static_cast<int32_t>(kPacketHeaderSize + body.size());
    packet.PeerIp = "10.5.5.20";

    if (report) {
        std::vector<std::string> lines;
        MessagePacker::Instance().UnpackReportConfig(&packet, &lines, kMac, static_cast<int>(body.size()), sealField);
    } else {
        DeviceMessage msg;
        MessagePacker::Instance().UnpackDiscoverAck(&packet, &msg, static_cast<int>(body.size()), sealField);
    }
    return 0;
}
