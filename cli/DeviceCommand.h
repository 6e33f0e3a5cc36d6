#pragma once
// A torvane-cli command that talks to devices. It checks its arguments and
// reads what it needs from the store first; then the session (the control
// core with its transport, and the TFTP server when devices fetch files)
// opens for the job and is always released when the job returns, however it
// ends. A store or file failure (an exception) ends the command with 1 and
// its reason on err.
#include <optional>

#include "cli/Command.h"

class CCoreSession;
class IDevicePort;

// What a job runs on: the open session and the device port over it.
struct DeviceSession {
    CCoreSession& core;
    IDevicePort& port;
};

class DeviceCommand : public Command {
public:
    using Command::Command;
    int Run(CommandIo& io) final;

protected:
    // Before the session opens: nullopt to go on, else the exit status.
    virtual std::optional<int> Prepare(CommandIo& io) {
        (void)io;
        return std::nullopt;
    }
    // Whether devices fetch files from this PC's TFTP server during the job.
    virtual bool ServesFiles() const { return false; }
    // The job, with the session open.
    virtual int RunOnDevices(CommandIo& io, DeviceSession& session) = 0;

    // "torvane-cli NAME: why" on err; 1.
    int Fail(CommandIo& io, const std::string& why) const;
};
