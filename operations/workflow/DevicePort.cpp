/*
 * Packs configuration, request, reset and upgrade messages with the protocol builders and hands
 * each to an IDevicePort, counting a send as done when Send returns 0. PlanSlices cuts a device's
 * lines into ordered slices of line indices: a slice holds at most kLinesPerSlice lines, and lines
 * too long or too big for any frame are set aside with a reason. SliceLines turns that plan back
 * into texts. The remaining helpers split, trim and normalise the key=value lines and MAC texts
 * the operations compare.
 */
#include "operations/workflow/DevicePort.h"

#include <algorithm>
#include <cctype>

#include "protocol/DeviceSend.h"
#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "protocol/ConfigItems.h"
#include "protocol/MacProtoControl.h"
#include "protocol/MessagePacker.h"

// A fresh ConfigItems table is built for each call, so nothing from an earlier message carries
// over. When packing fails, nothing is sent and the result is false.
static bool SendConfigLines(IDevicePort& port, ConfigMessage kind, const std::string& ip, const std::string& mac,
                            const std::vector<std::string>& lines) {
    ConfigItems table;
    DevicePacket packet;
    if (!BuildConfigPacket(packet, kind, table, lines, ip, mac)) return false;
    return port.Send(packet) == 0;
}

SlicePlan PlanSlices(const std::vector<std::string>& lines, const SliceFits& fits) {
    SlicePlan plan;
    std::vector<size_t> slice;
    std::vector<std::string> texts;
    // Empties texts together with slice to keep the two in step; an empty slice is never pushed.
    auto close = [&] {
        if (!slice.empty()) plan.slices.push_back(std::move(slice));
        slice.clear();
        texts.clear();
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        // Length is counted in UTF-16 units, not bytes, so a line within the limit may still take
        // more bytes in UTF-8.
        if (Utf16Length(lines[i]) > kMaxLineLength) {
            plan.unsent[i] = kNotSentLongLine;
            continue;
        }
        // A full slice is closed before the line is added, so the 16th line starts a new slice.
        if (slice.size() == kLinesPerSlice) close();
        texts.push_back(lines[i]);
        if (fits && !fits(texts)) {
            texts.pop_back();
            // Not even alone: it travels in no slice, and the open one goes on.
            if (slice.empty() || !fits({lines[i]})) {
                plan.unsent[i] = kNotSentFrame;
                continue;
            }
            // The line fits alone but not with the others, so it starts the next slice.
            close();
            texts.push_back(lines[i]);
        }
        slice.push_back(i);
    }
    close();
    return plan;
}

std::vector<std::vector<std::string>> SliceLines(const std::vector<std::string>& lines, const SliceFits& fits) {
    std::vector<std::vector<std::string>> out;
    for (const auto& slice : PlanSlices(lines, fits).slices) {
        out.emplace_back();
        for (size_t i : slice) out.back().push_back(lines[i]);
    }
    return out;
}

// Empty lines are skipped, and any line AppendItemLine rejects makes the answer false.
bool UpdateFitsOneFrame(const std::string& mac, const std::vector<std::string>& lines, size_t maxFrameBytes) {
    ConfigItems table;
    for (const auto& line : lines)
        if (!line.empty() && AppendItemLine(table, line, nullptr) != 0) return false;
    table.Protocal = kProtocolVersion;
    DevicePacket packet;
    if (MessagePacker::Instance().PackUpdateConfig(&packet, &table, mac) != 0) return false;
    // A maxFrameBytes above kMaxFrameSize is capped at it. A negative payload length counts as not
    // fitting.
    const size_t limit = maxFrameBytes ? std::min(maxFrameBytes, kMaxFrameSize) : kMaxFrameSize;
    return packet.PayloadLength >= 0 && static_cast<size_t>(packet.PayloadLength) + kFrameHeadersSize <= limit;
}

bool UsesEnvelopeSeal(const std::string& mac) { return MessagePacker::Instance().UsesEnvelope(mac); }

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
    // Keys go in groups of kKeysPerRequest: 32 keys make groups of 15, 15 and 2. A group that
    // cannot be packed is skipped, so the count returned can be below the number of groups.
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

bool SendUpgradeMessage(IDevicePort& port, const std::string& ip, const std::string& mac,
                        const std::string& version, const std::string& url) {
    DevicePacket packet;
    if (!BuildUpgradePacket(packet, version, url, ip, mac)) {
        GetLogger()->Error("%s:Building UpgradeSendMsg failed.", "CUpgradeDlg::SendUpgradeMsg");
        return false;
    }
    return port.Send(packet) == 0;
}

// When NormalizeMac yields nothing, the upper-cased text is used instead, so non-MAC texts still
// compare without regard to case.
std::string BareMac(const std::string& mac) {
    std::string n = NormalizeMac(mac);
    if (!n.empty()) return n;
    return ToUpperAscii(mac);
}

std::string TrimText(const std::string& text) {
    // The unsigned char cast keeps std::isspace defined for bytes above 127.
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

bool SplitKeyValue(const std::string& line, std::string* key, std::string* value) {
    // Leading '=' signs are skipped: "==a=b" gives key "a" and value "b". A line that is empty or
    // all '=' clears both outputs and returns false.
    size_t start = line.find_first_not_of('=');
    if (start == std::string::npos) {
        *key = std::string();
        *value = std::string();
        return false;
    }
    size_t eq = line.find('=', start);
    // With no '=', the whole line is the key: "  name  " gives key "name" and an empty value.
    if (eq == std::string::npos) {
        *key = TrimText(line.substr(start));
        *value = std::string();
        return !key->empty();
    }
    *key = TrimText(line.substr(start, eq - start));
    *value = TrimText(line.substr(eq + 1));
    return !key->empty();
}
