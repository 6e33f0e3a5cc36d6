// torvane-cli set-ip: changes the network settings of one device, or of many
// with addresses allocated in the subnet, then follows the result rounds and
// prints one JSON line per device.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "operations/workflow/DeviceListFlow.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/ResultCsv.h"
#include "operations/workflow/ResultTracker.h"
#include "common/Utilities.h"

namespace {

constexpr const char* kName = "set-ip";

int Usage(const char* why) {
    std::fprintf(stderr, "torvane-cli set-ip: %s\n", why);
    std::fprintf(stderr,
                 "usage: torvane-cli set-ip MAC --ip IP --mask MASK --gateway GW --dns1 DNS [--dns2 DNS]\n"
                 "       torvane-cli set-ip (MAC... | --all) --start IP --mask MASK --gateway GW --dns1 DNS [--dns2 DNS]\n"
                 "       torvane-cli set-ip (MAC... | --all) --dhcp\n"
                 "       [--wait SECONDS] [--track-seconds SECONDS] [--no-track] [--report FILE.csv]\n");
    return 2;
}

bool TakeSeconds(std::vector<std::string>& args, const char* name, double& out) {
    std::string v;
    if (!TakeOption(args, name, v)) return true;
    char* end = nullptr;
    out = std::strtod(v.c_str(), &end);
    return end && !*end && out >= 0 && out <= 3600;
}

int RunSetIp(CliContext& ctx) {
    auto& args = ctx.args;
    std::string ip, start, mask, gateway, dns1, dns2;
    const bool hasIp = TakeOption(args, "--ip", ip);
    const bool batch = TakeOption(args, "--start", start);
    TakeOption(args, "--mask", mask);
    TakeOption(args, "--gateway", gateway);
    TakeOption(args, "--dns1", dns1);
    TakeOption(args, "--dns2", dns2);
    const bool dhcp = TakeFlag(args, "--dhcp");
    const bool all = TakeFlag(args, "--all");
    const bool track = !TakeFlag(args, "--no-track");
    std::string report;
    const bool wantReport = TakeOption(args, "--report", report);
    double waitSeconds = 5, trackSeconds = 40;
    if (!TakeSeconds(args, "--wait", waitSeconds) || !TakeSeconds(args, "--track-seconds", trackSeconds))
        return Usage("--wait and --track-seconds take 0..3600 seconds");
    std::vector<std::string> macs;
    for (const std::string& a : args) {
        if (a.rfind("--", 0) == 0) return Usage(("unknown option " + a).c_str());
        if (NormalizeMac(a).empty()) return Usage(("not a MAC address: " + a).c_str());
        macs.push_back(a);
    }
    if (all && !macs.empty()) return Usage("give MACs or --all, not both");
    if (!all && macs.empty()) return Usage("no device given");
    if (hasIp && batch) return Usage("--ip is for one device, --start for a batch");
    if (wantReport && !track) return Usage("--report needs the results: leave out --no-track");
    const bool single = !batch && !dhcp;
    if (single && (!hasIp || macs.size() != 1)) return Usage("one MAC and --ip, or --start for several devices");

    if (!dhcp) {
        std::array<std::string, kIpFieldCount> fields{batch ? start : ip, mask, gateway, dns1, dns2};
        auto errors = CheckIpInput(fields, batch);
        if (!errors.empty()) {
            for (const auto& e : errors) std::fprintf(stderr, "torvane-cli set-ip: %s\n", e.message.c_str());
            return 2;
        }
    }

    StartHeadlessCore(kName);
    IDevicePort& port = CoreDevicePort();
    auto found = DiscoverWanted(port, macs, static_cast<int>(waitSeconds * 1000));
    int failures = 0;
    std::vector<DeviceRecord> devices;
    if (all) {
        // Table order, as the window's batch takes it.
        for (const auto& r : DeviceTable::Instance().ListAllDevices()) devices.push_back(r);
    } else {
        for (const std::string& m : macs) {
            auto it = found.find(m);
            if (it == found.end()) {
                PrintJsonLine({{"mac", JsonQuote(m)}, {"status", JsonQuote("Not found")}});
                ++failures;
            } else {
                devices.push_back(it->second);
            }
        }
    }
    if (devices.empty()) {
        StopHeadlessCore();
        if (all) std::fprintf(stderr, "torvane-cli set-ip: no device answered discovery\n");
        return 1;
    }

    BatchPlan plan;
    if (single) {
        plan.enough = true;
        BatchTarget t{devices[0], ip, BuildNetworkLines(false, ip, gateway, mask, dns1, dns2)};
        // The single change goes to the new address, as the window sends it.
        t.record.IPAddress = ip;
        plan.targets.push_back(t);
    } else {
        plan = PlanBatch(devices, dhcp, dhcp ? "10.0.0.1" : start, dhcp ? "255.0.0.0" : mask, gateway, dns1, dns2);
        if (!plan.enough) {
            const std::string text = TooFewAddressesMessage(kTooFewAddressesText, plan.available, devices.size());
            std::fprintf(stderr, "torvane-cli set-ip: %s\n", text.c_str());
            PrintJsonLine({{"error", JsonQuote(text)},
                           {"available", std::to_string(plan.available)},
                           {"devices", std::to_string(devices.size())}});
            StopHeadlessCore();
            return 1;
        }
    }
    SentChange sent = SendBatch(port, plan);

    if (!track) {
        for (const BatchTarget& t : plan.targets) {
            bool ok = sent.sent[t.record.MAC];
            failures += ok ? 0 : 1;
            PrintJsonLine({{"mac", JsonQuote(t.record.MAC)},
                           {"ip", JsonQuote(t.record.IPAddress)},
                           {"newIp", JsonQuote(t.newIp)},
                           {"sent", ok ? "true" : "false"}});
        }
        StopHeadlessCore();
        return failures ? 1 : 0;
    }

    CManualTimers timers;
    SelectionMap selection;
    std::map<std::string, std::string> newIps;
    for (const BatchTarget& t : plan.targets) {
        SelectedDevice d = MakeSelectedDevice(t.record);
        if (single) d.ip = devices[0].IPAddress;
        selection[t.record.MAC] = d;
        newIps[t.record.MAC] = t.newIp;
    }
    {
        CResultTracker tracker(timers, port);
        timers.SetHandler([&](int id) { tracker.OnTimer(id); });
        tracker.SetSelection(selection);
        tracker.SetNetworkLines(sent.lines);
        tracker.SetSentFlags(sent.sent);
        tracker.Start();
        // The IP list rediscovers every 5 s, so that the rounds follow the new addresses.
        RunTimersUntil(timers, [&] { return tracker.Completed(); }, static_cast<int64_t>(trackSeconds * 1000),
                       [&] { port.Discover(2); }, 5000);
        tracker.StatusPass();
        for (const ResultRow& row : tracker.Rows()) {
            if (row.status != kResultSuccess && row.status != kResultCommandSent) ++failures;
            std::string line = ResultRowJson(tracker, row, newIps[row.mac]) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        std::fflush(stdout);
        if (wantReport && !WriteResultCsv(report, tracker)) {
            std::fprintf(stderr, "torvane-cli set-ip: cannot write %s\n", report.c_str());
            ++failures;
        }
        timers.SetHandler(nullptr);
    }
    StopHeadlessCore();
    return failures ? 1 : 0;
}

}  // namespace

TORVANE_CLI_COMMAND("set-ip", "MAC --ip IP ... | (MAC...|--all) --start IP ...  change network settings and follow the result",
                    RunSetIp);
