#pragma once
// Fatal conditions end the process. The core library has no window of its own:
// a window program installs a reporter that shows its message box, the command
// line one that writes to standard error.
#include <functional>
#include <string>

using FatalReporter = std::function<void(const std::string& text, const std::string& caption)>;

void SetFatalReporter(FatalReporter reporter);
// The least status FatalExit ends with. The window program keeps 0; the
// command line sets 1 so that scripts see the failure.
void SetFatalExitFloor(int floor);
// Reports through the installed reporter, then ends the process with exitCode
// (raised to the floor).
[[noreturn]] void FatalExit(const std::string& text, const std::string& caption, int exitCode = 0);
