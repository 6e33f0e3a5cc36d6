// torvane-cli: the process around RunCommandLine.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "common/Fatal.h"

int main(int argc, char** argv) {
    SetFatalReporter([](const std::string& text, const std::string& caption) {
        std::fprintf(stderr, "torvane-cli: %s: %s\n", caption.c_str(), text.c_str());
    });
    // A fatal failure must not look like success to a script.
    SetFatalExitFloor(1);
    const TerminalStreams terminals{isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
    return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, terminals);
}
