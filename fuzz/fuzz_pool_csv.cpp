// An address-pool CSV file as the user imports it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "store/Pool.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<PoolRecord> records;
    ParsePoolCsv(text, records);
    // The rows as the export would write them again.
    for (const auto& row : ParseCsv(text))
        for (const auto& cell : row) CsvCell(cell);
    return 0;
}
