#include "operations/workflow/ResultCsv.h"

#include <cstdio>

#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/ResultTracker.h"
#include "store/Pool.h"  // CsvCell

namespace {
std::string Record(std::initializer_list<std::string> fields) {
    std::string out;
    bool first = true;
    for (const std::string& f : fields) {
        if (!first) out += ',';
        first = false;
        out += CsvCell(f);
    }
    return out + "\r\n";
}
}  // namespace

bool WriteResultCsv(const std::string& path, CResultTracker& tracker, const std::set<std::string>& secretKeys) {
    std::string out = Record({"MAC", "IP", "Model", "Status", "Line", "Result"});
    for (const ResultRow& row : tracker.Rows()) {
        const std::string status = ResultStatusText(row.status);
        auto detail = tracker.Detail(row.mac);
        if (!detail || detail->empty()) {
            out += Record({row.mac, row.ip, row.model, status, "", ""});
            continue;
        }
        for (const ExpectedLine& line : *detail)
            out += Record({row.mac, row.ip, row.model, status, MaskedLine(line.key, line.value, secretKeys),
                           ExpectedLineResultText(line)});
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}
