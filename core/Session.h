#pragma once
// One run of the communication side, owned by a program's main() (or by the
// command of torvane-cli that needs devices): Open brings up the loopback log
// channel, the database (opened and migrated), the adapters and the PC's
// address, the raw-frame transport, the TFTP server and last the core's
// worker and tick threads; Close (or the destructor) stops them again in
// reverse. Windows and workflows reach it only through the device port
// (operations/workflow/CorePort.h).
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "core/Control.h"

struct CoreSessionOptions {
    // Whether Open starts the TFTP server (commands that never serve files
    // leave it off).
    bool startTftp = true;
    // Called once when the TFTP server cannot bind its port (the window
    // program ends itself there). Default: an error line only.
    std::function<void()> tftpPortBusy;
};

class CCoreSession {
public:
    explicit CCoreSession(CoreSessionOptions options = {});
    // Closes what is still open.
    ~CCoreSession();
    CCoreSession(const CCoreSession&) = delete;
    CCoreSession& operator=(const CCoreSession&) = delete;

    // Start-up. Fatal failures (no adapter can be opened, database unusable)
    // end the process through the fatal reporter. 0; a second call does
    // nothing.
    int Open();
    // Waits up to idleMs for the queued work, then stops and joins every
    // thread Open started (worker, tick, receive threads, TFTP server) and
    // closes capture. Open may run again afterwards.
    void Close(int idleMs = 0);
    bool IsOpen() const { return open_.load(); }

    // Takes effect at the next Open.
    void SetStartTftp(bool start);

    // The worker queue and the observers of configuration reports.
    CControl& Control() { return control_; }

    // The PC's own address, found at Open.
    std::string LocalIP() const;
    // Copies the address text; -1 for a missing or too small buffer.
    int GetLocalIP(char* out, size_t capacity) const;
    // Empties the device table: 0, or -1.
    int DeleteAllDevices();
    // Sends `rounds` Discovers (CDevice::SendDiscoverMsgToDevice).
    int DiscoverDevices(int rounds);

private:
    void SetLocalIP(const std::string& ip);

    CControl control_;
    CoreSessionOptions options_;
    std::mutex lifeMutex_;  // Open and Close
    std::atomic<bool> open_{false};
    bool tftpStarted_ = false;
    mutable std::mutex addressMutex_;
    std::string localIp_;
};
