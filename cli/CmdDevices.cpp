// torvane-cli devices: prints the device table, one JSON object a line.
#include "cli/Command.h"
#include "cli/Output.h"
#include "store/Database.h"

namespace {

class DevicesCommand : public Command {
public:
    DevicesCommand() : Command("devices", "print the device table (JSON lines)") {}
    void Declare(CLI::App&) override {}
    int Run(CommandIo& io) override {
        OpenStore();
        return PrintDeviceTable(io.out, io.err);
    }
};

}  // namespace

std::unique_ptr<Command> NewDevicesCommand() { return std::make_unique<DevicesCommand>(); }
