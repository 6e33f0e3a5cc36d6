#include "store/Accounts.h"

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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dst.BusyTimeout());
    int rc;
    for (;;) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_OK) break;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int finish = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finish != SQLITE_OK) {
        error = sqlite3_errstr(rc != SQLITE_DONE ? rc : finish);
        return false;
    }
    return true;
}

int QueryInt(CppSQLite3DB& db, const char* sql) {
    CppSQLite3Query q = db.Query(sql);
    return q.AtEnd() ? 0 : q.FieldInt(0);
}

// Reads the whole schema and checks every page of the attached file, on an
// in-memory connection opened read-only (so the file is neither created nor
// changed) with defensive settings.
bool IsReadableDatabase(const std::string& path, DbExchangeResult& failure) {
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
    sqlite3_busy_timeout(raw, 60000);
    bool ok = false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, "ATTACH DATABASE ? AS Temporary", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (ok) {
        st = nullptr;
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
    CppSQLite3Query q = db->Query("select *from Admin");
    std::vector<AdminRecord> out;
    for (; !q.AtEnd(); q.Next()) {
        AdminRecord r;
        r.ID = q.FieldInt(0);
        r.UserName = ColumnText(q, 1, kAdminDigestCap, false);
        r.Password = ColumnText(q, 3, kAdminDigestCap, false);
        out.push_back(std::move(r));
    }
    return out;
}

int CheckAdmin(const std::string& userName, const std::string& password) {
    const std::string nameDigest = Md5Hex(userName);
    const std::string passwordDigest = Md5Hex(password);
    if (nameDigest.empty() || passwordDigest.empty()) return -1;  // longer than a digest takes
    std::vector<AdminRecord> admins;
    try {
        admins = ListAdmins();
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Get error:%s", e.Message().c_str());
        return -1;
    }
    bool match = false;
    for (const AdminRecord& r : admins) {
        bool nameOk = SameDigest(r.UserName, nameDigest);
        bool passwordOk = SameDigest(r.Password, passwordDigest);
        match = match | (nameOk & passwordOk);
    }
    return match ? 0 : -1;
}

// ---- Settings ----

std::string GetLanguage() {
    try {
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
            CppSQLite3Query q = staged.Query("PRAGMA journal_mode=DELETE;");
        }
        // A WAL database takes a backup only of its own page size.
        int livePage = QueryInt(live, "PRAGMA page_size;");
        if (QueryInt(staged, "PRAGMA page_size;") != livePage) {
            staged.Execute("PRAGMA page_size=" + std::to_string(livePage) + ";");
            if (staged.Execute("VACUUM;") != SQLITE_OK)
                throw CppSQLite3Exception(CPPSQLITE_ERROR, "page size not changed");
        }
        if (!CopyDatabase(live, staged, error)) throw CppSQLite3Exception(CPPSQLITE_ERROR, error);
        staged.Close();
        live.Close();
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("%s:%s", __func__, e.Message().c_str());
        return DbExchangeResult::CopyFailed;
    }
    RemoveDatabaseFiles(temporary);
    return DbExchangeResult::Ok;
}

DbExchangeResult ExportDatabase(const std::string& path) {
    if (path.empty()) return DbExchangeResult::NoFile;
    const std::string partial = path + ".partial";
    try {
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
        if (std::rename(partial.c_str(), path.c_str()) != 0)
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "rename failed");
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("%s:%s", __func__, e.Message().c_str());
        RemoveDatabaseFiles(partial);
        return DbExchangeResult::CopyFailed;
    }
    return DbExchangeResult::Ok;
}
