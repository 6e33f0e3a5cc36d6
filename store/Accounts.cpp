/*
 * Keeps administrator accounts, the language setting, and whole-database import and export on top
 * of SQLite. A login looks for every Admin row whose stored name digest equals the Md5Hex of the
 * name. It then checks the password against either a libsodium "$argon2" hash or an older unsalted
 * Md5Hex digest. A successful login or password change writes a fresh hash, but only to rows still
 * holding the value read. Import validates the chosen file on a separate read-only connection,
 * stages a copy in Temporary.db and moves it into the live database with one backup step. Export
 * backs up the live database into a .partial file and renames it into place, and database errors
 * become return codes and log lines.
 */
#include "store/Accounts.h"

#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "store/StoreInternal.h"
#include "store/Settings.h"

namespace {

// Equal texts give true; the time taken depends only on the lengths.
bool SameDigest(const std::string& a, const std::string& b) {
    // Walks the longer length, padding the shorter text with zero bytes. The length difference is
    // folded into diff first, so "ab" and "ab\0" still differ (sizes 2 and 3 give 1).
    size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

void RemoveDatabaseFiles(const std::string& path) {
    // Errors are ignored. Removing the sidecar files too keeps a stale WAL or journal from being
    // applied to a new file of the same name.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// Copies every page of src's main database into dst's in one step (a
// consistent snapshot of src; dst changes atomically). Locks held by other
// connections are waited for up to the busy timeout.
bool CopyDatabase(CppSQLite3DB& dst, CppSQLite3DB& src, std::string& error) {
    sqlite3_backup* backup = sqlite3_backup_init(dst.Handle(), "main", src.Handle(), "main");
    if (!backup) {
        error = sqlite3_errmsg(dst.Handle());
        return false;
    }
    // The retry deadline comes from dst's busy timeout. While the step reports SQLITE_BUSY,
    // SQLITE_LOCKED or SQLITE_OK, it is repeated every 10 ms until it finishes or the deadline
    // passes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dst.BusyTimeout());
    int rc;
    for (;;) {
        rc = sqlite3_backup_step(backup, -1);
        // Step -1 copies all remaining pages at once, so SQLITE_DONE normally ends the loop at the
        // first pass; any other error ends it too.
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_OK) break;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // finish runs on every path, so the backup object is always released, and its code is checked
    // even after DONE.
    int finish = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finish != SQLITE_OK) {
        // Reports the step's code when the step did not finish, otherwise the finish code.
        error = sqlite3_errstr(rc != SQLITE_DONE ? rc : finish);
        return false;
    }
    return true;
}

int QueryInt(CppSQLite3DB& db, const char* sql) {
    CppSQLite3Query q = db.Query(sql);
    // An empty result gives 0.
    return q.AtEnd() ? 0 : q.FieldInt(0);
}

// Reads the whole schema and checks every page of the attached file, on an
// in-memory connection opened read-only (so the file is neither created nor
// changed) with defensive settings.
bool IsReadableDatabase(const std::string& path, DbExchangeResult& failure) {
    // Set first so that every early false reports IncorrectDatabase; only a detach that fails
    // after the checks pass reports DetachFailed.
    failure = DbExchangeResult::IncorrectDatabase;
    if (!FileExists(path)) return false;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return false;
    }
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // Waits up to 60 s for locks that other connections hold on the attached file.
    sqlite3_busy_timeout(raw, 60000);
    bool ok = false;
    sqlite3_stmt* st = nullptr;
    // The path is bound as a parameter, so any quotes or other characters in it are taken
    // literally.
    if (sqlite3_prepare_v2(raw, "ATTACH DATABASE ? AS Temporary", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (ok) {
        st = nullptr;
        // quick_check returns the single row "ok" when it finds no problem; any other first row,
        // or no row, fails the check.
        ok = sqlite3_prepare_v2(raw, "PRAGMA Temporary.quick_check", -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW &&
             std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
        sqlite3_finalize(st);
        if (ok && sqlite3_exec(raw, "DETACH DATABASE Temporary", nullptr, nullptr, nullptr) != SQLITE_OK) {
            failure = DbExchangeResult::DetachFailed;
            ok = false;
        }
    }
    sqlite3_close_v2(raw);
    return ok;
}

}  // namespace

// ---- Accounts ----

std::vector<AdminRecord> ListAdmins() {
    auto db = GetThreadDB();
    // Every column is selected, so the positions read below depend on the Admin table's column
    // order: 0 is the ID, 1 the name digest and 3 the password, while column 2 is not read.
    CppSQLite3Query q = db->Query("select *from Admin");
    std::vector<AdminRecord> out;
    for (; !q.AtEnd(); q.Next()) {
        AdminRecord r;
        r.ID = q.FieldInt(0);
        r.UserName = ColumnText(q, 1, kAdminDigestCap, false);
        r.Password = ColumnText(q, 3, kAdminPasswordCap, false);
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

// Hashes from crypto_pwhash_str start with "$argon2"; any other stored text is treated as an old
// unsalted digest.
bool IsPasswordHash(const std::string& stored) { return stored.rfind("$argon2", 0) == 0; }

bool SodiumReady() {
    // sodium_init runs once, on first use, and its result is kept for every later call. If it
    // fails, hashing and hash verification are both refused.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Whether a row's stored password is this one; *oldDigest when it matched
// the unsalted digest of a row not yet upgraded.
bool PasswordMatches(const AdminRecord& row, const std::string& password, const std::string& passwordDigest,
                     bool* oldDigest) {
    *oldDigest = false;
    // A hashed row is checked only with crypto_pwhash_str_verify, so the old digest can never
    // match it.
    if (IsPasswordHash(row.Password))
        return SodiumReady() &&
               crypto_pwhash_str_verify(row.Password.c_str(), password.data(), password.size()) == 0;
    // With no digest to compare, a row not yet upgraded cannot match, so such a password passes
    // only against a hash.
    if (passwordDigest.empty()) return false;
    *oldDigest = SameDigest(row.Password, passwordDigest);
    return *oldDigest;
}

// Rows whose name and password match; `upgrade` collects those that matched
// by the old digest.
std::vector<AdminRecord> MatchingRows(const std::string& userName, const std::string& password,
                                      std::vector<AdminRecord>* upgrade) {
    // Names are compared only as digests, and the plain name is never compared with a stored
    // value.
    const std::string nameDigest = Md5Hex(userName);
    if (nameDigest.empty()) return {};  // longer than a name can be
    const std::string passwordDigest = Md5Hex(password);
    std::vector<AdminRecord> matched;
    // Every row is checked, so several rows sharing a name digest and password all match and are
    // all returned.
    for (const AdminRecord& r : ListAdmins()) {
        if (!SameDigest(r.UserName, nameDigest)) continue;
        bool oldDigest = false;
        if (!PasswordMatches(r, password, passwordDigest, &oldDigest)) continue;
        matched.push_back(r);
        if (oldDigest && upgrade) upgrade->push_back(r);
    }
    return matched;
}

// Stores the hash in the rows given, each only while it still holds what was
// read (another program may have changed it meanwhile). Rows changed.
int StorePasswordHash(const std::vector<AdminRecord>& rows, const std::string& hash) {
    auto db = GetThreadDB();
    // The Password = ? condition makes each write conditional: a row whose password changed after
    // ListAdmins read it is left as is and is not counted.
    CppSQLite3Statement st = db->Prepare("UPDATE Admin SET Password = ? WHERE ID = ? AND Password = ?");
    int changed = 0;
    for (const AdminRecord& r : rows) {
        st.BindText(1, hash);
        st.BindInt(2, r.ID);
        st.BindText(3, r.Password);
        // Run's results are summed as rows changed; 0 means no row still held the value that was
        // read.
        changed += st.Run();
    }
    return changed;
}

}  // namespace

std::string HashAdminPassword(const std::string& password) {
    if (!SodiumReady()) return {};
    // crypto_pwhash_STRBYTES bounds the NUL-terminated text that crypto_pwhash_str writes, which
    // includes its parameters and salt.
    char hash[crypto_pwhash_STRBYTES];
    // Uses the interactive limits. A failure gives an empty string, which callers treat as not
    // stored.
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return hash;
}

// Returns 0 on success and -1 when no row matches or reading fails. A failed hash upgrade is only
// logged and does not deny the login.
int CheckAdmin(const std::string& userName, const std::string& password) {
    std::vector<AdminRecord> upgrade;
    std::vector<AdminRecord> matched;
    try {
        matched = MatchingRows(userName, password, &upgrade);
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Get error:%s", e.Message().c_str());
        return -1;
    }
    if (matched.empty()) return -1;
    if (!upgrade.empty()) {
        // The unsalted digest goes at the first login that proves the password.
        const std::string hash = HashAdminPassword(password);
        try {
            // Zero rows changed means each row to upgrade no longer held the digest that was read.
            if (hash.empty() || StorePasswordHash(upgrade, hash) == 0)
                GetLogger()->Warning("The account's password hash was not upgraded.");
        } catch (const CppSQLite3Exception& e) {
            GetLogger()->Error("Upgrade of the password hash failed:%s", e.Message().c_str());
        }
    }
    return 0;
}

// A plain comparison against the default constants; the stored rows are not consulted.
bool IsDefaultAccount(const std::string& userName, const std::string& password) {
    return userName == kDefaultAdminName && password == kDefaultAdminPassword;
}

const char* PasswordChangeText(PasswordChange result) {
    switch (result) {
    case PasswordChange::Ok: return UiText("The password has been changed.");
    case PasswordChange::WrongPassword: return UiText("Invalid username or password.");
    case PasswordChange::TooShort: return UiText("The new password must have at least 6 characters.");
    case PasswordChange::TooLong: return UiText("The new password must have at most 35 characters.");
    case PasswordChange::Mismatch: return UiText("The new passwords do not match.");
    case PasswordChange::Unchanged: return UiText("The new password is the same as the current one.");
    case PasswordChange::StoreFailed: return UiText("The password could not be stored.");
    }
    // Reached only for values outside the enumeration.
    return "";
}

PasswordChange ChangeAdminPassword(const std::string& userName, const std::string& current,
                                   const std::string& newPassword, const std::string& repeated) {
    std::vector<AdminRecord> matched;
    try {
        matched = MatchingRows(userName, current, nullptr);
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Get error:%s", e.Message().c_str());
        return PasswordChange::StoreFailed;
    }
    // The checks run in a fixed order: the current password first, then the repeat, then the
    // length, then that the password changed. A wrong current password is therefore reported even
    // when the new passwords also differ.
    if (matched.empty()) return PasswordChange::WrongPassword;
    if (newPassword != repeated) return PasswordChange::Mismatch;
    // Counted as the login dialogs count what is typed.
    const size_t length = Utf16Length(newPassword);
    if (length < kAdminPasswordMinLength) return PasswordChange::TooShort;
    if (length > kAdminPasswordMaxLength) return PasswordChange::TooLong;
    // The texts are compared directly, so a new password equal to the current one is refused
    // before any hashing.
    if (newPassword == current) return PasswordChange::Unchanged;
    const std::string hash = HashAdminPassword(newPassword);
    if (hash.empty()) return PasswordChange::StoreFailed;
    try {
        // Every matching row gets the same new hash. If none still held the value read, nothing is
        // stored and the change fails.
        if (StorePasswordHash(matched, hash) == 0) return PasswordChange::StoreFailed;
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Storing the new password failed:%s", e.Message().c_str());
        return PasswordChange::StoreFailed;
    }
    GetLogger()->Info("The password of an account was changed.");
    return PasswordChange::Ok;
}

// ---- Settings ----

std::string GetLanguage() {
    try {
        // A missing setting and a database error both give an empty string.
        return ReadSetting("Language").value_or(std::string());
    } catch (const CppSQLite3Exception&) {
        return {};
    }
}

bool SetLanguage(const std::string& name) { return WriteSetting("Language", name, false); }

// ---- Database exchange ----

const char* DatabaseExchangeText(DbExchangeResult result) {
    switch (result) {
    case DbExchangeResult::Ok: return UiText("Operation completed.");
    case DbExchangeResult::NoFile: return UiText("Please select correct file!");
    case DbExchangeResult::IncorrectDatabase: return UiText("Incorrect database.");
    case DbExchangeResult::DetachFailed: return UiText("Detach database failed.");
    case DbExchangeResult::CopyFailed: return UiText("Copy file failed.");
    }
    return "";
}

DbExchangeResult ImportDatabase(const std::string& path) {
    if (path.empty()) return DbExchangeResult::NoFile;
    DbExchangeResult failure;
    // The file is validated before anything is written, so a bad file leaves both Temporary.db and
    // the live database untouched.
    if (!IsReadableDatabase(path, failure)) return failure;
    const std::string temporary = ProgramPath("Temporary.db");
    std::string error;
    try {
        // Stage a private copy first; the live file is touched only by the
        // final, atomic step.
        RemoveDatabaseFiles(temporary);
        CppSQLite3DB source;
        source.OpenReadOnly(path);
        CppSQLite3DB staged;
        staged.Open(temporary);
        if (!CopyDatabase(staged, source, error)) throw CppSQLite3Exception(CPPSQLITE_ERROR, error);
        source.Close();

        CppSQLite3DB live;
        live.Open(DatabasePath());
        {
            // The query object lives only inside this block, so its statement is finalised before
            // the page-size queries. DELETE mode keeps the staged copy a single file.
            CppSQLite3Query q = staged.Query("PRAGMA journal_mode=DELETE;");
        }
        // A WAL database takes a backup only of its own page size.
        int livePage = QueryInt(live, "PRAGMA page_size;");
        if (QueryInt(staged, "PRAGMA page_size;") != livePage) {
            // A new page size takes effect only through VACUUM, which rebuilds the staged copy at
            // the live page size, e.g. from 1024 to 4096.
            staged.Execute("PRAGMA page_size=" + std::to_string(livePage) + ";");
            if (staged.Execute("VACUUM;") != SQLITE_OK)
                throw CppSQLite3Exception(CPPSQLITE_ERROR, "page size not changed");
        }
        // Replaces the live database's contents in one backup step, waiting up to live's busy
        // timeout for locks held elsewhere.
        if (!CopyDatabase(live, staged, error)) throw CppSQLite3Exception(CPPSQLITE_ERROR, error);
        staged.Close();
        live.Close();
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("%s:%s", __func__, e.Message().c_str());
        return DbExchangeResult::CopyFailed;
    }
    // Reached only on success.
    RemoveDatabaseFiles(temporary);
    return DbExchangeResult::Ok;
}

DbExchangeResult ExportDatabase(const std::string& path) {
    if (path.empty()) return DbExchangeResult::NoFile;
    // The copy goes into a sibling .partial file and is renamed afterwards, so the chosen path
    // only ever receives a complete copy.
    const std::string partial = path + ".partial";
    try {
        // Leftovers are removed first, so a stale WAL or journal cannot be applied to the new
        // copy.
        RemoveDatabaseFiles(partial);
        CppSQLite3DB live;
        live.Open(DatabasePath());
        CppSQLite3DB copy;
        copy.Open(partial);
        std::string error;
        if (!CopyDatabase(copy, live, error)) throw CppSQLite3Exception(CPPSQLITE_ERROR, error);
        live.Close();
        {
            // The copy stands alone: one file, no WAL beside it.
            CppSQLite3Query q = copy.Query("PRAGMA journal_mode=DELETE;");
        }
        copy.Close();
        // On POSIX, rename replaces any file already at path.
        if (std::rename(partial.c_str(), path.c_str()) != 0)
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "rename failed");
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("%s:%s", __func__, e.Message().c_str());
        // On any failure the partial file and its sidecars are removed, and an existing file at
        // path stays as it was.
        RemoveDatabaseFiles(partial);
        return DbExchangeResult::CopyFailed;
    }
    return DbExchangeResult::Ok;
}
