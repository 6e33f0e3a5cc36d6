#pragma once
// One device payload with its peer, and the 10-byte packet header in front of
// every message body: BC DE, two zero bytes, the message-id word (LE: bits
// 0-10 id, 11-13 seal-mode field), header length 10 (BE), body length (BE).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline constexpr size_t kPacketHeaderSize = 10;
inline constexpr size_t kPayloadCapacity = 4160;
inline constexpr size_t kMaxBodySize = 4096;  // what builders are given for a body
inline constexpr size_t kPeerIpCapacity = 16;  // UTF-16 units with the terminator
inline constexpr uint8_t kPacketMagic0 = 0xBC;
inline constexpr uint8_t kPacketMagic1 = 0xDE;
inline constexpr int kDevicePort = 8500;

enum MsgId : uint16_t {
    MSG_UPDATE_CONFIG = 4,
    MSG_REMOTE_CONTROL = 10,
    MSG_TO_DEVICE_ACK = 11,
    MSG_UPGRADE_SEND = 17,
    MSG_REQUEST_CONFIG = 19,
    MSG_REPORT_CONFIG = 0x103,
    MSG_DEVICE_BOOTUP = 0x104,
    MSG_DISCOVER = 0x120,
    MSG_DISCOVER_ACK = 0x121,
};

// Seal-mode field of the header word as written by the sender.
enum HeaderSealField : int {
    kHeaderSealNone = 0,  // bare id (UpgradeSend)
    kHeaderSealField1 = 1,  // id | 0x800
    kHeaderSealField2 = 2,  // id | 0x1000
};

struct DevicePacket {
    std::string PeerIp;  // dotted quad; at most 15 characters
    std::array<uint8_t, 6> PeerMac{};
    int32_t PeerPort = 0;
    int32_t PayloadLength = 0;  // header + body
    std::array<uint8_t, kPayloadCapacity> Payload{};

    void Clear() {
        PeerIp.clear();
        PeerMac.fill(0);
        PeerPort = 0;
        PayloadLength = 0;
        Payload.fill(0);
    }
    char* Body() { return reinterpret_cast<char*>(Payload.data() + kPacketHeaderSize); }
    const char* Body() const { return reinterpret_cast<const char*>(Payload.data() + kPacketHeaderSize); }
};

struct PacketHeader {
    uint16_t MsgId = 0;       // bits 0-10 of the word
    int SealField = 0;        // bits 11-13 of the word
    uint16_t HeaderLength = 0;
    uint16_t BodyLength = 0;
};

// Writes the 10 header bytes at `payload`.
void WritePacketHeader(uint8_t* payload, uint16_t msgId, int sealField, uint16_t bodyLength);
// Reads the header of a received payload of `length` bytes. False when it is
// shorter than the header or does not begin with BC DE (not a device message).
bool ReadPacketHeader(const uint8_t* payload, size_t length, PacketHeader* header);
