#pragma once
// Builders of the XML messages sent to devices and parsers of what devices
// send back. Texts are UTF-8; each record field keeps the width the device
// protocol gives it (UTF-16 units with the terminator): a builder refuses a
// record whose field does not fit, a parser cuts an over-long element text to
// its field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ConfigItems.h"

// Seal modes, the last argument of every builder.
enum SealMode : int {
    kSealPlain = 0,       // 0 or 1: plain XML text
    kSealPlain1 = 1,
    kSealBare = 2,        // AES-256-CBC, zero IV
    kSealEnvelope = 3,    // "iqzt6600", random IV, ciphertext
};

// Password of Discover and of discover answers.
inline constexpr char kDiscoveryPassword[] = "7A3E9D2B6C48";
inline constexpr char kProtocolVersion[] = "2.0";
// At most this many Item lines are taken from a table or a report.
inline constexpr size_t kMaxMessageLines = 512;

struct DiscoverParams {
    static constexpr size_t kProtocalWidth = 16, kTypeWidth = 12, kDeviceIdWidth = 24,
                            kExtensionWidth = 12, kFlagWidth = 12;
    int32_t MsgSeq = 0;
    std::string Protocal;
    std::string Type;
    std::string DeviceID;
    std::string Extension;
    std::string Flag;
};

struct RemoteControlParams {
    static constexpr size_t kProtocalWidth = 16, kTypeWidth = 16, kItemWidth = 32, kMaxItems = 8;
    std::string Protocal;
    std::string Type;  // the command, e.g. "ResetToFactory"
    std::array<std::string, kMaxItems> Items;  // used ones first
};

struct UpgradeParams {
    static constexpr size_t kProtocalWidth = 16, kFirmwareVerWidth = 16, kFirmwareUrlWidth = 128;
    std::string Protocal;
    std::string FirmwareVer;
    std::string FirmwareUrl;
};

// The discover answer.
struct DeviceMessage {
    static constexpr size_t kProtocalWidth = 16, kTypeWidth = 12, kDeviceIdWidth = 24,
                            kExtensionWidth = 12, kIpWidth = 16, kFwWidth = 16, kDeviceNameWidth = 64,
                            kReservedWidth = 64, kRtspWidth = 128, kFlagWidth = 12,
                            kDiscoverMethodWidth = 12, kDeviceCodeWidth = 12, kMacWidth = 20,
                            kModelWidth = 12;
    int32_t MsgSeq = 0;
    std::string Protocal;
    std::string Type;  // device type number as text
    std::string DeviceID;
    std::string Extension;
    std::string IP;
    std::string FW;  // firmware version
    std::string DeviceName;
    std::string Reserved;  // never filled
    std::string RTSP;
    std::string Flag;
    std::string DiscoverMethod;
    std::string DeviceCode;
    std::string MAC;
    std::string Model;
};

// Builders: write the body as zero-terminated text into `buffer` (capacity
// bytes), set *bodyLength to the text length (the sealed length once sealed)
// and return 0; -1 when the buffer, record or length is missing, a record
// field does not fit its width, or the body (sealed, with its trailing zero)
// would not fit the capacity. A failed builder leaves no partial body.
class CMsgHandle {
public:
    static CMsgHandle& Instance();

    int BuildDiscoverMsg(char* buffer, size_t capacity, const DiscoverParams* params, int* bodyLength,
                         int sealMode) const;
    int BuildUpdateConfigMsg(char* buffer, size_t capacity, const ConfigItems* items, int* bodyLength,
                             std::string_view password, int sealMode) const;
    int BuildUpdateConfigListMsg(char* buffer, size_t capacity, const std::vector<std::string>* lines,
                                 int* bodyLength, std::string_view password, int sealMode) const;
    int BuildRequestConfigMsg(char* buffer, size_t capacity, const ConfigItems* items, int* bodyLength,
                              std::string_view password, int sealMode) const;
    int BuildRequestConfigListMsg(char* buffer, size_t capacity, const std::vector<std::string>* keys,
                                  int* bodyLength, std::string_view password, int sealMode) const;
    int BuildRemoteControlMsg(char* buffer, size_t capacity, const RemoteControlParams* params,
                              int* bodyLength, std::string_view password, int sealMode) const;
    int BuildUpgradeSendMsg(char* buffer, size_t capacity, const UpgradeParams* params, int* bodyLength,
                            std::string_view password, int sealMode) const;

    // Parsers. The body is opened in place when the seal-mode field says it is
    // sealed (discover answer: 2 and up; report: 1 and up), so it must be
    // writable and hold bodyLength bytes.
    // Zeroes *msg first; -1 (logged) when the text is not a Msg document.
    int ParseDiscoverAckMsg(char* body, DeviceMessage* msg, int bodyLength, int sealField) const;
    // Appends each Params/Item text (at most 512) to *lines.
    int ParseReportConfigMsg(char* body, std::vector<std::string>* lines, std::string_view password,
                             int bodyLength, int sealField) const;

private:
    CMsgHandle() = default;
};
