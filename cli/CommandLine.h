#pragma once
// torvane-cli as a function: the program's arguments (without the program
// name) in, results on out, diagnostics, progress and usage errors on err, the
// exit status back (0 success, 1 a device or row failed, 2 a usage error).
// cli/main.cpp calls it with the process's streams; the tests call it in-process.
#include <ostream>
#include <string>
#include <vector>

// Which of the two streams a person is looking at: results default to a
// table on a terminal, and progress shows on one.
struct TerminalStreams {
    bool out = false;
    bool err = false;
};

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   TerminalStreams terminals = {});
