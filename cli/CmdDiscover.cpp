// torvane-cli discover: starts the control core, empties the device table,
// sends discovery, waits for the answers and prints the device table.
#include <chrono>
#include <thread>

#include "cli/Arguments.h"
#include "cli/Command.h"
#include "cli/Format.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "operations/workflow/Headless.h"
#include "protocol/Control.h"
#include "store/DeviceTable.h"

namespace {

class DiscoverCommand : public Command {
public:
    DiscoverCommand() : Command("discover", "send discovery and print the devices found") {}

    void Declare(CLI::App& app) override {
        AddCount(app, "--rounds", rounds_, 1, 100, "rounds of discovery sent");
        AddSeconds(app, "--wait", waitSeconds_, "time the devices have to answer");
        AddFormat(app, format_);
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
        WaitForAnswers(io);
        StopHeadlessCore(5000);
        RecordWriter writer(io, format_, DeviceColumns());
        return PrintDeviceTable(writer, io.err);
    }

private:
    // The answers fill the device table while we wait; a person sees it count.
    void WaitForAnswers(CommandIo& io) {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        const auto end = start + milliseconds(static_cast<long>(waitSeconds_ * 1000));
        for (;;) {
            const auto now = steady_clock::now();
            if (io.progress.Enabled()) {
                size_t found = 0;
                try {
                    found = DeviceTable::Instance().ListAllDevices().size();
                } catch (const std::exception&) {
                    // The table is read again for the result, which says what is wrong.
                }
                io.progress.Update(
                    DiscoveryProgressText(found, 0, duration_cast<milliseconds>(now - start).count()));
            }
            if (now >= end) break;
            std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(250)));
        }
    }

    OutputFormat format_ = OutputFormat::kAuto;
    int rounds_ = 2;
    double waitSeconds_ = 3;
};

}  // namespace

std::unique_ptr<Command> NewDiscoverCommand() { return std::make_unique<DiscoverCommand>(); }
