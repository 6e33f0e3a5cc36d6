// torvane-cli discover: starts the control core, empties the device table,
// sends discovery, waits for the answers and prints the device table.
#include <chrono>
#include <thread>

#include "cli/Arguments.h"
#include "cli/DeviceCommand.h"
#include "cli/Format.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "core/Session.h"
#include "store/DeviceTable.h"

namespace {

class DiscoverCommand : public DeviceCommand {
public:
    DiscoverCommand() : DeviceCommand("discover", "send discovery and print the devices found") {}

    void Declare(CLI::App& app) override {
        AddCount(app, "--rounds", rounds_, 1, 100, "rounds of discovery sent");
        AddSeconds(app, "--wait", waitSeconds_, "time the devices have to answer");
        AddFormat(app, format_);
    }

protected:
    // A start-up failure (no adapter can be opened, database unusable) ends
    // the command with 1 and says why.
    int RunOnDevices(CommandIo& io, DeviceSession& session) override {
        if (session.core.DeleteAllDevices() != 0) return Fail(io, "cannot empty the device table");
        if (session.core.DiscoverDevices(rounds_) != 0) return Fail(io, "discover devices failed!");
        WaitForAnswers(io);
        // Late answers still being written make their rows before the table is read.
        session.core.Close(5000);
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
