// torvane-cli reset: sends the factory-reset command to devices and prints
// one JSON line per device. Nothing is awaited, as in the window program.
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/DeviceCommand.h"
#include "cli/DryRun.h"
#include "cli/Format.h"
#include "cli/Output.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/JobPreview.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/workflow/ResetFlow.h"

namespace {

// Declare binds each option to a field below, and RunOnDevices then works through the session's
// device port with those fields filled in.
class ResetCommand : public DeviceCommand {
public:
    ResetCommand() : DeviceCommand("reset", "send the factory reset to devices") {}

    void Declare(CLI::App& app) override {
        AddMacs(app, "MAC", macs_, "the devices to reset")->required();
        AddSeconds(app, "--wait", waitSeconds_, "time the devices have to answer discovery");
        AddDryRun(app, dryRun_);
        AddFormat(app, format_);
    }

protected:
    int RunOnDevices(CommandIo& io, DeviceSession& session) override {
        IDevicePort& port = session.port;
        // Discovery looks only for the given MACs; --wait is in seconds and is turned into
        // milliseconds, so the default 5 becomes 5000.
        auto found = DiscoverWithProgress(io, port, macs_, static_cast<int>(waitSeconds_ * 1000));
        std::vector<Column> columns = PreviewColumns();
        // A dry run keeps the preview columns, while a real run prints each device's address and
        // status.
        if (!dryRun_) columns = {{"MAC", "mac"}, {"IP", "ip"}, {"Status", "status"}};
        RecordWriter writer(io, format_, columns);
        int failures = 0;
        std::vector<DeviceRecord> toReset;
        std::vector<ResendTarget> targets;
        for (const std::string& mac : macs_) {
            auto it = found.find(mac);
            // Every wanted MAC becomes a job target, so the job history lists all of them; a
            // device that did not answer gets its MAC as given and an empty address.
            targets.push_back({it == found.end() ? mac : it->second.MAC, it == found.end() ? "" : it->second.IPAddress, {}, {}});
        }
        CJobRecorder recorder(kJobKindReset, "cli", ProcessUserName());
        // A dry run sends nothing, so it is no job to remember.
        if (!dryRun_) recorder.Begin("factory reset; " + std::to_string(macs_.size()) + " device(s)", {}, targets);
        for (const std::string& mac : macs_) {
            auto it = found.find(mac);
            if (it == found.end()) {
                writer.Write({{"mac", mac}, {"status", "Not found"}});
                // A device that did not answer counts as a failure in a dry run too, and that
                // count is passed on to WritePreview.
                recorder.EndDevice({mac, {}, {}, "Not found", false, 0, {}});
                ++failures;
                continue;
            }
            if (dryRun_) {
                // In a dry run the found devices are only collected, for the single preview
                // written after the loop.
                toReset.push_back(it->second);
                continue;
            }
            const bool sent = ResetDevice(port, it->second);
            failures += sent ? 0 : 1;
            // Nothing is awaited from a reset: the message leaving is its success.
            recorder.EndDevice({it->second.MAC, it->second.IPAddress, {}, sent ? "Sent" : "Failed", sent, 0,
                                {{"factory reset", sent ? "Sent" : "Failed"}}});
            writer.Write({{"mac", it->second.MAC}, {"ip", it->second.IPAddress}, {"status", sent ? "Sent" : "Failed"}});
        }
        if (dryRun_) return WritePreview(io, writer, PreviewReset(toReset), "torvane-cli reset", failures);
        // The exit status is 1 when any device was missing or its message failed to leave, and 0
        // otherwise.
        return failures ? 1 : 0;
    }

private:
    OutputFormat format_ = OutputFormat::kAuto;
    // Declare marks this as required, so it has at least one MAC by the time RunOnDevices runs.
    std::vector<std::string> macs_;
    double waitSeconds_ = 5;
    bool dryRun_ = false;
};

}  // namespace

std::unique_ptr<Command> NewResetCommand() { return std::make_unique<ResetCommand>(); }
