#include "fileservices/Staging.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fileservices/HttpService.h"
#include "fileservices/TftpServer.h"
#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "store/Templates.h"

namespace fs = std::filesystem;

namespace {

const char kFirmwareFolder[] = "HttpService/wwwroot/Download/Firmware/";
const char kConfigUrlFolder[] = "Download/ConfigUrl/";

std::string PercentDecode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = HexDigitValue(s[i + 1]), l = HexDigitValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Copies src to dest, replacing dest. Logs and returns false on failure.
bool CopyReplacing(const std::string& src, const std::string& dest) {
    std::error_code ec;
    fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        GetLogger()->Error("Copy file faild, src:%s, dest:%s, error code:%d.", src.c_str(), dest.c_str(), ec.value());
        return false;
    }
    return true;
}

// A character that ends a URL inside a longer stored text.
bool EndsUrl(char c) {
    switch (c) {
        case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case '<': case '>':
        case ';': case ',': case '&': case '?': case '#': case '|': case ')': case ']':
            return true;
        default:
            return false;
    }
}

// True when text names key as a whole path (not as the start of a longer name).
bool NamesKey(const std::string& text, const std::string& key) {
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
        size_t end = pos + key.size();
        if (end == text.size() || EndsUrl(text[end])) return true;
    }
    return false;
}

}  // namespace

std::string FirmwareStagingPath(const std::string& fileName) {
    return ProgramPath(kFirmwareFolder) + fileName;
}

std::string BuildFirmwareUrl(const std::string& address, const std::string& fileName) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "http://%s:%d/", address.c_str(), static_cast<int>(kHttpServicePort));
    return std::string(buf) + kFirmwareFolder + fileName;
}

bool StageFirmwareFile(const std::string& chosenPath) {
    // Renamed into place, so a device fetching the name meanwhile gets the old
    // file or the new one, never half.
    const std::string dest = FirmwareStagingPath(FileNameOf(chosenPath));
    MakeFolders(FolderOf(dest));
    if (const int err = CopyFileIntoPlace(chosenPath, dest); err != 0) {
        GetLogger()->Error("Copy file faild, src:%s, dest:%s, error code:%d.", chosenPath.c_str(), dest.c_str(), err);
        return false;
    }
    return true;
}

std::string ConfigUrlFolder() { return ProgramPath(kConfigUrlFolder); }

std::string BuildConfigUrlBase() {
    std::string address = GetHostAddress();
    if (address.empty()) address = "127.0.0.1";  // no usable adapter address
    char buf[96];
    std::snprintf(buf, sizeof buf, "tftp://%s:%d/Download/ConfigUrl/", address.c_str(), static_cast<int>(kTftpPort));
    return buf;
}

std::optional<std::string> StageConfigFile(const std::string& chosenPath) {
    if (!IsLocalOrSharePath(chosenPath)) return chosenPath;  // a URL or a bare name: stored as typed
    std::string name = FileNameOf(chosenPath);
    std::string guid = NewGuidText();
    std::string folder = ConfigUrlFolder() + guid + "/";
    MakeFolders(folder);
    if (!CopyReplacing(chosenPath, folder + name)) return std::nullopt;
    return BuildConfigUrlBase() + guid + "/" + name;
}

std::optional<std::string> StageImportConfigFile(const std::string& chosenPath, std::string* staged) {
    std::string name = FileNameOf(chosenPath);
    std::string guid = NewGuidText();
    std::string folder = ConfigUrlFolder() + guid + "/";
    std::error_code ec;
    if (fs::exists(folder, ec)) DeleteFolderTree(folder);
    // The staging folder itself may be missing on a fresh home.
    MakeFolders(ConfigUrlFolder());
    fs::create_directory(folder, ec);
    std::string dest = folder + name;
    if (!CopyReplacing(chosenPath, dest)) {
        // No record will name the folder: it goes with whatever the copy left.
        DeleteFolderTree(folder);
        return std::nullopt;
    }
    GetLogger()->Error("source file:%s, des file:%s", chosenPath.c_str(), dest.c_str());
    if (staged) *staged = folder;
    return BuildConfigUrlBase() + guid + "/" + name;
}

void ClearStagedConfigFiles() {
    std::set<std::string> values;
    try {
        values = TemplateTable::Instance().ListStoredTftpValues();
    } catch (const std::exception& e) {
        // Without the stored values nothing can be known to be unused: keep everything.
        GetLogger()->Error("ClearStagedConfigFiles: reading stored values failed: %s", e.what());
        return;
    }
    ClearStagedConfigFiles(values);
}

void ClearStagedConfigFiles(const std::set<std::string>& storedValues) {
    // Every form a stored value may name a file in: as stored, with the stored
    // escaping undone, and with URL escapes decoded; all lower-cased.
    std::vector<std::string> forms;
    for (const auto& v : storedValues) {
        if (v.empty() || ToLowerAscii(v).find("tftp://") == std::string::npos) continue;
        std::string unescaped = UnescapeStoredText(v);
        forms.push_back(ToLowerAscii(v));
        forms.push_back(ToLowerAscii(unescaped));
        forms.push_back(ToLowerAscii(PercentDecode(unescaped)));
    }

    const std::string root = ConfigUrlFolder();
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_directory(e2) && !it->is_symlink(e2)) folders.push_back(it->path());
    }
    for (const auto& folder : folders) {
        std::vector<fs::path> files;
        std::error_code e3;
        for (fs::recursive_directory_iterator it(folder, e3), end; !e3 && it != end; it.increment(e3)) {
            std::error_code e4;
            if (!it->is_directory(e4) || it->is_symlink(e4)) files.push_back(it->path());
        }
        for (const auto& file : files) {
            std::string full = file.string();
            std::string key = ToLowerAscii(std::string(kConfigUrlFolder) + full.substr(root.size()));
            bool named = false;
            for (const auto& f : forms) {
                if (NamesKey(f, key)) {
                    named = true;
                    break;
                }
            }
            if (named) continue;
            GetLogger()->Info("Clear AutoP File:%s.", full.c_str());
            std::error_code e5;
            fs::remove(file, e5);
            fs::remove(file.parent_path(), e5);  // only when now empty
        }
    }
}
