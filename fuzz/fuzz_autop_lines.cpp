// Typed AutoP text as the composer takes it (lines, URL lines last, slices),
// each line cut into key and value, and the same lines as a device's report
// read back for the keys asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DevicePort.h"
#include "operations/workflow/KeyCollector.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = SplitManualText(std::string(reinterpret_cast<const char*>(data), size));
    MoveUrlLinesLast(lines);
    std::vector<std::string> keys;
    // Cut as a device is sent them: every slice fits one frame of the link.
    const auto fits = [](const std::vector<std::string>& l) { return UpdateFitsOneFrame("0C110512A3F0", l); };
    for (const auto& slice : SliceLines(lines, fits)) {
        if (slice.empty() || slice.size() > kLinesPerSlice || !fits(slice)) std::abort();
        for (const auto& line : slice) {
            std::string key, value;
            if (SplitKeyValue(line, &key, &value)) keys.push_back(key);
            HasUrlMark(line);
        }
    }
    CKeyCollector collector("0C110512A3F0", keys);
    collector.OnReport("0c:11:05:12:a3:f0", "10.5.5.20", 8500, lines);
    collector.Values();
    collector.Missing();
    return 0;
}
