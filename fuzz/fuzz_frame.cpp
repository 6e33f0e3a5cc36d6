// A captured frame as it comes off the wire, through the frame checks to the
// parsed message: discover answers and configuration reports, plain or sealed
// (the header's seal field decides), and the checks an answer passes before
// it is stored.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/DeviceModelCatalog.h"
#include "common/Utilities.h"
#include "protocol/DevicePacket.h"
#include "protocol/MacProtoControl.h"
#include "protocol/MessagePacker.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DevicePacket packet;  // 4 KB: kept, as the core keeps its own
    if (ParseDeviceFrame(data, size, &packet) != FrameCheck::kAccepted) return 0;
    PacketHeader header;
    if (!ReadPacketHeader(packet.Payload.data(), static_cast<size_t>(packet.PayloadLength), &header)) return 0;
    const std::string mac = MacBytesToText(packet.PeerMac.data());
    if (header.MsgId == MSG_DISCOVER_ACK) {
        DeviceMessage msg;
        if (MessagePacker::Instance().UnpackDiscoverAck(&packet, &msg, header.BodyLength, header.SealField) != 0)
            return 0;
        NormalizeMac(msg.MAC);
        IsValidIpText(msg.IP);
        if (!msg.Type.empty()) TextToInt(msg.Type);
        CDeviceModelCatalog::IsLearnableName(msg.Model);
        CDeviceModelCatalog::FirmwarePrefix(msg.FW);
    } else if (header.MsgId == MSG_REPORT_CONFIG) {
        std::vector<std::string> lines;
        MessagePacker::Instance().UnpackReportConfig(&packet, &lines, mac, header.BodyLength, header.SealField);
    }
    return 0;
}
