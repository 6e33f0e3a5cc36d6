/*
 * Writes jobs to the job history through CJobRecorder. Begin opens a job row, EndDevice(s),
 * NoteTracker and NoteUpgradeItem write each device once, and End (also run by the destructor)
 * closes the job. A history exception is logged and sets ended_, and the job itself carries on.
 * The free functions build the parameter and resend texts a job stores, and rebuild a retry from a
 * stored job: LoadJobRetry first, then RetryBatchPlan or PrepareRetrySubmission. The account name
 * is shared behind a mutex.
 */
#include "operations/workflow/JobRecorder.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/Log.h"
#include "common/Text.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DevicePort.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/ResetFlow.h"
#include "operations/workflow/ResultTracker.h"
#include "operations/workflow/UpgradeFlow.h"

namespace {
std::mutex g_accountMutex;
std::string g_account;
}  // namespace

void SetJobAccount(const std::string& name) {
    std::lock_guard lock(g_accountMutex);
    g_account = name;
}

std::string JobAccount() {
    std::lock_guard lock(g_accountMutex);
    return g_account;
}

std::string ProcessUserName() {
    const uid_t uid = ::getuid();
    // The 16 KiB buffer holds the strings getpwuid_r fills in. If the lookup fails or finds
    // nothing, the numeric uid is used instead.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

CJobRecorder::CJobRecorder(std::string kind, std::string source, std::string who, int64_t retryOf) {
    job_.kind = std::move(kind);
    job_.source = std::move(source);
    job_.who = std::move(who);
    job_.retryOf = retryOf;
}

CJobRecorder::~CJobRecorder() { End(); }

// Sets ended_, the same flag End sets before closing the job.
void CJobRecorder::Disable(const char* what, const std::string& why) {
    GetLogger()->Error("%s: the job history could not %s: %s", "CJobRecorder", what, why.c_str());
    ended_ = true;
}

bool CJobRecorder::Begin(const std::string& params, const std::string& resendArgs,
                         const std::vector<ResendTarget>& targets) {
    // Parameters are masked before being stored. An id_ of 0 means the history made no job, and
    // Begin returns false.
    job_.params = MaskSecrets(params);
    try {
        id_ = history_.BeginJob(job_, resendArgs, targets);
    } catch (const std::exception& e) {
        Disable("record the job", e.what());
        return false;
    }
    return id_ != 0;
}

void CJobRecorder::EndDevice(JobDeviceRecord device) {
    std::vector<JobDeviceRecord> one;
    one.push_back(std::move(device));
    EndDevices(one);
}

void CJobRecorder::EndDevices(const std::vector<JobDeviceRecord>& devices) {
    if (!Recording() || devices.empty()) return;
    // MACs are noted before the write, so a device is not written again by later tracker or
    // upgrade notes, even when this write fails.
    for (const JobDeviceRecord& d : devices) devicesEnded_.insert(d.mac);
    try {
        history_.EndDevices(id_, devices);
    } catch (const std::exception& e) {
        Disable("record a device", e.what());
    }
}

void CJobRecorder::NoteTracker(CResultTracker& tracker, const std::set<std::string>& secretKeys,
                               const std::map<std::string, std::string>* newIps) {
    if (!Recording()) return;
    // The rows that ended since the last call, written together.
    std::vector<JobDeviceRecord> ended;
    for (const ResultRow& row : tracker.Rows()) {
        // Rows still in progress are left for a later call; rows already written are skipped.
        if (row.status == kResultInProgress || devicesEnded_.count(row.mac)) continue;
        JobDeviceRecord device;
        device.mac = row.mac;
        device.ip = row.ip;
        if (newIps)
            if (auto it = newIps->find(row.mac); it != newIps->end()) device.newIp = it->second;
        device.status = ResultStatusText(row.status);
        // A command that was sent without a confirmed result also counts as ok.
        device.ok = row.status == kResultSuccess || row.status == kResultCommandSent;
        if (auto detail = tracker.Detail(row.mac))
            for (const ExpectedLine& line : *detail)
                device.lines.emplace_back(MaskedLine(line.key, line.value, secretKeys), ExpectedLineResultText(line));
        ended.push_back(std::move(device));
    }
    EndDevices(ended);
}

void CJobRecorder::NoteUpgradeItem(const UpgradeItem& item, const std::string& version) {
    // Only final states are written, counting not-started, so a device is recorded once its
    // outcome is settled.
    if (item.status != kUpgradeSucceeded && item.status != kUpgradeFailed && item.status != kUpgradeCancelled &&
        item.status != kUpgradeNotStarted)
        return;
    if (devicesEnded_.count(item.mac)) return;
    JobDeviceRecord device;
    device.mac = item.mac;
    device.ip = item.ip;
    device.status = UpgradeStatusText(item.status);
    device.ok = item.status == kUpgradeSucceeded;
    device.lines.emplace_back("firmware " + item.firmware + " -> " + version,
                              item.reason.empty() ? device.status : MaskSecrets(item.reason));
    EndDevice(std::move(device));
}

void CJobRecorder::End() {
    if (!Recording()) return;
    ended_ = true;
    try {
        // ended_ is set before the call, so a failing EndJob is only logged and is not retried by
        // the destructor.
        history_.EndJob(id_);
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: the job history could not %s: %s", "CJobRecorder", "end the job", e.what());
    }
}

void RecordResetOutcomes(const std::vector<ResetOutcome>& outcomes) {
    CJobRecorder recorder(kJobKindReset, "window", JobAccount());
    std::vector<ResendTarget> targets;
    for (const ResetOutcome& o : outcomes) targets.push_back({o.mac, o.ip, {}, {}});
    // Reset jobs store no resend arguments and no lines, so they cannot be retried.
    recorder.Begin("factory reset; " + std::to_string(targets.size()) + " device(s)", {}, targets);
    for (const ResetOutcome& o : outcomes) {
        const char* status = o.sent ? "Sent" : "Failed";
        recorder.EndDevice({o.mac, o.ip, {}, status, o.sent, 0, {{"factory reset", status}}});
    }
    recorder.End();
}

std::string NewAddressOf(const std::vector<std::string>& lines) {
    constexpr char kStatic[] = "Config.Network.LAN.StaticIP=";
    for (const std::string& l : lines)
        if (l.rfind(kStatic, 0) == 0) return l.substr(sizeof kStatic - 1);
    return {};
}

std::string ConfigJobParams(const CAutoPSubmission& submission, const std::string& what) {
    size_t lines = 0;
    for (const AutoPTarget& t : submission.Targets()) lines += t.lines.size();
    return what + "; " + std::to_string(submission.Targets().size()) + " device(s), " + std::to_string(lines) +
           " line(s)";
}

std::string UpgradeJobParams(const std::string& fileName, const std::string& version, int parallel, double minutes,
                             size_t devices) {
    char timeout[32];
    // %g drops trailing zeros: 2.5 prints as "2.5" and 10.0 as "10".
    std::snprintf(timeout, sizeof timeout, "%g", minutes);
    return "firmware " + fileName + " (version " + version + "), " + std::to_string(parallel) + " at a time, " +
           timeout + " min each; " + std::to_string(devices) + " device(s)";
}

std::string UpgradeResendArgs(const std::string& firmwarePath, int parallel, double minutes) {
    char timeout[32];
    std::snprintf(timeout, sizeof timeout, "%g", minutes);
    // One name=value per line, which ResendArg reads back.
    return "firmware=" + firmwarePath + "\nparallel=" + std::to_string(parallel) + "\ntimeout=" + timeout;
}

std::vector<ResendTarget> ResendTargetsOf(const CAutoPSubmission& submission) {
    std::vector<ResendTarget> targets;
    for (const AutoPTarget& t : submission.Targets()) targets.push_back({t.device.mac, t.device.ip, {}, t.lines});
    return targets;
}

std::vector<ResendTarget> ResendTargetsOf(const BatchPlan& plan) {
    std::vector<ResendTarget> targets;
    for (const BatchTarget& t : plan.targets) targets.push_back({t.record.MAC, t.record.IPAddress, t.newIp, t.lines});
    return targets;
}

std::string SecretKeysArgs(const std::set<std::string>& keys) {
    std::string text;
    for (const std::string& k : keys) text += "secretKey=" + k + "\n";
    return text;
}

std::set<std::string> SecretKeysFromArgs(const std::string& args) {
    std::set<std::string> keys;
    for (const std::string& row : SplitLines(args))
        if (row.rfind("secretKey=", 0) == 0) keys.insert(row.substr(10));
    return keys;
}

std::string ResendArg(const std::string& args, const std::string& name) {
    for (const std::string& row : SplitLines(args))
        if (row.size() > name.size() && row.compare(0, name.size(), name) == 0 && row[name.size()] == '=')
            return row.substr(name.size() + 1);
    return {};
}

// why must be non-null, since each failure writes to it. Only set-IP and configuration jobs
// qualify. Stored targets are matched to the current device table by bare MAC; unmatched ones go
// to missing, and the retry fails when none remain.
std::optional<JobRetry> LoadJobRetry(int64_t jobId, std::string* why) {
    CJobHistory history;
    std::optional<JobRecord> job = history.ShowJob(jobId);
    if (!job) {
        *why = kRetryNoJobText;
        return std::nullopt;
    }
    if (job->kind != kJobKindSetIp && job->kind != kJobKindConfig) {
        *why = kRetryKindText;
        return std::nullopt;
    }
    JobRetry retry{*job, history.ResendArgs(jobId), history.RetryTargets(jobId), {}, {}};
    if (retry.targets.empty()) {
        *why = kRetryNothingText;
        return std::nullopt;
    }
    const std::vector<DeviceRecord> table = DeviceTable::Instance().ListAllDevices();
    for (const ResendTarget& t : retry.targets) {
        auto it = std::find_if(table.begin(), table.end(),
                               [&](const DeviceRecord& r) { return BareMac(r.MAC) == BareMac(t.mac); });
        if (it == table.end())
            retry.missing.push_back(t.mac);
        else
            retry.devices.push_back(*it);
    }
    if (retry.devices.empty()) {
        *why = kRetryNoDeviceText;
        return std::nullopt;
    }
    return retry;
}

BatchPlan RetryBatchPlan(const JobRetry& retry) {
    BatchPlan plan;
    // enough is set without a new allocation, because each target reuses its stored address and
    // lines. Target order follows retry.devices.
    plan.enough = true;
    for (const DeviceRecord& d : retry.devices)
        for (const ResendTarget& t : retry.targets)
            if (BareMac(t.mac) == BareMac(d.MAC)) plan.targets.push_back(BatchTarget{d, t.newIp, t.lines});
    return plan;
}

int PrepareRetrySubmission(CAutoPSubmission& submission, const JobRetry& retry) {
    SelectionMap selection;
    std::map<std::string, std::vector<std::string>> linesOf;
    for (const DeviceRecord& d : retry.devices) {
        // The selection is keyed by the table's MAC spelling. Secret keys are restored from the
        // stored resend arguments.
        selection[d.MAC] = MakeSelectedDevice(d);
        for (const ResendTarget& t : retry.targets)
            if (BareMac(t.mac) == BareMac(d.MAC)) linesOf[d.MAC] = t.lines;
    }
    return static_cast<int>(submission.PrepareResend(linesOf, selection, SecretKeysFromArgs(retry.resendArgs)));
}
