// A catalogue workbook (.xlsx) as Torvane_M and torvane-cli import it. The
// first byte chooses how the rest is read: as the file itself, or as the
// workbook's parts separated by NUL (workbook, its relations, shared strings,
// sheet), packed into a zip here so that the XML behind the zip is reached.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "companion/model/Workbook.h"

namespace {

const char* const kParts[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                              "xl/worksheets/sheet1.xml"};

// Packs the NUL-separated parts into a zip at path (stored, so nothing but
// the text matters).
void WriteParts(std::string_view text, const std::string& path) {
    int err = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) std::abort();
    size_t at = 0;
    for (const char* name : kParts) {
        if (at > text.size()) break;
        size_t end = text.find('\0', at);
        if (end == std::string_view::npos) end = text.size();
        zip_source_t* src = zip_source_buffer(zip, text.data() + at, end - at, 0);
        if (!src) std::abort();
        const zip_int64_t index = zip_file_add(zip, name, src, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            std::abort();
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        at = end + 1;
    }
    if (zip_close(zip) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string path;
    if (data[0] & 1) {
        path = fuzz::WriteScratch(data + 1, size - 1, ".xlsx");
    } else {
        path = fuzz::WriteScratch(nullptr, 0, ".xlsx");
        WriteParts(rest, path);
    }
    // Smaller bounds than the programs' keep each run short; the same checks apply.
    WorkbookLimits limits;
    limits.maxPartBytes = 1u << 20;
    limits.maxRows = 5000;
    std::vector<std::vector<std::string>> rows;
    ReadSheet(path, "Sheet1", rows, limits);
    return 0;
}
