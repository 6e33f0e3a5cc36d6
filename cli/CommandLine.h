#pragma once
// torvane-cli as a function: the program's arguments (without the program
// name) in, JSON lines on out, diagnostics and usage errors on err, the exit
// status back (0 success, 1 a device or row failed, 2 a usage error).
// cli/main.cpp calls it with the process's streams; the tests call it in-process.
#include <ostream>
#include <string>
#include <vector>

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
