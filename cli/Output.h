#pragma once
// What the commands print: one JSON object a line on standard output, written
// by nlohmann/json (invalid UTF-8 comes out as U+FFFD), flushed at once so a
// script reading the pipe sees each line as it happens.
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class CJobRecorder;
class CResultTracker;
class IDevicePort;
struct CommandIo;
struct DeviceRecord;
class RecordWriter;
struct Column;
struct ResultRow;

// Keys keep the order they were written in.
using JsonLine = nlohmann::ordered_json;

void WriteJsonLine(std::ostream& out, const JsonLine& line);

// Every row of the device table: mac, ip, type, typeName, model, firmware,
// status, id. 1 (with the reason on err) when the table cannot be read.
int PrintDeviceTable(RecordWriter& writer, std::ostream& err);
// The columns of a device listing, the site inventory (cli/Format.h): MAC, IP,
// type, type name, model, firmware and status.
std::vector<Column> DeviceColumns();

// One device's outcome in the result tracking: mac, ip, newIp (when given),
// status, code and the lines with their results (the values of secretKeys
// masked, when given).
JsonLine ResultRowJson(CResultTracker& tracker, const ResultRow& row, const std::string& newIp,
                       const std::set<std::string>* secretKeys = nullptr);

// How a tracked job's results are written out.
struct TrackedReport {
    std::string who;      // "torvane-cli config", for the error line
    std::string csvPath;  // also written as a CSV report when not empty
    // Keys whose values never show (on out and in the report); null: none.
    const std::set<std::string>* secretKeys = nullptr;
    // Each device's new address, by MAC; null: none.
    const std::map<std::string, std::string>* newIps = nullptr;
    // --show-secrets: the lines on out show their values; the report stays masked.
    bool showSecrets = false;
    // The job history's record of the job: every device is noted as it ends.
    CJobRecorder* recorder = nullptr;
};
// The end of a tracked job: the last status pass (devices still awaited end "Time out"), then one line per device
// and the CSV report when asked for. Answers how many devices (or the report)
// failed.
int WriteTrackedResults(CommandIo& io, RecordWriter& writer, CResultTracker& tracker, const TrackedReport& report);
// The columns of those lines, and of the lines of devices not found or of
// messages only sent (--no-track).
std::vector<Column> ResultColumns();
// The state of a result tracking for a person: "round 3 of 6: 812 of 1000
// finished, 188 in progress".
std::string TrackingProgressText(const CResultTracker& tracker);

// A discovery for a person: "discovery: 42 devices, 3 s", or with wanted
// devices "discovery: 2 of 3 devices, 1 s".
std::string DiscoveryProgressText(size_t found, size_t wanted, int64_t elapsedMs);
// DiscoverWanted (operations/workflow/Headless.h) with its progress shown.
std::map<std::string, DeviceRecord> DiscoverWithProgress(CommandIo& io, IDevicePort& port,
                                                         const std::vector<std::string>& wanted, int waitMs);
