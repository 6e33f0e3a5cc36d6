#include "common/Log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <pthread.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/CommUdp.h"
#include "common/Text.h"
#include "common/Utilities.h"

std::string BuildLogDatagram(unsigned short level, const char* source, const char* text, size_t maxTextUnits) {
    std::string d;
    BuildLogDatagramInto(d, level, source, text, maxTextUnits);
    return d;
}

void BuildLogDatagramInto(std::string& d, unsigned short level, const char* source, const char* text,
                          size_t maxTextUnits) {
    d.clear();
    d.push_back(static_cast<char>(0xBE));
    d.push_back(static_cast<char>(0xBF));
    d.push_back(static_cast<char>(level & 0xFF));
    d.push_back(static_cast<char>(level >> 8));
    AppendUtf16le(d, source ? source : "", 15);
    d.resize(36, '\0');
    if (maxTextUnits > 0) AppendUtf16le(d, text ? text : "", maxTextUnits - 1);
}

namespace {

bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Bytes that can begin what ContainsSecretWord looks for.
struct SecretStarts {
    bool at[256] = {};
    constexpr SecretStarts() {
        for (unsigned char c : {'p', 'P', 's', 'S', 't', 'T', '@'}) at[c] = true;
    }
};
constexpr SecretStarts kSecretStarts;

// Cheap test run on every record before anything is copied: a word a secret
// key holds, or a URL that may carry a password. Most bytes of a record are
// skipped by one table look-up.
bool ContainsSecretWord(const std::string& text) {
    const char* p = text.data();
    const size_t n = text.size();
    auto is = [&](size_t i, char lower) { return i < n && static_cast<char>(p[i] | 0x20) == lower; };
    for (size_t i = 0; i < n; ++i) {
        if (!kSecretStarts.at[static_cast<unsigned char>(p[i])]) continue;
        char c = static_cast<char>(p[i] | 0x20);  // ASCII letters to lower case
        if (c == 'p') {
            if ((is(i + 1, 'a') && is(i + 2, 's') && is(i + 3, 's')) || (is(i + 1, 'w') && is(i + 2, 'd')) ||
                (is(i + 1, 'i') && is(i + 2, 'n')))
                return true;
        } else if (c == 's' && is(i + 1, 'e') && is(i + 2, 'c') && is(i + 3, 'r') && is(i + 4, 'e') &&
                   is(i + 5, 't')) {
            return true;
        } else if (c == 't' && is(i + 1, 'o') && is(i + 2, 'k') && is(i + 3, 'e') && is(i + 4, 'n')) {
            return true;
        } else if (p[i] == '@') {  // user:password@ in a URL, with or without "//"
            return true;
        }
    }
    return false;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Whether a key names a secret. Only its last dotted segment counts, so
// "Account.1.Password" is secret and "Password.Policy.MinLength" is not.
bool IsSecretKey(std::string_view key) {
    size_t dot = key.rfind('.');
    std::string_view seg = dot == std::string_view::npos ? key : key.substr(dot + 1);
    std::string lower = ToLowerAscii(std::string(seg));
    for (const char* w : {"pass", "pwd", "secret", "token"})
        if (lower.find(w) != std::string::npos) return true;
    // A PIN, but not a Ping or a Spin.
    if (lower == "pin" || EndsWith(lower, "pincode") || EndsWith(lower, "pin_code")) return true;
    return EndsWith(seg, "PIN") || (EndsWith(seg, "Pin") && seg.size() > 3 && seg[seg.size() - 4] >= 'a' &&
                                    seg[seg.size() - 4] <= 'z');
}

// Position just past the value that follows a secret key, masking it in out.
// A quoted value ends at its closing quote; any other runs to the end of the
// line or of the element around it, blanks and punctuation included.
size_t MaskValue(const std::string& text, size_t pos, std::string& out) {
    size_t n = text.size();
    if (pos < n && (text[pos] == '\'' || text[pos] == '"')) {
        char q = text[pos];
        out += q;
        size_t i = pos + 1;
        while (i < n) {
            if (text[i] == q) {
                if (q == '\'' && i + 1 < n && text[i + 1] == '\'') {  // SQL doubled quote
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
        out += "***";
        if (i < n) out += q;
        return i < n ? i + 1 : n;
    }
    size_t i = pos;
    while (i < n && text[i] != '\r' && text[i] != '\n' && !(text[i] == '<' && i + 1 < n && text[i + 1] == '/')) ++i;
    if (i > pos) out += "***";
    return i;
}

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
           c == '-';
}

// Where a URL written in running text ends.
bool EndsUrl(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// Masks the password of every URL with user:password@ in it, whether the
// scheme is followed by "//" (ftp://user:pw@host) or not (sip:user:pw@host).
// The password runs to the last '@' of the URL, so one holding '/' or '@'
// is hidden whole; a port followed by a path with an '@' in it is masked too,
// which hides nothing that matters.
std::string MaskUrlPasswords(const std::string& text) {
    std::string out;
    size_t copied = 0;
    const size_t n = text.size();
    for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
        // A scheme: a letter, then letters, digits, '+', '.', '-', right before the colon.
        size_t schemeStart = colon;
        while (schemeStart > copied && IsSchemeChar(text[schemeStart - 1])) --schemeStart;
        while (schemeStart < colon && !((text[schemeStart] | 0x20) >= 'a' && (text[schemeStart] | 0x20) <= 'z'))
            ++schemeStart;
        if (schemeStart == colon) continue;
        size_t userStart = colon + 1;
        if (text.compare(userStart, 2, "//") == 0) userStart += 2;
        size_t urlEnd = userStart;
        while (urlEnd < n && !EndsUrl(text[urlEnd])) ++urlEnd;
        // The user name holds neither ':' nor '/' nor '@'; the password follows its ':'.
        size_t userEnd = userStart;
        while (userEnd < urlEnd && text[userEnd] != ':' && text[userEnd] != '/' && text[userEnd] != '@') ++userEnd;
        if (userEnd == userStart || userEnd >= urlEnd || text[userEnd] != ':') continue;
        const size_t atSign = text.rfind('@', urlEnd - 1);
        if (atSign == std::string::npos || atSign <= userEnd) continue;
        out.append(text, copied, userEnd + 1 - copied);
        out += "***";
        copied = atSign;
        colon = atSign;
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

bool MightHoldSecret(const std::string& text) { return ContainsSecretWord(text); }

std::string MaskSecrets(const std::string& input) {
    if (!ContainsSecretWord(input)) return input;
    const std::string text = MaskUrlPasswords(input);
    std::string out;
    out.reserve(text.size());
    size_t i = 0, n = text.size();
    while (i < n) {
        if (!IsKeyChar(text[i]) || (i > 0 && IsKeyChar(text[i - 1]))) {
            out += text[i++];
            continue;
        }
        // A key runs over key characters.
        size_t end = i;
        while (end < n && IsKeyChar(text[end])) ++end;
        const bool secret = IsSecretKey(std::string_view(text).substr(i, end - i));
        const size_t keyLength = end - i;
        out.append(text, i, keyLength);
        i = end;
        if (!secret) continue;
        // key=value / key: value / key = 'value' / "key": "value"
        size_t j = i;
        if (j < n && text[j] == '"') ++j;
        while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j < n && (text[j] == '=' || text[j] == ':')) {
            ++j;
            while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
            out.append(text, i, j - i);
            i = MaskValue(text, j, out);
            continue;
        }
        // <Password>value</Password>
        size_t keyStart = out.size() - keyLength;
        if (i < n && text[i] == '>' && keyStart > 0 && out[keyStart - 1] == '<') {
            out += '>';
            size_t close = text.find("</", i + 1);
            if (close == std::string::npos) close = n;
            if (close > i + 1) out += "***";
            i = close;
        }
    }
    return out;
}

namespace {

class CLogDelegate : public ILogDelegate {
public:
    // A channel that cannot be had is not fatal here: the file is still
    // written and the failure is said once (see Instance).
    CLogDelegate() { udp_.Open(&failure_); }
    const std::string& Failure() const { return failure_; }
    void OnDebug(const char* source, const char* text) override { Relay(kLogDebug, source, text); }
    void OnInfo(const char* source, const char* text) override { Relay(kLogInfo, source, text); }
    void OnWarning(const char* source, const char* text) override { Relay(kLogWarning, source, text); }
    void OnError(const char* source, const char* text) override { Relay(kLogError, source, text); }

    // Between these, datagrams are gathered and sent together (the logging
    // thread writes a batch of records at a time).
    void BeginBatch() { batching_ = true; }
    void EndBatch() {
        SendGathered();
        batching_ = false;
    }

private:
    static constexpr size_t kGathered = 256;
    // Called on the logging thread only, so its buffers serve every record.
    void Relay(unsigned short level, const char* source, const char* text) {
        if (!batching_) {
            BuildLogDatagramInto(datagram_, level, source, text);
            udp_.Send(datagram_.data(), datagram_.size());  // a lost datagram is not an error
            return;
        }
        if (gathered_.size() <= count_) gathered_.emplace_back();
        BuildLogDatagramInto(gathered_[count_++], level, source, text);
        if (count_ == kGathered) SendGathered();
    }
    void SendGathered() {
        udp_.SendMany(gathered_.data(), count_);
        for (size_t i = 0; i < count_; ++i)
            if (gathered_[i].capacity() > 4 * 4096) std::string().swap(gathered_[i]);
        count_ = 0;
    }
    CCommUdp udp_;
    std::string datagram_;
    std::vector<std::string> gathered_;
    size_t count_ = 0;
    bool batching_ = false;
    std::string failure_;
};

std::mutex g_configMutex;
// Kept to the end of the process: the logging thread may still read it while
// static objects are destroyed.
std::string& g_source = *new std::string("Torvane");
std::atomic<int> g_fileLevel{kLogDebug};
std::atomic<bool> g_toStderr{false};

// A record on its way from the thread that logged it to the logging thread.
struct LogRecord {
    LogLevel level = kLogInfo;
    spdlog::log_clock::time_point time;
    size_t threadId = 0;
    std::string text;
};

// Text buffers above this size are given back after use instead of kept for
// the next record, so one huge record does not pin its memory.
constexpr size_t kKeptTextCapacity = 4096;
constexpr size_t kWriterBatch = 256;

thread_local std::string t_text;  // the formatting buffer of each logging thread

spdlog::level::level_enum FileLevel(LogLevel level) {
    return level == kLogError     ? spdlog::level::err
           : level == kLogWarning ? spdlog::level::warn
           : level == kLogInfo    ? spdlog::level::info
                                  : spdlog::level::debug;
}

// The four levels of ILog, each handing its arguments on to Write.
class CLevelLog : public ILog {
public:
    void Debug(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        Write(kLogDebug, format, ap);
        va_end(ap);
    }
    void Info(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        Write(kLogInfo, format, ap);
        va_end(ap);
    }
    void Warning(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        Write(kLogWarning, format, ap);
        va_end(ap);
    }
    void Error(const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        Write(kLogError, format, ap);
        va_end(ap);
    }

protected:
    virtual void Write(LogLevel level, const char* format, va_list ap) = 0;
};

// Threads that log only format the text and queue it; one logging thread
// writes the file and sends the datagrams, in queue order. A full queue drops
// the record and counts it rather than stall the caller (the receive thread
// must never wait for the disk), and the count is logged once it drains.
class CLog : public CLevelLog {
public:
    explicit CLog(CLogDelegate* delegate) : delegate_(delegate), ring_(kLogQueueCapacity) {
        try {
            std::string dir = ProgramPath("Log");
            if (MakeFolders(dir)) {
                path_ = dir + "/Torvane.log";
                file_ = OpenFile(kDefaultLogFileBytes, kDefaultLogFiles);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Log file unavailable: %s\n", e.what());
            file_.reset();
        }
    }

    // The same file with other rotation limits, from the next record on.
    void SetFileLimits(size_t bytes, size_t files) {
        if (path_.empty()) return;
        std::lock_guard<std::mutex> emit(emitMutex_);
        if (bytes == fileBytes_ && files == fileCount_) return;
        try {
            FlushFile();
            auto file = OpenFile(bytes, files);
            std::lock_guard<std::mutex> swap(fileSwapMutex_);
            file_ = std::move(file);
        } catch (const std::exception& e) {
            FileTrouble(e.what());
        }
    }

    // Waits (bounded) until every record queued so far is written, then
    // flushes the file. The logging thread itself never waits for itself.
    void Flush() {
        if (std::this_thread::get_id() != writerId_.load()) {
            std::unique_lock<std::mutex> lock(mutex_);
            EnsureWriter();
            drainedCv_.wait_for(lock, std::chrono::seconds(10), [this] { return count_ == 0 && !busy_; });
        }
        FlushFile();
    }

    void Hold(bool hold) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = hold;
        }
        queueCv_.notify_all();
    }

    // fork(): the child gets no logging thread and may inherit a lock held by
    // one; take both locks around the fork and start a new thread in the child
    // when it first logs.
    void BeforeFork() {
        emitMutex_.lock();
        mutex_.lock();
        FlushFile();  // or the child would write the parent's buffered lines again
        fileSwapMutex_.lock();
    }
    void AfterForkParent() {
        fileSwapMutex_.unlock();
        mutex_.unlock();
        emitMutex_.unlock();
    }
    void AfterForkChild() {
        new (&queueCv_) std::condition_variable();
        new (&drainedCv_) std::condition_variable();
        // What the parent had queued is the parent's to write.
        for (auto& r : ring_) r.text.clear();
        head_ = count_ = 0;
        dropped_ = 0;
        writerRunning_ = false;
        writerSleeping_ = false;
        busy_ = false;
        writerId_ = std::thread::id();
        fileSwapMutex_.unlock();
        mutex_.unlock();
        emitMutex_.unlock();
    }

private:
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> OpenFile(size_t bytes, size_t files) {
        // Owner-only, like the database: records may name devices and accounts.
        spdlog::file_event_handlers handlers;
        handlers.after_open = [](const spdlog::filename_t&, std::FILE* f) { fchmod(fileno(f), 0600); };
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path_, bytes, files, false, handlers);
        file->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v");
        fileBytes_ = bytes;
        fileCount_ = files;
        return file;
    }

    void Write(LogLevel level, const char* format, va_list ap) override {
        if (!format) format = "";
        std::string& text = t_text;
        char small[4096];  // a whole message body fits: one formatting pass
        va_list copy;
        va_copy(copy, ap);
        int len = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (len < 0) {
            text.assign(format);
        } else if (static_cast<size_t>(len) < sizeof small) {
            text.assign(small, static_cast<size_t>(len));
        } else {
            text.resize(static_cast<size_t>(len) + 1);
            std::vsnprintf(text.data(), text.size(), format, ap);
            text.resize(static_cast<size_t>(len));
        }
        // Callers mask bodies and SQL they log; this is the last guard.
        if (MightHoldSecret(text)) text = MaskSecrets(text);
        if (g_toStderr.load(std::memory_order_relaxed))
            std::fprintf(stderr, "[%d] %s\n", static_cast<int>(level), text.c_str());
        Enqueue(level, text);
        if (text.capacity() > kKeptTextCapacity) std::string().swap(text);
    }

    void Enqueue(LogLevel level, std::string& text) {
        const auto now = spdlog::log_clock::now();
        const size_t tid = spdlog::details::os::thread_id();
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            EnsureWriter();
            if (count_ == ring_.size()) {
                ++dropped_;
                return;
            }
            LogRecord& slot = ring_[(head_ + count_) % ring_.size()];
            slot.level = level;
            slot.time = now;
            slot.threadId = tid;
            slot.text.swap(text);  // the caller keeps the slot's old buffer for its next record
            ++count_;
            // A sleeping writer is woken by the first record; one looking
            // again shortly only when the queue is filling up.
            wake = writerSleeping_ || count_ == ring_.size() / 2;
        }
        if (wake) queueCv_.notify_one();
    }

    // With mutex_ held.
    void EnsureWriter() {
        if (writerRunning_) return;
        writerRunning_ = true;
        // Detached: the logger lives to the end of the process, and a forked
        // child starts its own.
        std::thread([this] { WriterLoop(); }).detach();
    }

    void WriterLoop() {
        writerId_ = std::this_thread::get_id();
        std::vector<LogRecord> batch(kWriterBatch);
        auto lastFlush = std::chrono::steady_clock::now();
        bool dirty = false;
        for (;;) {
            size_t n = 0;
            uint64_t dropped = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                bool linger = true;
                while (count_ == 0 || held_) {
                    if (count_ == 0) drainedCv_.notify_all();
                    if (linger && !held_) {
                        // A burst is usually still arriving: look again in a
                        // moment rather than have every record wake this thread.
                        linger = false;
                        queueCv_.wait_for(lock, std::chrono::milliseconds(2));
                        continue;
                    }
                    const auto sinceFlush = std::chrono::steady_clock::now() - lastFlush;
                    if (dirty && sinceFlush >= std::chrono::seconds(1)) {
                        // Idle with lines not yet on disk.
                        lock.unlock();
                        FlushFile();
                        dirty = false;
                        lastFlush = std::chrono::steady_clock::now();
                        lock.lock();
                        continue;
                    }
                    writerSleeping_ = true;
                    if (dirty)
                        queueCv_.wait_for(lock, std::chrono::seconds(1) - sinceFlush);
                    else
                        queueCv_.wait(lock);
                    writerSleeping_ = false;
                }
                n = std::min(count_, batch.size());
                for (size_t i = 0; i < n; ++i) {
                    LogRecord& slot = ring_[head_];
                    batch[i].level = slot.level;
                    batch[i].time = slot.time;
                    batch[i].threadId = slot.threadId;
                    batch[i].text.swap(slot.text);
                    head_ = (head_ + 1) % ring_.size();
                }
                count_ -= n;
                if (count_ == 0) {
                    dropped = dropped_;
                    dropped_ = 0;
                }
                busy_ = true;
            }
            bool error = false;
            {
                std::lock_guard<std::mutex> emit(emitMutex_);
                std::string source;
                {
                    std::lock_guard<std::mutex> lock(g_configMutex);
                    source = g_source;
                }
                delegate_->BeginBatch();
                for (size_t i = 0; i < n; ++i) {
                    Emit(batch[i], source);
                    error = error || batch[i].level == kLogError;
                    if (batch[i].text.capacity() > kKeptTextCapacity) std::string().swap(batch[i].text);
                }
                if (dropped > 0) {
                    LogRecord note;
                    note.level = kLogWarning;
                    note.time = spdlog::log_clock::now();
                    note.threadId = spdlog::details::os::thread_id();
                    note.text = std::to_string(dropped) + " log records dropped";
                    Emit(note, source);
                }
                delegate_->EndBatch();
                dirty = dirty || (file_ && n > 0);
                // Errors reach the disk at once; the busy info/debug stream (a
                // line per received frame) at most once a second.
                const auto now = std::chrono::steady_clock::now();
                if (dirty && (error || now - lastFlush >= std::chrono::seconds(1))) {
                    FlushFile();
                    dirty = false;
                    lastFlush = now;
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
    }

    void Emit(const LogRecord& r, const std::string& source) {
        if (file_ && r.level <= g_fileLevel.load(std::memory_order_relaxed)) {
            spdlog::details::log_msg msg(r.time, spdlog::source_loc{}, "torvane", FileLevel(r.level), r.text);
            msg.thread_id = r.threadId;  // the thread that logged, not this one
            try {
                file_->log(msg);
            } catch (const std::exception& e) {
                // A full disk must not end the logging thread; the datagram still goes.
                FileTrouble(e.what());
            }
        }
        switch (r.level) {
            case kLogDebug: delegate_->OnDebug(source.c_str(), r.text.c_str()); break;
            case kLogInfo: delegate_->OnInfo(source.c_str(), r.text.c_str()); break;
            case kLogWarning: delegate_->OnWarning(source.c_str(), r.text.c_str()); break;
            case kLogError: delegate_->OnError(source.c_str(), r.text.c_str()); break;
        }
    }

    // Never throws: the exit handler and the fork handlers flush too, and a
    // full disk must not turn a finished job into an abort.
    void FlushFile() noexcept {
        std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;
        {
            // The file is replaced under both this lock and emitMutex_;
            // flushes come from threads that may hold neither.
            std::lock_guard<std::mutex> swap(fileSwapMutex_);
            file = file_;
        }
        if (!file) return;
        try {
            file->flush();
        } catch (const std::exception& e) {
            FileTrouble(e.what());
        }
    }
    // Said once per process: every later record would meet the same full disk.
    void FileTrouble(const char* what) noexcept {
        if (!fileTroubleSaid_.exchange(true)) std::fprintf(stderr, "Log file not written: %s\n", what);
    }

    CLogDelegate* delegate_;
    std::string path_;
    size_t fileBytes_ = 0, fileCount_ = 0;
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file_;
    std::mutex fileSwapMutex_;
    std::atomic<bool> fileTroubleSaid_{false};

    std::mutex mutex_;  // the queue and the writer's state
    std::condition_variable queueCv_, drainedCv_;
    std::vector<LogRecord> ring_;
    size_t head_ = 0, count_ = 0;
    uint64_t dropped_ = 0;
    bool writerRunning_ = false, writerSleeping_ = false, busy_ = false, held_ = false;
    std::atomic<std::thread::id> writerId_{};
    std::mutex emitMutex_;  // held while a batch is written, so fork() never splits a line
};

std::atomic<CLog*> g_log{nullptr};

// What is logged while the logger is still being built on the same thread
// (its start-up failed and the fatal report is up, and a signal or the report
// itself logs) goes to standard error: entering the construction again would
// abort the process.
class CStartupLog : public CLevelLog {
private:
    void Write(LogLevel level, const char* format, va_list ap) override {
        char text[4096];
        if (std::vsnprintf(text, sizeof text, format ? format : "", ap) < 0) text[0] = 0;
        std::fprintf(stderr, "[%d] %s\n", static_cast<int>(level), MaskSecrets(text).c_str());
    }
};

thread_local bool t_buildingLog = false;

CLog* Instance() {
    // Created by the first logging call and kept to the end of the process.
    static CLog* log = [] {
        auto* delegate = new CLogDelegate();
        auto* l = new CLog(delegate);
        g_log = l;
        if (!delegate->Failure().empty()) {
            if (!g_toStderr)
                std::fprintf(stderr, "%s Log datagrams are not sent; the log file is still written.\n",
                             delegate->Failure().c_str());
            l->Error("%s: %s Log datagrams are not sent.", "CLogDelegate", delegate->Failure().c_str());
        }
        pthread_atfork([] { g_log.load()->BeforeFork(); }, [] { g_log.load()->AfterForkParent(); },
                       [] { g_log.load()->AfterForkChild(); });
        // A normal end of the process writes what is still queued.
        std::atexit([] { g_log.load()->Flush(); });
        return l;
    }();
    return log;
}

}  // namespace

ILog* GetLogger() {
    if (CLog* log = g_log.load(std::memory_order_acquire)) return log;
    if (t_buildingLog) {
        static CStartupLog startupLog;
        return &startupLog;
    }
    t_buildingLog = true;
    CLog* log = Instance();
    t_buildingLog = false;
    return log;
}

void SetLogSource(const std::string& source) {
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_source = source;
}

void SetLogFileLevel(LogLevel maxLevel) { g_fileLevel = maxLevel; }
void SetLogToStderr(bool on) { g_toStderr = on; }
bool DebugLogging() {
    return g_fileLevel.load(std::memory_order_relaxed) >= kLogDebug || g_toStderr.load(std::memory_order_relaxed);
}

void FlushLog() {
    // Never creates the logger: the fatal path calls this, possibly while the
    // logger's own construction fails.
    if (CLog* log = g_log.load()) log->Flush();
}

void HoldLogWriter(bool hold) { Instance()->Hold(hold); }

void SetLogFileLimits(size_t bytesPerFile, size_t files) {
    if (bytesPerFile < 1024 * 1024) bytesPerFile = 1024 * 1024;
    if (files < 1) files = 1;
    if (files > kMaxLogFiles) files = kMaxLogFiles;
    Instance()->SetFileLimits(bytesPerFile, files);
}
