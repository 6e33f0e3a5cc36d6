#include "common/Fatal.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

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
    if (reporter) {
        reporter(text, caption);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    // The log file is flushed once a second; keep its last lines.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
