// torvane-cli devices: prints the device table, one JSON object a line.
#include <cstdio>
#include <map>

#include "cli/Cli.h"
#include "common/DeviceModelCatalog.h"
#include "store/CppSQLite3.h"
#include "store/Database.h"
#include "store/DeviceTable.h"

// Shared with the discover command.
int PrintDeviceTable();

int PrintDeviceTable() {
    std::map<int, std::string> typeNames;
    for (const auto& [name, number] : CDeviceModelCatalog::Instance().DeviceTypes()) typeNames[number] = name;
    std::vector<DeviceRecord> rows;
    try {
        rows = DeviceTable::Instance().ListDevices("", "", "MAC", true);
    } catch (const CppSQLite3Exception& e) {
        std::fprintf(stderr, "torvane-cli: cannot read the device table: %s\n", e.Message().c_str());
        return 1;
    }
    for (const auto& r : rows) {
        auto type = typeNames.find(r.Type);
        PrintJsonLine({{"mac", JsonQuote(r.MAC)},
                       {"ip", JsonQuote(r.IPAddress)},
                       {"type", std::to_string(r.Type)},
                       {"typeName", JsonQuote(type == typeNames.end() ? std::string() : type->second)},
                       {"model", JsonQuote(r.DisplayName)},
                       {"firmware", JsonQuote(r.Firmware)},
                       {"status", std::to_string(r.Status)},
                       {"id", std::to_string(r.ID)}});
    }
    return 0;
}

namespace {

int RunDevices(CliContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(stderr, "torvane-cli devices: unexpected argument %s\n", ctx.args.front().c_str());
        return 2;
    }
    OpenStore();
    return PrintDeviceTable();
}

}  // namespace

TORVANE_CLI_COMMAND("devices", "print the device table (JSON lines)", RunDevices);
