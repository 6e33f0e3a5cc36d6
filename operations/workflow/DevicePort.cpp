#include "operations/workflow/DevicePort.h"

#include <cctype>

#include "protocol/DeviceSend.h"
#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "protocol/ConfigItems.h"

static bool SendConfigLines(IDevicePort& port, ConfigMessage kind, const std::string& ip, const std::string& mac,
                            const std::vector<std::string>& lines) {
    ConfigItems table;
    DevicePacket packet;
    if (!BuildConfigPacket(packet, kind, table, lines, ip, mac)) return false;
    return port.Send(packet) == 0;
}

bool SendUpdateLines(IDevicePort& port, const std::string& ip, const std::string& mac,
                     const std::vector<std::string>& lines) {
    return SendConfigLines(port, ConfigMessage::Update, ip, mac, lines);
}

bool SendRequestKeys(IDevicePort& port, const std::string& ip, const std::string& mac,
                     const std::vector<std::string>& keys) {
    return SendConfigLines(port, ConfigMessage::Request, ip, mac, keys);
}

int SendRequestGroups(IDevicePort& port, const std::string& ip, const std::string& mac,
                      const std::vector<std::string>& keys, const char* tag) {
    int sent = 0;
    for (size_t at = 0; at < keys.size(); at += kKeysPerRequest) {
        std::vector<std::string> group(keys.begin() + at,
                                       keys.begin() + std::min(keys.size(), at + kKeysPerRequest));
        DevicePacket packet;
        if (!BuildRequestListPacket(packet, group, ip, mac)) {
            GetLogger()->Error("%s: BuildRequestConfigMsg failed.", tag);
            continue;
        }
        if (port.Send(packet) == 0) ++sent;
    }
    return sent;
}

bool SendResetMessage(IDevicePort& port, const std::string& ip, const std::string& mac) {
    DevicePacket packet;
    if (!BuildResetPacket(packet, ip, mac)) {
        GetLogger()->Info("%s:BuildRemoteControlMsg error!", "CModifyIPScanView::OnReset");
        return false;
    }
    return port.Send(packet) == 0;
}

std::string BareMac(const std::string& mac) {
    std::string n = NormalizeMac(mac);
    if (!n.empty()) return n;
    return ToUpperAscii(mac);
}

std::string TrimText(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

bool SplitKeyValue(const std::string& line, std::string* key, std::string* value) {
    size_t start = line.find_first_not_of('=');
    if (start == std::string::npos) {
        *key = std::string();
        *value = std::string();
        return false;
    }
    size_t eq = line.find('=', start);
    if (eq == std::string::npos) {
        *key = TrimText(line.substr(start));
        *value = std::string();
        return !key->empty();
    }
    *key = TrimText(line.substr(start, eq - start));
    *value = TrimText(line.substr(eq + 1));
    return !key->empty();
}
