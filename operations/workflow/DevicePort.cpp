#include "operations/workflow/DevicePort.h"

#include <cctype>

#include "protocol/MessagePacker.h"
#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "protocol/ConfigItems.h"

void AddressPacket(DevicePacket& packet, const std::string& ip, const std::string& mac) {
    // Six pairs of hex digits from the first twelve characters; what is missing reads as 0.
    std::string digits = mac.substr(0, 12);
    digits.resize(12, '0');
    for (char& c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) c = '0';
    }
    uint8_t bytes[6] = {};
    MacTextToBytes(digits, bytes);
    for (int i = 0; i < 6; ++i) packet.PeerMac[i] = bytes[i];
    packet.PeerIp = ip.size() > 15 ? std::string() : ip;
    packet.PeerPort = kDevicePort;
}

static bool FillTable(ConfigItems& table, const std::vector<std::string>& lines) {
    table.Protocal = kProtocolVersion;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        if (AppendItemLine(table, line, nullptr) != 0) return false;
    }
    return true;
}

bool SendUpdateLines(IDevicePort& port, const std::string& ip, const std::string& mac,
                     const std::vector<std::string>& lines) {
    ConfigItems table;
    DevicePacket packet;
    if (!FillTable(table, lines) || MessagePacker::Instance().PackUpdateConfig(&packet, &table, mac) != 0) {
        GetLogger()->Error("%s: BuildUpdateConfigMsg failed.", "CControl::SendUpdateConfigMsg");
        return false;
    }
    AddressPacket(packet, ip, mac);
    return port.Send(packet) == 0;
}

bool SendRequestKeys(IDevicePort& port, const std::string& ip, const std::string& mac,
                     const std::vector<std::string>& keys) {
    ConfigItems table;
    DevicePacket packet;
    if (!FillTable(table, keys) || MessagePacker::Instance().PackRequestConfig(&packet, &table, mac) != 0) {
        GetLogger()->Error("%s: BuildRequestConfigMsg failed.", "CControl::SendRequestConfigMsg");
        return false;
    }
    AddressPacket(packet, ip, mac);
    return port.Send(packet) == 0;
}

int SendRequestGroups(IDevicePort& port, const std::string& ip, const std::string& mac,
                      const std::vector<std::string>& keys, const char* tag) {
    int sent = 0;
    for (size_t at = 0; at < keys.size(); at += kKeysPerRequest) {
        std::vector<std::string> group(keys.begin() + at,
                                       keys.begin() + std::min(keys.size(), at + kKeysPerRequest));
        DevicePacket packet;
        if (MessagePacker::Instance().PackRequestConfigList(&packet, &group, mac) != 0) {
            GetLogger()->Error("%s: BuildRequestConfigMsg failed.", tag);
            continue;
        }
        AddressPacket(packet, ip, mac);
        if (port.Send(packet) == 0) ++sent;
    }
    return sent;
}

bool SendResetMessage(IDevicePort& port, const std::string& ip, const std::string& mac) {
    RemoteControlParams params;
    params.Protocal = kProtocolVersion;
    params.Type = "ResetToFactory";
    DevicePacket packet;
    if (MessagePacker::Instance().PackRemoteControl(&packet, &params, mac) != 0) {
        GetLogger()->Info("%s:BuildRemoteControlMsg error!", "CModifyIPScanView::OnReset");
        return false;
    }
    AddressPacket(packet, ip, mac);
    return port.Send(packet) == 0;
}

bool SendUpgradeMessage(IDevicePort& port, const std::string& ip, const std::string& mac,
                        const std::string& version, const std::string& url) {
    UpgradeParams params;
    params.Protocal = kProtocolVersion;
    params.FirmwareVer = FieldText(version, UpgradeParams::kFirmwareVerWidth);
    params.FirmwareUrl = FieldText(url, UpgradeParams::kFirmwareUrlWidth);
    DevicePacket packet;
    if (MessagePacker::Instance().PackUpgradeSend(&packet, &params, mac, kSealBare) != 0) {
        GetLogger()->Error("%s:Building UpgradeSendMsg failed.", "CUpgradeDlg::SendUpgradeMsg");
        return false;
    }
    AddressPacket(packet, ip, mac);
    return port.Send(packet) == 0;
}

std::string BareMac(const std::string& mac) {
    std::string n = NormalizeMac(mac);
    if (!n.empty()) return n;
    std::string out = mac;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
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
