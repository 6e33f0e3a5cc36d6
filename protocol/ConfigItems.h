#pragma once
// The configuration line table of UpdateConfig and RequestConfig messages:
// a protocol version and up to 512 lines of at most 255 UTF-16 units each;
// used lines come first and the first empty line ends the table.
#include <array>
#include <string>

struct ConfigItems {
    static constexpr size_t kMaxLines = 512;
    static constexpr size_t kLineCapacity = 256;  // UTF-16 units with the terminator
    std::string Protocal;
    std::array<std::string, kMaxLines> lines;

    // Number of used lines (up to the first empty one).
    size_t Count() const {
        size_t n = 0;
        while (n < kMaxLines && !lines[n].empty()) ++n;
        return n;
    }
};

// "%s" (key alone, when value is null) or "%s=%s" into the first empty line.
// -1 when the table is full, the key is empty or the line would exceed 255 units.
int AppendItemLine(ConfigItems& table, const std::string& key, const std::string* value);
int AppendKeyValueLine(ConfigItems& table, const std::string& key, const std::string* value);
