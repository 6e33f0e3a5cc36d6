// torvane-cli devices: prints the device table, the site's inventory, in the
// chosen format (--format csv > site.csv hands it over as a spreadsheet file).
#include "cli/Command.h"
#include "cli/Format.h"
#include "cli/Output.h"
#include "store/Database.h"

namespace {

class DevicesCommand : public Command {
public:
    DevicesCommand() : Command("devices", "print the device table, the site's inventory") {}
    void Declare(CLI::App& app) override { AddFormat(app, format_); }
    int Run(CommandIo& io) override {
        OpenStore();
        RecordWriter writer(io, format_, DeviceColumns());
        return PrintDeviceTable(writer, io.err);
    }

private:
    OutputFormat format_ = OutputFormat::kAuto;
};

}  // namespace

std::unique_ptr<Command> NewDevicesCommand() { return std::make_unique<DevicesCommand>(); }
