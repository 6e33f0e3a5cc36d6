#pragma once
// The few places where the windows reach beyond themselves in ways a test must
// replace: sending discovery at start, ending or restarting the process, and
// starting the companion. The defaults do the real thing.
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QWidget;
class CCoreSession;

struct ShellHooks {
    // Empties the device table and sends discovery twice; false when discovery failed.
    std::function<bool()> startDiscovery;
    // Ends the process with the code (TFTP failure: 1). Never returns by default.
    std::function<void(int code)> exitProgram;
    // Replaces this process with a new start of the same program and the same
    // arguments (language change); the process id stays, so a parent script,
    // launcher or terminal keeps its process.
    std::function<void()> restartProgram;
};

ShellHooks& Hooks();

// The real implementations behind the defaults.
bool DefaultStartDiscovery();
[[noreturn]] void DefaultExitProgram(int code);
[[noreturn]] void DefaultRestartProgram();
// The session a restart closes first (the new image must find the ports
// unbound): main() names the one it owns for as long as it runs.
class ShellSessionScope {
public:
    explicit ShellSessionScope(CCoreSession& session);
    ~ShellSessionScope();
    ShellSessionScope(const ShellSessionScope&) = delete;
    ShellSessionScope& operator=(const ShellSessionScope&) = delete;
};
// The arguments the program was started with, before Qt took its own from
// them: what a restart passes on. Without a call, the application's arguments.
void SetRestartArguments(int argc, char** argv);
// Marks every descriptor above standard error close-on-exec (the new image
// opens its own), then replaces the process image. Returns only on failure.
void ExecSelf(const std::string& program, const std::vector<std::string>& args);

// The program's version as "%d.%d.%d.%d".
QString ProgramVersionText();

