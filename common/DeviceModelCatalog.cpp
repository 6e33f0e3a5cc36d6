#include "common/DeviceModelCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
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

// The catalogue as last read, with the pending pairs added (guarded by
// g_fileMutex). Every discover answer looks a model up: the file is parsed
// again only when it changed (by the editor, another process, or a write of
// this one). A file whose size and times are unchanged is taken as it is,
// unless it was modified so recently that a second write within the clock's
// step could hide behind the same times; then its bytes are compared.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{}, ctime{};
    bool operator==(const FileIdentity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};
struct Cached {
    std::string path;
    FileIdentity identity;
    std::string bytes;
    std::unique_ptr<tinyxml2::XMLDocument> doc;  // null: the file is unusable
    unsigned models = 0;
};
Cached g_cache;

bool Identify(const std::string& path, FileIdentity* out) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->size = st.st_size;
    out->mtime = st.st_mtim;
    out->ctime = st.st_ctim;
    return true;
}

bool RecentlyModified(const FileIdentity& identity) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - identity.ctime.tv_sec < 2 || now.tv_sec - identity.mtime.tv_sec < 2;
}

bool ReadAll(const std::string& path, std::string* out) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return false;
    out->clear();
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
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

// The file as it will be once the pending pairs are written; null when it
// is missing, malformed or rootless. Valid until g_fileMutex is released.
tinyxml2::XMLDocument* Current(const std::string& path) {
    FileIdentity identity;
    if (!Identify(path, &identity)) {
        g_cache = Cached{};
        return nullptr;
    }
    const bool same = g_cache.path == path && g_cache.identity == identity;
    if (same && !RecentlyModified(identity)) return g_cache.doc.get();
    std::string bytes;
    if (!ReadAll(path, &bytes)) {
        g_cache = Cached{};
        return nullptr;
    }
    if (same && bytes == g_cache.bytes) return g_cache.doc.get();
    Cached fresh;
    fresh.path = path;
    fresh.identity = identity;
    auto doc = std::make_unique<tinyxml2::XMLDocument>();
    if (doc->Parse(bytes.data(), bytes.size()) == tinyxml2::XML_SUCCESS && doc->RootElement()) {
        for (const Learnt& pair : g_pending) AddPair(*doc, pair);
        fresh.models = CountModels(*doc);
        fresh.doc = std::move(doc);
    }
    fresh.bytes = std::move(bytes);
    g_cache = std::move(fresh);
    return g_cache.doc.get();
}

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
    g_cache = Cached{};  // read again from what was written
    g_lastSave = std::chrono::steady_clock::now();
    g_savedOnce = true;
}

// Whether AddPair would add anything: a type with the pair's type text that
// does not list the pair yet.
bool WouldAdd(const tinyxml2::XMLDocument& doc, const Learnt& pair) {
    for (auto* t = doc.RootElement()->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType")) {
        if (pair.type != Attr(t, "type")) continue;
        bool known = false;
        for (auto* m = t->FirstChildElement("DeviceModel"); m && !known; m = m->NextSiblingElement("DeviceModel"))
            known = pair.name == Attr(m, "name") && pair.value == Attr(m, "value");
        if (!known) return true;
    }
    return false;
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
    const tinyxml2::XMLDocument* doc = Current(path);
    if (!doc) return {};
    std::string found;
    ForEachModel(doc->RootElement(), [&](const tinyxml2::XMLElement*, const tinyxml2::XMLElement* m) {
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
    tinyxml2::XMLDocument* doc = Current(path);
    if (!doc) return;
    Learnt pair{std::string(typeText), std::string(model), std::string(prefix)};
    if (!WouldAdd(*doc, pair)) return;  // already known, or no such type: no write
    // Every run may learn some: the file as a whole is capped as well.
    if (g_cache.models >= kMaxLearntModels) {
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
    AddPair(*doc, pair);  // readers of this process see it at once
    g_cache.models = CountModels(*doc);
    g_pending.push_back(std::move(pair));
    const auto now = std::chrono::steady_clock::now();
    if (!g_savedOnce || now - g_lastSave >= kSaveInterval) SavePending(path);
}

std::map<std::string, std::string> CDeviceModelCatalog::ModelValues() {
    std::map<std::string, std::string> out;
    const std::string path = Path();
    std::lock_guard<std::mutex> lock(g_fileMutex);
    const tinyxml2::XMLDocument* doc = Current(path);
    if (!doc) return out;
    ForEachModel(doc->RootElement(), [&](const tinyxml2::XMLElement*, const tinyxml2::XMLElement* m) {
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
    const tinyxml2::XMLDocument* doc = Current(path);
    if (!doc) return out;
    for (auto* t = doc->RootElement()->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType")) {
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
    const tinyxml2::XMLDocument* doc = Current(path);
    if (!doc) return out;
    ForEachModel(doc->RootElement(), [&](const tinyxml2::XMLElement* t, const tinyxml2::XMLElement* m) {
        const char* name = Attr(m, "name");
        const char* value = Attr(m, "value");
        if (*name && *value) out[Attr(t, "name")][name] = value;
    });
    return out;
}
