/*
 * Records jobs in the Jobs table, the devices each one ended in JobDevices and what a retry still
 * needs in JobResend, all through the thread's database. BeginJob writes a job as running together
 * with its process ID, that process's start time and the boot ID; EndDevices and EndJob fill in
 * results; ListJobs and ShowJob read them back, with counts built by one shared SELECT.
 * SettleInterrupted compares each running job's stored process identity with the live one, so a
 * job whose process vanished turns interrupted; it runs first in BeginJob, ListJobs and ShowJob.
 * Lines travel as newline-joined text, each optionally followed by a tab and its result.
 */
#include "store/JobHistory.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/Log.h"
#include "common/Text.h"
#include "store/Database.h"
#include "store/Settings.h"

namespace {

// Gives the file's first line, or an empty string when the file cannot be opened or is empty.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The kernel's start time of a process (clock ticks since boot): with the pid
// and the boot it tells the process apart from a later one given the same pid.
std::string ProcessStartTime(long pid) {
    // A process that is gone leaves no stat file, so the text is empty, no ')' is found and the
    // result is empty.
    const std::string stat = ReadFirstLine("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may hold blanks: count fields after its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    // For "42 (a b) S 1 ...", the stream starts at " S 1 ...", so the first word read is field 3
    // even though the name holds a blank.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Field 3 (state) is the first after the name; the start time is field 22.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    // Fewer than 22 fields give an empty string, which ProcessStillRuns treats as not running.
    return {};
}

// The boot ID changes at every boot, so a stored pid and start time only count for the boot in
// which they were taken.
std::string BootId() { return ReadFirstLine("/proc/sys/kernel/random/boot_id"); }

bool ProcessStillRuns(long pid, const std::string& start, const std::string& boot) {
    // A job from an earlier boot, or with no positive pid, is gone at once; otherwise the pid must
    // exist and show the same start time, which rules out a new process that reused the pid.
    if (pid <= 0 || boot != BootId()) return false;
    const std::string now = ProcessStartTime(pid);
    return !now.empty() && now == start;
}

// Each line is stored as "line<TAB>result", one per row; an empty result still leaves the tab.
std::string LinesWithResults(const std::vector<std::pair<std::string, std::string>>& lines) {
    std::vector<std::string> rows;
    for (const auto& [line, result] : lines) rows.push_back(line + "\t" + result);
    return JoinLines(rows);
}

std::vector<std::pair<std::string, std::string>> ParseLinesWithResults(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const std::string& row : SplitLines(text)) {
        // The last tab splits, so a line that itself holds a tab keeps it: "a\tb\tSuccess" gives
        // ("a\tb", "Success"); a row without a tab gets an empty result.
        const size_t tab = row.rfind('\t');
        if (tab == std::string::npos)
            lines.emplace_back(row, std::string());
        else
            lines.emplace_back(row.substr(0, tab), row.substr(tab + 1));
    }
    return lines;
}

// Column order follows kJobSelect. The UNION in its third count drops duplicate MACs: a device
// that ended ok (its resend row deleted), one that failed (in both tables) and one never reached
// (resend only) give devices 2, failed 1, targets 3.
JobRecord JobFromRow(const CppSQLite3Cursor& q) {
    JobRecord job;
    job.id = q.FieldInt64(0);
    job.kind = q.Field(1);
    job.who = q.Field(2);
    job.source = q.Field(3);
    job.params = q.Field(4);
    job.startTime = q.FieldInt64(5);
    job.endTime = q.FieldInt64(6);
    job.state = q.Field(7);
    job.retryOf = q.FieldInt64(8);
    job.devices = q.FieldInt(9);
    job.failed = q.FieldInt(10);
    job.targets = q.FieldInt(11);
    return job;
}

// The job's columns and its counts; the targets are the devices it ended
// and those still waiting in JobResend.
constexpr const char kJobSelect[] =
    "SELECT j.ID, j.Kind, j.Who, j.Source, j.Params, j.StartTime, j.EndTime, j.State, j.RetryOf, "
    "(SELECT COUNT(*) FROM JobDevices d WHERE d.JobID = j.ID), "
    "(SELECT COUNT(*) FROM JobDevices d WHERE d.JobID = j.ID AND d.Ok = 0), "
    "(SELECT COUNT(*) FROM (SELECT MAC FROM JobDevices d WHERE d.JobID = j.ID UNION "
    "SELECT MAC FROM JobResend r WHERE r.JobID = j.ID)) FROM Jobs j";

}  // namespace

// Formats in UTC with gmtime_r: 86400 gives "1970-01-02T00:00:00Z". Zero or a negative value means
// no time, such as an unended job, and gives an empty string.
std::string JobTimeText(int64_t seconds) {
    if (seconds <= 0) return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A newline goes only between lines, never after the last: {"a", "b"} gives "a\nb".
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        if (!text.empty()) text += '\n';
        text += l;
    }
    return text;
}

// Every newline ends a piece, so "a\n" gives {"a", ""}; empty text gives no lines rather than one
// empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

CJobHistory::CJobHistory(Clock clock) : clock_(std::move(clock)) {
    // An empty clock is replaced by whole seconds of the system clock since the epoch, so clock_
    // is callable afterwards.
    if (!clock_)
        clock_ = [] {
            return static_cast<int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        };
}

int64_t CJobHistory::BeginJob(const JobRecord& job, const std::string& resendArgs,
                              const std::vector<ResendTarget>& targets) {
    SettleInterrupted();
    int64_t id = 0;
    const long pid = static_cast<long>(::getpid());
    // The job row and its resend targets go in one transaction, so they are stored together. The
    // process start time and boot ID stored here are what SettleInterrupted later compares.
    RunTransaction([&](CppSQLite3DB& db) {
        CppSQLite3Statement ins = db.Prepare(
            "INSERT INTO Jobs(Kind, Who, Source, Params, ResendArgs, StartTime, State, Pid, PidStart, BootId, RetryOf) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        ins.BindText(1, job.kind);
        ins.BindText(2, job.who);
        ins.BindText(3, job.source);
        ins.BindText(4, job.params);
        ins.BindText(5, resendArgs);
        ins.BindInt64(6, clock_());
        ins.BindText(7, kJobRunning);
        ins.BindInt64(8, pid);
        ins.BindText(9, ProcessStartTime(pid));
        ins.BindText(10, BootId());
        ins.BindInt64(11, job.retryOf);
        ins.Run();
        // The new row's ID keys each JobResend row below and is returned for later EndDevices and
        // EndJob calls.
        id = db.LastInsertId();
        CppSQLite3Statement target =
            db.Prepare("INSERT OR REPLACE INTO JobResend(JobID, MAC, IP, NewIP, Lines) VALUES(?, ?, ?, ?, ?)");
        for (const ResendTarget& t : targets) {
            target.BindInt64(1, id);
            target.BindText(2, t.mac);
            target.BindText(3, t.ip);
            target.BindText(4, t.newIp);
            // The lines are kept as sent and newline-joined, to be split again by SplitLines in
            // RetryTargets.
            target.BindText(5, JoinLines(t.lines));
            target.Run();
        }
        return true;
    });
    return id;
}

void CJobHistory::EndDevice(int64_t jobId, const JobDeviceRecord& device) { EndDevices(jobId, {device}); }

void CJobHistory::EndDevices(int64_t jobId, const std::vector<JobDeviceRecord>& devices) {
    // An empty list opens no transaction.
    if (devices.empty()) return;
    RunTransaction([&](CppSQLite3DB& db) {
        // Deleting before inserting makes a later end of the same device replace the earlier one
        // instead of adding a second row.
        CppSQLite3Statement del = db.Prepare("DELETE FROM JobDevices WHERE JobID = ? AND MAC = ?");
        CppSQLite3Statement ins = db.Prepare(
            "INSERT INTO JobDevices(JobID, MAC, IP, NewIP, Status, Ok, EndTime, Lines) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        // What it took to send to a device is not kept once it is no longer needed.
        CppSQLite3Statement gone = db.Prepare("DELETE FROM JobResend WHERE JobID = ? AND MAC = ?");
        for (const JobDeviceRecord& device : devices) {
            del.BindInt64(1, jobId);
            del.BindText(2, device.mac);
            del.Run();
            ins.BindInt64(1, jobId);
            ins.BindText(2, device.mac);
            ins.BindText(3, device.ip);
            ins.BindText(4, device.newIp);
            ins.BindText(5, device.status);
            ins.BindInt(6, device.ok ? 1 : 0);
            // An endTime of 0 means now, by the history's clock.
            ins.BindInt64(7, device.endTime ? device.endTime : clock_());
            ins.BindText(8, LinesWithResults(device.lines));
            ins.Run();
            // Only a device that ended ok loses its resend row; a failed one keeps it, so
            // RetryTargets can send it the same lines again.
            if (device.ok) {
                gone.BindInt64(1, jobId);
                gone.BindText(2, device.mac);
                gone.Run();
            }
        }
        return true;
    });
}

// Only a running job changes: an interrupted or already finished job keeps its state and end time,
// and an unknown ID changes nothing.
void CJobHistory::EndJob(int64_t jobId) {
    CppSQLite3Statement up =
        GetThreadDB()->Prepare("UPDATE Jobs SET State = ?, EndTime = ? WHERE ID = ? AND State = ?");
    up.BindText(1, kJobFinished);
    up.BindInt64(2, clock_());
    up.BindInt64(3, jobId);
    up.BindText(4, kJobRunning);
    up.Run();
}

std::vector<JobRecord> CJobHistory::ListJobs(size_t limit) {
    SettleInterrupted();
    // Jobs started in the same second fall back to the higher ID first, so the order is stable.
    std::string sql = std::string(kJobSelect) + " ORDER BY j.StartTime DESC, j.ID DESC";
    // A limit of 0 adds no LIMIT clause and lists all jobs.
    if (limit) sql += " LIMIT " + std::to_string(limit);
    CppSQLite3Statement st = GetThreadDB()->Prepare(sql);
    std::vector<JobRecord> jobs;
    for (CppSQLite3StatementQuery q = st.Select(); !q.AtEnd(); q.Next()) jobs.push_back(JobFromRow(q));
    return jobs;
}

std::optional<JobRecord> CJobHistory::ShowJob(int64_t jobId) {
    SettleInterrupted();
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare(std::string(kJobSelect) + " WHERE j.ID = ?");
    st.BindInt64(1, jobId);
    CppSQLite3StatementQuery q = st.Select();
    // An unknown ID gives no value rather than an empty record.
    if (q.AtEnd()) return std::nullopt;
    JobRecord job = JobFromRow(q);
    // The devices that ended, then those the job never ended (it was
    // interrupted), shown without a status.
    CppSQLite3Statement devices = db->Prepare(
        "SELECT MAC, IP, NewIP, Status, Ok, EndTime, Lines, 0, ID FROM JobDevices WHERE JobID = ?1 UNION ALL "
        "SELECT MAC, IP, NewIP, '', 0, 0, '', 1, rowid FROM JobResend r WHERE JobID = ?1 AND NOT EXISTS "
        "(SELECT 1 FROM JobDevices d WHERE d.JobID = r.JobID AND d.MAC = r.MAC) ORDER BY 8, 9");
    // ?1 is bound once and used by both halves of the UNION ALL. Column 8 puts ended devices (0)
    // before unended ones (1), and column 9 orders each group by its ID or rowid; unended rows
    // come with an empty status, ok 0, end time 0 and no lines.
    devices.BindInt64(1, jobId);
    for (CppSQLite3StatementQuery d = devices.Select(); !d.AtEnd(); d.Next()) {
        JobDeviceRecord r;
        r.mac = d.Field(0);
        r.ip = d.Field(1);
        r.newIp = d.Field(2);
        r.status = d.Field(3);
        r.ok = d.FieldInt(4) != 0;
        r.endTime = d.FieldInt64(5);
        r.lines = ParseLinesWithResults(d.Field(6));
        job.deviceRows.push_back(std::move(r));
    }
    return job;
}

std::string CJobHistory::ResendArgs(int64_t jobId) {
    CppSQLite3Statement st = GetThreadDB()->Prepare("SELECT ResendArgs FROM Jobs WHERE ID = ?");
    st.BindInt64(1, jobId);
    CppSQLite3StatementQuery q = st.Select();
    // An unknown job gives an empty string.
    return q.AtEnd() ? std::string() : q.Field(0);
}

std::vector<ResendTarget> CJobHistory::RetryTargets(int64_t jobId) {
    // The NOT EXISTS also skips any resend row whose device has an ok JobDevices row; rows come in
    // rowid order.
    CppSQLite3Statement st = GetThreadDB()->Prepare(
        "SELECT r.MAC, r.IP, r.NewIP, r.Lines FROM JobResend r WHERE r.JobID = ? AND NOT EXISTS "
        "(SELECT 1 FROM JobDevices d WHERE d.JobID = r.JobID AND d.MAC = r.MAC AND d.Ok = 1) ORDER BY r.rowid");
    st.BindInt64(1, jobId);
    std::vector<ResendTarget> targets;
    for (CppSQLite3StatementQuery q = st.Select(); !q.AtEnd(); q.Next())
        targets.push_back({q.Field(0), q.Field(1), q.Field(2), SplitLines(q.Field(3))});
    return targets;
}

int CJobHistory::Prune(int days) {
    // Fewer than one day removes nothing and returns 0.
    if (days < 1) return 0;
    // The cutoff counts whole days of 86400 seconds back from the clock: with days 30 and a clock
    // of 3000000 it is 408000, and jobs started before it go.
    const int64_t before = clock_() - static_cast<int64_t>(days) * 86400;
    int removed = 0;
    RunTransaction([&](CppSQLite3DB& db) {
        // Child rows go first, while the Jobs rows their subqueries select are still there; the
        // job rows go last.
        for (const char* sql : {"DELETE FROM JobDevices WHERE JobID IN (SELECT ID FROM Jobs WHERE StartTime < ?)",
                                "DELETE FROM JobResend WHERE JobID IN (SELECT ID FROM Jobs WHERE StartTime < ?)",
                                "DELETE FROM Jobs WHERE StartTime < ?"}) {
            CppSQLite3Statement st = db.Prepare(sql);
            st.BindInt64(1, before);
            // Each assignment overwrites the previous one, so the returned count is that of the
            // final statement, the jobs removed.
            removed = st.Run();
        }
        return true;
    });
    return removed;
}

int CJobHistory::SettleInterrupted() {
    auto db = GetThreadDB();
    std::vector<int64_t> gone;
    {
        // IDs are collected while the select runs; the updates come after its statement is closed
        // by leaving this block.
        CppSQLite3Statement st = db->Prepare("SELECT ID, Pid, PidStart, BootId FROM Jobs WHERE State = ?");
        st.BindText(1, kJobRunning);
        for (CppSQLite3StatementQuery q = st.Select(); !q.AtEnd(); q.Next())
            if (!ProcessStillRuns(static_cast<long>(q.FieldInt64(1)), q.Field(2), q.Field(3)))
                gone.push_back(q.FieldInt64(0));
    }
    if (gone.empty()) return 0;
    // The State check keeps a job that EndJob finished in between from being marked interrupted.
    CppSQLite3Statement up = db->Prepare("UPDATE Jobs SET State = ? WHERE ID = ? AND State = ?");
    for (int64_t id : gone) {
        up.BindText(1, kJobInterrupted);
        up.BindInt64(2, id);
        up.BindText(3, kJobRunning);
        up.Run();
    }
    return static_cast<int>(gone.size());
}

int ReadJobHistoryDays() {
    try {
        const std::string text = ReadSetting(kJobHistoryDaysKey).value_or(std::string());
        // Only one to six digits pass, so std::stoi cannot overflow; signs, spaces and anything
        // else give the default.
        if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
            return kJobHistoryDaysDefault;
        const int days = std::stoi(text);
        // All zeros, such as "0" or "000", parse as 0 and also give the default.
        return days >= 1 ? days : kJobHistoryDaysDefault;
    } catch (const CppSQLite3Exception&) {
        return kJobHistoryDaysDefault;
    }
}

void SettleJobHistoryAtStart() {
    // Settling runs before pruning; a store error from either is logged as a warning and not
    // passed on.
    try {
        CJobHistory history;
        history.SettleInterrupted();
        history.Prune(ReadJobHistoryDays());
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Warning("%s: the job history could not be tidied: %s", "JobHistory", e.Message().c_str());
    }
}
