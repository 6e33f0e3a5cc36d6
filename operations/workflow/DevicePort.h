#pragma once
// What the device operations need from the communication side, behind one
// small interface: the window program and torvane-cli use their session's
// (operations/workflow/CorePort.h), tests use a recording fake. Messages are packed and addressed by the same
// protocol builder the control core uses, so that only the frame transport,
// discovery and the report feed vary.
#include <string>
#include <vector>

#include "protocol/DevicePacket.h"

// Receives every configuration report the core dispatches (core worker thread).
class IReportListener {
public:
    virtual ~IReportListener() = default;
    virtual void OnReport(const std::string& mac, const std::string& ip, int port,
                          const std::vector<std::string>& lines) = 0;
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
