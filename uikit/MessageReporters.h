#pragma once
// The reporters a window program installs in the core, so fatal conditions and
// store errors reach the user in the program's message box (from any thread).
// They are handed to SetFatalReporter and SetStoreErrorReporter by the program,
// which knows the core it links.
#include <functional>
#include <string>

// Fatal messages: written to standard error as "<program>: <caption>: <text>",
// then, in a window program, shown in the message box with their caption; then
// atEnd runs (give up the lock, stop the services) before the process ends.
std::function<void(const std::string& text, const std::string& caption)> MakeFatalMessageReporter(
    std::string program, std::function<void()> atEnd);

// Store errors: logged, then, in a window program, shown in the message box.
std::function<void(const std::string& message)> MakeStoreErrorMessageReporter();
