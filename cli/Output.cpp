/*
 * Produces the JSON lines for device listings and tracked job results, along with the progress
 * texts. PrintDeviceTable and WriteTrackedResults build one JsonLine per device and pass it to a
 * RecordWriter, whose columns come from DeviceColumns and ResultColumns. ResultRowJson masks the
 * values of secret keys unless it is given none. DiscoverWithProgress wraps DiscoverWanted and
 * sends DiscoveryProgressText to the progress line only when progress is enabled.
 */
#include "cli/Output.h"

#include "cli/Format.h"

#include <algorithm>
#include <map>
#include <vector>

#include "cli/Progress.h"
#include "common/DeviceModelCatalog.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/workflow/ResultCsv.h"
#include "operations/workflow/ResultTracker.h"
#include "store/CppSQLite3.h"
#include "store/DeviceTable.h"

void WriteJsonLine(std::ostream& out, const JsonLine& line) {
    // dump(-1) writes one compact line, and the replace handler writes invalid UTF-8 as U+FFFD
    // instead of throwing.
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

int PrintDeviceTable(RecordWriter& writer, std::ostream& err) {
    std::map<int, std::string> typeNames;
    // The catalogue maps names to numbers, and this loop inverts it for lookup by number. If two
    // names share a number, the last one the loop sees is kept.
    for (const auto& [name, number] : CDeviceModelCatalog::Instance().DeviceTypes()) typeNames[number] = name;
    std::vector<DeviceRecord> rows;
    try {
        // Only database exceptions are caught here, and any other error propagates to the caller.
        rows = DeviceTable::Instance().ListDevices("", "", "MAC", true);
    } catch (const CppSQLite3Exception& e) {
        err << "torvane-cli: cannot read the device table: " << e.Message() << '\n';
        return 1;
    }
    for (const auto& r : rows) {
        auto type = typeNames.find(r.Type);
        writer.Write({{"mac", r.MAC},
                      {"ip", r.IPAddress},
                      {"type", r.Type},
                      {"typeName", type == typeNames.end() ? std::string() : type->second},
                      {"model", r.DisplayName},
                      {"firmware", r.Firmware},
                      {"status", r.Status},
                      {"id", r.ID}});
    }
    return 0;
}

JsonLine ResultRowJson(CResultTracker& tracker, const ResultRow& row, const std::string& newIp,
                       const std::set<std::string>* secretKeys) {
    JsonLine json = {{"mac", row.mac}, {"ip", row.ip}};
    if (!newIp.empty()) json["newIp"] = newIp;
    json["status"] = ResultStatusText(row.status);
    json["code"] = row.status;
    JsonLine lines = JsonLine::array();
    // A device without detail still gets an empty lines array.
    if (auto detail = tracker.Detail(row.mac)) {
        for (const ExpectedLine& line : *detail) {
            lines.push_back({{"line", secretKeys ? MaskedLine(line.key, line.value, *secretKeys)
                                                 : line.key + "=" + line.value},
                             {"result", ExpectedLineStatusText(line.status)}});
            if (!line.reason.empty()) lines.back()["reason"] = line.reason;
        }
    }
    json["lines"] = std::move(lines);
    return json;
}

int WriteTrackedResults(CommandIo& io, RecordWriter& writer, CResultTracker& tracker, const TrackedReport& report) {
    tracker.EndTracking();
    // The recorder receives the secret keys even with --show-secrets, and receives an empty set
    // when there are none.
    if (report.recorder) report.recorder->NoteTracker(tracker, report.secretKeys ? *report.secretKeys : std::set<std::string>{}, report.newIps);
    int failures = 0;
    for (const ResultRow& row : tracker.Rows()) {
        // Every status other than success and command-sent counts as a failure, time-outs
        // included.
        if (row.status != kResultSuccess && row.status != kResultCommandSent) ++failures;
        std::string newIp;
        if (report.newIps) {
            auto it = report.newIps->find(row.mac);
            if (it != report.newIps->end()) newIp = it->second;
        }
        // showSecrets drops the mask only for the lines on out, while the CSV below still receives
        // secretKeys.
        writer.Write(ResultRowJson(tracker, row, newIp, report.showSecrets ? nullptr : report.secretKeys));
    }
    // Without a path the report counts as written, and a failed write adds one failure.
    const bool written = report.csvPath.empty() ||
                         (report.secretKeys ? WriteResultCsv(report.csvPath, tracker, *report.secretKeys)
                                            : WriteResultCsv(report.csvPath, tracker));
    if (!written) {
        io.err << report.who << ": cannot write " << report.csvPath << '\n';
        ++failures;
    }
    return failures;
}

std::vector<Column> DeviceColumns() {
    return {{"MAC", "mac"},           {"IP", "ip"},           {"Type", "type"},    {"Type name", "typeName"},
            {"Model", "model"},       {"Firmware", "firmware"}, {"Status", "status"}};
}

std::vector<Column> ResultColumns() {
    // Each line with its result: "Config.A=1 (Success)".
    const auto lines = [](const JsonLine& value) {
        std::string text;
        for (const JsonLine& l : value)
            text += (text.empty() ? "" : "; ") + l.value("line", std::string()) + " (" +
                    l.value("reason", l.value("result", std::string())) + ")";
        return text;
    };
    return {{"MAC", "mac"},       {"IP", "ip"},     {"New IP", "newIp"}, {"Status", "status"},
            {"Code", "code"},     {"Sent", "sent"}, {"Lines", "lines", lines}};
}

std::string TrackingProgressText(const CResultTracker& tracker) {
    // The round shown is Cycles() + 1, capped at kRounds, so once the final cycle has passed it
    // stays at kRounds instead of going past it.
    constexpr unsigned kRounds = CResultTracker::kFinalCycle + 1;
    size_t finished = 0;
    for (const ResultRow& row : tracker.Rows()) finished += row.status != kResultInProgress;
    const size_t total = tracker.Rows().size();
    return "round " + std::to_string(std::min(tracker.Cycles() + 1, kRounds)) + " of " + std::to_string(kRounds) + ": " +
           std::to_string(finished) + " of " + std::to_string(total) + " finished, " +
           std::to_string(total - finished) + " in progress";
}

std::string DiscoveryProgressText(size_t found, size_t wanted, int64_t elapsedMs) {
    // With wanted 0 the "of" part is left out, and "device" is singular only then, when found is
    // 1. For example, found 1, wanted 0 and 1500 ms give "discovery: 1 device, 1 s".
    return "discovery: " + std::to_string(found) + (wanted ? " of " + std::to_string(wanted) : std::string()) +
           (found == 1 && !wanted ? " device, " : " devices, ") + std::to_string(elapsedMs / 1000) + " s";
}

std::map<std::string, DeviceRecord> DiscoverWithProgress(CommandIo& io, IDevicePort& port,
                                                         const std::vector<std::string>& wanted, int waitMs) {
    // Without progress enabled, discovery runs with no callback at all.
    if (!io.progress.Enabled()) return DiscoverWanted(port, wanted, waitMs);
    return DiscoverWanted(port, wanted, waitMs, [&](size_t found, int64_t elapsedMs) {
        io.progress.Update(DiscoveryProgressText(found, wanted.size(), elapsedMs));
    });
}
