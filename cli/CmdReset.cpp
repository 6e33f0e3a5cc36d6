// torvane-cli reset: sends the factory-reset command to devices and prints
// one JSON line per device. Nothing is awaited, as in the window program.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "operations/workflow/Headless.h"
#include "operations/workflow/ResetFlow.h"
#include "common/Utilities.h"

namespace {

int RunReset(CliContext& ctx) {
    auto& args = ctx.args;
    std::string v;
    double waitSeconds = 5;
    if (TakeOption(args, "--wait", v)) waitSeconds = std::strtod(v.c_str(), nullptr);
    if (args.empty() || waitSeconds < 0 || waitSeconds > 3600) {
        std::fprintf(stderr, "usage: torvane-cli reset MAC... [--wait SECONDS]\n");
        return 2;
    }
    for (const auto& a : args) {
        if (NormalizeMac(a).empty()) {
            std::fprintf(stderr, "torvane-cli reset: not a MAC address: %s\n", a.c_str());
            return 2;
        }
    }
    StartHeadlessCore("reset");
    IDevicePort& port = CoreDevicePort();
    auto found = DiscoverWanted(port, args, static_cast<int>(waitSeconds * 1000));
    int failures = 0;
    for (const std::string& mac : args) {
        auto it = found.find(mac);
        if (it == found.end()) {
            PrintJsonLine({{"mac", JsonQuote(mac)}, {"status", JsonQuote("Not found")}});
            ++failures;
            continue;
        }
        const bool sent = ResetDevice(port, it->second);
        failures += sent ? 0 : 1;
        PrintJsonLine({{"mac", JsonQuote(it->second.MAC)},
                       {"ip", JsonQuote(it->second.IPAddress)},
                       {"status", JsonQuote(sent ? "Sent" : "Failed")}});
    }
    StopHeadlessCore();
    return failures ? 1 : 0;
}

}  // namespace

TORVANE_CLI_COMMAND("reset", "MAC... [--wait S]  send the factory reset to devices", RunReset);
