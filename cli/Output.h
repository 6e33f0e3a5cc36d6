#pragma once
// What the commands print: one JSON object a line on standard output, written
// by nlohmann/json (invalid UTF-8 comes out as U+FFFD), flushed at once so a
// script reading the pipe sees each line as it happens.
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

class CResultTracker;
struct ResultRow;

// Keys keep the order they were written in.
using JsonLine = nlohmann::ordered_json;

void WriteJsonLine(std::ostream& out, const JsonLine& line);

// Every row of the device table: mac, ip, type, typeName, model, firmware,
// status, id. 1 (with the reason on err) when the table cannot be read.
int PrintDeviceTable(std::ostream& out, std::ostream& err);

// One device's outcome in the result tracking: mac, ip, newIp (when given),
// status, code and the lines with their results.
JsonLine ResultRowJson(CResultTracker& tracker, const ResultRow& row, const std::string& newIp);
