#include "common/DeviceModelCatalog.h"

#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/Log.h"
#include "common/LogTag.h"
#include "common/SafeText.h"
#include "common/Utilities.h"

namespace {

std::mutex g_fileMutex;  // held across each load and each load-modify-write
std::mutex g_pathMutex;
std::string g_path;

// Learnt pairs not yet in the file (guarded by g_fileMutex). A flood of
// answers must not rewrite and sync the file once per answer.
struct Learnt {
    std::string type, name, value;
};
std::vector<Learnt> g_pending;
std::chrono::steady_clock::time_point g_lastSave;
bool g_savedOnce = false;
unsigned g_learntThisRun = 0;
bool g_capLogged = false;
bool g_fileCapLogged = false;
constexpr auto kSaveInterval = std::chrono::seconds(1);

const char* Attr(const tinyxml2::XMLElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v ? v : "";
}

// Loads the catalogue; false when the file is missing, malformed or rootless.
bool Load(const std::string& path, tinyxml2::XMLDocument& doc) {
    return doc.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS && doc.RootElement() != nullptr;
}

// Writes the document beside the file and renames it over the file.
bool Save(const std::string& path, tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* data = printer.CStr();
    size_t left = static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Adds the pair under every type whose type text matches, unless it is there;
// true when anything was added.
bool AddPair(tinyxml2::XMLDocument& doc, const Learnt& pair) {
    bool added = false;
    for (auto* t = doc.RootElement()->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType")) {
        if (pair.type != Attr(t, "type")) continue;
        bool known = false;
        for (auto* m = t->FirstChildElement("DeviceModel"); m && !known; m = m->NextSiblingElement("DeviceModel"))
            known = pair.name == Attr(m, "name") && pair.value == Attr(m, "value");
        if (known) continue;
        auto* element = doc.NewElement("DeviceModel");
        element->SetAttribute("name", pair.name.c_str());
        element->SetAttribute("value", pair.value.c_str());
        t->InsertEndChild(element);
        added = true;
    }
    return added;
}

// The file as it will be once the pending pairs are written.
bool LoadCurrent(const std::string& path, tinyxml2::XMLDocument& doc) {
    if (!Load(path, doc)) return false;
    for (const Learnt& pair : g_pending) AddPair(doc, pair);
    return true;
}

void SavePending(const std::string& path) {
    if (g_pending.empty()) return;
    tinyxml2::XMLDocument doc;
    if (LoadCurrent(path, doc) && !Save(path, doc))
        GetLogger()->Error("%s: cannot write %s", __func__, path.c_str());
    g_pending.clear();
    g_lastSave = std::chrono::steady_clock::now();
    g_savedOnce = true;
}

template <typename Fn>
void ForEachModel(const tinyxml2::XMLElement* root, Fn fn) {
    for (auto* t = root->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType"))
        for (auto* m = t->FirstChildElement("DeviceModel"); m; m = m->NextSiblingElement("DeviceModel"))
            fn(t, m);
}

unsigned CountModels(const tinyxml2::XMLDocument& doc) {
    unsigned n = 0;
    ForEachModel(doc.RootElement(), [&](const tinyxml2::XMLElement*, const tinyxml2::XMLElement*) { ++n; });
    return n;
}

}  // namespace

CDeviceModelCatalog& CDeviceModelCatalog::Instance() {
    static CDeviceModelCatalog* instance = new CDeviceModelCatalog();
    return *instance;
}

std::string CDeviceModelCatalog::Path() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (g_path.empty()) g_path = ProgramPath("config/DeviceModel.xml");
    return g_path;
}

void CDeviceModelCatalog::SetPath(const std::string& path) {
    std::lock_guard<std::mutex> fileLock(g_fileMutex);
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (!g_path.empty()) SavePending(g_path);
    g_path = path;
    g_learntThisRun = 0;
    g_capLogged = false;
    g_fileCapLogged = false;
    g_savedOnce = false;
}

void CDeviceModelCatalog::Flush() {
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    SavePending(path);
}

bool CDeviceModelCatalog::IsLearnableName(std::string_view text) {
    if (text.empty()) return false;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++chars) {
        if (chars == kMaxModelNameChars) return false;
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        static const char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (IsDeceptiveCharacter(c)) return false;
        i += length;
    }
    return true;
}

std::string CDeviceModelCatalog::FirmwarePrefix(std::string_view firmware) {
    size_t dot = firmware.find('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(firmware.substr(0, dot));
}

std::string CDeviceModelCatalog::ModelFromFirmware(std::string_view firmware) {
    const std::string prefix = FirmwarePrefix(firmware);
    if (prefix.empty()) return {};
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    tinyxml2::XMLDocument doc;
    if (!LoadCurrent(path, doc)) return {};
    std::string found;
    ForEachModel(doc.RootElement(), [&](const tinyxml2::XMLElement*, const tinyxml2::XMLElement* m) {
        const char* value = Attr(m, "value");
        if (found.empty() && *value && prefix == value) found = Attr(m, "name");
    });
    return found;
}

void CDeviceModelCatalog::LearnModel(std::string_view typeText, std::string_view model, std::string_view prefix) {
    static const std::string tag(LOG_TAG("CDeviceModelCatalog"));
    const char* kTag = tag.c_str();
    if (typeText.empty() || model.empty() || prefix.empty()) return;
    // Anyone on the LAN can answer discovery: only plain names are learnt.
    if (!IsLearnableName(model) || !IsLearnableName(prefix) || !IsLearnableName(typeText)) {
        GetLogger()->Warning("%s: model name not learnt, not a printable name of at most %zu characters.", kTag,
                             kMaxModelNameChars);
        return;
    }
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    tinyxml2::XMLDocument doc;
    if (!LoadCurrent(path, doc)) return;
    Learnt pair{std::string(typeText), std::string(model), std::string(prefix)};
    tinyxml2::XMLDocument probe;
    doc.DeepCopy(&probe);
    if (!AddPair(probe, pair)) return;  // already known, or no such type: no write
    // Every run may learn some: the file as a whole is capped as well.
    if (CountModels(doc) >= kMaxLearntModels) {
        if (!g_fileCapLogged)
            GetLogger()->Warning("%s: %s lists %u models, no more are learnt.", kTag, path.c_str(), kMaxLearntModels);
        g_fileCapLogged = true;
        return;
    }
    if (g_learntThisRun >= kMaxLearntPerRun) {
        if (!g_capLogged)
            GetLogger()->Warning("%s: %u models learnt in this run, no more are learnt.", kTag, kMaxLearntPerRun);
        g_capLogged = true;
        return;
    }
    ++g_learntThisRun;
    g_pending.push_back(std::move(pair));
    const auto now = std::chrono::steady_clock::now();
    if (!g_savedOnce || now - g_lastSave >= kSaveInterval) SavePending(path);
}

std::map<std::string, std::string> CDeviceModelCatalog::ModelValues() {
    std::map<std::string, std::string> out;
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    tinyxml2::XMLDocument doc;
    if (!LoadCurrent(path, doc)) return out;
    ForEachModel(doc.RootElement(), [&](const tinyxml2::XMLElement*, const tinyxml2::XMLElement* m) {
        const char* name = Attr(m, "name");
        const char* value = Attr(m, "value");
        if (*name && *value) out[name] = value;
    });
    return out;
}

namespace {
// The decimal number at the start of a text (0 when it has none).
int LeadingNumber(const char* text) {
    long v = 0;
    for (const char* p = text; *p >= '0' && *p <= '9' && v < 100000000; ++p) v = v * 10 + (*p - '0');
    return static_cast<int>(v);
}
}  // namespace

std::map<std::string, int> CDeviceModelCatalog::DeviceTypes() {
    std::map<std::string, int> out;
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    tinyxml2::XMLDocument doc;
    if (!LoadCurrent(path, doc)) return out;
    for (auto* t = doc.RootElement()->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType")) {
        const char* name = Attr(t, "name");
        const char* type = Attr(t, "type");
        if (!*name || !*type) continue;
        out[name] = LeadingNumber(type);
    }
    return out;
}

std::vector<std::pair<std::string, int>> CDeviceModelCatalog::DeviceTypesInFileOrder() {
    std::vector<std::pair<std::string, int>> out;
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    tinyxml2::XMLDocument doc;
    if (!Load(path, doc)) return out;
    for (auto* t = doc.RootElement()->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType"))
        out.emplace_back(Attr(t, "name"), LeadingNumber(Attr(t, "type")));
    return out;
}

std::map<std::string, std::map<std::string, std::string>> CDeviceModelCatalog::ModelsByType() {
    std::map<std::string, std::map<std::string, std::string>> out;
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    tinyxml2::XMLDocument doc;
    if (!LoadCurrent(path, doc)) return out;
    ForEachModel(doc.RootElement(), [&](const tinyxml2::XMLElement* t, const tinyxml2::XMLElement* m) {
        const char* name = Attr(m, "name");
        const char* value = Attr(m, "value");
        if (*name && *value) out[Attr(t, "name")][name] = value;
    });
    return out;
}
