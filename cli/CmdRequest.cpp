// torvane-cli request: asks one device for the current values of some keys
// and prints what it reports as one JSON line.
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "operations/workflow/Headless.h"
#include "common/Utilities.h"

namespace {

class CKeyCollector : public IReportListener {
public:
    CKeyCollector(std::string mac, std::vector<std::string> keys) : mac_(NormalizeMac(mac)), keys_(std::move(keys)) {}
    void OnReport(const std::string& mac, const std::string&, int, const std::vector<std::string>& lines) override {
        if (NormalizeMac(mac) != mac_) return;
        std::lock_guard lock(mutex_);
        for (const std::string& line : lines) {
            std::string key, value;
            if (line.find('=') == std::string::npos || !SplitKeyValue(line, &key, &value)) continue;
            for (const std::string& k : keys_)
                if (k == key) values_[k] = value;
        }
    }
    bool Complete() {
        std::lock_guard lock(mutex_);
        return values_.size() == keys_.size();
    }
    std::map<std::string, std::string> Values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::string mac_;
    std::vector<std::string> keys_;
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

int RunRequest(CliContext& ctx) {
    auto& args = ctx.args;
    std::string v;
    double waitSeconds = 5, timeoutSeconds = 10;
    if (TakeOption(args, "--wait", v)) waitSeconds = std::strtod(v.c_str(), nullptr);
    if (TakeOption(args, "--timeout", v)) timeoutSeconds = std::strtod(v.c_str(), nullptr);
    if (args.size() < 2 || NormalizeMac(args[0]).empty() || waitSeconds < 0 || timeoutSeconds < 0 ||
        waitSeconds > 3600 || timeoutSeconds > 3600) {
        std::fprintf(stderr, "usage: torvane-cli request MAC KEY... [--wait SECONDS] [--timeout SECONDS]\n");
        return 2;
    }
    const std::string mac = args[0];
    std::vector<std::string> keys;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string key = TrimText(args[i]);
        if (key.empty() || key.find('=') != std::string::npos) {
            std::fprintf(stderr, "torvane-cli request: not a key: %s\n", args[i].c_str());
            return 2;
        }
        keys.push_back(key);
    }

    StartHeadlessCore("request");
    IDevicePort& port = CoreDevicePort();
    auto found = DiscoverWanted(port, {mac}, static_cast<int>(waitSeconds * 1000));
    if (found.empty()) {
        PrintJsonLine({{"mac", JsonQuote(mac)}, {"status", JsonQuote("Not found")}});
        StopHeadlessCore();
        return 1;
    }
    const DeviceRecord device = found.begin()->second;
    CKeyCollector collector(device.MAC, keys);
    port.Subscribe(&collector);
    CManualTimers timers;
    // Asked again every 2 s until every key is reported or time is up.
    auto ask = [&] {
        auto have = collector.Values();
        std::vector<std::string> missing;
        for (const auto& k : keys)
            if (!have.count(k)) missing.push_back(k);
        SendRequestGroups(port, device.IPAddress, device.MAC, missing, "torvane-cli request");
    };
    ask();
    RunTimersUntil(timers, [&] { return collector.Complete(); }, static_cast<int64_t>(timeoutSeconds * 1000), ask,
                   2000);
    port.Unsubscribe(&collector);
    auto values = collector.Values();
    std::string obj = "{";
    std::string missing = "[";
    for (const auto& k : keys) {
        auto it = values.find(k);
        if (it != values.end()) {
            if (obj.size() > 1) obj += ",";
            obj += JsonQuote(k) + ":" + JsonQuote(it->second);
        } else {
            if (missing.size() > 1) missing += ",";
            missing += JsonQuote(k);
        }
    }
    obj += "}";
    missing += "]";
    const bool complete = values.size() == keys.size();
    PrintJsonLine({{"mac", JsonQuote(device.MAC)},
                   {"ip", JsonQuote(device.IPAddress)},
                   {"status", JsonQuote(complete ? "Success" : "Time out")},
                   {"values", obj},
                   {"missing", missing}});
    StopHeadlessCore();
    return complete ? 0 : 1;
}

}  // namespace

TORVANE_CLI_COMMAND("request", "MAC KEY... [--wait S] [--timeout S]  ask a device for configuration values",
                    RunRequest);
