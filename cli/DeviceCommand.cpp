#include "cli/DeviceCommand.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "common/Fatal.h"
#include "core/Session.h"
#include "operations/workflow/CorePort.h"

namespace {

// The queued work of a job (rows being written, reports being handed out)
// gets this long to finish before the core stops.
constexpr int kIdleMsAtEnd = 2000;

// Start-up failures (no adapter can be opened, database unusable) name the
// command on standard error and end the process with 1.
void ReportFatalAs(const std::string& command) {
    static std::string name;
    name = command;
    SetFatalReporter([](const std::string& text, const std::string&) {
        std::fprintf(stderr, "torvane-cli %s: %s\n", name.c_str(), text.c_str());
        std::fflush(stderr);
        _exit(1);
    });
}

// The session of one job: open while it lives.
class JobSession {
public:
    explicit JobSession(bool serveFiles)
        : core_(CoreSessionOptions{.startTftp = serveFiles, .tftpPortBusy = {}}), port_(core_) {
        core_.Open();
    }
    ~JobSession() { core_.Close(kIdleMsAtEnd); }
    DeviceSession Handles() { return {core_, port_}; }

private:
    CCoreSession core_;
    CCorePort port_;
};

}  // namespace

int DeviceCommand::Fail(CommandIo& io, const std::string& why) const {
    io.err << "torvane-cli " << Name() << ": " << why << '\n';
    return 1;
}

int DeviceCommand::Run(CommandIo& io) {
    try {
        if (std::optional<int> status = Prepare(io)) return *status;
        ReportFatalAs(Name());
        JobSession job(ServesFiles());
        DeviceSession session = job.Handles();
        return RunOnDevices(io, session);
    } catch (const std::exception& e) {
        return Fail(io, e.what());
    }
}
