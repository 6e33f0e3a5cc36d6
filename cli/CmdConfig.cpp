// torvane-cli config: AutoP lines to devices, typed (--line, --file) or
// composed from catalogue items (--items, pool items included; each device
// draws its own pool record) or a stored template (--template), sent in slices of 15 and followed to their
// results; one JSON line per device, and optionally a CSV report.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/DeviceCommand.h"
#include "cli/DryRun.h"
#include "cli/Format.h"
#include "cli/JobInputs.h"
#include "cli/Jobs.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "common/Utilities.h"
#include "fileservices/Staging.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/AutoPTemplates.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/JobPreview.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/workflow/ResultTracker.h"
#include "store/Catalog.h"
#include "store/Database.h"

namespace {

// Runs the config command. Prepare checks the arguments and reads what to send: typed lines, a
// lines file, catalogue items, a stored template, or a stored job on --retry. RunOnDevices selects
// the answering devices and composes each device's lines in a CAutoPSubmission. It then either
// previews them (--dry-run) or records a job through a CJobRecorder, sends, and reports. The
// report is either each device's sent state (--no-track) or the results followed by a
// CResultTracker until all are in or the tracking time ends. Any failed device makes the exit 1.
constexpr const char kForms[] =
    "usage: torvane-cli config (MAC... | --all)\n"
    "         (--line KEY=VALUE [--line KEY=VALUE]... | --file LINES.txt | --items ID[=VALUE]...\n"
    "          | --template ID [--kind catalog|manual])\n"
    "         [--wait SECONDS] [--track-seconds SECONDS] [--no-track] [--report FILE.csv]\n"
    "         [--allow-pool-shortage] [--show-secrets] [--dry-run]\n"
    "       torvane-cli config --retry JOB_ID [--wait SECONDS] [--track-seconds SECONDS] [--report FILE.csv] [--dry-run]";

class ConfigCommand : public DeviceCommand {
public:
    ConfigCommand() : DeviceCommand("config", "send AutoP lines (typed or from catalogue items) and follow them") {}

    void Declare(CLI::App& app) override {
        AddMacs(app, "MAC", macs_, "the devices to configure");
        AddFlag(app, "--all", all_, "every device that answers discovery");
        // Refused when there is no '=' or the text is only '=' signs. For example, "a" and "=="
        // are refused, while "=x" and "k=" pass.
        AddTexts(app, "--line", lines_, "KEY=VALUE", "a line to send (repeatable)", [](const std::string& t) {
            return t.find('=') == std::string::npos || t.find_first_not_of('=') == std::string::npos
                       ? "--line takes KEY=VALUE: " + t
                       : std::string();
        })->allow_extra_args(false);
        AddPath(app, "--file", file_, "a file of lines to send, one a row", PathKind::kExistingFile, "LINES.txt");
        AddTexts(app, "--items", itemArgs_, "ID[=VALUE]", "catalogue items to compose the lines from (catalog list)",
                 [](const std::string& t) {
                     // The ID is the text before the first '=', or all of it, and must be 1 to 9
                     // decimal digits. "12=on" and "12" pass; "=on", "1a" and a ten-digit ID are
                     // refused.
                     const std::string id = t.substr(0, t.find('='));
                     return id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos
                                ? "not an item ID: " + t
                                : std::string();
                 });
        // Left at 0 when not given, which CheckArguments and ReadWhatToSend read as "no template".
        AddCount(app, "--template", templateId_, 1, 0x7FFFFFFF, "a stored template to send (template list)")
            ->type_name("ID");
        app.add_option("--kind", templateKind_, "the template's kind, when both kinds have the ID")
            ->check(CLI::IsMember({"catalog", "manual"}));
        AddSeconds(app, "--wait", waitSeconds_, "time the devices have to answer discovery");
        AddSeconds(app, "--track-seconds", trackSeconds_, "time the result is followed");
        AddFlag(app, "--no-track", noTrack_, "only say whether each device's messages left");
        AddPath(app, "--report", report_, "also write every device's result to this CSV file", PathKind::kAny,
                "FILE.csv");
        AddFlag(app, "--allow-pool-shortage", allowShort_,
                "send even when the address pool cannot serve every device (they get their other lines)");
        AddShowSecrets(app, showSecrets_);
        AddDryRun(app, dryRun_);
        AddRetry(app, retryId_);
        AddFormat(app, format_);
        app.footer(kForms);
    }

protected:
    std::optional<int> Prepare(CommandIo& io) override {
        // Arguments are checked before anything is read, so a usage error never opens the store.
        if (std::optional<int> status = CheckArguments(io)) return status;
        return ReadWhatToSend(io);
    }

    // Devices fetch staged files from the TFTP server while the job runs.
    bool ServesFiles() const override {
        if (dryRun_) return false;
        bool serveFiles = text_.find("tftp://") != std::string::npos;
        if (retry_)
            for (const ResendTarget& t : retry_->targets)
                for (const std::string& l : t.lines) serveFiles = serveFiles || l.find("tftp://") != std::string::npos;
        for (const AutoPItem& i : items_) serveFiles = serveFiles || i.ItemValue.find("tftp://") != std::string::npos;
        return serveFiles;
    }

    int RunOnDevices(CommandIo& io, DeviceSession& session) override {
        RecordWriter writer(io, format_, dryRun_ ? PreviewColumns() : ResultColumns());
        int failures = 0;
        const SelectionMap selection = SelectAnswering(io, session.port, writer, macs_, all_, waitSeconds_, failures);
        // Must run before the job is recorded, because the not-found MACs are written to the
        // recorder below.
        NoteNotFound(selection);
        if (selection.empty()) {
            if (all_) io.err << "torvane-cli config: no device answered discovery\n";
            return 1;
        }
        CAutoPSubmission submission(session.port);
        if (dryRun_) {
            // Composed as for sending, pool values drawn but never committed.
            const auto check = Compose(submission, selection);
            // In a dry run too, a composition error is a usage error (2).
            if (check != CAutoPSubmission::Check::kOk) return Usage(io, submission.CheckMessage(check));
            return WritePreview(io, writer, PreviewSubmission(submission, showSecrets_, allowShort_),
                                "torvane-cli config", failures);
        }
        if (std::optional<int> status = PrepareSubmission(io, writer, submission, selection)) return *status;
        // The last argument links a retry to its job's ID; 0 marks a new job.
        CJobRecorder recorder(kJobKindConfig, "cli", ProcessUserName(), retry_ ? retry_->id : 0);
        recorder.Begin(JobParams(submission), SecretKeysArgs(submission.SecretKeys()), ResendTargetsOf(submission));
        // Devices that never answered are recorded as "Not found", with no lines, before anything
        // is sent.
        for (const std::string& mac : notFound_) recorder.EndDevice({mac, {}, {}, "Not found", false, 0, {}});
        // Reached only after PrepareSubmission passed and the recorder began the job.
        submission.Send();
        // Failures from the sent or tracked results are added to those counted during selection.
        failures += noTrack_ ? WriteSent(writer, submission, recorder)
                             : TrackResults(io, session.port, writer, submission, recorder);
        return failures ? 1 : 0;
    }

private:
    std::optional<int> CheckArguments(CommandIo& io) {
        // --report with --dry-run is refused first, ahead of the --retry checks.
        if (!report_.empty() && dryRun_) return Usage(io, "--report needs the results: leave out --dry-run");
        if (retryId_) {
            // --retry refuses any choice of devices or content and also --allow-pool-shortage and
            // --no-track. Options not tested here, such as --show-secrets, stay allowed.
            if (all_ || !macs_.empty() || !lines_.empty() || !file_.empty() || !itemArgs_.empty() || templateId_ ||
                allowShort_ || noTrack_)
                return Usage(io, "--retry sends the job's own lines to its own devices: give no devices, lines, "
                                 "items, template or --no-track with it");
            return std::nullopt;
        }
        if (all_ && !macs_.empty()) return Usage(io, "give MACs or --all, not both");
        if (!all_ && macs_.empty()) return Usage(io, "no device given");
        // Exactly one source is allowed. A repeated --line counts once, so --line given twice plus
        // --file counts 2 and is refused.
        if ((itemArgs_.empty() ? 0 : 1) + (lines_.empty() ? 0 : 1) + (file_.empty() ? 0 : 1) + (templateId_ ? 1 : 0) != 1)
            return Usage(io, "give exactly one of --line, --file, --items and --template");
        if (!templateKind_.empty() && !templateId_) return Usage(io, "--kind goes with --template");
        if (!report_.empty() && noTrack_) return Usage(io, "--report needs the results: leave out --no-track");
        return std::nullopt;
    }

    // The lines as text, or the catalogue items they are composed from
    // (itemsGiven_). Store failures throw.
    std::optional<int> ReadWhatToSend(CommandIo& io) {
        // On a retry, the job's MACs replace macs_ so that selection looks for the job's own
        // devices; no text, items or template are read.
        if (retryId_) {
            int status = 0;
            retry_ = LoadRetryJob(io, Name(), kJobKindConfig, retryId_, &status);
            if (!retry_) return status;
            macs_ = RetryMacs(*retry_);
            return std::nullopt;
        }
        itemsGiven_ = !itemArgs_.empty();
        if (!file_.empty()) {
            // File text and --line text cannot both be present here, because CheckArguments
            // allowed only one source.
            text_ = ReadTextFile(file_);
        } else {
            for (const std::string& l : lines_) text_ += l + "\n";
        }
        OpenStore();
        if (templateId_) {
            // A catalogue template is composed as its items are (pool items
            // draw per device); a manual one is sent as its text.
            TemplateContent content;
            if (std::optional<int> status = ReadTemplate(io, "config", templateId_, templateKind_, content))
                return status;
            // A template decides itemsGiven_ from its own kind: its items when it is a catalogue
            // template, otherwise its text.
            itemsGiven_ = content.catalogue;
            if (itemsGiven_)
                items_ = std::move(content.items);
            else
                text_ = std::move(content.text);
        }
        // --items is parsed only after the store is open; an item it cannot read is a usage error
        // carrying the reason.
        if (!itemArgs_.empty()) {
            std::string why;
            if (!ItemsFromArguments(itemArgs_, items_, &why)) return Usage(io, why);
        }
        return std::nullopt;
    }

    // The wanted devices that did not answer, for the job's history.
    void NoteNotFound(const SelectionMap& selection) {
        // With --all nothing was asked for by MAC, so no device can be missing.
        if (all_) return;
        for (const std::string& m : macs_) {
            bool answered = false;
            // Both sides go through BareMac, so only their bare forms need to agree.
            for (const auto& [mac, device] : selection) answered = answered || BareMac(mac) == BareMac(m);
            if (!answered) notFound_.push_back(m);
        }
    }

    // Every device's lines: the job's own on a retry, else composed from the
    // items or the text.
    CAutoPSubmission::Check Compose(CAutoPSubmission& submission, const SelectionMap& selection) {
        // A retry comes first, then items (from --items or a catalogue template), then the text.
        return retry_        ? PrepareRetry(submission, selection)
               : itemsGiven_ ? submission.PrepareCatalogue(items_, selection)
                             : submission.PrepareManual(text_, selection);
    }

    // Composes every device's lines and takes its pool records; nothing is
    // sent when the pool falls short (unless allowed). Store failures throw.
    std::optional<int> PrepareSubmission(CommandIo& io, RecordWriter& writer, CAutoPSubmission& submission,
                                         const SelectionMap& selection) {
        const auto check = Compose(submission, selection);
        if (check != CAutoPSubmission::Check::kOk) return Usage(io, submission.CheckMessage(check));
        // If any device falls short and --allow-pool-shortage is absent, the command stops with 1
        // and an error record, before the pool is committed or anything is sent.
        if (submission.PoolShortDevices() > 0 && !allowShort_) {
            const std::string why = submission.PoolShortText();
            io.err << "torvane-cli config: " << why << " Nothing was sent (--allow-pool-shortage sends anyway).\n";
            writer.Write({{"error", why}, {"devices", submission.PoolShortDevices()}});
            return 1;
        }
        // A failed commit is reported, but sending goes on.
        if (!submission.CommitPool()) io.err << "torvane-cli config: the pool could not be updated\n";
        return std::nullopt;
    }

    // Each device of the job gets exactly what it was sent the first time.
    CAutoPSubmission::Check PrepareRetry(CAutoPSubmission& submission, const SelectionMap& selection) const {
        // Only job targets whose MAC is in the selection get lines, keyed by the selection's form
        // of the MAC. A job device that did not answer is left out.
        std::map<std::string, std::vector<std::string>> linesOf;
        for (const ResendTarget& t : retry_->targets)
            for (const auto& [mac, device] : selection)
                if (BareMac(mac) == BareMac(t.mac)) linesOf[mac] = t.lines;
        // Uses the secret keys stored with the job's arguments.
        return submission.PrepareResend(linesOf, selection, SecretKeysFromArgs(retry_->resendArgs));
    }

    // The job in brief for its history (values masked by the recorder).
    std::string JobParams(const CAutoPSubmission& submission) const {
        // The same precedence as the sources: retry, then template, items, file and typed lines.
        std::string what;
        if (retry_)
            what = "retry of job " + std::to_string(retry_->id);
        else if (templateId_)
            what = "template " + std::to_string(templateId_) + (templateKind_.empty() ? "" : " (" + templateKind_ + ")");
        else if (itemsGiven_) {
            what = "items";
            // For example, items 3 and 12 give "items 3 12".
            for (const AutoPItem& i : items_) what += " " + std::to_string(i.ID);
        } else if (!file_.empty())
            what = "lines from " + file_;
        else
            what = "typed lines";
        return ConfigJobParams(submission, what);
    }

    // --no-track: whether each device's messages left. Answers the failures.
    static int WriteSent(RecordWriter& writer, const CAutoPSubmission& submission, CJobRecorder& recorder) {
        int failures = 0;
        for (const AutoPTarget& t : submission.Targets()) {
            failures += t.sent ? 0 : 1;
            JsonLine json = {{"mac", t.device.mac}, {"ip", t.device.ip}, {"sent", t.sent}};
            // Nothing is confirmed without tracking: a retry sends these again.
            JobDeviceRecord ended{t.device.mac, t.device.ip, {}, t.sent ? "Sent" : "Not sent", false, 0, {}};
            for (const std::string& line : t.lines) {
                std::string key, value;
                SplitKeyValue(line, &key, &value);
                ended.lines.emplace_back(MaskedLine(key, value, submission.SecretKeys()), t.sent ? "Sent" : "Not sent");
            }
            recorder.EndDevice(std::move(ended));
            // Each entry pairs an index into t.lines with its reason, and each such line is listed
            // masked under "unsent".
            for (const auto& [i, why] : t.unsent) {
                std::string key, value;
                SplitKeyValue(t.lines[i], &key, &value);
                json["unsent"].push_back({{"line", MaskedLine(key, value, submission.SecretKeys())}, {"reason", why}});
            }
            writer.Write(json);
        }
        return failures;
    }

    // Follows the results until every device has one or time is up, then
    // writes them with the secret values masked. Answers the failures.
    int TrackResults(CommandIo& io, IDevicePort& port, RecordWriter& writer, CAutoPSubmission& submission,
                     CJobRecorder& recorder) {
        // The handler below refers to the local tracker. It is cleared before returning, so no
        // handler keeps that reference once tracker is gone.
        CManualTimers timers;
        CResultTracker tracker(timers, port);
        timers.SetHandler([&](int id) { tracker.OnTimer(id); });
        // The submission is handed to the tracker before Start.
        submission.HandTo(tracker);
        tracker.Start();
        // Each pass updates the progress line and the job record, and ends once the tracker has
        // every result. trackSeconds_ is turned into milliseconds, so the default 40 gives 40000.
        RunTimersUntil(
            timers,
            [&] {
                io.progress.Update(TrackingProgressText(tracker));
                recorder.NoteTracker(tracker, submission.SecretKeys());
                return tracker.Completed();
            },
            static_cast<int64_t>(trackSeconds_ * 1000));
        // Writes the tracked results with secret values masked unless --show-secrets, fills the
        // CSV when report_ is set, and answers the failure count.
        const int failures =
            WriteTrackedResults(io, writer, tracker,
                                {"torvane-cli config", report_, &submission.SecretKeys(), nullptr, showSecrets_, &recorder});
        timers.SetHandler(nullptr);
        return failures;
    }

    static int Usage(CommandIo& io, const std::string& why) {
        io.err << "torvane-cli config: " << why << '\n' << kForms << '\n';
        return 2;
    }

    OutputFormat format_ = OutputFormat::kAuto;
    std::vector<std::string> macs_, lines_, itemArgs_;
    std::string file_, report_, templateKind_;
    int templateId_ = 0;
    bool all_ = false, noTrack_ = false, allowShort_ = false, showSecrets_ = false, dryRun_ = false;
    // Left at 0 when --retry is absent, and every retry check tests it.
    int retryId_ = 0;
    // Filled only on --retry, by ReadWhatToSend; Compose, ServesFiles and JobParams test it first.
    std::optional<RetryJob> retry_;
    std::vector<std::string> notFound_;
    // What Prepare read: the lines as text, or the items to compose them from.
    std::string text_;
    std::vector<AutoPItem> items_;
    bool itemsGiven_ = false;
    // Defaults shown in the help: 5 s to answer discovery and 40 s of result tracking.
    double waitSeconds_ = 5, trackSeconds_ = 40;
};

}  // namespace

std::unique_ptr<Command> NewConfigCommand() { return std::make_unique<ConfigCommand>(); }
