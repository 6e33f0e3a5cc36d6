// torvane-cli discover: starts the control core, empties the device table,
// sends discovery, waits for the answers and prints the device table.
#include <chrono>
#include <thread>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "operations/workflow/Headless.h"
#include "protocol/Control.h"

namespace {

class DiscoverCommand : public Command {
public:
    DiscoverCommand() : Command("discover", "send discovery and print the devices found") {}

    void Declare(CLI::App& app) override {
        AddCount(app, "--rounds", rounds_, 1, 100, "rounds of discovery sent");
        AddSeconds(app, "--wait", waitSeconds_, "time the devices have to answer");
    }

    int Run(CommandIo& io) override {
        // A start-up failure (no adapter can be opened, database unusable)
        // ends the command with 1 and says why.
        StartHeadlessCore(Name());
        if (CDeviceService::Instance().DeleteAllDevices() != 0) {
            io.err << "torvane-cli discover: cannot empty the device table\n";
            StopHeadlessCore();
            return 1;
        }
        if (CDeviceService::Instance().DiscoverDevices(rounds_) != 0) {
            io.err << "torvane-cli discover: discover devices failed!\n";
            StopHeadlessCore();
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(waitSeconds_ * 1000)));
        StopHeadlessCore(5000);
        return PrintDeviceTable(io.out, io.err);
    }

private:
    int rounds_ = 2;
    double waitSeconds_ = 3;
};

}  // namespace

std::unique_ptr<Command> NewDiscoverCommand() { return std::make_unique<DiscoverCommand>(); }
