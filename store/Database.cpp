/*
 * Keeps one SQLite connection per thread to the program's database file. It is opened lazily in
 * WAL mode and reopened once a global generation counter moves. OpenStore opens the connection at
 * start, runs the numbered upgrade scripts newer than the DBVersion setting, and then settles job
 * history. The file also provides the escaping applied to stored texts, masked SQL logging, a
 * replaceable error reporter, and transactions that either join one already open on the thread's
 * connection or run their own.
 */
#include "store/Database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/Fatal.h"
#include "common/Log.h"
#include "common/Text.h"
#include "store/JobHistory.h"
#include "store/Settings.h"
#include "common/Utilities.h"
#include "store/StoreInternal.h"

namespace fs = std::filesystem;

namespace {

// Logged SQL longer than this many UTF-16 units is cut.
constexpr size_t kSqlLogChars = 300;

// InvalidateThreadDBs bumps this counter. Each thread compares it with its own stored value on its
// next GetThreadDB and reopens on a mismatch.
std::atomic<unsigned> g_generation{1};

struct ThreadConnection {
    // Shared ownership lets a caller's copy keep the connection open after the thread's slot drops
    // it.
    std::shared_ptr<CppSQLite3DB> db;
    unsigned generation = 0;
};
// Released (and so closed, once no caller still holds a copy) when the thread ends.
thread_local ThreadConnection t_connection;

// ReportStoreError copies the reporter under this lock and calls it outside, so a reporter may
// itself call SetStoreErrorReporter without blocking.
std::mutex g_reporterMutex;
StoreErrorReporter g_reporter;

// Replaces non-overlapping matches in one left-to-right pass and never rescans the inserted text;
// for example, "a\r\n\r\nb" becomes "a\n\nb". With no match, the text is left untouched.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = text.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (; pos != std::string::npos; pos = text.find(from, start)) {
        out.append(text, start, pos - start);
        out.append(to);
        start = pos + from.size();
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// Journal and sync settings of every store connection. WAL lets the device
// lists read while discovery writes; NORMAL sync is safe in WAL (a power cut
// can lose the last commits, never corrupt the file).
void ConfigureConnection(CppSQLite3DB& db) {
    CppSQLite3Query q = db.Query("PRAGMA journal_mode=WAL;");
    q.Finalize();
    db.Execute("PRAGMA synchronous=NORMAL;");
}

size_t Utf8CharLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // Continuation bytes and invalid lead bytes count as one byte.
    return 1;
}

// Why the database file at path cannot be opened for writing, as a person
// can act on it: missing, not a file, read-only; empty when none is seen.
std::string OpenFailureReason(const std::string& path) {
    const std::string folder = FolderOf(path);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        // Any stat failure other than a missing path reports the system's error text.
        if (errno != ENOENT && errno != ENOTDIR) return std::strerror(errno);
        struct stat folderStat{};
        if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
            return "missing, and so is its folder " + folder;
        // A missing file in an existing folder can only be created when that folder is writable.
        return ::access(folder.c_str(), W_OK) != 0 ? "missing, and its folder is read-only" : "missing";
    }
    if (S_ISDIR(st.st_mode)) return "not a file: a folder";
    if (!S_ISREG(st.st_mode)) return "not a file";
    struct statvfs fs{};
    // ST_RDONLY marks a file system mounted read-only, where even permitted writes fail.
    if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return "read-only: on a read-only file system";
    if (::access(path.c_str(), R_OK | W_OK) != 0) return "read-only: no permission to read and write it";
    // The journal beside the file is made in the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "read-only: its folder " + folder + " is not writable";
    return {};
}

}  // namespace

std::string DatabasePath() { return ProgramPath("DB/Torvane.db"); }
std::string ScriptFolder() { return ProgramPath("DB/SQL/"); }

std::shared_ptr<CppSQLite3DB> GetThreadDB() {
    // The acquire load pairs with the acq_rel increment in InvalidateThreadDBs.
    unsigned generation = g_generation.load(std::memory_order_acquire);
    if (!t_connection.db || t_connection.generation != generation) {
        t_connection.db = std::make_shared<CppSQLite3DB>();
        t_connection.generation = generation;
        std::string path = DatabasePath();
        // The folder is created first so SQLite can create the file in it.
        MakeFolders(FolderOf(path));
        try {
            t_connection.db->Open(path);
            ConfigureConnection(*t_connection.db);
        } catch (const CppSQLite3Exception& e) {
            // Not a database, or locked past the timeout: the open failed.
            t_connection.db->Close();
            t_connection.db.reset();
            // The slot is already empty, so the next call retries the open. Failures other than
            // cannot-open, read-only or permission are rethrown unchanged.
            if (e.Code() != SQLITE_CANTOPEN && e.Code() != SQLITE_READONLY && e.Code() != SQLITE_PERM) throw;
            // SQLite's text names neither the file nor what is wrong with it.
            const std::string reason = OpenFailureReason(path);
            // For example, this yields "unable to open database file /opt/x/DB/Torvane.db
            // (missing)".
            throw CppSQLite3Exception(e.Code(), "unable to open database file " + path +
                                                    (reason.empty() ? std::string() : " (" + reason + ")"));
        }
    }
    return t_connection.db;
}

// Drops only this thread's reference; other holders keep the connection until they release it.
void CloseThreadDB() { t_connection.db.reset(); }

void InvalidateThreadDBs() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

// Opens before upgrading, because the scripts and settings reads use this thread's connection. Job
// history is settled only after the schema is current.
int OpenStore() {
    std::string path = DatabasePath();
    try {
        GetThreadDB();
        GetLogger()->Info("%s:Open database files:%s", "CControl::Init", path.c_str());
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("%s:Open database files failed:%s", "CControl::Init", path.c_str());
        // A failed open ends the program with the exception's message.
        FatalExit(e.Message(), "Torvane System", 0);
    }
    UpgradeDatabase();
    SettleJobHistoryAtStart();
    return 0;
}

// ---- Scripts ----

unsigned ReadDatabaseVersion() {
    try {
        std::string text = ReadSetting("DBVersion").value_or(std::string());
        unsigned long long v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') break;
            // Reads leading digits and saturates at 0xFFFFFFFF; "12a" gives 12. A missing or
            // unreadable setting gives 0, so every numbered script counts as newer.
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
        }
        return static_cast<unsigned>(v);
    } catch (const CppSQLite3Exception&) {
        return 0;
    }
}

void WriteDatabaseVersion(unsigned version) {
    try {
        WriteSetting("DBVersion", std::to_string(version), true);
    } catch (const CppSQLite3Exception& e) {
        // A failed write is only logged, so the upgrade loop goes on.
        GetLogger()->Warning("%s:%s", "UpgradeDatabase", e.Message().c_str());
    }
}

// Reads the digits before the last dot: "10.sql" gives 10, "9a.sql" gives 9, and "abc.sql" or
// ".sql" give 0. Because 0 never exceeds the current version, such files never run.
unsigned ScriptNumber(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) return 0;
    unsigned long long v = 0;
    for (size_t i = 0; i < dot; ++i) {
        char c = fileName[i];
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<unsigned>(v);
}

int RunSqlScript(const std::string& path) {
    if (!FileExists(path)) return -1;
    std::string text = ReadTextFile(path);
    // Line ends are normalized first, so blank lines in CRLF files are found.
    ReplaceAll(text, "\r\n", "\n");
    if (text.empty()) return -1;
    size_t p = text.find("\n\n");
    // A chunk runs only when a blank line follows it. A text that opens with a blank line (p of 0)
    // runs nothing.
    while (p != std::string::npos && p > 0) {
        std::string statement = text.substr(0, p);
        // The separator is the empty line plus one further character.
        size_t rest = p + 2;
        // The extra character is measured as a whole UTF-8 character so the cut never splits one;
        // in "A;\n\n\nB;", the third newline is the one dropped.
        if (rest < text.size()) rest += Utf8CharLength(static_cast<unsigned char>(text[rest]));
        text = rest < text.size() ? text.substr(rest) : std::string();
        p = text.find("\n\n");
        // ExecuteSQL logs and swallows failures, so a failing statement does not stop the script,
        // and the script still returns 0.
        CSQLiteHelper::ExecuteSQL(statement);
    }
    return 0;
}

int UpgradeDatabase() { return UpgradeDatabase(ScriptFolder()); }

int UpgradeDatabase(const std::string& scriptFolder) {
    const unsigned current = ReadDatabaseVersion();
    struct Script {
        unsigned number;
        std::string name;
    };
    std::vector<Script> scripts;
    std::error_code ec;
    // A missing or unreadable folder ends the scan quietly, and no scripts run.
    for (fs::directory_iterator it(scriptFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_directory(sec)) continue;
        std::string name = it->path().filename().string();
        if (FileExtensionOf(name) != ".sql") continue;
        size_t dot = name.rfind('.');
        if (dot == 0) continue;
        unsigned n = ScriptNumber(name);
        if (n > current) scripts.push_back({n, name});
    }
    // Numeric order, so 9.sql runs before 10.sql and no later script is undone
    // by an earlier one; ties by name, and only the first of a number runs.
    std::sort(scripts.begin(), scripts.end(), [](const Script& a, const Script& b) {
        return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    std::string folder = scriptFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    int ran = 0;
    unsigned last = 0;
    for (const Script& s : scripts) {
        // Sorting puts equal numbers together, so this skips every later file that shares a
        // number.
        if (s.number == last) {
            GetLogger()->Warning("%s:skipped %s, a script of version %u already ran", "UpgradeDatabase",
                                 s.name.c_str(), s.number);
            continue;
        }
        last = s.number;
        // The script's result is not checked; the version advances even when its statements
        // failed.
        RunSqlScript(folder + s.name);
        ++ran;
        // A script runs once per version even when it forgets to record itself.
        if (ReadDatabaseVersion() < s.number) WriteDatabaseVersion(s.number);
    }
    return ran;
}

// ---- Helper ----

std::string SqlLogText(std::string_view sql) {
    std::string masked = MaskSecrets(std::string(sql));
    // SQL of up to 300 UTF-16 units is logged whole after masking; longer text goes through
    // CutToField with 301. Masking runs first, so a cut never exposes part of a secret.
    if (Utf16Length(masked) < kSqlLogChars + 1) return masked;
    return CutToField(masked, kSqlLogChars + 1);
}

int CSQLiteHelper::ExecuteSQL(const std::string& sql) {
    if (sql.empty()) return -1;
    try {
        int rc = GetThreadDB()->Execute(sql);
        if (rc != SQLITE_OK) {
            // A command that did not complete is a failure, not a success.
            CppSQLite3Exception e(rc, sqlite3_errstr(rc));
            GetLogger()->Error("Get error:%s", e.Message().c_str());
            return -1;
        }
        GetLogger()->Info("%s:%s", "CSQLiteHelper::ExecuteSQL", SqlLogText(sql).c_str());
        return 0;
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Get error:%s", e.Message().c_str());
        return -1;
    }
}

// ---- Escaping ----

std::string EscapeStoredText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Escapes in a single pass, so the "&" of an inserted entity is never escaped again; "Tom's
    // <a>" becomes "Tom&#039;s &lt;a&gt;".
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '\'': out += "&#039;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string UnescapeStoredText(std::string_view text) {
    std::string out(text);
    if (out.find('&') == std::string::npos) return out;
    ReplaceAll(out, "&#039;", "'");
    ReplaceAll(out, "&lt;", "<");
    ReplaceAll(out, "&gt;", ">");
    ReplaceAll(out, "&quot;", "\"");
    // &amp; is undone last, so a stored "&amp;lt;" yields the original "&lt;" rather than "<".
    ReplaceAll(out, "&amp;", "&");
    return out;
}

std::string ColumnText(const CppSQLite3Cursor& row, int index, size_t capacity, bool unescape) {
    std::string text = row.Field(index);
    if (unescape) text = UnescapeStoredText(text);
    // A text that FitsField rejects for the capacity is returned empty, not cut; capacity 0
    // accepts any length.
    if (capacity != 0 && !FitsField(text, capacity)) return {};
    return text;
}

// ---- Errors ----

void SetStoreErrorReporter(StoreErrorReporter reporter) {
    std::lock_guard<std::mutex> lock(g_reporterMutex);
    g_reporter = std::move(reporter);
}

void ReportStoreError(const std::string& message) {
    StoreErrorReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_reporterMutex);
        reporter = g_reporter;
    }
    if (reporter) {
        reporter(message);
    } else {
        GetLogger()->Error("%s: %s", "Torvane System", message.c_str());
    }
}

// ---- Transactions ----

bool RunTransaction(const std::function<bool(CppSQLite3DB&)>& body) {
    std::shared_ptr<CppSQLite3DB> db = GetThreadDB();
    // Already inside a transaction of this connection: become part of it.
    if (db->Handle() && !sqlite3_get_autocommit(db->Handle())) return body(*db);
    // IMMEDIATE takes the write lock up front, so a read-then-write body
    // waits for another writer instead of failing with a busy error.
    if (db->Execute("BEGIN IMMEDIATE") != SQLITE_OK) return false;
    auto rollback = [&] {
        try {
            // Rolls back only while a transaction is still open, and logs errors instead of
            // throwing, so the original exception is the one rethrown.
            if (db->Handle() && !sqlite3_get_autocommit(db->Handle())) db->Execute("ROLLBACK");
        } catch (const CppSQLite3Exception& e) {
            GetLogger()->Error("Get error:%s", e.Message().c_str());
        }
    };
    bool committed = false;
    try {
        // A false body skips COMMIT. A COMMIT that does not return OK, such as a busy one, leads
        // to the rollback below.
        committed = body(*db) && db->Execute("COMMIT") == SQLITE_OK;
    } catch (...) {
        rollback();
        throw;
    }
    if (!committed) rollback();
    return committed;
}

bool RunInTransaction(const std::function<bool(CppSQLite3DB&)>& body) {
    // Store exceptions become a logged false; any other exception still propagates.
    try {
        return RunTransaction(body);
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Get error:%s", e.Message().c_str());
        return false;
    }
}
