/*
 * Builds each CSV in memory as one string of CRLF-ended records, with every field passed through
 * CsvCell. The whole text then goes to WriteOwnerOnlyFile, whose result is returned, so nothing is
 * written before the text is complete. Each writer puts its header first, then one record per
 * line, device or upgrade item.
 */
#include "operations/workflow/ResultCsv.h"

#include "common/OwnerOnlyFile.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/ResultTracker.h"
#include "operations/workflow/UpgradeFlow.h"
#include "store/JobHistory.h"
#include "store/Pool.h"  // CsvCell

namespace {
std::string Record(std::initializer_list<std::string> fields) {
    std::string out;
    bool first = true;
    for (const std::string& f : fields) {
        // The comma goes only between fields, so {"a","b"} becomes a,b followed by CRLF, with each
        // field quoted as CsvCell decides.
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
        // A device with no detail lines still gets one record, with empty Line and Result, so no
        // device drops out of the file.
        if (!detail || detail->empty()) {
            out += Record({row.mac, row.ip, row.model, status, "", ""});
            continue;
        }
        for (const ExpectedLine& line : *detail)
            out += Record({row.mac, row.ip, row.model, status, MaskedLine(line.key, line.value, secretKeys),
                           ExpectedLineResultText(line)});
    }
    return WriteOwnerOnlyFile(path, out);
}

bool WriteJobHistoryCsv(const std::string& path, const std::vector<JobRecord>& jobs) {
    std::string out =
        Record({"Job", "Kind", "State", "Who", "Start", "End", "Parameters", "MAC", "IP", "New IP", "Status", "Line", "Result"});
    // A time of zero or less prints as an empty cell, so an unfinished job has an empty End.
    const auto time = [](int64_t t) { return t > 0 ? JobTimeText(t) : std::string(); };
    for (const JobRecord& job : jobs) {
        const std::string id = std::to_string(job.id);
        const std::string start = time(job.startTime), end = time(job.endTime);
        // A job without devices, and a device without lines, each still get one record with the
        // missing columns empty.
        if (job.deviceRows.empty()) out += Record({id, job.kind, job.state, job.who, start, end, job.params, "", "", "", "", "", ""});
        for (const JobDeviceRecord& d : job.deviceRows) {
            if (d.lines.empty()) out += Record({id, job.kind, job.state, job.who, start, end, job.params, d.mac, d.ip, d.newIp, d.status, "", ""});
            for (const auto& [line, result] : d.lines)
                out += Record({id, job.kind, job.state, job.who, start, end, job.params, d.mac, d.ip, d.newIp, d.status, line, result});
        }
    }
    return WriteOwnerOnlyFile(path, out);
}

bool WriteUpgradeCsv(const std::string& path, const CUpgradeFlow& flow) {
    std::string out = Record({"MAC", "IP", "Model", "Firmware", "Required version", "Status", "Note"});
    for (const UpgradeItem& item : flow.Items())
        out += Record({item.mac, item.ip, item.model, item.firmware, flow.Version(), UpgradeStatusText(item.status),
                       item.reason});
    return WriteOwnerOnlyFile(path, out);
}
