#pragma once
// The built-in TFTP server devices fetch configuration files from (and may
// send files to). One process-wide server: a server thread on UDP port 69 and
// one thread per transfer, each transfer on a fresh port of its own.
//
// Downloads are served only from the device folders below the program home
// (Download/ and HttpService/wwwroot/Download/); uploads land only in the
// uploads folder (Upload/) and never replace a file. Options blksize, tsize
// and timeout are answered when a client asks for them.
//
// The server can be started and stopped any number of times in one process;
// Stop() ends every transfer and joins every thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

constexpr uint16_t kTftpPort = 69;
constexpr int kTftpMaxTransfers = 99;     // slots 1..99; slot 0 is the server socket
constexpr int kTftpBlockSize = 512;
constexpr int kTftpWaitSeconds = 5;       // per try, downloads and uploads
constexpr int kTftpResends = 3;           // resends after a silent wait
constexpr int kTftpBindAttempts = 6;
constexpr int kTftpBindRetryMs = 500;
constexpr size_t kTftpMaxNameBytes = 255;
constexpr uint64_t kTftpMaxUploadBytes = 64ull * 1024 * 1024;  // per file, unless the setting says otherwise
constexpr uint64_t kTftpUploadReserveBytes = 256ull * 1024 * 1024;  // left free by uploads, ditto
constexpr int kTftpSlotsPerClient = 4;    // transfers one client address may hold, unless the setting says otherwise
constexpr int kTftpSilentLimitSeconds = 30;  // a transfer nobody moves on ends after this, whatever its timeout option
constexpr int kTftpFirstAnswerSeconds = 4;   // a transfer whose client never answered ends after this, ditto

// TFTP opcodes and error codes.
enum TftpOpcode : uint16_t { kTftpRrq = 1, kTftpWrq = 2, kTftpData = 3, kTftpAck = 4, kTftpError = 5, kTftpOack = 6 };
enum TftpErrorCode : uint16_t {
    kTftpErrUndefined = 0,
    kTftpErrNotFound = 1,
    kTftpErrAccess = 2,
    kTftpErrDiskFull = 3,
    kTftpErrIllegal = 4,
    kTftpErrUnknownTid = 5,
    kTftpErrExists = 6,
    kTftpErrOption = 8,
};

// What can be changed for tests and benchmarks; the defaults are the program's.
struct TftpServerOptions {
    std::string bindAddress = "0.0.0.0";
    uint16_t port = kTftpPort;          // 0: any free port (see CTftpServer::Port)
    int waitMs = kTftpWaitSeconds * 1000;  // wait per try when the client sent no "timeout" option
    int bindAttempts = kTftpBindAttempts;
    int bindRetryMs = kTftpBindRetryMs;
    std::string home;                   // empty: ProgramDirectory()
    // Uploads larger than this (or than their announced tsize) end with ERROR 3.
    uint64_t maxUploadBytes = kTftpMaxUploadBytes;
    // Uploads that would leave less free on the uploads folder's file system
    // are refused, or stopped, with ERROR 3.
    uint64_t uploadReserveBytes = kTftpUploadReserveBytes;
    // Transfers one client address may hold at once; a request past it gets
    // ERROR 0 at once, like one arriving while every slot is busy.
    int slotsPerClient = kTftpSlotsPerClient;
    // The longest a transfer waits for its client to move it on, all resends
    // included, even when the client asked for a longer "timeout".
    int silentLimitMs = kTftpSilentLimitSeconds * 1000;
    // The longest a transfer waits for its client's first answer (resends
    // included), whatever "timeout" was asked: a forged request is never
    // answered. While every slot is busy, a request from an address that
    // holds none takes the place of the oldest transfer still waiting so.
    int firstAnswerMs = kTftpFirstAnswerSeconds * 1000;
};

struct TftpServerStats {
    uint64_t downloadsDone = 0;     // transfers that ended with the last block acknowledged
    uint64_t uploadsDone = 0;       // uploads written completely
    uint64_t refused = 0;           // requests answered with an error packet
    uint64_t failed = 0;            // transfers that ended early (time out, bad ack, ...)
    uint64_t displaced = 0;         // unanswered transfers ended to make room for a new client
};

class CTftpServer {
public:
    static CTftpServer& Instance();

    // Starts the server thread and returns 0 at once (-1 when it already runs).
    // When the port cannot be bound after the retries, onPortBusy is called once
    // on the server thread (the main window then ends the program) and the
    // server thread ends; Stop() is still needed to join it.
    int Start(std::function<void()> onPortBusy = {}, const TftpServerOptions& options = {});
    // Ends every transfer (partial uploads are removed), closes the sockets and
    // joins all threads. Safe to call when not running.
    void Stop();

    bool IsRunning() const;
    // Blocks until the server socket is bound (true) or binding gave up / the
    // server stopped (false), at most timeoutMs.
    bool WaitUntilListening(int timeoutMs) const;
    // The bound port (useful with options.port = 0), 0 when not listening.
    uint16_t Port() const;
    // Transfers running now.
    int ActiveTransfers() const;
    TftpServerStats Stats() const;

    CTftpServer(const CTftpServer&) = delete;
    CTftpServer& operator=(const CTftpServer&) = delete;

    struct Impl;

private:
    CTftpServer();
    ~CTftpServer();
    std::unique_ptr<Impl> impl_;
};

// The control core's handle on the server: a stateless front of the instance.
class CTftpServerControl {
public:
    // The program's options, the upload limit, reserve and per-client slots taken from the stored settings.
    static int Start(std::function<void()> onPortBusy = {});
    static void Stop() { CTftpServer::Instance().Stop(); }
};

// ---- Pieces exposed for tests ----
// Options a client asked for (RFC 2347/2348/2349) and what was granted.
struct TftpOptions {
    bool any = false;          // at least one option is answered in an OACK
    int blockSize = kTftpBlockSize;
    bool hasBlockSize = false;
    bool hasTimeout = false;
    int timeoutSeconds = 0;
    bool hasTsize = false;
    uint64_t tsize = 0;        // client's value (uploads) or the file size (downloads)
};
// Parses a request datagram: 0, RRQ or WRQ, "name\0mode\0[opt\0value\0]...".
// False when it is no request, or the name is not terminated within the
// datagram or is too long. Unknown or malformed options are left out.
bool ParseTftpRequest(const uint8_t* buf, size_t len, std::string& name, TftpOptions& opts);
// Resolves a requested download name to a readable regular file below one of
// the device folders of home; empty when the name must be refused.
std::string ResolveTftpDownload(const std::string& home, const std::string& name);
// The folder uploads land in: home + "/Upload". It is never followed when a link.
std::string TftpUploadFolder(const std::string& home);
