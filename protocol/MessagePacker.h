#pragma once
// Turns a message record into a ready-to-send DevicePacket (builder, seal,
// header) and remembers per device MAC whether the device answers in the
// sealed envelope, so that every later message to it is sealed the same way.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "protocol/DevicePacket.h"
#include "protocol/MsgHandle.h"
#include "protocol/ConfigItems.h"

class MessagePacker {
public:
    static MessagePacker& Instance();

    // Each Pack zeroes the packet, builds the body at payload offset 10 (at
    // most 4096 bytes), writes the header and the payload length, and returns
    // 0; -1 on a missing input or a builder failure. Peer IP, MAC and port are
    // left for the caller. The MAC (any common form) is normalised to twelve
    // upper-case hex digits, which is also the seal password.
    int PackDiscover(DevicePacket* packet, const DiscoverParams* params, int sealMode);
    int PackUpdateConfig(DevicePacket* packet, const ConfigItems* items, std::string_view mac);
    int PackUpdateConfigList(DevicePacket* packet, const std::vector<std::string>* lines, std::string_view mac);
    int PackRequestConfig(DevicePacket* packet, const ConfigItems* items, std::string_view mac);
    int PackRequestConfigList(DevicePacket* packet, const std::vector<std::string>* keys, std::string_view mac);
    int PackRemoteControl(DevicePacket* packet, const RemoteControlParams* params, std::string_view mac);
    int PackUpgradeSend(DevicePacket* packet, const UpgradeParams* params, std::string_view mac, int sealMode);

    // Hand the body (payload offset 10) to the parser. -1 when the declared
    // body length exceeds what the packet holds.
    int UnpackDiscoverAck(DevicePacket* packet, DeviceMessage* msg, int bodyLength, int sealField);
    int UnpackReportConfig(DevicePacket* packet, std::vector<std::string>* lines, std::string_view mac,
                           int bodyLength, int sealField);

    void SetEnvelopeFlag(std::string_view mac, bool flag);
    // A MAC not seen before answers "no".
    bool UsesEnvelope(std::string_view mac);

    // Only devices that answer in the envelope are remembered (absence means
    // "no"), at most this many: past it the entry of some other device goes,
    // and that device is sealed bare until its next answer sets it again.
    static constexpr size_t kMaxEnvelopeDevices = 65536;
    size_t EnvelopeDevices();

    // The form used as map key and password: NormalizeMac when it gives one,
    // otherwise the text as given.
    static std::string MacKey(std::string_view mac);

private:
    MessagePacker() = default;
    int SealModeFor(const std::string& mac);
    // Builds a body at `body` sealed for the device (password `key`, seal
    // mode) and gives its length; 0, or -1 on failure.
    using DeviceBodyBuilder = std::function<int(char* body, const std::string& key, int sealMode, int* bodyLength)>;
    // Zeroes the packet, builds the body in the seal mode the device answers
    // in, and writes the header (seal-mode field 2).
    int PackForDevice(DevicePacket* packet, std::string_view mac, uint16_t msgId, const DeviceBodyBuilder& build);

    std::mutex mutex_;
    std::unordered_set<std::string> envelope_;
};
