/*
 * Turns each payload a simulated device receives into an outcome: a one-line JSON event, the
 * sealed answer payloads with their delays, and any firmware or configuration URLs to fetch.
 * ParseSimDevice fills a SimDevice from a comma-separated description, and InitValues records its
 * factory configuration. HandleDevicePayload then reads the packet header, opens the body with the
 * discovery password or the device's MAC key, parses the XML Msg and dispatches on the message id.
 * Handling a message can change the device itself: its kept values, its ip and, for one upgrade
 * fault, its silent flag. The SimFaults flags shape each answer through silence, loss drawn from
 * the caller's generator, delay, broken XML or a wrong sealing password.
 */
#include "sim/SimDevice.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>

#include "protocol/Cipher.h"
#include "protocol/MsgHandle.h"
#include "common/Utilities.h"

// Writes compact one-line output (indent -1). Invalid UTF-8 in any string is replaced instead of
// making dump throw, so a device field with odd bytes still yields an event line.
std::string SimJsonText(const SimJson& line) {
    return line.dump(-1, ' ', false, SimJson::error_handler_t::replace);
}

namespace {

// Swapped in when the wrongKey fault is set, so the answer is still sealed but cannot be opened
// with the key the receiver expects.
constexpr char kWrongPassword[] = "000000000000";

// Escapes only the three characters that matter inside element text. Quotes pass through because
// values never go into attributes here. Example: "a<b&c" becomes "a&lt;b&amp;c".
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Element(const char* indent, const char* name, const std::string& value) {
    return std::string(indent) + "<" + name + ">" + XmlEscape(value) + "</" + name + ">\r\n";
}

// Places the header, holding the given seal field and the body length as 16 bits, in front of the
// body bytes.
std::vector<uint8_t> Payload(uint16_t msgId, int sealField, const std::string& body) {
    std::vector<uint8_t> p(kPacketHeaderSize + body.size());
    WritePacketHeader(p.data(), msgId, sealField, static_cast<uint16_t>(body.size()));
    std::memcpy(p.data() + kPacketHeaderSize, body.data(), body.size());
    return p;
}

// Seals a device's answer the way that device speaks (or wrongly, on request).
std::vector<uint8_t> SealedAnswer(const SimDevice& d, uint16_t msgId, const std::string& text,
                                  const std::string& password) {
    // The conditional yields a string temporary in both cases, and the const reference keeps it
    // alive for the call below.
    const std::string& pw = d.faults.wrongKey ? std::string(kWrongPassword) : password;
    // Both forms go out with seal field 2 in the header; the device's wire setting only decides
    // whether SealText wraps the result in the envelope form.
    return Payload(msgId, kHeaderSealField2, SealText(text, pw, d.wire == SimWire::kEnvelope));
}

// Holds the parts of a Msg document the handlers use: the Type text, Item values in document
// order, and every other child of any Params element keyed by its tag name.
struct ParsedMsg {
    std::string type;
    std::vector<std::string> items;
    std::map<std::string, std::string> params;  // other Params children by name
};

bool ParseMsg(const std::string& text, ParsedMsg* out) {
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return false;
    auto* root = doc.RootElement();
    // Anything that is not well-formed XML with a Msg root is rejected. A missing or empty Type
    // leaves type empty, which no handler treats as a known command.
    if (!root || std::strcmp(root->Name(), "Msg") != 0) return false;
    if (auto* t = root->FirstChildElement("Type"); t && t->GetText()) out->type = t->GetText();
    // Children of all Params elements are merged. A repeated non-Item tag keeps its last value,
    // and an empty element is stored as an empty string.
    for (auto* p = root->FirstChildElement("Params"); p; p = p->NextSiblingElement("Params")) {
        for (auto* c = p->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const char* v = c->GetText();
            if (std::strcmp(c->Name(), "Item") == 0)
                out->items.push_back(v ? v : "");
            else
                out->params[c->Name()] = v ? v : "";
        }
    }
    return true;
}

// Opens a received body: sealed (bare or envelope) with the password, or plain.
bool OpenBody(const uint8_t* body, size_t length, int sealField, bool plainAllowed, const std::string& password,
              std::string* text) {
    std::string_view raw(reinterpret_cast<const char*>(body), length);
    // Plain XML is recognised by its first byte alone. When plain text is allowed and the body
    // starts with '<', it is taken as is; otherwise the body is treated as sealed.
    if (plainAllowed && !raw.empty() && raw.front() == '<') {
        *text = std::string(raw);
        return true;
    }
    // A header seal field of 0 marks the body as unsealed, so when plain text is not allowed such
    // a body is refused without trying to open it.
    if (sealField == 0 && !plainAllowed) return false;
    return OpenText(raw, password, text);
}

// One event line: event, mac and ip, then the extra fields in their order.
std::string Event(const SimDevice& d, const std::string& name, const SimJson& extra = SimJson::object()) {
    // ordered_json keeps insertion order, so these three fields come first. An extra key that
    // repeats one of them overwrites it in place rather than being appended.
    SimJson event = {{"event", name}, {"mac", d.MacKey()}, {"ip", d.ip}};
    for (const auto& [key, value] : extra.items()) event[key] = value;
    return SimJsonText(event);
}

const char* WireName(const uint8_t* body, size_t length) {
    // Reports the seal form the received body actually used, which for messages other than
    // Discover can differ from the device's own wire setting.
    return HasEnvelopeMagic(body, length) ? "envelope" : "bare";
}

bool Lost(const SimDevice& d, std::mt19937& rng) {
    // rng() % 100 gives 0 to 99. With lossPercent 30, a draw below 30 is lost, so about three
    // answers in ten are lost. A value of 100 or more loses every answer, and 0 or less draws
    // nothing from rng.
    return d.faults.lossPercent > 0 && static_cast<int>(rng() % 100) < d.faults.lossPercent;
}

std::string GatewayOf(const std::string& ip) {
    auto dot = ip.rfind('.');
    return dot == std::string::npos ? std::string() : ip.substr(0, dot) + ".1";
}

bool IsFetchUrl(const std::string& v) {
    // rfind with position 0 only matches at the start, so these are prefix tests; a URL later in
    // the value does not count.
    return v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0 || v.rfind("tftp://", 0) == 0;
}

}  // namespace

std::string SimDevice::MacKey() const { return MacBytesToText(mac.data()); }

// An entry matches either the bare key or the exact key=value pair. With refuse {"A", "B=1"}, A is
// refused with any value and B=1 is refused, but B=2 is applied.
bool SimDevice::Refuses(const std::string& key, const std::string& value) const {
    for (const std::string& r : refuse)
        if (r == key || r == key + "=" + value) return true;
    return false;
}

// Must run after ip is final. The factory map and factoryIp are snapshots that ResetToFactory
// restores later, and the live values start as a copy of that snapshot.
void SimDevice::InitValues() {
    factoryIp = ip;
    factory = {
        {"Config.Network.LAN.Type", "2"},
        {"Config.Network.LAN.StaticIP", ip},
        {"Config.Network.LAN.SubnetMask", "255.255.255.0"},
        {"Config.Network.LAN.DefaultGateway", GatewayOf(ip)},
        {"Config.Network.LAN.PrimaryDNS", GatewayOf(ip)},
        {"Config.Network.LAN.SecondaryDNS", ""},
        {"Config.Status.IP", ip},
        {"Config.Status.Netmask", "255.255.255.0"},
        {"Config.Status.Gateway", GatewayOf(ip)},
        {"Config.Status.PrimaryDNS", GatewayOf(ip)},
        {"Config.Status.SecondaryDNS", ""},
    };
    values = factory;
}

bool ParseSimDevice(const std::string& def, SimDevice* d, std::string* why) {
    // Parts are applied left to right, and empty parts (e.g. from a trailing comma) are skipped. A
    // repeated key usually overrides the earlier one, but refuse entries accumulate, each fault
    // value sets its own flag, and the upgrade faults replace one another.
    for (const std::string& part : SplitText(def, ",")) {
        if (part.empty()) continue;
        auto eq = part.find('=');
        std::string key = eq == std::string::npos ? part : part.substr(0, eq);
        // A part without '=' yields its whole text as the key and an empty value, so a bare "wire"
        // fails the wire check below.
        std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        if (key == "mac") {
            std::string norm = NormalizeMac(value);
            if (norm.empty() || !MacTextToBytes(norm, d->mac.data())) {
                *why = "bad mac " + value;
                return false;
            }
        } else if (key == "ip") {
            if (!IsValidIpText(value)) {
                *why = "bad ip " + value;
                return false;
            }
            d->ip = value;
        } else if (key == "type") {
            d->type = value;
        } else if (key == "model") {
            d->model = value;
        } else if (key == "fw" || key == "firmware") {
            d->firmware = value;
        } else if (key == "macfield") {
            d->macField = value;
        } else if (key == "wire") {
            if (value == "bare")
                d->wire = SimWire::kBare;
            else if (value == "envelope")
                d->wire = SimWire::kEnvelope;
            else {
                *why = "wire must be bare or envelope";
                return false;
            }
        } else if (key == "fault") {
            if (value == "silent")
                d->faults.silent = true;
            else if (value == "malformed")
                d->faults.malformed = true;
            else if (value == "wrongkey")
                d->faults.wrongKey = true;
            else if (value == "nofetch")
                d->faults.upgrade = SimUpgradeFault::kNoFetch;
            else if (value == "fetchfail")
                d->faults.upgrade = SimUpgradeFault::kFetchFails;
            else if (value == "oldversion")
                d->faults.upgrade = SimUpgradeFault::kOldVersion;
            else if (value == "silentupgrade")
                d->faults.upgrade = SimUpgradeFault::kSilent;
            else {
                *why = "unknown fault " + value;
                return false;
            }
        } else if (key == "refuse") {
            d->refuse.push_back(value);
        } else if (key == "loss") {
            // TextToInt results are stored as given; loss of 0 or less means no loss in
            // HandleDevicePayload.
            d->faults.lossPercent = TextToInt(value);
        } else if (key == "delay") {
            d->faults.delayMs = TextToInt(value);
        } else {
            *why = "unknown device key " + key;
            return false;
        }
    }
    // ip is the only required key, and mac stays all zero unless given. On any error d may already
    // hold the fields parsed before it. InitValues is not called here, so the caller must call it
    // after a successful parse.
    if (d->ip.empty()) {
        *why = "device needs ip=";
        return false;
    }
    return true;
}

std::vector<uint8_t> BuildDiscoverAnswer(const SimDevice& d, uint32_t seq) {
    std::string macField = d.macField;
    // The default MAC text is the six bytes as upper-case hex pairs joined by colons, e.g.
    // "0A:1B:2C:3D:4E:5F". A macfield= value replaces it verbatim, though it is still XML-escaped.
    if (macField.empty()) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", d.mac[0], d.mac[1], d.mac[2], d.mac[3],
                      d.mac[4], d.mac[5]);
        macField = buf;
    }
    std::string text;
    if (d.faults.malformed) {
        // The malformed fault cuts the XML off inside the IP element. The text is still sealed
        // normally, so only the XML parse fails on the receiving side.
        text = "<Msg>\r\n\t<Type>DiscoverAck</Type>\r\n\t<Params>\r\n\t\t<IP>" + d.ip + "</I";
    } else {
        char seqText[16];
        // %.10u pads with zeros to ten digits: seq 7 becomes "0000000007".
        std::snprintf(seqText, sizeof seqText, "%.10u", seq);
        text = "<Msg>\r\n" + Element("\t", "Type", "DiscoverAck") + Element("\t", "Protocal", kProtocolVersion) +
               "\t<Params>\r\n" + Element("\t\t", "Type", d.type) + Element("\t\t", "DeviceID", d.MacKey()) +
               Element("\t\t", "Extension", "-1") + Element("\t\t", "IP", d.ip) +
               Element("\t\t", "FW", d.firmware) + Element("\t\t", "DeviceName", "Sim " + d.MacKey()) +
               Element("\t\t", "RTSP", "rtsp://" + d.ip + "/live") + Element("\t\t", "Flag", "5") +
               Element("\t\t", "DiscoverMethod", "1") + Element("\t\t", "DeviceCode", d.type) +
               Element("\t\t", "MAC", macField) + Element("\t\t", "Model", d.model) +
               Element("\t\t", "MsgSeq", seqText) + "\t</Params>\r\n</Msg>\r\n";
    }
    // The discover answer is sealed with the discovery password, not with the device's MAC key.
    return SealedAnswer(d, MSG_DISCOVER_ACK, text, kDiscoveryPassword);
}

SimOutcome HandleDevicePayload(SimDevice& d, const uint8_t* payload, size_t length, bool discovery,
                               bool answerAnyForm, std::mt19937& rng) {
    SimOutcome out;
    PacketHeader h;
    // Drops payloads whose header cannot be read or whose declared body runs past the received
    // bytes. Bytes beyond the declared body are ignored.
    if (!ReadPacketHeader(payload, length, &h) || h.BodyLength + kPacketHeaderSize > length) {
        out.event = Event(d, "drop", {{"reason", "not a device message"}});
        return out;
    }
    const uint8_t* body = payload + kPacketHeaderSize;
    const size_t bodyLength = h.BodyLength;
    std::string text;
    ParsedMsg msg;
    // Returns the outcome with a drop event naming the message id and the reason, and with no
    // answers attached.
    auto fail = [&](const char* reason) {
        out.event = Event(d, "drop", {{"msg", h.MsgId}, {"reason", reason}});
        return out;
    };

    if (h.MsgId == MSG_DISCOVER) {
        const bool envelope = HasEnvelopeMagic(body, bodyLength);
        // answerAnyForm lets a device accept Discovers in either seal form; its answer still uses
        // the device's own wire form.
        if (!answerAnyForm && envelope != (d.wire == SimWire::kEnvelope)) {
            // A device understands only the seal form it speaks.
            out.event = discovery ? std::string() : Event(d, "ignored", {{"reason", "other seal form"}});
            return out;
        }
        // Discover bodies must be sealed with the discovery password, never plain, and the Type
        // inside must be Discover.
        if (!OpenBody(body, bodyLength, h.SealField, false, kDiscoveryPassword, &text) || !ParseMsg(text, &msg) ||
            msg.type != "Discover")
            return fail("discover cannot be opened");
        // A silent device returns an empty outcome, with no answer and no event.
        if (d.faults.silent) return out;
        if (Lost(d, rng)) {
            out.event = Event(d, "lost", {{"msg", 289}});
            return out;
        }
        // This counter is a function-level static, so one counter is shared by every device and
        // every call. It is incremented only when an answer is built, so lost or silent Discovers
        // take no number, and answers from different devices get 1, 2, 3 in turn.
        static uint32_t seq = 0;
        out.answers.push_back(SimAnswer{BuildDiscoverAnswer(d, ++seq), d.faults.delayMs, "answer", MSG_DISCOVER_ACK});
        return out;
    }
    // Any other message id arriving on the discovery group yields an empty outcome.
    if (discovery) return out;  // only Discover goes to the group

    // Messages addressed to one device are sealed with that device's MAC text as the password.
    const std::string password = d.MacKey();
    const bool upgrade = h.MsgId == MSG_UPGRADE_SEND;
    // Plain XML is accepted for upgrade messages and for bodies whose seal field is 0; every other
    // body must open with the MAC key.
    if (!OpenBody(body, bodyLength, h.SealField, upgrade || h.SealField == 0, password, &text) ||
        !ParseMsg(text, &msg))
        return fail("message cannot be opened or parsed");

    // Silence and loss are checked again for each ack. The ack body is empty and carries the
    // device's delay.
    auto ack = [&](const char* what) {
        if (d.faults.silent || Lost(d, rng)) return;
        out.answers.push_back(SimAnswer{Payload(MSG_TO_DEVICE_ACK, kHeaderSealField2, ""), d.faults.delayMs, what,
                                        MSG_TO_DEVICE_ACK});
    };

    switch (h.MsgId) {
        case MSG_UPDATE_CONFIG: {
            std::vector<std::string> lines, refused;
            for (const auto& item : msg.items) {
                // Empty items are ignored. Every other item is logged in lines, including refused
                // ones, which are also listed under refused.
                if (item.empty()) continue;
                lines.push_back(item);
                auto eq = item.find('=');
                // Without '=' the whole item is the key and the value is empty, so an item
                // "Config.X" sets Config.X to "".
                std::string key = item.substr(0, eq);
                std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
                if (d.Refuses(key, value)) {
                    refused.push_back(item);
                    continue;
                }
                d.values[key] = value;
                // Only applied values are checked for fetch URLs, so a refused URL is never
                // reported for fetching.
                if (IsFetchUrl(value)) out.fetchUrls.push_back(value);
            }
            // Network settings take effect at once.
            auto& v = d.values;
            if (v["Config.Network.LAN.Type"] == "2" && IsValidIpText(v["Config.Network.LAN.StaticIP"])) {
                d.ip = v["Config.Network.LAN.StaticIP"];
                v["Config.Status.IP"] = d.ip;
                v["Config.Status.Netmask"] = v["Config.Network.LAN.SubnetMask"];
                v["Config.Status.Gateway"] = v["Config.Network.LAN.DefaultGateway"];
                v["Config.Status.PrimaryDNS"] = v["Config.Network.LAN.PrimaryDNS"];
                v["Config.Status.SecondaryDNS"] = v["Config.Network.LAN.SecondaryDNS"];
            }
            SimJson extra = {{"wire", WireName(body, bodyLength)}, {"lines", lines}};
            if (!refused.empty()) extra["refused"] = refused;
            out.event = Event(d, "config", extra);
            // The ack is queued after the values and ip have been updated.
            ack("ack");
            return out;
        }
        case MSG_REQUEST_CONFIG: {
            std::vector<std::string> lines;
            // Keys the device does not keep are left out of the report rather than answered with
            // an empty value.
            for (const auto& key : msg.items) {
                auto it = d.values.find(key);
                // Devices do not echo provisioning URLs: a ".Url" key reads back empty.
                if (it != d.values.end())
                    lines.push_back(key + "=" + (key.find(".Url") != std::string::npos ? std::string() : it->second));
            }
            // The request event is recorded even when silence or loss then suppresses the report.
            out.event = Event(d, "request", {{"wire", WireName(body, bodyLength)}, {"keys", msg.items}, {"lines", lines}});
            if (d.faults.silent || Lost(d, rng)) return out;
            std::string report = "<Msg>\r\n" + Element("\t", "Type", "ReportConfig") +
                                 Element("\t", "Protocal", kProtocolVersion) + "\t<Params>\r\n";
            for (const auto& l : lines) report += Element("\t\t", "Item", l);
            report += "\t</Params>\r\n</Msg>\r\n";
            // The malformed fault replaces the report with an unterminated fragment that holds at
            // most the first line.
            if (d.faults.malformed) report = "<Msg><Params><Item>" + (lines.empty() ? std::string() : lines[0]);
            // The report is sealed with the MAC key and in the device's wire form.
            out.answers.push_back(SimAnswer{SealedAnswer(d, MSG_REPORT_CONFIG, report, password), d.faults.delayMs,
                                            "report", MSG_REPORT_CONFIG});
            return out;
        }
        case MSG_REMOTE_CONTROL: {
            // The command is the Msg Type text. Only ResetToFactory changes state, and its reset
            // event replaces this control event.
            out.event = Event(d, "control", {{"command", msg.type}});
            if (msg.type == "ResetToFactory") {
                // Restores the snapshot made by InitValues, including the ip, so the reset event
                // and later events report the starting address.
                d.values = d.factory;
                d.ip = d.factoryIp;
                out.event = Event(d, "reset");
            }
            ack("ack");
            return out;
        }
        case MSG_UPGRADE_SEND: {
            // operator[] on the params map gives an empty string for a missing FirmwareUrl or
            // FirmwareVer.
            auto url = msg.params["FirmwareUrl"];
            auto ver = msg.params["FirmwareVer"];
            out.event = Event(d, "upgrade-request", {{"url", url}, {"version", ver}});
            // The message is acknowledged before any upgrade fault applies, so even a device that
            // then goes silent sends this one ack unless it is lost.
            ack("ack");
            if (d.faults.upgrade == SimUpgradeFault::kNoFetch) return out;
            if (d.faults.upgrade == SimUpgradeFault::kSilent) {
                // Sets the lasting silent flag, so this device answers nothing to any later
                // message.
                d.faults.silent = true;
                return out;
            }
            // Filling upgradeUrl and upgradeVersion hands the download to the caller. Every
            // upgrade setting other than kNoFetch and kSilent reaches this point.
            out.upgradeUrl = url;
            out.upgradeVersion = ver;
            return out;
        }
        default:
            // Other message ids are only logged, and no ack is sent.
            out.event = Event(d, "recv", {{"msg", h.MsgId}});
            return out;
    }
}
