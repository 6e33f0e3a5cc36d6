#include "common/Fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/Log.h"

namespace {
std::mutex g_fatalMutex;
FatalReporter g_reporter;
int g_exitFloor = 0;
}  // namespace

void SetFatalReporter(FatalReporter reporter) {
    std::lock_guard<std::mutex> lock(g_fatalMutex);
    g_reporter = std::move(reporter);
}

void SetFatalExitFloor(int floor) {
    std::lock_guard<std::mutex> lock(g_fatalMutex);
    g_exitFloor = floor;
}

void FatalExit(const std::string& text, const std::string& caption, int exitCode) {
    FatalReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_fatalMutex);
        reporter = g_reporter;
        if (exitCode < g_exitFloor) exitCode = g_exitFloor;
    }
    // Records still queued for the logging thread reach the file first; a
    // reporter that shows a window may take a while.
    FlushLog();
    if (reporter) {
        reporter(text, caption);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    FlushLog();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
