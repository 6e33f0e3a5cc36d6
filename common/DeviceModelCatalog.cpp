#include "common/DeviceModelCatalog.h"

#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "common/Log.h"
#include "common/Utilities.h"

namespace {

std::mutex g_fileMutex;  // held across each load and each load-modify-write
std::mutex g_pathMutex;
std::string g_path;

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

template <typename Fn>
void ForEachModel(const tinyxml2::XMLElement* root, Fn fn) {
    for (auto* t = root->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType"))
        for (auto* m = t->FirstChildElement("DeviceModel"); m; m = m->NextSiblingElement("DeviceModel"))
            fn(t, m);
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
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_path = path;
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
    if (!Load(path, doc)) return {};
    std::string found;
    ForEachModel(doc.RootElement(), [&](const tinyxml2::XMLElement*, const tinyxml2::XMLElement* m) {
        const char* value = Attr(m, "value");
        if (found.empty() && *value && prefix == value) found = Attr(m, "name");
    });
    return found;
}

void CDeviceModelCatalog::LearnModel(std::string_view typeText, std::string_view model, std::string_view prefix) {
    if (typeText.empty() || model.empty() || prefix.empty()) return;
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    tinyxml2::XMLDocument doc;
    if (!Load(path, doc)) return;
    const std::string type(typeText), name(model), value(prefix);
    for (auto* t = doc.RootElement()->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType")) {
        if (type != Attr(t, "type")) continue;
        for (auto* m = t->FirstChildElement("DeviceModel"); m; m = m->NextSiblingElement("DeviceModel"))
            if (name == Attr(m, "name") && value == Attr(m, "value")) return;  // already known: no write
        auto* added = doc.NewElement("DeviceModel");
        added->SetAttribute("name", name.c_str());
        added->SetAttribute("value", value.c_str());
        t->InsertEndChild(added);
    }
    if (!Save(path, doc))
        GetLogger()->Error("%s: cannot write %s", "CDeviceModelCatalog::LearnModel", path.c_str());
}

std::map<std::string, std::string> CDeviceModelCatalog::ModelValues() {
    std::map<std::string, std::string> out;
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    tinyxml2::XMLDocument doc;
    if (!Load(path, doc)) return out;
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
    if (!Load(path, doc)) return out;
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
    if (!Load(path, doc)) return out;
    ForEachModel(doc.RootElement(), [&](const tinyxml2::XMLElement* t, const tinyxml2::XMLElement* m) {
        const char* name = Attr(m, "name");
        const char* value = Attr(m, "value");
        if (*name && *value) out[Attr(t, "name")][name] = value;
    });
    return out;
}
