/*
 * Wraps the SQLite C API in owning objects. CppSQLite3DB opens a connection and compiles text,
 * CppSQLite3Statement binds parameters and steps a prepared statement, and the two cursor types
 * walk the result rows. A query cursor owns and finalizes its statement; a statement cursor only
 * borrows one and resets it on failure, so the statement must outlive it. Query, Execute and
 * Select step once before returning, so a cursor already stands on its first row or is at end.
 * Every failure becomes a CppSQLite3Exception whose message joins the code's name, its number and
 * a detail text.
 */
#include "store/CppSQLite3.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <utility>

#include "common/Utilities.h"

namespace {

constexpr const char* kNotOpen = "Database not open";
constexpr const char* kNullVm = "Null Virtual Machine pointer";
constexpr const char* kBadIndex = "Invalid field index requested";

// Measures the formatted length with a null buffer first, then formats into a string of exactly
// that size. The size passed is one larger because snprintf writes a terminating NUL, which lands
// in the string's own terminator slot. A negative measure gives an empty message.
std::string FormatMessage(int code, const char* detail) {
    const char* name = CppSQLite3Exception::ErrorCodeName(code);
    const char* text = detail ? detail : "";
    int n = std::snprintf(nullptr, 0, "%s[%d]: %s", name, code, text);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, "%s[%d]: %s", name, code, text);
    return out;
}

// Reads the connection's current error text, so it must run before any other call on db replaces
// that text. A null db gives an empty detail.
[[noreturn]] void ThrowDb(int code, sqlite3* db) {
    throw CppSQLite3Exception(code, db ? sqlite3_errmsg(db) : nullptr);
}

// Leading decimal number of a text: optional blanks and sign, then digits.
int64_t LeadingNumber(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    // The sign is consumed whether it is plus or minus; only a minus sets negative. For example,
    // "-42abc" gives -42, "+7" gives 7 and "abc" gives 0.
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // Once the value reaches INT64_MAX/10, further digits are skipped but still consumed, so a
        // long digit run stops short of the limit instead of overflowing.
        if (value < INT64_MAX / 10) value = value * 10 + (*text - '0');
        ++text;
    }
    return negative ? -value : value;
}

// Creates a missing database file readable by its owner only, so neither it nor
// the journal files SQLite derives from its mode are readable by others.
void CreatePrivateFile(const std::string& path) {
    // The in-memory name and an empty path have no file to prepare.
    if (path.empty() || path == ":memory:") return;
    // O_EXCL only creates, so an existing file keeps its mode. A failure here is ignored; the open
    // that follows reports any real problem.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

// ---- Exception ----

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : code_(code), message_(FormatMessage(code, detail)) {}

CppSQLite3Exception::CppSQLite3Exception(int code, const std::string& detail)
    : code_(code), message_(FormatMessage(code, detail.c_str())) {}

// Covers SQLite's primary result codes plus the layer's 1000. An extended code such as a busy code
// with extra bits set falls to UNKNOWN_ERROR.
const char* CppSQLite3Exception::ErrorCodeName(int code) {
    switch (code) {
    case 0: return "SQLITE_OK";
    case 1: return "SQLITE_ERROR";
    case 2: return "SQLITE_INTERNAL";
    case 3: return "SQLITE_PERM";
    case 4: return "SQLITE_ABORT";
    case 5: return "SQLITE_BUSY";
    case 6: return "SQLITE_LOCKED";
    case 7: return "SQLITE_NOMEM";
    case 8: return "SQLITE_READONLY";
    case 9: return "SQLITE_INTERRUPT";
    case 10: return "SQLITE_IOERR";
    case 11: return "SQLITE_CORRUPT";
    case 12: return "SQLITE_NOTFOUND";
    case 13: return "SQLITE_FULL";
    case 14: return "SQLITE_CANTOPEN";
    case 15: return "SQLITE_PROTOCOL";
    case 16: return "SQLITE_EMPTY";
    case 17: return "SQLITE_SCHEMA";
    case 18: return "SQLITE_TOOBIG";
    case 19: return "SQLITE_CONSTRAINT";
    case 20: return "SQLITE_MISMATCH";
    case 21: return "SQLITE_MISUSE";
    case 22: return "SQLITE_NOLFS";
    case 23: return "SQLITE_AUTH";
    case 24: return "SQLITE_FORMAT";
    case 25: return "SQLITE_RANGE";
    case 100: return "SQLITE_ROW";
    case 101: return "SQLITE_DONE";
    case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
    }
}

// ---- Cursors ----

CppSQLite3Cursor::CppSQLite3Cursor(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool owns)
    : db_(db), stmt_(stmt), atEnd_(atEnd), numFields_(stmt ? sqlite3_column_count(stmt) : 0),
      owns_(owns) {}

// The source is left with a null statement, so its destructor releases nothing. The other fields
// are copied as they stand.
CppSQLite3Cursor::CppSQLite3Cursor(CppSQLite3Cursor&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), atEnd_(other.atEnd_),
      numFields_(other.numFields_), owns_(other.owns_) {}

CppSQLite3Cursor& CppSQLite3Cursor::operator=(CppSQLite3Cursor&& other) noexcept {
    if (this != &other) {
        // Releasing first finalizes a statement this cursor owns before it is overwritten.
        Release();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        atEnd_ = other.atEnd_;
        numFields_ = other.numFields_;
        owns_ = other.owns_;
    }
    return *this;
}

CppSQLite3Cursor::~CppSQLite3Cursor() { Release(); }

void CppSQLite3Cursor::Release() {
    // A borrowed statement (owns_ false) is only forgotten here; the CppSQLite3Statement it came
    // from finalizes it.
    if (stmt_ && owns_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void CppSQLite3Cursor::CheckStmt() const {
    if (!stmt_) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
}

void CppSQLite3Cursor::CheckIndex(int index) const {
    CheckStmt();
    // numFields_ was taken from sqlite3_column_count at construction, so the range is that of the
    // compiled statement.
    if (index < 0 || index >= numFields_) throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadIndex);
}

int CppSQLite3Cursor::NumFields() const {
    CheckStmt();
    return numFields_;
}

std::string CppSQLite3Cursor::Field(int index) const {
    CheckIndex(index);
    // A NULL column yields a null pointer and so an empty string. The byte count is read after the
    // text call, so it matches the converted text, and embedded NUL bytes are kept.
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

bool CppSQLite3Cursor::FieldIsNull(int index) const {
    CheckIndex(index);
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

int64_t CppSQLite3Cursor::FieldInt64(int index) const {
    CheckIndex(index);
    // Integer columns are read directly and NULL gives 0. Text, real and blob values go through
    // LeadingNumber on their text form, so 3.7 gives 3 and "12abc" gives 12.
    switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt_, index);
    default:
        return LeadingNumber(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index)));
    }
}

int CppSQLite3Cursor::FieldInt(int index) const {
    int64_t v = FieldInt64(index);
    // Clamps to the int range; for example, 5000000000 gives INT_MAX.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool CppSQLite3Cursor::AtEnd() const {
    CheckStmt();
    return atEnd_;
}

void CppSQLite3Cursor::Next() {
    CheckStmt();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        atEnd_ = true;
    } else if (rc == SQLITE_ROW) {
        // the new row is current
    } else {
        // An owned statement is finalized, which returns the error code, and then nulled, so later
        // calls throw the null-statement error. A borrowed statement is reset instead and stays
        // usable by its CppSQLite3Statement.
        int code;
        if (owns_) {
            code = sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        } else {
            code = sqlite3_reset(stmt_);
        }
        ThrowDb(code, db_);
    }
}

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd)
    : CppSQLite3Cursor(db, stmt, atEnd, true) {}

// stmt_ is nulled before any throw, so the destructor never finalizes the same statement twice.
void CppSQLite3Query::Finalize() {
    if (stmt_) {
        int rc = sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (rc != SQLITE_OK) ThrowDb(rc, db_);
    }
}

CppSQLite3StatementQuery::CppSQLite3StatementQuery(sqlite3* db, sqlite3_stmt* stmt, bool atEnd)
    : CppSQLite3Cursor(db, stmt, atEnd, false) {}

// ---- Statement ----

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    if (this != &other) {
        // Finalizes the statement this object holds before taking the other's, which is left null.
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void CppSQLite3Statement::CheckDb() const {
    if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNotOpen);
}

void CppSQLite3Statement::CheckStmt() const {
    if (!stmt_) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
}

void CppSQLite3Statement::BindText(int index, std::string_view text) {
    CheckStmt();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away after the
    // call. The explicit length means the text needs no terminator.
    int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::BindInt(int index, int value) {
    CheckStmt();
    int rc = sqlite3_bind_int(stmt_, index, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::BindInt64(int index, int64_t value) {
    CheckStmt();
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int64 param");
}

void CppSQLite3Statement::BindNull(int index) {
    CheckStmt();
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding NULL param");
}

int CppSQLite3Statement::Run() {
    CheckDb();
    CheckStmt();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        // The change count is read before the reset, while it still belongs to this step.
        int changed = sqlite3_changes(db_);
        rc = sqlite3_reset(stmt_);
        if (rc != SQLITE_OK) ThrowDb(rc, db_);
        return changed;
    }
    // For any result other than SQLITE_DONE, the statement is reset so it can run again, and the
    // code the reset reports is thrown.
    rc = sqlite3_reset(stmt_);
    ThrowDb(rc, db_);
}

CppSQLite3StatementQuery CppSQLite3Statement::Select() {
    CheckDb();
    CheckStmt();
    int rc = sqlite3_step(stmt_);
    // The returned cursor borrows stmt_. Reset or Finalize on this statement affects that cursor's
    // rows.
    if (rc == SQLITE_DONE) return CppSQLite3StatementQuery(db_, stmt_, true);
    if (rc == SQLITE_ROW) return CppSQLite3StatementQuery(db_, stmt_, false);
    rc = sqlite3_reset(stmt_);
    ThrowDb(rc, db_);
}

void CppSQLite3Statement::Reset() {
    CheckStmt();
    int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) ThrowDb(rc, db_);
}

void CppSQLite3Statement::Finalize() {
    if (stmt_) {
        int rc = sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (rc != SQLITE_OK) ThrowDb(rc, db_);
    }
}

// ---- Connection ----

namespace {
// SQLite hands over byte lengths and texts without a terminator, so both are wrapped as
// string_views before comparison.
int CompareIpCollation(void*, int lenA, const void* a, int lenB, const void* b) {
    return CompareIpText(std::string_view(static_cast<const char*>(a), static_cast<size_t>(lenA)),
                         std::string_view(static_cast<const char*>(b), static_cast<size_t>(lenB)));
}
}  // namespace

void RegisterIpCollation(sqlite3* db) {
    sqlite3_create_collation_v2(db, kIpCollation, SQLITE_UTF8, nullptr, &CompareIpCollation, nullptr);
}

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB() {
    // sqlite3_close_v2 defers the close until any remaining statements are finalized. Unlike
    // Close, the destructor never throws.
    if (db_) sqlite3_close_v2(db_);
}

void CppSQLite3DB::Open(const std::string& path) {
    // Any previous connection is closed first; this throws if that close fails.
    Close();
    // The file is created before SQLite opens it, so it already has its owner-only mode.
    CreatePrivateFile(path);
    sqlite3* db = nullptr;
    // NOMUTEX leaves the connection unserialized, which matches the rule of one connection per
    // thread.
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // On failure SQLite may still return a handle that carries the message; it is read and
        // then closed. A null handle means allocation failed.
        std::string detail = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw CppSQLite3Exception(rc, detail);
    }
    db_ = db;
    path_ = path;
    // Applies the stored timeout, so a value set before Open takes effect.
    SetBusyTimeout(busyTimeoutMs_);
    RegisterIpCollation(db);
}

void CppSQLite3DB::OpenReadOnly(const std::string& path) {
    Close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string detail = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw CppSQLite3Exception(rc, detail);
    }
    // Turns on defensive mode, stops trusting schema-defined functions, and disables triggers and
    // views for files read from outside.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    db_ = db;
    path_ = path;
    SetBusyTimeout(busyTimeoutMs_);
}

void CppSQLite3DB::Close() {
    if (!db_) return;
    // sqlite3_close fails while statements are still unfinalized. In that case db_ stays set and
    // the connection stays usable.
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) ThrowDb(rc, db_);
    db_ = nullptr;
    path_.clear();
}

void CppSQLite3DB::CheckDb() const {
    if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNotOpen);
}

sqlite3_stmt* CppSQLite3DB::Compile(std::string_view sql) {
    CheckDb();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement is compiled; the tail is ignored.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    // On failure stmt stays null. Blank text or a lone comment compiles successfully to a null
    // statement.
    if (rc != SQLITE_OK) ThrowDb(rc, db_);
    return stmt;
}

int CppSQLite3DB::Execute(std::string_view sql) {
    for (;;) {
        sqlite3_stmt* stmt = Compile(sql);
        if (!stmt) return SQLITE_OK;  // blank text or only a comment
        int rc = sqlite3_step(stmt);
        // Only SQLITE_ERROR throws. A busy or other step result is returned as the code that
        // finalizing reports, and the rows of a SELECT are discarded.
        if (rc == SQLITE_ERROR) {
            std::string detail = sqlite3_errmsg(db_);
            sqlite3_finalize(stmt);
            throw CppSQLite3Exception(rc, detail);
        }
        rc = sqlite3_finalize(stmt);
        // A schema change during the run recompiles the text and retries it.
        if (rc == SQLITE_SCHEMA) continue;
        return rc;
    }
}

CppSQLite3Query CppSQLite3DB::Query(std::string_view sql) {
    for (;;) {
        sqlite3_stmt* stmt = Compile(sql);
        // Blank text has no statement for a cursor to stand on, so it throws.
        if (!stmt) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt, true);
        if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt, false);
        rc = sqlite3_finalize(stmt);
        if (rc == SQLITE_SCHEMA) continue;
        ThrowDb(rc, db_);
    }
}

CppSQLite3Statement CppSQLite3DB::Prepare(std::string_view sql) {
    // Blank text yields a statement holding null, and every later call on it throws the
    // null-statement error.
    sqlite3_stmt* stmt = Compile(sql);
    return CppSQLite3Statement(db_, stmt);
}

int64_t CppSQLite3DB::LastInsertId() const {
    CheckDb();
    return sqlite3_last_insert_rowid(db_);
}

int CppSQLite3DB::Changes() const {
    CheckDb();
    return sqlite3_changes(db_);
}

void CppSQLite3DB::SetBusyTimeout(int milliseconds) {
    busyTimeoutMs_ = milliseconds;
    // Stored even while closed, so the next Open applies it.
    if (db_) sqlite3_busy_timeout(db_, milliseconds);
}
