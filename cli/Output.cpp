#include "cli/Output.h"

#include <map>
#include <vector>

#include "common/DeviceModelCatalog.h"
#include "operations/workflow/ResultTracker.h"
#include "store/CppSQLite3.h"
#include "store/DeviceTable.h"

void WriteJsonLine(std::ostream& out, const JsonLine& line) {
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

int PrintDeviceTable(std::ostream& out, std::ostream& err) {
    std::map<int, std::string> typeNames;
    for (const auto& [name, number] : CDeviceModelCatalog::Instance().DeviceTypes()) typeNames[number] = name;
    std::vector<DeviceRecord> rows;
    try {
        rows = DeviceTable::Instance().ListDevices("", "", "MAC", true);
    } catch (const CppSQLite3Exception& e) {
        err << "torvane-cli: cannot read the device table: " << e.Message() << '\n';
        return 1;
    }
    for (const auto& r : rows) {
        auto type = typeNames.find(r.Type);
        WriteJsonLine(out, {{"mac", r.MAC},
                            {"ip", r.IPAddress},
                            {"type", r.Type},
                            {"typeName", type == typeNames.end() ? std::string() : type->second},
                            {"model", r.DisplayName},
                            {"firmware", r.Firmware},
                            {"status", r.Status},
                            {"id", r.ID}});
    }
    return 0;
}

JsonLine ResultRowJson(CResultTracker& tracker, const ResultRow& row, const std::string& newIp) {
    JsonLine json = {{"mac", row.mac}, {"ip", row.ip}};
    if (!newIp.empty()) json["newIp"] = newIp;
    json["status"] = ResultStatusText(row.status);
    json["code"] = row.status;
    JsonLine lines = JsonLine::array();
    if (auto detail = tracker.Detail(row.mac)) {
        for (const ExpectedLine& line : *detail)
            lines.push_back({{"line", line.key + "=" + line.value}, {"result", ExpectedLineStatusText(line.status)}});
    }
    json["lines"] = std::move(lines);
    return json;
}
