#pragma once
// Messages to one device, packed for its MAC (which picks the seal and is the
// password) and addressed to it. The control core's send helpers and the
// workflows' device port build every message to a device here, so both reach
// the same device the same way; only how the frame then leaves differs.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ConfigItems.h"
#include "protocol/DevicePacket.h"

// The Ethernet address a MAC text names. A MAC in any common spelling (with
// ':', '-', '.' or ' ' between the digits or none, either case) gives its six
// bytes. Any other text is read as six pairs of hexadecimal digits from its
// first twelve characters, a missing or stray digit reading as 0.
std::array<uint8_t, 6> MacTextToPeer(std::string_view mac);

// Peer MAC from the MAC text, peer IP (left empty when longer than 15
// characters), device port 8500.
void AddressToDevice(DevicePacket& packet, std::string_view ip, std::string_view mac);

enum class ConfigMessage { Update, Request };

// An UpdateConfig or RequestConfig in line-table form; the table's Protocal
// becomes "2.0". False when it cannot be packed, logged with the tag of the
// control core's matching send helper.
bool BuildConfigPacket(DevicePacket& packet, ConfigMessage kind, ConfigItems& table, std::string_view ip,
                       std::string_view mac);
// The same from lines (empty ones skipped) put into `table`, which the caller
// provides empty. Lines that do not fit the table fail as packing does.
bool BuildConfigPacket(DevicePacket& packet, ConfigMessage kind, ConfigItems& table,
                       const std::vector<std::string>& lines, std::string_view ip, std::string_view mac);
// A RequestConfig in list form. False when it cannot be packed (not logged:
// the caller names itself).
bool BuildRequestListPacket(DevicePacket& packet, const std::vector<std::string>& keys, std::string_view ip,
                            std::string_view mac);
// The "ResetToFactory" remote control. False when it cannot be packed.
bool BuildResetPacket(DevicePacket& packet, std::string_view ip, std::string_view mac);
