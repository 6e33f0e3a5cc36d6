// torvane-cli jobs: the job history. `jobs list` prints the jobs newest
// first with their counts; `jobs show ID` prints one job's devices with
// their status and their lines (masked as they were shown).
#include <ctime>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Format.h"
#include "cli/Jobs.h"
#include "cli/Output.h"
#include "store/CppSQLite3.h"
#include "store/Database.h"
#include "store/JobHistory.h"

// Declares --retry on the calling command's own app, accepting 1 to 0x7FFFFFFF; the option is
// returned so the caller can chain further settings onto it.
CLI::Option* AddRetry(CLI::App& app, int& jobId) {
    return AddCount(app, "--retry", jobId, 1, 0x7FFFFFFF,
                    "send job JOB_ID again to its devices that did not succeed, with the same values (jobs list)")
        ->type_name("JOB_ID");
}

// Returns the job to resend, or nullopt with *status set for the caller's exit code: 1 when there
// is no such job, 2 when the job is of another kind, and 0 when every device already succeeded.
// The store is opened here, and messages start with the calling command's name.
std::optional<RetryJob> LoadRetryJob(CommandIo& io, const std::string& command, const std::string& kind, int id,
                                     int* status) {
    OpenStore();
    CJobHistory history;
    const std::optional<JobRecord> job = history.ShowJob(id);
    const std::string who = "torvane-cli " + command + ": ";
    if (!job) {
        io.err << who << "no job " << id << " (jobs list shows them)\n";
        *status = 1;
        return std::nullopt;
    }
    if (job->kind != kind) {
        io.err << who << "job " << id << " is a " << job->kind << " job; retry it with torvane-cli " << job->kind
               << "\n";
        *status = 2;
        return std::nullopt;
    }
    // Bundles the job ID, the values it was first sent with and the devices still to retry.
    RetryJob retry{id, history.ResendArgs(id), history.RetryTargets(id)};
    if (retry.targets.empty()) {
        io.err << who << "job " << id << " has no device left to retry: every device it was sent to succeeded\n";
        *status = 0;
        return std::nullopt;
    }
    return retry;
}

// The target MACs, in the order the history returned them.
std::vector<std::string> RetryMacs(const RetryJob& job) {
    std::vector<std::string> macs;
    for (const ResendTarget& t : job.targets) macs.push_back(t.mac);
    return macs;
}

namespace {

constexpr const char kForms[] =
    "usage: torvane-cli jobs list [--limit N]\n"
    "       torvane-cli jobs show JOB_ID";

// The counts are targets, devices ended and devices failed.
JsonLine JobJson(const JobRecord& job) {
    JsonLine json = {{"id", job.id},
                     {"kind", job.kind},
                     {"state", job.state},
                     {"who", job.who},
                     {"source", job.source},
                     {"start", JobTimeText(job.startTime)},
                     {"end", JobTimeText(job.endTime)},
                     {"devices", job.targets},
                     {"ended", job.devices},
                     {"failed", job.failed},
                     {"params", job.params}};
    // retryOf is added only when nonzero, so a job that is not a retry has no such key and its
    // "Retry of" column stays empty.
    if (job.retryOf) json["retryOf"] = job.retryOf;
    return json;
}

// Maps each table heading to a key that JobJson writes.
std::vector<Column> JobColumns() {
    return {{"ID", "id"},           {"Kind", "kind"},       {"State", "state"},   {"Who", "who"},
            {"Start", "start"},     {"End", "end"},         {"Devices", "devices"}, {"Ended", "ended"},
            {"Failed", "failed"},   {"Retry of", "retryOf"}, {"Parameters", "params"}};
}

std::vector<Column> JobDeviceColumns() {
    // Turns the lines array into one cell. For example, [{line:"a", result:"ok"}, {line:"b",
    // result:"fail"}] becomes "a (ok); b (fail)".
    const auto lines = [](const JsonLine& value) {
        std::string text;
        for (const JsonLine& l : value)
            text += (text.empty() ? "" : "; ") + l.value("line", std::string()) + " (" + l.value("result", std::string()) +
                    ")";
        return text;
    };
    return {{"Job", "job"},       {"MAC", "mac"},   {"IP", "ip"},       {"New IP", "newIp"},
            {"Status", "status"}, {"Ended", "end"}, {"Lines", "lines", lines}};
}

class JobsCommand : public Command {
public:
    JobsCommand() : Command("jobs", "the job history: what was sent to which devices, by whom, and how it ended") {}

    void Declare(CLI::App& app) override {
        app.add_option("ACTION", action_, "what to do: list, or show one job")
            ->check(CLI::IsMember({"list", "show"}))
            ->required();
        // JOB_ID stays 0 when not given; Run relies on this, since real IDs start at 1.
        AddCount(app, "JOB_ID", showId_, 1, 0x7FFFFFFF, "the job to show (jobs list gives the IDs)");
        AddCount(app, "--limit", limit_, 0, 0x7FFFFFFF, "list at most this many jobs (0: all)");
        AddFormat(app, format_);
        app.footer(kForms);
    }

    int Run(CommandIo& io) override {
        // show needs a JOB_ID and list must have none. For example, "jobs list 5" compares false
        // with true, prints "list takes no JOB_ID" and exits 2.
        if ((action_ == "show") != (showId_ != 0)) {
            io.err << "torvane-cli jobs: " << (showId_ ? "list takes no JOB_ID" : "give the JOB_ID to show") << '\n'
                   << kForms << '\n';
            return 2;
        }
        try {
            OpenStore();
            CJobHistory history;
            if (action_ == "list") {
                RecordWriter writer(io, format_, JobColumns());
                // A limit of 0 is passed through unchanged and means all jobs.
                for (const JobRecord& job : history.ListJobs(static_cast<size_t>(limit_))) writer.Write(JobJson(job));
                return 0;
            }
            const std::optional<JobRecord> job = history.ShowJob(showId_);
            if (!job) {
                io.err << "torvane-cli jobs: no job " << showId_ << " (jobs list shows them)\n";
                return 1;
            }
            // The job itself is a line of its own in JSON; a table says it above its devices.
            const OutputFormat format = ResolveFormat(format_, io.outIsTerminal);
            if (format == OutputFormat::kJson) WriteJsonLine(io.out, JobJson(*job));
            if (format == OutputFormat::kTable)
                io.out << "Job " << job->id << ": " << job->kind << ", " << job->state << ", by " << job->who
                       << ", started " << JobTimeText(job->startTime) << "; " << job->params << "\n";
            RecordWriter writer(io, format, JobDeviceColumns());
            for (const JobDeviceRecord& d : job->deviceRows) {
                JsonLine lines = JsonLine::array();
                for (const auto& [line, result] : d.lines) lines.push_back({{"line", line}, {"result", result}});
                JsonLine row = {{"job", job->id}, {"mac", d.mac}, {"ip", d.ip}};
                // newIp appears only when the job changed the device's address.
                if (!d.newIp.empty()) row["newIp"] = d.newIp;
                // A device with no recorded status is still running or never answered; it is shown
                // as "Not ended".
                row["status"] = d.status.empty() ? std::string("Not ended") : d.status;
                row["ok"] = d.ok;
                row["end"] = JobTimeText(d.endTime);
                row["lines"] = std::move(lines);
                writer.Write(row);
            }
            return 0;
        } catch (const CppSQLite3Exception& e) {
            io.err << "torvane-cli jobs: " << e.Message() << '\n';
            return 1;
        }
    }

private:
    std::string action_;
    OutputFormat format_ = OutputFormat::kAuto;
    int limit_ = 0;
    int showId_ = 0;
};

}  // namespace

std::unique_ptr<Command> NewJobsCommand() { return std::make_unique<JobsCommand>(); }
