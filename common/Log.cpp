#include "common/Log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/CommUdp.h"
#include "common/Text.h"
#include "common/Utilities.h"

std::string BuildLogDatagram(unsigned short level, const char* source, const char* text, size_t maxTextUnits) {
    std::string d;
    d.reserve(36 + 2 * (text ? std::strlen(text) : 0));
    d.push_back(static_cast<char>(0xBE));
    d.push_back(static_cast<char>(0xBF));
    d.push_back(static_cast<char>(level & 0xFF));
    d.push_back(static_cast<char>(level >> 8));
    AppendUtf16le(d, source ? source : "", 15);
    d.resize(36, '\0');
    if (maxTextUnits > 0) AppendUtf16le(d, text ? text : "", maxTextUnits - 1);
    return d;
}

namespace {

bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Cheap test run on every record before anything is copied: a word a secret
// key holds, or a URL that may carry a password.
bool ContainsSecretWord(const std::string& text) {
    const char* p = text.data();
    const size_t n = text.size();
    auto is = [&](size_t i, char lower) { return i < n && static_cast<char>(p[i] | 0x20) == lower; };
    for (size_t i = 0; i < n; ++i) {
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
        } else if (p[i] == ':' && i + 2 < n && p[i + 1] == '/' && p[i + 2] == '/') {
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

// Masks the password of every scheme://user:password@host.
std::string MaskUrlPasswords(const std::string& text) {
    std::string out;
    size_t copied = 0;
    for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
        const size_t userStart = at + 3;
        size_t authorityEnd = userStart;
        while (authorityEnd < text.size() && text[authorityEnd] != '/' && text[authorityEnd] != ' ' &&
               text[authorityEnd] != '\t' && text[authorityEnd] != '\r' && text[authorityEnd] != '\n' &&
               text[authorityEnd] != '<' && text[authorityEnd] != '"' && text[authorityEnd] != '\'')
            ++authorityEnd;
        // The last '@' ends the user part: a password may hold '@' itself.
        size_t atSign = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
        if (atSign == std::string::npos || atSign < userStart) continue;
        size_t colon = text.find(':', userStart);
        if (colon == std::string::npos || colon >= atSign) continue;
        out.append(text, copied, colon + 1 - copied);
        out += "***";
        copied = atSign;
        at = atSign;
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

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
    CLogDelegate() { udp_.Create(); }
    void OnDebug(const char* source, const char* text) override { Relay(kLogDebug, source, text); }
    void OnInfo(const char* source, const char* text) override { Relay(kLogInfo, source, text); }
    void OnWarning(const char* source, const char* text) override { Relay(kLogWarning, source, text); }
    void OnError(const char* source, const char* text) override { Relay(kLogError, source, text); }

private:
    void Relay(unsigned short level, const char* source, const char* text) {
        std::string d = BuildLogDatagram(level, source, text);
        udp_.Send(d.data(), d.size());  // a lost datagram is not an error
    }
    CCommUdp udp_;
};

std::mutex g_configMutex;
std::string g_source = "Torvane";
std::atomic<int> g_fileLevel{kLogDebug};
std::atomic<bool> g_toStderr{false};

class CLog : public ILog {
public:
    explicit CLog(ILogDelegate* delegate) : delegate_(delegate) {
        try {
            std::string dir = ProgramPath("Log");
            if (MakeFolders(dir)) {
                // Owner-only, like the database: records may name devices and accounts.
                spdlog::file_event_handlers handlers;
                handlers.after_open = [](const spdlog::filename_t&, std::FILE* f) { fchmod(fileno(f), 0600); };
                auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/Torvane.log",
                                                                                    5 * 1024 * 1024, 3, false,
                                                                                    handlers);
                file_ = std::make_shared<spdlog::logger>("torvane", sink);
                file_->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v");
                file_->set_level(spdlog::level::trace);
                // Errors reach the disk at once; the busy info/debug stream (a line per
                // received frame) is flushed once a second instead of a write per line.
                file_->flush_on(spdlog::level::err);
                spdlog::register_logger(file_);
                spdlog::flush_every(std::chrono::seconds(1));
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Log file unavailable: %s\n", e.what());
            file_.reset();
        }
    }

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

    void Flush() {
        if (file_) file_->flush();
    }

private:
    void Write(LogLevel level, const char* format, va_list ap) {
        if (!format) format = "";
        char small[1024];
        va_list copy;
        va_copy(copy, ap);
        int len = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        std::string text;
        if (len < 0) {
            text = format;
        } else if (static_cast<size_t>(len) < sizeof small) {
            text.assign(small, static_cast<size_t>(len));
        } else {
            text.resize(static_cast<size_t>(len) + 1);
            std::vsnprintf(text.data(), text.size(), format, ap);
            text.resize(static_cast<size_t>(len));
        }
        // Callers mask bodies and SQL they log; this is the last guard.
        text = MaskSecrets(text);
        std::string source;
        {
            std::lock_guard<std::mutex> lock(g_configMutex);
            source = g_source;
        }
        if (file_ && level <= g_fileLevel.load()) {
            spdlog::level::level_enum l = level == kLogError     ? spdlog::level::err
                                          : level == kLogWarning ? spdlog::level::warn
                                          : level == kLogInfo    ? spdlog::level::info
                                                                 : spdlog::level::debug;
            file_->log(l, "{}", text);
        }
        if (g_toStderr.load()) std::fprintf(stderr, "[%d] %s\n", static_cast<int>(level), text.c_str());
        switch (level) {
            case kLogDebug: delegate_->OnDebug(source.c_str(), text.c_str()); break;
            case kLogInfo: delegate_->OnInfo(source.c_str(), text.c_str()); break;
            case kLogWarning: delegate_->OnWarning(source.c_str(), text.c_str()); break;
            case kLogError: delegate_->OnError(source.c_str(), text.c_str()); break;
        }
    }

    ILogDelegate* delegate_;
    std::shared_ptr<spdlog::logger> file_;
};

CLog* Instance() {
    // Created by the first logging call and kept to the end of the process.
    static CLog* log = new CLog(new CLogDelegate());
    return log;
}

}  // namespace

ILog* GetLogger() { return Instance(); }

void SetLogSource(const std::string& source) {
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_source = source;
}

void SetLogFileLevel(LogLevel maxLevel) { g_fileLevel = maxLevel; }
void SetLogToStderr(bool on) { g_toStderr = on; }
void FlushLog() { Instance()->Flush(); }
