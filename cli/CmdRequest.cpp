// torvane-cli request: asks one device for the current values of some keys
// and prints what it reports as one JSON line.
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/DeviceCommand.h"
#include "cli/Format.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/KeyCollector.h"

namespace {

class RequestCommand : public DeviceCommand {
public:
    RequestCommand() : DeviceCommand("request", "ask a device for configuration values") {}

    void Declare(CLI::App& app) override {
        AddMac(app, "MAC", mac_, "the device to ask")->required();
        // Each KEY is trimmed, must not be empty and must not contain '='; for example, "Name=x"
        // is rejected with "not a key: Name=x".
        AddTexts(app, "KEY", keys_, "KEY", "configuration keys whose values are wanted",
                 [](const std::string& text) {
                     const std::string key = TrimText(text);
                     return key.empty() || key.find('=') != std::string::npos ? "not a key: " + text : std::string();
                 })
            ->required();
        AddSeconds(app, "--wait", waitSeconds_, "time the device has to answer discovery");
        AddSeconds(app, "--timeout", timeoutSeconds_, "time the device has to report every key");
        AddShowSecrets(app, showSecrets_);
        AddFormat(app, format_);
    }

protected:
    // The keys are trimmed, the device is found by discovery within --wait, a collector is
    // subscribed, the keys are requested and asked for again until all are reported or --timeout
    // passes, and then one row is printed.
    int RunOnDevices(CommandIo& io, DeviceSession& session) override {
        std::vector<std::string> keys;
        for (const std::string& k : keys_) keys.push_back(TrimText(k));

        IDevicePort& port = session.port;
        // --wait is converted to milliseconds: the default 5 becomes 5000.
        auto found = DiscoverWithProgress(io, port, {mac_}, static_cast<int>(waitSeconds_ * 1000));
        RecordWriter writer(io, format_,
                            {{"MAC", "mac"}, {"IP", "ip"}, {"Status", "status"}, {"Values", "values"}, {"Missing", "missing"}});
        // An unknown device still gets a row, but with only its MAC and a "Not found" status.
        if (found.empty()) {
            writer.Write({{"mac", mac_}, {"status", "Not found"}});
            return 1;
        }
        const DeviceRecord device = found.begin()->second;
        CKeyCollector collector(device.MAC, keys);
        // Subscribing before the first request lets answers that arrive at once reach the
        // collector.
        port.Subscribe(&collector);
        CManualTimers timers;
        // Asked again every 2 s until every key is reported or time is up.
        auto ask = [&] {
            // Only keys still missing are requested, so each repeat asks for fewer.
            SendRequestGroups(port, device.IPAddress, device.MAC, collector.Missing(), "torvane-cli request");
        };
        ask();
        // Checked on each timer pass; it also refreshes the progress count, for example "request:
        // 2 of 3 keys reported".
        const auto allReported = [&] {
            if (io.progress.Enabled())
                io.progress.Update("request: " + std::to_string(collector.Values().size()) + " of " +
                                   std::to_string(collector.Keys().size()) + " keys reported");
            return collector.Complete();
        };
        // With the defaults, this waits 10000 ms in all and asks again every 2000 ms.
        RunTimersUntil(timers, allReported, static_cast<int64_t>(timeoutSeconds_ * 1000), ask, 2000);
        port.Unsubscribe(&collector);

        const auto values = collector.Values();
        JsonLine reported = JsonLine::object();
        JsonLine missing = JsonLine::array();
        // The collector's key list sets the order, and each key ends up in exactly one of reported
        // or missing; values are masked unless --show-secrets is given.
        for (const std::string& k : collector.Keys()) {
            auto it = values.find(k);
            if (it != values.end())
                reported[k] = showSecrets_ ? it->second : MaskedValue(k, it->second, {});
            else
                missing.push_back(k);
        }
        const bool complete = missing.empty();
        writer.Write({{"mac", device.MAC},
                      {"ip", device.IPAddress},
                      {"status", complete ? "Success" : "Time out"},
                      {"values", reported},
                      {"missing", missing}});
        // Exit 0 only when every key was reported; a partial answer prints "Time out" and exits 1.
        return complete ? 0 : 1;
    }

private:
    OutputFormat format_ = OutputFormat::kAuto;
    std::string mac_;
    std::vector<std::string> keys_;
    double waitSeconds_ = 5;
    double timeoutSeconds_ = 10;
    bool showSecrets_ = false;
};

}  // namespace

std::unique_ptr<Command> NewRequestCommand() { return std::make_unique<RequestCommand>(); }
