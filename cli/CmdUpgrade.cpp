// torvane-cli upgrade: stages a firmware file where the HTTP service serves
// it, starts that service, sends each device the UpgradeSend message (at most
// --parallel at a time) and follows them through rediscovery until each shows
// the new version or passes its own time-out. One JSON line per device as it
// ends, a progress line on standard error; exit 1 when any device failed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "common/Utilities.h"
#include "fileservices/HttpService.h"
#include "fileservices/Staging.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/UpgradeFlow.h"
#include "protocol/Control.h"

namespace {

struct UpgradeOptions {
    std::string firmware;
    std::vector<std::string> macs;
    bool all = false;
    int parallel = 1;
    double timeoutMinutes = 0;  // 0: the setting
    double waitSeconds = 5;     // discovery before the upgrade
};

int Usage(const std::string& why) {
    std::fprintf(stderr, "torvane-cli upgrade: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: torvane-cli upgrade --firmware FILE (MAC... | --all) [--parallel N] [--timeout-minutes M]\n"
                 "       [--wait SECONDS]\n");
    return 2;
}

bool TakeNumber(std::vector<std::string>& args, const char* name, double low, double high, double& out) {
    std::string v;
    if (!TakeOption(args, name, v)) return true;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || !end || *end || !std::isfinite(d) || d < low || d > high) return false;
    out = d;
    return true;
}

// Returns 0 when the options are usable, else the usage exit code.
int ParseUpgradeOptions(std::vector<std::string> args, UpgradeOptions& o) {
    if (!TakeOption(args, "--firmware", o.firmware) || o.firmware.empty()) return Usage("--firmware FILE is required");
    o.all = TakeFlag(args, "--all");
    double parallel = 1;
    if (!TakeNumber(args, "--parallel", 1, 1000, parallel) || parallel != std::floor(parallel))
        return Usage("--parallel takes a whole number from 1 to 1000");
    o.parallel = static_cast<int>(parallel);
    if (!TakeNumber(args, "--timeout-minutes", 0.05, 24 * 60, o.timeoutMinutes))
        return Usage("--timeout-minutes takes 0.05..1440 minutes");
    if (!TakeNumber(args, "--wait", 0, 3600, o.waitSeconds)) return Usage("--wait takes 0..3600 seconds");
    for (const std::string& a : args) {
        if (a.rfind("--", 0) == 0) return Usage("unknown option " + a);
        if (NormalizeMac(a).empty()) return Usage("not a MAC address: " + a);
        o.macs.push_back(a);
    }
    if (o.all && !o.macs.empty()) return Usage("give MACs or --all, not both");
    if (!o.all && o.macs.empty()) return Usage("no device given");
    return 0;
}

void PrintItem(const UpgradeItem& item, const std::string& to) {
    PrintJsonLine({{"mac", JsonQuote(item.mac)},
                   {"ip", JsonQuote(item.ip)},
                   {"from", JsonQuote(item.firmware)},
                   {"to", JsonQuote(to)},
                   {"status", JsonQuote(UpgradeStatusText(item.status))},
                   {"reason", JsonQuote(item.reason)}});
}

// Prints each item once, when it ends, and the progress when it moves.
class CPrinter : public IUpgradeObserver {
public:
    explicit CPrinter(CUpgradeFlow& flow) : flow_(flow) {}
    void ItemChanged(int index) override {
        const UpgradeItem& item = flow_.Items()[static_cast<size_t>(index)];
        if ((item.status == kUpgradeSucceeded || item.status == kUpgradeFailed) && printed_.insert(index).second) {
            PrintItem(item, flow_.Version());
            failed_ += item.status == kUpgradeFailed;
        }
    }
    void StateChanged() override {
        const std::string line = flow_.CountText() + " finished, " + std::to_string(flow_.InProgress()) + " upgrading";
        if (line == last_) return;
        last_ = line;
        std::fprintf(stderr, "upgrade %s: %s\n", flow_.Version().c_str(), line.c_str());
        std::fflush(stderr);
    }
    int Failed() const { return failed_; }

private:
    CUpgradeFlow& flow_;
    std::set<int> printed_;
    std::string last_;
    int failed_ = 0;
};

int RunUpgrade(CliContext& ctx) {
    UpgradeOptions o;
    if (int rc = ParseUpgradeOptions(ctx.args, o)) return rc;

    StartHeadlessCore("upgrade");
    const std::string address = CDeviceService::Instance().LocalIP();
    const FirmwareCheck check = CheckFirmwareFile(o.firmware, address);
    if (!check.ok) {
        std::fprintf(stderr, "torvane-cli upgrade: %s: %s\n", o.firmware.c_str(), check.message.c_str());
        StopHeadlessCore();
        return 1;
    }
    if (std::string why = StageCheckedFirmware(check); !why.empty()) {
        std::fprintf(stderr, "torvane-cli upgrade: %s\n", why.c_str());
        StopHeadlessCore();
        return 1;
    }
    if (!StartHttpService()) {
        std::fprintf(stderr, "torvane-cli upgrade: the HTTP service (nginx, port %d) could not be started; see the log.\n",
                     static_cast<int>(kHttpServicePort));
        StopHeadlessCore();
        return 1;
    }
    std::fprintf(stderr, "upgrade: devices must report version %s afterwards; serving %s\n", check.version.c_str(),
                 BuildFirmwareUrl(address, check.fileName).c_str());

    IDevicePort& port = CoreDevicePort();
    auto found = DiscoverWanted(port, o.all ? std::vector<std::string>{} : o.macs,
                                static_cast<int>(o.waitSeconds * 1000));
    int failed = 0;
    std::vector<UpgradeItem> items;
    if (o.all) {
        for (const auto& [mac, record] : found) items.push_back(MakeUpgradeItem(record));
    } else {
        for (const std::string& mac : o.macs) {
            auto it = found.find(mac);
            if (it != found.end()) {
                items.push_back(MakeUpgradeItem(it->second));
                continue;
            }
            UpgradeItem missing;
            missing.mac = mac;
            missing.status = kUpgradeFailed;
            missing.reason = "not found";
            PrintItem(missing, check.version);
            ++failed;
        }
    }

    CManualTimers timers;
    CUpgradeFlow flow(timers, port, [&timers] { return timers.Now(); });
    CPrinter printer(flow);
    flow.SetObserver(&printer);
    // How long one timer step takes: what the window's thread spends per firing.
    int64_t longestStepUs = 0;
    timers.SetHandler([&flow, &longestStepUs](int id) {
        const auto t0 = std::chrono::steady_clock::now();
        flow.OnTimer(id);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        longestStepUs = std::max<int64_t>(longestStepUs, us.count());
    });
    const double minutes = o.timeoutMinutes > 0 ? o.timeoutMinutes : ReadUpgradeTimeoutMinutes();
    const int64_t timeoutMs = static_cast<int64_t>(minutes * 60000);
    flow.SetTimeoutMs(timeoutMs);
    flow.SetServerAddress(address);
    flow.SetFirmware(check.fileName, check.version);
    flow.SetItems(items);
    flow.SetMaximum(o.parallel);
    if (!items.empty()) {
        flow.Start();
        // Every device ends by its own time-out; this bound only guards the loop.
        const int64_t rounds = (static_cast<int64_t>(items.size()) + o.parallel - 1) / o.parallel;
        const int64_t bound = rounds * (timeoutMs + 2 * CUpgradeFlow::kRediscoverIntervalMs) + 60000;
        if (!RunTimersUntil(timers, [&flow] { return flow.Done(); }, bound)) flow.Terminate();
        flow.Stop();
        // Only when the guard above ended the run: what is still upgrading is reported too.
        for (UpgradeItem item : flow.Items()) {
            if (item.status != kUpgradeUpgrading) continue;
            item.status = kUpgradeFailed;
            item.reason = "still upgrading when the command ended";
            PrintItem(item, flow.Version());
            ++failed;
        }
        std::fprintf(stderr, "upgrade: longest timer step %.1f ms\n", static_cast<double>(longestStepUs) / 1000.0);
    }
    failed += printer.Failed();

    StopHttpService();
    StopHeadlessCore();
    return failed ? 1 : 0;
}

}  // namespace

TORVANE_CLI_COMMAND("upgrade",
                    "--firmware FILE (MAC... | --all) [--parallel N] [--timeout-minutes M]  upgrade device firmware",
                    RunUpgrade);
