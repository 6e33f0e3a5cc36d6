#pragma once
// Records one job in the job history (store/JobHistory.h) as it runs: its
// start with the parameters in brief, each device as it ends, its end. What
// people are shown is masked by the log's one rule (and the pool's password
// keys); a failure of the history never stops the job (it is logged, and the
// recorder falls silent).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Text.h"
#include "store/DeviceTable.h"
#include "store/JobHistory.h"

class CAutoPSubmission;
class CResultTracker;
struct BatchPlan;
struct ResetOutcome;
struct UpgradeItem;

// Job kinds, named as the command line names the jobs.
inline constexpr char kJobKindSetIp[] = "set-ip";
inline constexpr char kJobKindReset[] = "reset";
inline constexpr char kJobKindConfig[] = "config";
inline constexpr char kJobKindUpgrade[] = "upgrade";

// The account logged in to the window program: who its jobs are by.
void SetJobAccount(const std::string& name);
std::string JobAccount();

// The Unix user running this process, from the password database (not the
// environment); the uid as a number when it has no entry.
std::string ProcessUserName();

class CJobRecorder {
public:
    CJobRecorder(std::string kind, std::string source, std::string who, int64_t retryOf = 0);
    ~CJobRecorder();  // ends the job when it was begun and not ended
    CJobRecorder(const CJobRecorder&) = delete;
    CJobRecorder& operator=(const CJobRecorder&) = delete;

    // params are shown to people: masked here. False when the history cannot take the job.
    bool Begin(const std::string& params, const std::string& resendArgs, const std::vector<ResendTarget>& targets);
    void EndDevice(JobDeviceRecord device);
    void EndDevices(const std::vector<JobDeviceRecord>& devices);  // in one transaction
    // The tracker's rows that have ended and are not yet recorded; newIps by MAC when given.
    void NoteTracker(CResultTracker& tracker, const std::set<std::string>& secretKeys,
                     const std::map<std::string, std::string>* newIps = nullptr);
    // An upgrade item once it has ended (succeeded, failed, cancelled or never started).
    void NoteUpgradeItem(const UpgradeItem& item, const std::string& version);
    void End();

    int64_t Id() const { return id_; }
    bool Recording() const { return id_ != 0 && !ended_; }

private:
    void Disable(const char* what, const std::string& why);

    JobRecord job_;
    CJobHistory history_;
    int64_t id_ = 0;
    bool ended_ = false;
    std::set<std::string> devicesEnded_;
};

// An upgrade job in brief, and the job-wide values its retry needs.
std::string UpgradeJobParams(const std::string& fileName, const std::string& version, int parallel, double minutes,
                             size_t devices);
std::string UpgradeResendArgs(const std::string& firmwarePath, int parallel, double minutes);

// Resets sent from the window, recorded as one job: nothing is awaited from
// a reset, so a device whose message left has succeeded.
void RecordResetOutcomes(const std::vector<ResetOutcome>& outcomes);
// The address a set of network lines gives a device (static), else empty.
std::string NewAddressOf(const std::vector<std::string>& lines);
// The configuration lines of a submission in brief.
std::string ConfigJobParams(const CAutoPSubmission& submission, const std::string& what);

// What a retry sends each device of an AutoP submission or a batch IP change: the lines as sent.
std::vector<ResendTarget> ResendTargetsOf(const CAutoPSubmission& submission);
std::vector<ResendTarget> ResendTargetsOf(const BatchPlan& plan);
// The secret keys of a submission as a job keeps them for its retry (no values).
std::string SecretKeysArgs(const std::set<std::string>& keys);
std::set<std::string> SecretKeysFromArgs(const std::string& args);
// A job-wide value kept for a retry ("name=value" rows).
std::string ResendArg(const std::string& args, const std::string& name);

// A job to send again from the window: its devices that did not succeed,
// matched to the device table's rows (their addresses as last seen).
struct JobRetry {
    JobRecord job;
    std::string resendArgs;
    std::vector<ResendTarget> targets;
    std::vector<DeviceRecord> devices;  // of the targets, those in the device table, in the job's order
    std::vector<std::string> missing;   // MACs of targets the table does not hold
};
inline constexpr const char* kRetryNoJobText = UiText("Job $1$ is no longer in the history.");
inline constexpr const char* kRetryKindText =
    UiText("Only IP changes and configurations are sent again from here; for an upgrade run torvane-cli upgrade "
           "--retry $1$.");
inline constexpr const char* kRetryNothingText =
    UiText("Every device of this job succeeded; there is nothing to send again.");
inline constexpr const char* kRetryNoDeviceText =
    UiText("None of the devices to send again is in the device list. Search for them first.");
// nullopt with *why (one of the texts above, $1$ the job's ID) when there is no such job, it is of a kind
// the window cannot send again, or nothing is left to send. Store errors throw.
std::optional<JobRetry> LoadJobRetry(int64_t jobId, std::string* why);
// set-ip: each device its lines of the first run (a batch keeps its addresses).
BatchPlan RetryBatchPlan(const JobRetry& retry);
// config: each device exactly the lines it was sent (the same pool values).
int PrepareRetrySubmission(CAutoPSubmission& submission, const JobRetry& retry);
