// torvane-cli upgrade: stages a firmware file where the HTTP service serves
// it, starts that service, sends each device the UpgradeSend message (at most
// --parallel at a time) and follows them through rediscovery until each shows
// the new version or passes its own time-out. One JSON line per device as it
// ends (or a table or CSV with --format), its progress on standard error; exit 1
// when any device failed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/DeviceCommand.h"
#include "cli/DryRun.h"
#include "cli/Format.h"
#include "cli/Jobs.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "common/Utilities.h"
#include "fileservices/HttpService.h"
#include "fileservices/Staging.h"
#include "core/Session.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/JobPreview.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/workflow/UpgradeFlow.h"

namespace {

// Filled from the options in Declare, and for --retry partly from the recorded job in Prepare;
// RunUpgrade only reads it.
struct UpgradeOptions {
    std::string firmware;
    std::vector<std::string> macs;
    bool all = false;
    // Kept between 1 and 1000, both by the option's range and by the clamp on a retried job's
    // value.
    int parallel = 1;
    double timeoutMinutes = 0;  // 0: the setting
    double waitSeconds = 5;     // discovery before the upgrade
    int canary = 0;             // 0: no canary stage
    int maxFailures = 0;        // 0: no limit
    bool dryRun = false;
    OutputFormat format = OutputFormat::kAuto;
    int retryId = 0;
    // Set only by Prepare on --retry; RunUpgrade uses its ID to label the job and link the new job
    // to the old one.
    std::optional<RetryJob> retry;
};

std::vector<Column> UpgradeColumns() {
    return {{"MAC", "mac"}, {"IP", "ip"}, {"From", "from"}, {"To", "to"}, {"Status", "status"}, {"Reason", "reason"}};
}

// "to" is the target version for every row, including rows for devices that were not found.
void PrintItem(RecordWriter& writer, const UpgradeItem& item, const std::string& to) {
    writer.Write({{"mac", item.mac},
                  {"ip", item.ip},
                  {"from", item.firmware},
                  {"to", to},
                  {"status", UpgradeStatusText(item.status)},
                  {"reason", item.reason}});
}

// Prints each item once, when it ends, and the progress when it moves.
class CPrinter : public IUpgradeObserver {
public:
    CPrinter(CUpgradeFlow& flow, CommandIo& io, RecordWriter& writer, CJobRecorder& recorder)
        : flow_(flow), io_(io), writer_(writer), recorder_(recorder) {}
    // Each change is recorded in the job, but a row is printed only when the item ends.
    void ItemChanged(int index) override {
        const UpgradeItem& item = flow_.Items()[static_cast<size_t>(index)];
        recorder_.NoteUpgradeItem(item, flow_.Version());
        // A device that was never started counts as failed, just like a failed or cancelled one.
        const bool failed = item.status == kUpgradeFailed || item.status == kUpgradeCancelled ||
                            item.status == kUpgradeNotStarted;
        // insert().second is false when the index was already printed, so a device that ends twice
        // still prints one row and counts once.
        if ((item.status == kUpgradeSucceeded || failed) && printed_.insert(index).second) {
            PrintItem(writer_, item, flow_.Version());
            // Adds 1 for a failed ending and 0 for a success.
            failed_ += failed;
        }
    }
    void StateChanged() override {
        io_.progress.Update("upgrade " + flow_.Version() + ": " + flow_.CountText() + " finished, " +
                            std::to_string(flow_.InProgress()) + " upgrading");
    }
    int Failed() const { return failed_; }

private:
    CUpgradeFlow& flow_;
    CommandIo& io_;
    RecordWriter& writer_;
    CJobRecorder& recorder_;
    std::set<int> printed_;
    int failed_ = 0;
};

// The items of the devices that answered: all of them, or the wanted ones in
// their order (each one missing is handed to `missing`).
std::vector<UpgradeItem> ItemsFound(const UpgradeOptions& o, const std::map<std::string, DeviceRecord>& found,
                                    const std::function<void(const std::string&)>& missing) {
    std::vector<UpgradeItem> items;
    if (o.all) {
        // With --all, items follow the found map's key order, so they are sorted by MAC and not by
        // discovery time.
        for (const auto& [mac, record] : found) items.push_back(MakeUpgradeItem(record));
        return items;
    }
    for (const std::string& mac : o.macs) {
        auto it = found.find(mac);
        if (it != found.end())
            items.push_back(MakeUpgradeItem(it->second));
        else
            missing(mac);
    }
    return items;
}

// The upgrade worked out but not started: the file checked (not staged, the
// HTTP service not started), the devices discovered, each one's version.
int PreviewUpgradeRun(const UpgradeOptions& o, CommandIo& io, DeviceSession& session, const FirmwareCheck& check) {
    // With --all, discovery is given no MACs, so every device that answers is taken.
    auto found = DiscoverWithProgress(io, session.port, o.all ? std::vector<std::string>{} : o.macs,
                                      static_cast<int>(o.waitSeconds * 1000));
    RecordWriter writer(io, o.format, PreviewColumns());
    int failures = 0;
    // The preview shows the version checked from the file name and the canary size, the same
    // values a real run would use.
    const std::vector<UpgradeItem> items = ItemsFound(o, found, [&](const std::string& mac) {
        writer.Write({{"mac", mac}, {"status", "Not found"}});
        ++failures;
    });
    return WritePreview(io, writer, PreviewUpgrade(items, check.version, o.canary), "torvane-cli upgrade", failures);
}

int RunUpgrade(const UpgradeOptions& o, CommandIo& io, DeviceSession& session) {
    const std::string address = session.core.LocalIP();
    // The file is checked before the dry-run branch, so a preview still refuses a bad firmware
    // file.
    const FirmwareCheck check = CheckFirmwareFile(o.firmware, address);
    if (!check.ok) {
        io.err << "torvane-cli upgrade: " << o.firmware << ": " << check.message << '\n';
        return 1;
    }
    if (o.dryRun) return PreviewUpgradeRun(o, io, session, check);
    if (std::string why = StageCheckedFirmware(check); !why.empty()) {
        io.err << "torvane-cli upgrade: " << why << '\n';
        return 1;
    }
    // The service must be serving before any device is told to fetch the file; after it starts
    // there is no early return, so the StopHttpService call at the end is always reached.
    if (!StartHttpService()) {
        io.err << "torvane-cli upgrade: the HTTP service (nginx, port " << static_cast<int>(kHttpServicePort)
               << ") could not be started; see the log.\n";
        return 1;
    }
    io.err << "upgrade: devices must report version " << check.version << " afterwards; serving "
           << BuildFirmwareUrl(address, check.fileName) << std::endl;

    IDevicePort& port = session.port;
    auto found = DiscoverWithProgress(io, port, o.all ? std::vector<std::string>{} : o.macs,
                                      static_cast<int>(o.waitSeconds * 1000));
    RecordWriter writer(io, o.format, UpgradeColumns());
    int failed = 0;
    std::vector<UpgradeItem> missingItems;
    // A device that did not answer is printed at once as failed with reason "not found", and is
    // kept so it can be recorded after Begin.
    const std::vector<UpgradeItem> items = ItemsFound(o, found, [&](const std::string& mac) {
        UpgradeItem missing;
        missing.mac = mac;
        missing.status = kUpgradeFailed;
        missing.reason = "not found";
        PrintItem(writer, missing, check.version);
        missingItems.push_back(missing);
        ++failed;
    });
    // A --timeout-minutes of 0 or less means the stored setting is used.
    const double minutes = o.timeoutMinutes > 0 ? o.timeoutMinutes : ReadUpgradeTimeoutMinutes();
    CJobRecorder recorder(kJobKindUpgrade, "cli", ProcessUserName(), o.retry ? o.retry->id : 0);
    {
        std::vector<ResendTarget> targets;
        for (const UpgradeItem& i : items) targets.push_back({i.mac, i.ip, {}, {}});
        // Missing devices are job targets too, with no address, so a retry of this job tries them
        // again.
        for (const UpgradeItem& i : missingItems) targets.push_back({i.mac, {}, {}, {}});
        recorder.Begin((o.retry ? "retry of job " + std::to_string(o.retry->id) + "; " : std::string()) +
                           UpgradeJobParams(check.fileName, check.version, o.parallel, minutes, targets.size()),
                       UpgradeResendArgs(check.path, o.parallel, minutes), targets);
        // Begin must come first: the failed state of the missing devices is recorded into the job
        // it opened.
        for (UpgradeItem& i : missingItems) {
            i.status = kUpgradeFailed;
            recorder.NoteUpgradeItem(i, check.version);
        }
    }

    CManualTimers timers;
    // The flow reads its time from the manual timers, so its time-outs follow the timer loop
    // below.
    CUpgradeFlow flow(timers, port, [&timers] { return timers.Now(); });
    CPrinter printer(flow, io, writer, recorder);
    flow.SetObserver(&printer);
    // How long one timer step takes: what the window's thread spends per firing.
    int64_t longestStepUs = 0;
    // Each firing is timed, and the slowest one is reported on standard error after the run.
    timers.SetHandler([&flow, &longestStepUs](int id) {
        const auto t0 = std::chrono::steady_clock::now();
        flow.OnTimer(id);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        longestStepUs = std::max<int64_t>(longestStepUs, us.count());
    });
    // Minutes become milliseconds: the default 30 gives 1800000.
    const int64_t timeoutMs = static_cast<int64_t>(minutes * 60000);
    flow.SetTimeoutMs(timeoutMs);
    flow.SetServerAddress(address);
    flow.SetFirmware(check.fileName, check.version);
    flow.SetItems(items);
    flow.SetMaximum(o.parallel);
    flow.SetCanary(o.canary);
    flow.SetMaxFailures(o.maxFailures);
    // With no device found the flow never starts, and the exit status rests only on the missing
    // devices.
    if (!items.empty()) {
        flow.Start();
        // Every device ends by its own time-out; this bound only guards the loop.
        const int64_t rounds = (static_cast<int64_t>(items.size()) + o.parallel - 1) / o.parallel;
        // Each round gets the time-out plus two rediscovery intervals, and one extra minute is
        // added to the whole.
        const int64_t bound = rounds * (timeoutMs + 2 * CUpgradeFlow::kRediscoverIntervalMs) + 60000;
        // RunTimersUntil returns false when the bound passes before Done, and only then is the
        // flow terminated.
        if (!RunTimersUntil(timers, [&flow] { return flow.Done(); }, bound)) flow.Terminate();
        flow.Stop();
        // Only when the guard above ended the run: what is still upgrading is reported too.
        for (UpgradeItem item : flow.Items()) {
            if (item.status != kUpgradeUpgrading) continue;
            item.status = kUpgradeFailed;
            item.reason = "still upgrading when the command ended";
            recorder.NoteUpgradeItem(item, flow.Version());
            PrintItem(writer, item, flow.Version());
            ++failed;
        }
        char step[64];
        // Microseconds are shown as milliseconds with one decimal: 1500 µs prints as 1.5 ms.
        std::snprintf(step, sizeof step, "upgrade: longest timer step %.1f ms\n", static_cast<double>(longestStepUs) / 1000.0);
        io.progress.Done();
        io.err << step;
    }
    // The printer's count covers devices that ended inside the flow; missing and still-upgrading
    // devices were counted above.
    failed += printer.Failed();

    StopHttpService();
    return failed ? 1 : 0;
}

class UpgradeCommand : public DeviceCommand {
public:
    UpgradeCommand() : DeviceCommand("upgrade", "upgrade device firmware, served from this PC") {}

    void Declare(CLI::App& app) override {
        AddPath(app, "--firmware", o_.firmware, "the firmware file; its name begins with the version (116.30.1.5.rom); required unless --retry",
                PathKind::kAny, "FILE");
        AddMacs(app, "MAC", o_.macs, "the devices to upgrade");
        AddFlag(app, "--all", o_.all, "every device that answers discovery");
        AddCount(app, "--parallel", o_.parallel, 1, 1000, "devices upgrading at the same time (default 1)");
        AddMinutes(app, "--timeout-minutes", o_.timeoutMinutes,
                   "time each device has to show the new version after its message (0: the setting, default 30)",
                   24 * 60);
        AddSeconds(app, "--wait", o_.waitSeconds, "time the devices have to answer discovery before the upgrade");
        AddCount(app, "--canary", o_.canary, 0, 100000,
                 "upgrade this many devices first; the rest only when all of them succeeded (0: no canary)");
        AddCount(app, "--max-failures", o_.maxFailures, 0, 100000,
                 "start no further device once this many failed; the rest end \"Not started\" (0: no limit)");
        AddDryRun(app, o_.dryRun);
        AddRetry(app, o_.retryId);
        AddFormat(app, o_.format);
    }

protected:
    std::optional<int> Prepare(CommandIo& io) override {
        // A retry takes its devices, firmware path, parallel count and, when not given here, its
        // time-out from the recorded job.
        if (o_.retryId) {
            if (o_.all || !o_.macs.empty() || !o_.firmware.empty())
                return Usage(io, "--retry upgrades the job's own devices with its own firmware: give no devices or "
                                 "--firmware with it");
            int status = 0;
            o_.retry = LoadRetryJob(io, Name(), kJobKindUpgrade, o_.retryId, &status);
            if (!o_.retry) return status;
            o_.macs = RetryMacs(*o_.retry);
            o_.firmware = ResendArg(o_.retry->resendArgs, "firmware");
            const std::string parallel = ResendArg(o_.retry->resendArgs, "parallel");
            // A bad stored value is clamped: "5000" becomes 1000, and "0" or text that is not a
            // number becomes 1.
            if (!parallel.empty()) o_.parallel = std::max(1, std::min(1000, std::atoi(parallel.c_str())));
            // A --timeout-minutes given on the command line wins; a missing stored value reads as
            // 0, which means the setting.
            if (o_.timeoutMinutes <= 0) o_.timeoutMinutes = std::atof(ResendArg(o_.retry->resendArgs, "timeout").c_str());
            return std::nullopt;
        }
        if (o_.firmware.empty()) return Usage(io, "--firmware is required");
        if (o_.all && !o_.macs.empty()) return Usage(io, "give MACs or --all, not both");
        if (!o_.all && o_.macs.empty()) return Usage(io, "no device given");
        return std::nullopt;
    }

    // All the work happens in RunUpgrade, which reads only o_, so the command object keeps no
    // other state.
    int RunOnDevices(CommandIo& io, DeviceSession& session) override { return RunUpgrade(o_, io, session); }

private:
    // Usage errors exit with 2 and point to --help, where the form list of the other commands is
    // not used.
    static int Usage(CommandIo& io, const std::string& why) {
        io.err << "torvane-cli upgrade: " << why << "\nRun 'torvane-cli upgrade --help' for more information.\n";
        return 2;
    }
    UpgradeOptions o_;
};

}  // namespace

std::unique_ptr<Command> NewUpgradeCommand() { return std::make_unique<UpgradeCommand>(); }
