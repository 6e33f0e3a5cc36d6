#include "store/Settings.h"

#include <cstdlib>

#include "common/Log.h"
#include "common/Utilities.h"
#include "store/Database.h"

std::optional<std::string> ReadSetting(const std::string& key) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare("SELECT Value FROM SystemSetting WHERE Key = ?");
    st.BindText(1, key);
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd()) return std::nullopt;
    return std::string(q.Field(0));
}

bool WriteSetting(const std::string& key, const std::string& value, bool insertWhenMissing) {
    auto db = GetThreadDB();
    CppSQLite3Statement up = db->Prepare("UPDATE SystemSetting SET Value = ? WHERE Key = ?");
    up.BindText(1, value);
    up.BindText(2, key);
    if (up.Run() != 0) return true;
    if (!insertWhenMissing) return false;
    CppSQLite3Statement ins = db->Prepare("INSERT INTO SystemSetting(Key, Value) VALUES(?, ?)");
    ins.BindText(1, key);
    ins.BindText(2, value);
    return ins.Run() != 0;
}

std::vector<std::string> ReadAdapterAllowList() {
    std::vector<std::string> names;
    try {
        std::optional<std::string> value = ReadSetting(kAdapterSettingKey);
        if (!value) return names;
        for (char& c : *value)
            if (c == ' ' || c == '\t') c = ',';
        for (const auto& n : SplitText(*value, ","))
            if (!n.empty()) names.push_back(n);
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Warning("%s: cannot read the adapter setting: %s", __func__, e.Message().c_str());
    }
    return names;
}

void ApplyLogFileSettings() {
    auto number = [](const char* key, size_t fallback, size_t most) {
        try {
            const std::string text = ReadSetting(key).value_or(std::string());
            char* end = nullptr;
            const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
            if (!text.empty() && text[0] >= '0' && text[0] <= '9' && *end == 0 && n >= 1 && n <= most)
                return static_cast<size_t>(n);
        } catch (const CppSQLite3Exception& e) {
            GetLogger()->Warning("Settings: %s unreadable: %s", key, e.Message().c_str());
        }
        return fallback;
    };
    const size_t mb = number(kLogFileSizeKey, kDefaultLogFileBytes / (1024 * 1024), 4096);
    const size_t files = number(kLogFilesKey, kDefaultLogFiles, kMaxLogFiles);
    SetLogFileLimits(mb * 1024 * 1024, files);
}
