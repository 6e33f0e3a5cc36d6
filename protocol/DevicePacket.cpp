/*
 * Writes and reads the 10-byte device packet header, where the seal-mode field shares one
 * little-endian word with the 11-bit message id while both length fields are big-endian.
 */
#include "protocol/DevicePacket.h"

void WritePacketHeader(uint8_t* payload, uint16_t msgId, int sealField, uint16_t bodyLength) {
    // Ids above 0x7FF are cut to 11 bits; e.g. MSG_DISCOVER 0x120 with field 1 gives 0x920,
    // written as bytes 20 09.
    uint16_t word = msgId & 0x7FF;
    if (sealField == kHeaderSealField1) word |= 0x800;
    if (sealField == kHeaderSealField2) word |= 0x1000;
    payload[0] = kPacketMagic0;
    payload[1] = kPacketMagic1;
    payload[2] = 0;
    payload[3] = 0;
    payload[4] = static_cast<uint8_t>(word & 0xFF);  // the one field in little-endian order
    payload[5] = static_cast<uint8_t>(word >> 8);
    payload[6] = 0;
    payload[7] = static_cast<uint8_t>(kPacketHeaderSize);
    payload[8] = static_cast<uint8_t>(bodyLength >> 8);
    payload[9] = static_cast<uint8_t>(bodyLength & 0xFF);
}

bool ReadPacketHeader(const uint8_t* payload, size_t length, PacketHeader* header) {
    if (!payload || !header || length < kPacketHeaderSize) return false;
    if (payload[0] != kPacketMagic0 || payload[1] != kPacketMagic1) return false;
    const uint16_t word = static_cast<uint16_t>(payload[4] | (payload[5] << 8));
    header->MsgId = word & 0x7FF;
    // Three bits are read back, so a sender's field 2 (0x1000) reads as 2 and values other than 0,
    // 1 and 2 can appear.
    header->SealField = (word >> 11) & 0x7;
    header->HeaderLength = static_cast<uint16_t>((payload[6] << 8) | payload[7]);
    header->BodyLength = static_cast<uint16_t>((payload[8] << 8) | payload[9]);
    return true;
}
