#pragma once
// The outcome of a configuration job as a CSV file for the site's owner
// (RFC 4180: CRLF line ends, fields quoted when they hold a comma, a quote or
// a line break; UTF-8 without byte-order mark): one record per device and
// line, with the device's MAC, IP, model and status and the line's result.
#include <set>
#include <string>
#include <vector>

class CResultTracker;

// False when the file cannot be written. Lines are masked as MaskedLine
// masks them (the secret keys' values wholly); the file is readable by its
// owner only, whatever the umask or an earlier file's mode.
bool WriteResultCsv(const std::string& path, CResultTracker& tracker, const std::set<std::string>& secretKeys = {});

class CUpgradeFlow;
// A firmware upgrade the same way: one record per device with the version it
// had, the version it must report, its status and the note on it.
bool WriteUpgradeCsv(const std::string& path, const CUpgradeFlow& flow);

struct JobRecord;
// The job history: one record per job, device and line (the lines as they
// were stored, masked), with the job's kind, state, who and when.
bool WriteJobHistoryCsv(const std::string& path, const std::vector<JobRecord>& jobs);
