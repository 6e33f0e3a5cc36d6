/*
 * Builds the XML bodies sent to devices and reads the XML bodies they send back. Fixed-form
 * messages are written by hand, each line tab-indented and ended by CRLF. List messages are built
 * with tinyxml2 and carry an XML declaration. Both paths end in Finish, which copies the text into
 * the caller's buffer and seals it in place when asked. On receipt, BodyText opens a sealed body
 * in place and LoadMsg parses the text and requires a root named Msg; the parsers then pull out
 * fields or Item lines. Discover messages use kDiscoveryPassword, and the others use the password
 * their caller passes.
 */
#include "protocol/MsgHandle.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "protocol/Cipher.h"
#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "protocol/ConfigItems.h"

namespace {

constexpr char kDiscoverAckTag[] = "CMsgHandle::ParseDiscoverAckMsg";
constexpr char kReportConfigTag[] = "CMsgHandle::ParseReportConfigMsg";
// The logged DiscoverAck text is cut to this size, so a large body cannot produce a large log
// record.
constexpr size_t kLogTextLimit = 4096;  // characters of a logged body

// Element text of the fixed forms: '&', '<' and '>' become entities so a value
// cannot open or close elements; every other byte is written as it is.
void AppendEscaped(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
}

// "<name>\r\n" with `tabs` leading TABs.
void OpenLine(std::string& out, int tabs, const char* name) {
    out.append(static_cast<size_t>(tabs), '\t');
    out += '<';
    out += name;
    out += ">\r\n";
}

void CloseLine(std::string& out, int tabs, const char* name) {
    out.append(static_cast<size_t>(tabs), '\t');
    out += "</";
    out += name;
    out += ">\r\n";
}

// "<name>value</name>\r\n" with `tabs` leading TABs.
void ElementLine(std::string& out, int tabs, const char* name, std::string_view value) {
    out.append(static_cast<size_t>(tabs), '\t');
    out += '<';
    out += name;
    out += '>';
    AppendEscaped(out, value);
    out += "</";
    out += name;
    out += ">\r\n";
}

// Copies the finished text into the buffer and seals it when asked. The whole
// body (sealed bytes and their trailing zero, or the text and its terminator)
// must fit the capacity; otherwise nothing but an empty text is written.
int Finish(const std::string& text, char* buffer, size_t capacity, int* bodyLength, bool seal,
           bool envelope, std::string_view password) {
    // A sealed body may differ in size from the text, so the check uses SealOutputSize. A plain
    // body needs one extra byte for the terminator, so 99 bytes of text need a capacity of at
    // least 100.
    const size_t needed = seal ? SealOutputSize(text.size(), envelope) : text.size() + 1;
    // The size limit keeps the length representable in the int *bodyLength, and on any refusal the
    // caller sees an empty text rather than a partial one.
    if (needed > capacity || text.size() > static_cast<size_t>(INT32_MAX)) {
        buffer[0] = '\0';
        return -1;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *bodyLength = static_cast<int>(text.size());
    if (!seal) return 0;
    // Seal works from the buffer into the same buffer and updates *bodyLength to the sealed size.
    // On failure, the text and length are cleared so no half-sealed bytes are reported as a body.
    if (Seal(buffer, buffer, password, bodyLength, envelope) != 0) {
        buffer[0] = '\0';
        *bodyLength = 0;
        return -1;
    }
    return 0;
}

bool Usable(char* buffer, size_t capacity, const void* record, int* bodyLength) {
    // Every builder needs a buffer with room for at least the terminator, a record and a length
    // pointer; any one missing makes the build fail with -1.
    return buffer && capacity > 0 && record && bodyLength;
}

// Seal decision of the builders that seal for any mode above 1.
bool SealsAbove1(int sealMode) { return sealMode > 1; }

int BuildTableMsg(const char* type, char* buffer, size_t capacity, const ConfigItems* items, int* bodyLength,
                  std::string_view password, bool seal, bool envelope, bool logText) {
    if (!Usable(buffer, capacity, items, bodyLength)) return -1;
    // The buffer starts as an empty text, so every early -1 below leaves a defined, empty result.
    buffer[0] = '\0';
    if (!FitsField(items->Protocal, 16)) return -1;
    std::string text;
    text.reserve(512);
    OpenLine(text, 0, "Msg");
    ElementLine(text, 1, "Type", type);
    ElementLine(text, 1, "Protocal", items->Protocal);
    OpenLine(text, 1, "Params");
    // Lines are read up to the first empty one or kMaxLines. A single overlong line fails the
    // whole build instead of being cut.
    for (size_t i = 0; i < ConfigItems::kMaxLines && !items->lines[i].empty(); ++i) {
        if (!FitsField(items->lines[i], ConfigItems::kLineCapacity)) return -1;
        ElementLine(text, 2, "Item", items->lines[i]);
    }
    CloseLine(text, 1, "Params");
    CloseLine(text, 0, "Msg");
    // Only UpdateConfig passes true here; RequestConfig bodies are not logged.
    if (logText) GetLogger()->Debug("Build Msg=\n%s", text.c_str());  // the logger masks secrets
    return Finish(text, buffer, capacity, bodyLength, seal, envelope, password);
}

int BuildListMsg(const char* type, char* buffer, size_t capacity, const std::vector<std::string>* lines,
                 int* bodyLength, std::string_view password, int sealMode, bool logText) {
    if (!Usable(buffer, capacity, lines, bodyLength)) return -1;
    buffer[0] = '\0';
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* msg = doc.NewElement("Msg");
    doc.InsertEndChild(msg);
    msg->InsertNewChildElement("Type")->SetText(type);
    // The list form always sends kProtocolVersion, not a value from the caller, and tinyxml2
    // escapes the item text itself.
    msg->InsertNewChildElement("Protocal")->SetText(kProtocolVersion);
    tinyxml2::XMLElement* params = msg->InsertNewChildElement("Params");
    for (const std::string& line : *lines) {
        // Empty entries are skipped here, whereas the table form stops at its first empty line.
        // Entries are not checked against a width.
        if (line.empty()) continue;  // skipped; the list goes on
        params->InsertNewChildElement("Item")->SetText(line.c_str());
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating zero, so one is subtracted to keep it out of the text.
    const std::string text(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
    if (logText) GetLogger()->Debug("Build Msg=\n%s", text.c_str());  // the logger masks secrets
    return Finish(text, buffer, capacity, bodyLength, SealsAbove1(sealMode), sealMode == kSealEnvelope, password);
}

// The opened (or plain) text of a received body. Sealed bodies are opened in
// place: the text replaces the sealed bytes, never writing past bodyLength.
bool BodyText(char* body, int bodyLength, bool sealed, std::string_view password, std::string* text) {
    // Unsealed text ends at the first zero byte or at bodyLength, whichever comes first, so a body
    // without a terminator is still read safely.
    if (bodyLength < 0) return false;
    const size_t length = static_cast<size_t>(bodyLength);
    if (!sealed) {
        text->assign(body, strnlen(body, length));
        return true;
    }
    // One extra zero byte guarantees the opened text is terminated whatever Open writes within
    // bodyLength.
    std::string opened(length + 1, '\0');
    if (Open(body, opened.data(), password, bodyLength) != 0) return false;
    opened.resize(std::strlen(opened.c_str()));
    // The write-back is capped at bodyLength. For example, 40 opened characters in a 64-byte body
    // copy 41 bytes including the terminator, but a 64-character result copies 64 bytes with no
    // terminator.
    const size_t copy = std::min(opened.size() + 1, length);
    std::memcpy(body, opened.c_str(), copy);
    *text = std::move(opened);
    return true;
}

// Loads the text and checks for a root named Msg, logging the failures.
const tinyxml2::XMLElement* LoadMsg(tinyxml2::XMLDocument& doc, const std::string& text, const char* tag) {
    // Parsing with an explicit size means the text does not depend on a terminator.
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        GetLogger()->Error("%s:XML LoadBuffer failed.", tag);
        return nullptr;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) {
        GetLogger()->Error("%s: ROOT Node is NULL", tag);
        return nullptr;
    }
    if (std::strcmp(root->Name(), "Msg") != 0) {
        GetLogger()->Error("%s: mismatched %s", tag, "Msg");
        return nullptr;
    }
    return root;
}

std::string ElementText(const tinyxml2::XMLElement* e) {
    const char* t = e->GetText();
    return t ? std::string(t) : std::string();
}

}  // namespace

CMsgHandle& CMsgHandle::Instance() {
    // Created on first use and never destroyed.
    static CMsgHandle* instance = new CMsgHandle();
    return *instance;
}

int CMsgHandle::BuildDiscoverMsg(char* buffer, size_t capacity, const DiscoverParams* p, int* bodyLength,
                                 int sealMode) const {
    if (!Usable(buffer, capacity, p, bodyLength)) return -1;
    // Unlike the other builders, Discover zeroes the whole buffer, so every byte after the body is
    // zero.
    std::memset(buffer, 0, capacity);
    // Every caller field must fit its DiscoverParams width; one that does not fails the build
    // rather than being shortened.
    if (!FitsField(p->Protocal, DiscoverParams::kProtocalWidth) || !FitsField(p->Type, DiscoverParams::kTypeWidth) ||
        !FitsField(p->DeviceID, DiscoverParams::kDeviceIdWidth) ||
        !FitsField(p->Extension, DiscoverParams::kExtensionWidth) || !FitsField(p->Flag, DiscoverParams::kFlagWidth))
        return -1;
    std::string text;
    text.reserve(256);
    OpenLine(text, 0, "Msg");
    ElementLine(text, 1, "Type", "Discover");
    ElementLine(text, 1, "Protocal", p->Protocal);
    OpenLine(text, 1, "Params");
    ElementLine(text, 1, "Type", p->Type);
    ElementLine(text, 1, "DeviceID", p->DeviceID);
    ElementLine(text, 1, "Extension", p->Extension);
    ElementLine(text, 1, "Flag", p->Flag);
    char seq[32];
    // The %.10d precision pads to at least ten digits, so 42 becomes 0000000042 and -42 becomes
    // -0000000042.
    std::snprintf(seq, sizeof seq, "%.10d", static_cast<int>(p->MsgSeq));
    ElementLine(text, 1, "MsgSeq", seq);
    ElementLine(text, 1, "SourceType", "Torvane");
    CloseLine(text, 1, "Params");
    CloseLine(text, 0, "Msg");
    // Discover is always sealed, with the envelope only for mode 3.
    return Finish(text, buffer, capacity, bodyLength, true, sealMode == kSealEnvelope, kDiscoveryPassword);
}

int CMsgHandle::BuildUpdateConfigMsg(char* buffer, size_t capacity, const ConfigItems* items, int* bodyLength,
                                     std::string_view password, int sealMode) const {
    return BuildTableMsg("UpdateConfig", buffer, capacity, items, bodyLength, password, SealsAbove1(sealMode),
                         sealMode == kSealEnvelope, true);
}

int CMsgHandle::BuildRequestConfigMsg(char* buffer, size_t capacity, const ConfigItems* items, int* bodyLength,
                                      std::string_view password, int sealMode) const {
    // This one seals only for exactly 2 or 3; any other mode goes plain.
    const bool seal = sealMode == kSealBare || sealMode == kSealEnvelope;
    return BuildTableMsg("RequestConfig", buffer, capacity, items, bodyLength, password, seal,
                         sealMode == kSealEnvelope, false);
}

int CMsgHandle::BuildUpdateConfigListMsg(char* buffer, size_t capacity, const std::vector<std::string>* lines,
                                         int* bodyLength, std::string_view password, int sealMode) const {
    return BuildListMsg("UpdateConfig", buffer, capacity, lines, bodyLength, password, sealMode, true);
}

int CMsgHandle::BuildRequestConfigListMsg(char* buffer, size_t capacity, const std::vector<std::string>* keys,
                                          int* bodyLength, std::string_view password, int sealMode) const {
    return BuildListMsg("RequestConfig", buffer, capacity, keys, bodyLength, password, sealMode, false);
}

int CMsgHandle::BuildRemoteControlMsg(char* buffer, size_t capacity, const RemoteControlParams* p,
                                      int* bodyLength, std::string_view password, int sealMode) const {
    if (!Usable(buffer, capacity, p, bodyLength)) return -1;
    buffer[0] = '\0';
    if (!FitsField(p->Protocal, RemoteControlParams::kProtocalWidth) ||
        !FitsField(p->Type, RemoteControlParams::kTypeWidth))
        return -1;
    std::string text;
    OpenLine(text, 0, "Msg");
    ElementLine(text, 1, "Type", p->Type);
    ElementLine(text, 1, "Protocal", p->Protocal);
    // Params is written only when the first item is present; items are then read up to the first
    // empty one or kMaxItems.
    if (!p->Items[0].empty()) {
        OpenLine(text, 1, "Params");
        for (size_t i = 0; i < RemoteControlParams::kMaxItems && !p->Items[i].empty(); ++i) {
            if (!FitsField(p->Items[i], RemoteControlParams::kItemWidth)) return -1;
            ElementLine(text, 2, "Item", p->Items[i]);
        }
        CloseLine(text, 1, "Params");
    }
    CloseLine(text, 0, "Msg");
    return Finish(text, buffer, capacity, bodyLength, SealsAbove1(sealMode), sealMode == kSealEnvelope, password);
}

int CMsgHandle::BuildUpgradeSendMsg(char* buffer, size_t capacity, const UpgradeParams* p, int* bodyLength,
                                    std::string_view password, int sealMode) const {
    if (!Usable(buffer, capacity, p, bodyLength)) return -1;
    buffer[0] = '\0';
    if (!FitsField(p->Protocal, UpgradeParams::kProtocalWidth) ||
        !FitsField(p->FirmwareVer, UpgradeParams::kFirmwareVerWidth) ||
        !FitsField(p->FirmwareUrl, UpgradeParams::kFirmwareUrlWidth))
        return -1;
    std::string text;
    OpenLine(text, 0, "Msg");
    ElementLine(text, 1, "Type", "UpgradeSend");
    ElementLine(text, 1, "Protocal", p->Protocal);
    OpenLine(text, 1, "Params");
    ElementLine(text, 2, "FirmwareVer", p->FirmwareVer);
    ElementLine(text, 2, "FirmwareUrl", p->FirmwareUrl);
    CloseLine(text, 1, "Params");
    CloseLine(text, 0, "Msg");
    // The text is masked before logging.
    GetLogger()->Debug("szText=%s", MaskSecrets(text).c_str());
    return Finish(text, buffer, capacity, bodyLength, SealsAbove1(sealMode), sealMode == kSealEnvelope, password);
}

int CMsgHandle::ParseDiscoverAckMsg(char* body, DeviceMessage* msg, int bodyLength, int sealField) const {
    if (!body || !msg) return -1;
    *msg = DeviceMessage{};
    std::string text;
    // DiscoverAck bodies are treated as sealed only from seal field 2 upward, while report bodies
    // below are treated as sealed from 1.
    if (!BodyText(body, bodyLength, sealField >= 2, kDiscoveryPassword, &text)) {
        GetLogger()->Error("%s: sealed body of %d bytes rejected.", kDiscoverAckTag, bodyLength);
        return -1;
    }
    // Every answer of every round passes here: the body is masked and
    // recorded only when debug records are kept.
    if (DebugLogging()) GetLogger()->Debug("szText=%s", MaskSecrets(CutToField(text, kLogTextLimit + 1)).c_str());

    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = LoadMsg(doc, text, kDiscoverAckTag);
    if (!root) return -1;

    using D = DeviceMessage;
    struct Field {
        const char* name;
        std::string D::*member;
        size_t width;
    };
    // Member pointers let one loop fill any string field of DeviceMessage, each cut to its own
    // width. Elements not in the table, other than MsgSeq, are ignored.
    static constexpr Field kFields[] = {
        {"Protocal", &D::Protocal, D::kProtocalWidth},
        {"Type", &D::Type, D::kTypeWidth},
        {"DeviceID", &D::DeviceID, D::kDeviceIdWidth},
        {"Extension", &D::Extension, D::kExtensionWidth},
        {"IP", &D::IP, D::kIpWidth},
        {"FW", &D::FW, D::kFwWidth},
        {"DeviceName", &D::DeviceName, D::kDeviceNameWidth},
        {"RTSP", &D::RTSP, D::kRtspWidth},
        {"Flag", &D::Flag, D::kFlagWidth},
        {"DiscoverMethod", &D::DiscoverMethod, D::kDiscoverMethodWidth},
        {"DeviceCode", &D::DeviceCode, D::kDeviceCodeWidth},
        {"MAC", &D::MAC, D::kMacWidth},
        {"Model", &D::Model, D::kModelWidth},
    };
    DeviceMessage result;
    // Children are handled in document order, so a field that appears twice keeps its later value.
    // This includes a Protocal inside Params, which overrides the root-level one when it comes
    // after it.
    for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (std::strcmp(child->Name(), "Protocal") == 0) {
            result.Protocal = CutToField(ElementText(child), D::kProtocalWidth);
        } else if (std::strcmp(child->Name(), "Params") == 0) {
            for (const tinyxml2::XMLElement* e = child->FirstChildElement(); e; e = e->NextSiblingElement()) {
                const char* name = e->Name();
                if (std::strcmp(name, "MsgSeq") == 0) {
                    result.MsgSeq = TextToInt(ElementText(e));
                    continue;
                }
                for (const Field& f : kFields) {
                    if (std::strcmp(name, f.name) == 0) {
                        result.*(f.member) = CutToField(ElementText(e), f.width);
                        break;
                    }
                }
            }
        }
    }
    *msg = std::move(result);
    return 0;
}

int CMsgHandle::ParseReportConfigMsg(char* body, std::vector<std::string>* lines, std::string_view password,
                                     int bodyLength, int sealField) const {
    if (!body || !lines) return -1;
    std::string text;
    // The password is the caller's device key, not the discovery password.
    if (!BodyText(body, bodyLength, sealField >= 1, password, &text)) {
        GetLogger()->Error("%s: sealed body of %d bytes rejected.", kReportConfigTag, bodyLength);
        return -1;
    }
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = LoadMsg(doc, text, kReportConfigTag);
    if (!root) return -1;
    // The kMaxMessageLines cap counts items over all Params elements together; once it is reached,
    // later Params add nothing.
    size_t taken = 0;
    for (const tinyxml2::XMLElement* params = root->FirstChildElement("Params"); params;
         params = params->NextSiblingElement("Params")) {
        for (const tinyxml2::XMLElement* item = params->FirstChildElement("Item");
             item && taken < kMaxMessageLines; item = item->NextSiblingElement("Item")) {
            // Lines are appended to whatever the vector already holds, and an empty Item adds an
            // empty string.
            lines->push_back(ElementText(item));
            ++taken;
        }
    }
    // A well-formed Msg with no Items still returns 0 with nothing added.
    return 0;
}
