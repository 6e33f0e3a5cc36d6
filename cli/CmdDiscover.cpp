// torvane-cli discover: starts the control core, empties the device table,
// sends discovery, waits for the answers and prints the device table.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/Cli.h"
#include "protocol/Control.h"
#include "common/Fatal.h"
#include "common/Utilities.h"

int PrintDeviceTable();

namespace {

int RunDiscover(CliContext& ctx) {
    std::string value;
    int rounds = 2;
    double waitSeconds = 3.0;
    if (TakeOption(ctx.args, "--rounds", value)) {
        rounds = TextToInt(value);
        if (rounds < 1 || rounds > 100) {
            std::fprintf(stderr, "torvane-cli discover: --rounds must be 1..100\n");
            return 2;
        }
    }
    if (TakeOption(ctx.args, "--wait", value)) {
        char* end = nullptr;
        waitSeconds = std::strtod(value.c_str(), &end);
        if (!end || *end || waitSeconds < 0 || waitSeconds > 3600) {
            std::fprintf(stderr, "torvane-cli discover: --wait must be 0..3600 seconds\n");
            return 2;
        }
    }
    if (!ctx.args.empty()) {
        std::fprintf(stderr, "torvane-cli discover: unexpected argument %s\n", ctx.args.front().c_str());
        return 2;
    }
    // A start-up failure (no adapter can be opened, database unusable) is a
    // failure of this command: say why and exit non-zero.
    SetFatalReporter([](const std::string& text, const std::string&) {
        std::fprintf(stderr, "torvane-cli discover: %s\n", text.c_str());
        std::fflush(stderr);
        _exit(1);
    });

    CControl& core = CControl::Instance();
    core.SetStartTftp(false);  // nothing is served during a discovery
    core.Init();
    if (CDeviceService::Instance().DeleteAllDevices() != 0) {
        std::fprintf(stderr, "torvane-cli discover: cannot empty the device table\n");
        core.Shutdown();
        return 1;
    }
    if (CDeviceService::Instance().DiscoverDevices(rounds) != 0) {
        std::fprintf(stderr, "torvane-cli discover: discover devices failed!\n");
        core.Shutdown();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(waitSeconds * 1000)));
    core.WaitIdle(5000);
    core.Shutdown();
    return PrintDeviceTable();
}

}  // namespace

TORVANE_CLI_COMMAND("discover", "[--rounds N] [--wait SECONDS]  send discovery and print the devices found",
                    RunDiscover);
