#pragma once
// What the device operations need from the communication side, behind one
// small interface: the window program and torvane-cli use their session's
// (operations/workflow/CorePort.h), tests use a recording fake. Messages are packed and addressed by the same
// protocol builder the control core uses, so that only the frame transport,
// discovery and the report feed vary.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/Text.h"
#include "protocol/DevicePacket.h"

// Receives every configuration report the core dispatches (core worker thread).
class IReportListener {
public:
    virtual ~IReportListener() = default;
    virtual void OnReport(const std::string& mac, const std::string& ip, int port,
                          const std::vector<std::string>& lines) = 0;
    // A discover answer as its row was stored (MAC: twelve upper-case digits).
    virtual void OnDeviceAnswer(const std::string& /*mac*/, const std::string& /*ip*/,
                                const std::string& /*firmware*/) {}
    // A device's Bootup message.
    virtual void OnDeviceBootup(const std::string& /*mac*/, const std::string& /*ip*/) {}
};

class IDevicePort {
public:
    virtual ~IDevicePort() = default;
    // Writes the packet on every adapter: 0 when at least one took it, else -1.
    virtual int Send(DevicePacket& packet) = 0;
    // Discovery broadcast of `rounds` rounds: 0, or negative when it cannot be sent.
    virtual int Discover(int rounds) = 0;
    // Empties the device table (0, or -1).
    virtual int DeleteAllDevices() = 0;
    virtual bool Subscribe(IReportListener* listener) = 0;
    virtual bool Unsubscribe(IReportListener* listener) = 0;
};

// At most this many keys travel in one RequestConfig message.
inline constexpr size_t kKeysPerRequest = 15;

// Configuration lines travel at most 15 to a message, and a line longer than
// 190 characters never travels.
inline constexpr size_t kLinesPerSlice = 15;
inline constexpr size_t kMaxLineLength = 190;  // UTF-16 units

// Why a line never left (shown in the result window and by the command line).
inline constexpr const char* kNotSentLongLine = UiText("Not sent: longer than 190 characters.");
inline constexpr const char* kNotSentFrame = UiText("Not sent: too long for one message to the device.");
inline constexpr const char* kNotSentNoAdapter = UiText("Not sent: no network adapter took the message.");

// Whether one message carrying these lines fits the link (a frame of at most
// 1514 bytes once packed and sealed for the device).
using SliceFits = std::function<bool(const std::vector<std::string>& lines)>;

// How a device's lines travel: slices of line indices, in order, each of at
// most 15 lines and (with `fits`) small enough for one frame; and the lines
// that travel in none, with the reason.
struct SlicePlan {
    std::vector<std::vector<size_t>> slices;
    std::map<size_t, const char*> unsent;
};
// Lines longer than 190 characters never travel; a line that does not fit
// even alone neither. The others are cut greedily in their order, so ".Url"
// lines put last stay last.
SlicePlan PlanSlices(const std::vector<std::string>& lines, const SliceFits& fits = {});
// The slices' texts.
std::vector<std::vector<std::string>> SliceLines(const std::vector<std::string>& lines, const SliceFits& fits = {});
// Whether an UpdateConfig (line table form) carrying these lines, sealed as
// the device answers, fits one frame of the link (or of maxFrameBytes when
// not 0). Nothing is sent or logged.
bool UpdateFitsOneFrame(const std::string& mac, const std::vector<std::string>& lines, size_t maxFrameBytes = 0);
// Whether the device answers in the sealed envelope (its messages are sealed so).
bool UsesEnvelopeSeal(const std::string& mac);

// Packs key=value lines as an UpdateConfig (line table form) and sends it.
// True when the message left on at least one adapter.
bool SendUpdateLines(IDevicePort& port, const std::string& ip, const std::string& mac,
                     const std::vector<std::string>& lines);
// Packs keys as one RequestConfig (line table form) and sends it.
bool SendRequestKeys(IDevicePort& port, const std::string& ip, const std::string& mac,
                     const std::vector<std::string>& keys);
// RequestConfig in list form, cut into groups of 15 keys. Returns how many
// groups left; a group that cannot be packed is logged with `tag` and skipped.
int SendRequestGroups(IDevicePort& port, const std::string& ip, const std::string& mac,
                      const std::vector<std::string>& keys, const char* tag);
// The "ResetToFactory" remote-control message to one device. True when it left.
bool SendResetMessage(IDevicePort& port, const std::string& ip, const std::string& mac);
// The UpgradeSend message naming the firmware's version and URL (a version
// over 15 or a URL over 127 characters travels empty). Seal mode 2, or 3
// when the device speaks the envelope. True when it left.
bool SendUpgradeMessage(IDevicePort& port, const std::string& ip, const std::string& mac,
                        const std::string& version, const std::string& url);

// One configuration line cut into key and value at its first "=" (leading
// "=" ignored), both trimmed. A value may itself hold "=". A line without "="
// is all key. False when no key is left.
bool SplitKeyValue(const std::string& line, std::string* key, std::string* value);
std::string TrimText(const std::string& text);
// A MAC text without separators, upper-cased (twelve digits when it is a MAC):
// stored MACs, selection keys and report MACs compare in this form.
std::string BareMac(const std::string& mac);
