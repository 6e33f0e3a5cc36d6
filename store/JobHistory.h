#pragma once
// The job history: every job that sends to devices (IP change, reset, AutoP
// configuration, firmware upgrade), who ran it, its parameters in brief and,
// per device, how it ended. A job is "running" while the process that runs it
// lives; one whose process is gone without ending it is "interrupted" (seen
// at the next job's start, at a listing and at a program's start).
//
// What people see (Params, the device lines) is stored masked by the caller.
// What a retry needs to send a device its part again (its real lines) is kept
// apart in JobResend, only for devices that have not succeeded, and goes with
// the job when it is pruned. Store errors are thrown.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kJobRunning[] = "running";
inline constexpr char kJobFinished[] = "finished";
inline constexpr char kJobInterrupted[] = "interrupted";

// SystemSetting key of how many days the history is kept (default 365).
inline constexpr char kJobHistoryDaysKey[] = "JobHistoryDays";
inline constexpr int kJobHistoryDaysDefault = 365;

struct JobDeviceRecord {
    std::string mac;
    std::string ip;
    std::string newIp;
    std::string status;  // the text the job showed: "Success", "Succeed", "Time out", ...
    bool ok = false;     // ended as the job wanted
    int64_t endTime = 0;
    // Each line with its result, masked: "Config.A=1" / "Success".
    std::vector<std::pair<std::string, std::string>> lines;
};

struct JobRecord {
    int64_t id = 0;
    std::string kind;    // "set-ip", "reset", "config", "upgrade"
    std::string who;     // the window's account or the Unix user
    std::string source;  // "window" or "cli"
    std::string params;  // in brief, masked
    int64_t startTime = 0;  // seconds since the epoch
    int64_t endTime = 0;    // 0 while running / when interrupted
    std::string state;
    int64_t retryOf = 0;
    // Filled by the listing: devices that ended, of them not ok, and devices
    // the job was for (ended or not).
    int devices = 0;
    int failed = 0;
    int targets = 0;
    std::vector<JobDeviceRecord> deviceRows;  // ShowJob only
};

// What a retry sends one device: the lines of the first run, as sent.
struct ResendTarget {
    std::string mac;
    std::string ip;
    std::string newIp;
    std::vector<std::string> lines;
};

class CJobHistory {
public:
    using Clock = std::function<int64_t()>;  // seconds since the epoch
    // The system clock unless a test gives its own.
    explicit CJobHistory(Clock clock = {});

    // Marks jobs whose process is gone "interrupted" first. resendArgs are the
    // job-wide values a retry needs (never secret); targets the devices the job
    // is for, with what a retry would send them. The new job's ID.
    int64_t BeginJob(const JobRecord& job, const std::string& resendArgs, const std::vector<ResendTarget>& targets);
    // One device ended (a second end of the same device replaces the first).
    // A device that is ok needs no resend any more: its resend row goes.
    void EndDevice(int64_t jobId, const JobDeviceRecord& device);
    // Several devices in one transaction: a big job's devices often end together.
    void EndDevices(int64_t jobId, const std::vector<JobDeviceRecord>& devices);
    void EndJob(int64_t jobId);

    // Newest first; at most `limit` (0: all).
    std::vector<JobRecord> ListJobs(size_t limit = 0);
    std::optional<JobRecord> ShowJob(int64_t jobId);
    std::string ResendArgs(int64_t jobId);
    // The devices of the job that did not end ok (ended otherwise, or never
    // ended), with what to send them, in the job's order.
    std::vector<ResendTarget> RetryTargets(int64_t jobId);

    // Removes jobs that started more than `days` days ago; how many.
    int Prune(int days);
    // Running jobs whose process is gone become "interrupted"; how many.
    int SettleInterrupted();

    int64_t Now() const { return clock_(); }

private:
    Clock clock_;
};

// The days of history kept (the setting; the default when unset or not a number >= 1).
int ReadJobHistoryDays();
// At a program's start: interrupted jobs settled, old ones pruned. Never throws (logged).
void SettleJobHistoryAtStart();

// A time of the history for people and scripts: "2026-12-13T15:04:05Z"; empty for 0.
std::string JobTimeText(int64_t seconds);

// Lines as JobResend and JobDevices keep them (one a row; a result after a tab).
std::string JoinLines(const std::vector<std::string>& lines);
std::vector<std::string> SplitLines(const std::string& text);
