/*
 * Adds one line to the configuration table: the key, or key=value when a value is given, goes into
 * the first empty slot after the length and fullness checks.
 */
#include "protocol/ConfigItems.h"

#include "common/Text.h"

int AppendItemLine(ConfigItems& table, const std::string& key, const std::string* value) {
    if (key.empty()) return -1;
    std::string line = value ? key + "=" + *value : key;
    if (!FitsField(line, ConfigItems::kLineCapacity)) return -1;  // never cut a line short
    // The key is non-empty, so the new line is never empty and the used lines stay contiguous for
    // Count.
    size_t n = table.Count();
    if (n >= ConfigItems::kMaxLines) return -1;
    table.lines[n] = line;
    return 0;
}

int AppendKeyValueLine(ConfigItems& table, const std::string& key, const std::string* value) {
    if (!value) return -1;
    return AppendItemLine(table, key, value);
}
