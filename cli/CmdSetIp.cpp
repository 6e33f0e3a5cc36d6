// torvane-cli set-ip: changes the network settings of one device, or of many
// with addresses allocated in the subnet, then follows the result rounds and
// prints one JSON line per device.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/DeviceCommand.h"
#include "cli/DryRun.h"
#include "cli/Format.h"
#include "cli/Jobs.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/JobPreview.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/workflow/ResultTracker.h"

namespace {

// Printed after every usage error and as the help footer, so the accepted forms are shown in one
// place.
constexpr const char kForms[] =
    "usage: torvane-cli set-ip MAC --ip IP --mask MASK --gateway GW --dns1 DNS [--dns2 DNS]\n"
    "       torvane-cli set-ip (MAC... | --all) --start IP --mask MASK --gateway GW --dns1 DNS [--dns2 DNS]\n"
    "       torvane-cli set-ip (MAC... | --all) --dhcp\n"
    "       torvane-cli set-ip --retry JOB_ID\n"
    "       [--wait SECONDS] [--track-seconds SECONDS] [--no-track] [--report FILE.csv] [--dry-run]";

class SetIpCommand : public DeviceCommand {
public:
    SetIpCommand() : DeviceCommand("set-ip", "change network settings and follow the result") {}

    void Declare(CLI::App& app) override {
        AddMacs(app, "MAC", macs_, "the devices to change");
        AddFlag(app, "--all", all_, "every device that answers discovery, in the device table's order");
        ipOption_ = AddIpv4(app, "--ip", ip_, "the new address of the one device");
        startOption_ = AddIpv4(app, "--start", start_, "first address handed out to a batch, upward in the subnet");
        AddIpv4(app, "--mask", mask_, "subnet mask");
        AddIpv4(app, "--gateway", gateway_, "default gateway");
        AddIpv4(app, "--dns1", dns1_, "primary DNS server");
        AddIpv4(app, "--dns2", dns2_, "secondary DNS server");
        AddFlag(app, "--dhcp", dhcp_, "switch the devices to DHCP");
        AddSeconds(app, "--wait", waitSeconds_, "time the devices have to answer discovery");
        AddSeconds(app, "--track-seconds", trackSeconds_, "time the result is followed");
        AddFlag(app, "--no-track", noTrack_, "only say whether each message left");
        AddPath(app, "--report", report_, "also write every device's result to this CSV file", PathKind::kAny,
                "FILE.csv");
        AddDryRun(app, dryRun_);
        AddRetry(app, retryId_);
        AddFormat(app, format_);
        app.footer(kForms);
    }

protected:
    // Checks the options and decides between the retry, single, batch and DHCP paths before any
    // device is reached; it returns an exit status to stop the run, or nullopt to go on.
    std::optional<int> Prepare(CommandIo& io) override {
        // The option pointers are needed because an empty address string cannot tell "not given"
        // apart from "given empty"; count() can.
        const bool hasIp = ipOption_->count() > 0;
        batch_ = startOption_->count() > 0;
        if (!report_.empty() && dryRun_) return Usage(io, "--report needs the results: leave out --dry-run");
        if (retryId_) {
            // A retry resends exactly what the recorded job sent, so any device or address given
            // with it is refused with exit 2.
            if (all_ || !macs_.empty() || hasIp || batch_ || dhcp_ || !mask_.empty() || !gateway_.empty() ||
                !dns1_.empty() || !dns2_.empty())
                return Usage(io, "--retry sends the job's own addresses to its own devices: give no devices or "
                                 "addresses with it");
            if (!report_.empty() && noTrack_) return Usage(io, "--report needs the results: leave out --no-track");
            int status = 0;
            retry_ = LoadRetryJob(io, Name(), kJobKindSetIp, retryId_, &status);
            if (!retry_) return status;
            // The devices to look for come from the job, so FindDevices below discovers them like
            // any listed MACs.
            macs_ = RetryMacs(*retry_);
            return std::nullopt;
        }
        if (all_ && !macs_.empty()) return Usage(io, "give MACs or --all, not both");
        if (!all_ && macs_.empty()) return Usage(io, "no device given");
        if (hasIp && batch_) return Usage(io, "--ip is for one device, --start for a batch");
        if (!report_.empty() && noTrack_) return Usage(io, "--report needs the results: leave out --no-track");
        single_ = !batch_ && !dhcp_;
        // single_ means neither --start nor --dhcp was given; for example, two MACs with --ip and
        // no --start end here with exit 2.
        if (single_ && (!hasIp || macs_.size() != 1)) return Usage(io, "one MAC and --ip, or --start for several devices");

        if (!dhcp_) {
            // The first field is the batch's start address or the single device's new address;
            // with --dhcp no address is checked at all.
            std::array<std::string, kIpFieldCount> fields{batch_ ? start_ : ip_, mask_, gateway_, dns1_, dns2_};
            auto errors = CheckIpInput(fields);
            if (!errors.empty()) {
                for (const auto& e : errors) io.err << "torvane-cli set-ip: " << e.message << '\n';
                return 2;
            }
        }
        return std::nullopt;
    }

    int RunOnDevices(CommandIo& io, DeviceSession& session) override {
        IDevicePort& port = session.port;
        RecordWriter writer(io, format_, dryRun_ ? PreviewColumns() : ResultColumns());
        int failures = 0;
        const std::vector<DeviceRecord> devices = FindDevices(io, port, writer, failures);
        // With listed MACs each missing one has already been written as "Not found", so only --all
        // needs its own message.
        if (devices.empty()) {
            if (all_) io.err << "torvane-cli set-ip: no device answered discovery\n";
            return 1;
        }

        BatchPlan plan;
        if (retry_) {
            // Each device gets the very lines of the first run (a batch keeps its addresses).
            plan.enough = true;
            // Devices keep discovery order, and each takes every recorded target whose MAC matches
            // once separators are stripped; a recorded device that was not found gets no target.
            for (const DeviceRecord& d : devices)
                for (const ResendTarget& t : retry_->targets)
                    if (BareMac(t.mac) == BareMac(d.MAC)) plan.targets.push_back(BatchTarget{d, t.newIp, t.lines});
        } else if (single_) {
            plan.enough = true;
            BatchTarget t{devices[0], ip_, BuildNetworkLines(false, ip_, gateway_, mask_, dns1_, dns2_)};
            // The single change goes to the new address, as the window sends it.
            t.record.IPAddress = ip_;
            plan.targets.push_back(t);
        } else {
            // With --dhcp the plan is given fixed start and mask values in place of the user's,
            // which Prepare leaves unchecked in that case.
            plan = PlanBatch(devices, dhcp_, dhcp_ ? "10.0.0.1" : start_, dhcp_ ? "255.0.0.0" : mask_, gateway_, dns1_,
                             dns2_);
        }
        if (dryRun_) {
            JobPreview preview = PreviewIpChange(plan, devices.size());
            // The single device's preview row shows its current address, since its record was set
            // to the new one above.
            if (single_ && !preview.devices.empty()) preview.devices[0].ip = devices[0].IPAddress;
            return WritePreview(io, writer, preview, "torvane-cli set-ip", failures);
        }
        // Checked only after the dry run, so a preview can still show a plan with too few
        // addresses.
        if (!plan.enough) {
            const std::string text = TooFewAddressesMessage(kTooFewAddressesText, plan.available, devices.size());
            io.err << "torvane-cli set-ip: " << text << '\n';
            writer.Write({{"error", text}, {"available", plan.available}, {"devices", devices.size()}});
            return 1;
        }
        // A retry passes the earlier job's ID, so the new job is recorded against it.
        CJobRecorder recorder(kJobKindSetIp, "cli", ProcessUserName(), retry_ ? retry_->id : 0);
        recorder.Begin(JobParams(plan), {}, ResendTargetsOf(plan));
        // Devices that were not found are recorded only after Begin, so they appear in this job's
        // history too.
        for (const std::string& mac : notFound_) recorder.EndDevice({mac, {}, {}, "Not found", false, 0, {}});
        SentChange sent = SendBatch(port, plan);

        if (noTrack_) {
            for (const BatchTarget& t : plan.targets) {
                // With --no-track, success only means the message left; the recorder is given
                // false for each device, so none is marked as confirmed.
                const bool ok = sent.sent[t.record.MAC];
                failures += ok ? 0 : 1;
                recorder.EndDevice({t.record.MAC, t.record.IPAddress, t.newIp, ok ? "Sent" : "Not sent", false, 0, {}});
                writer.Write({{"mac", t.record.MAC}, {"ip", t.record.IPAddress}, {"newIp", t.newIp}, {"sent", ok}});
            }
            return failures ? 1 : 0;
        }
        failures += TrackResults(io, port, writer, plan, sent, devices[0], recorder);
        return failures ? 1 : 0;
    }

private:
    // The devices to change: with --all every row of the table (its order,
    // as the window's batch takes it), else the wanted ones that answered; a
    // wanted one that did not is written as "Not found" and counted.
    std::vector<DeviceRecord> FindDevices(CommandIo& io, IDevicePort& port, RecordWriter& writer, int& failures) {
        // Discovery runs in both modes, but with --all its result is not used: the device table is
        // read whole after it.
        auto found = DiscoverWithProgress(io, port, macs_, static_cast<int>(waitSeconds_ * 1000));
        if (all_) return DeviceTable::Instance().ListAllDevices();
        std::vector<DeviceRecord> devices;
        for (const std::string& m : macs_) {
            auto it = found.find(m);
            if (it == found.end()) {
                writer.Write({{"mac", m}, {"status", "Not found"}});
                notFound_.push_back(m);
                ++failures;
            } else {
                devices.push_back(it->second);
            }
        }
        return devices;
    }

    // Follows the result rounds, rediscovering every 5 s so that they follow
    // the new addresses, then writes them. Answers the failures.
    int TrackResults(CommandIo& io, IDevicePort& port, RecordWriter& writer, const BatchPlan& plan,
                     const SentChange& sent, const DeviceRecord& first, CJobRecorder& recorder) {
        CManualTimers timers;
        SelectionMap selection;
        std::map<std::string, std::string> newIps;
        for (const BatchTarget& t : plan.targets) {
            SelectedDevice d = MakeSelectedDevice(t.record);
            // For a single change the tracker starts from the device's current address, because
            // its record already holds the new one.
            if (single_ && !retry_) d.ip = first.IPAddress;
            selection[t.record.MAC] = d;
            newIps[t.record.MAC] = t.newIp;
        }
        CResultTracker tracker(timers, port);
        // Timer firings go to the tracker; the handler is set before Start so no firing is lost.
        timers.SetHandler([&](int id) { tracker.OnTimer(id); });
        tracker.SetSelection(selection);
        tracker.SetNetworkLines(sent.lines);
        tracker.SetSentFlags(sent.sent);
        tracker.Start();
        // Called by RunTimersUntil to decide whether to stop; each call also refreshes the
        // progress line and copies the tracker's state into the job record.
        const auto completed = [&] {
            io.progress.Update(TrackingProgressText(tracker));
            recorder.NoteTracker(tracker, {}, &newIps);
            return tracker.Completed();
        };
        // The time limit is in milliseconds, so the default 40 seconds gives 40000, and
        // Discover(2) is repeated every 5000 ms until then.
        RunTimersUntil(timers, completed, static_cast<int64_t>(trackSeconds_ * 1000), [&] { port.Discover(2); }, 5000);
        const int failures = WriteTrackedResults(io, writer, tracker, {"torvane-cli set-ip", report_, nullptr, &newIps, false, &recorder});
        // The handler holds tracker by reference, so it is cleared while tracker still exists.
        timers.SetHandler(nullptr);
        return failures;
    }

    // The job in brief for its history.
    std::string JobParams(const BatchPlan& plan) const {
        // For example, a DHCP batch of three devices gives "DHCP; 3 device(s)".
        const std::string devices = "; " + std::to_string(plan.targets.size()) + " device(s)";
        if (retry_) return "retry of job " + std::to_string(retry_->id) + devices;
        if (dhcp_) return "DHCP" + devices;
        // The second DNS server is added only when one was given.
        std::string net = "mask " + mask_ + ", gateway " + gateway_ + ", DNS " + dns1_ + (dns2_.empty() ? "" : " " + dns2_);
        return (single_ ? "address " + ip_ : "addresses from " + start_) + ", " + net + devices;
    }

    // Usage errors exit with 2, which keeps them apart from device failures (1).
    static int Usage(CommandIo& io, const std::string& why) {
        io.err << "torvane-cli set-ip: " << why << '\n' << kForms << '\n';
        return 2;
    }

    OutputFormat format_ = OutputFormat::kAuto;
    // Both are set in Declare and read only in Prepare.
    CLI::Option* ipOption_ = nullptr;
    CLI::Option* startOption_ = nullptr;
    std::vector<std::string> macs_;
    bool all_ = false, dhcp_ = false, noTrack_ = false, dryRun_ = false;
    bool batch_ = false, single_ = false;  // what Prepare made of the options
    std::string ip_, start_, mask_, gateway_, dns1_, dns2_, report_;
    // Defaults in seconds: 5 for discovery and 40 for tracking.
    double waitSeconds_ = 5, trackSeconds_ = 40;
    // 0 means no --retry was given.
    int retryId_ = 0;
    // Filled only by Prepare on --retry; when it is set, RunOnDevices builds its plan from the
    // job's targets.
    std::optional<RetryJob> retry_;
    // Filled by FindDevices and read after recorder.Begin, so missing devices are recorded in the
    // job.
    std::vector<std::string> notFound_;
};

}  // namespace

std::unique_ptr<Command> NewSetIpCommand() { return std::make_unique<SetIpCommand>(); }
