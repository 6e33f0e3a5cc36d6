#pragma once
// The one process-wide logger. Every diagnostic of the system goes through it:
// records land in a rotating file under Log/ in the program home and are relayed
// by the delegate as log datagrams to 127.0.0.1:106.
#include <cstddef>
#include <string>

class ILogDelegate {
public:
    virtual ~ILogDelegate() = default;
    virtual void OnDebug(const char* source, const char* text) = 0;
    virtual void OnInfo(const char* source, const char* text) = 0;
    virtual void OnWarning(const char* source, const char* text) = 0;
    virtual void OnError(const char* source, const char* text) = 0;
};

class ILog {
public:
    virtual ~ILog() = default;
    virtual void Debug(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Info(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Warning(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Error(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

enum LogLevel : unsigned short { kLogError = 3, kLogWarning = 4, kLogInfo = 6, kLogDebug = 7 };

// The accessor every logging site calls. The first call creates the delegate
// (and with it the loopback channel) and the file sink.
ILog* GetLogger();

// Source name carried in each datagram (at most 15 characters fit).
void SetLogSource(const std::string& source);
// Minimum level written to the log file (the datagrams carry every record).
void SetLogFileLevel(LogLevel maxLevel);
// Also echo records to standard error (the command line's --verbose).
void SetLogToStderr(bool on);
// Whether debug records are kept anywhere but the datagrams (the file level
// is Debug, or records are echoed): callers skip costly debug records of
// every received packet when it is not.
bool DebugLogging();
// Writes every record queued so far and flushes the log file (an orderly end
// and the fatal path do this). Does nothing before the first logging call.
void FlushLog();

// Records wait in a queue of this many for the logging thread; past it they
// are dropped and counted, and the count is logged once the queue drains.
// A job on 10,000 devices logs its answers and reports in bursts of that size.
inline constexpr size_t kLogQueueCapacity = 32768;

// The log file rotates at this size and this many rotated files are kept
// beside it (the settings "LogFileSizeMB" and "LogFiles" change them): room
// for a whole job on 10,000 devices with its debug records (a configuration
// job of 40 lines logs about 350 MB).
inline constexpr size_t kDefaultLogFileBytes = size_t{64} * 1024 * 1024;
inline constexpr size_t kDefaultLogFiles = 8;
inline constexpr size_t kMaxLogFiles = 200000;  // the file sink's own limit
// From the next record on; at least 1 MB and one rotated file.
void SetLogFileLimits(size_t bytesPerFile, size_t files);
// Tests: keeps the logging thread from taking records, so that a burst meets
// a full queue.
void HoldLogWriter(bool hold);

// Builds the log datagram: BE BF, level (LE16), 32-byte UTF-16LE source, UTF-16LE text.
// A source of 16 or more UTF-16 units is cut to 15, a text of maxTextUnits or
// more is cut to maxTextUnits-1, so a viewer still sees the start of a long record.
std::string BuildLogDatagram(unsigned short level, const char* source, const char* text,
                             size_t maxTextUnits = 4096);
// The same into a buffer the caller reuses.
void BuildLogDatagramInto(std::string& out, unsigned short level, const char* source, const char* text,
                          size_t maxTextUnits = 4096);

// Hides the values of password-like keys (Password, Passwd, Pwd, Secret; any case)
// in key=value lines, XML elements and SQL literals before a text is logged.
std::string MaskSecrets(const std::string& text);
// Cheap test whether MaskSecrets could change the text at all.
bool MightHoldSecret(const std::string& text);
