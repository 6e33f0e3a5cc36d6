#pragma once
// The store's entry points: the per-thread connection to DB/Torvane.db below
// the program home, start-up (open and bring the schema up to date), the
// script runner, stored-text escaping and the hook through which store errors
// reach the user.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/CppSQLite3.h"

// ProgramPath("DB/Torvane.db") and ProgramPath("DB/SQL/").
std::string DatabasePath();
std::string ScriptFolder();

// The calling thread's connection, created and opened on first use (WAL
// journal, busy timeout 60000 ms). It closes when its thread ends. An open
// failure throws; the thread keeps the failed connection object and does not
// retry until InvalidateThreadDBs() or CloseThreadDB().
std::shared_ptr<CppSQLite3DB> GetThreadDB();
// Drops the calling thread's connection (the next GetThreadDB opens anew).
void CloseThreadDB();
// Makes every thread open a fresh connection at its next GetThreadDB (after the
// program home changed, for instance).
void InvalidateThreadDBs();

// Start-up: opens the calling thread's connection and runs UpgradeDatabase.
// On an open failure reports the exception's message through the store error
// reporter, logs it and ends the process (FatalExit, code 0). Returns 0.
int OpenStore();

// Runs the numbered scripts of ScriptFolder() (or the given folder) whose number
// is above the stored DBVersion, in numeric order, one per number; after each
// script DBVersion is at least that number. Returns the number of scripts run.
int UpgradeDatabase();
int UpgradeDatabase(const std::string& scriptFolder);
// The stored DBVersion (0 when absent or unreadable).
unsigned ReadDatabaseVersion();

// Runs a script: statements separated by an empty line plus one further
// character ("\r\n" read as "\n"); text after the last separator is not run.
// -1 when the file is missing or empty, else 0. Failed statements are logged.
int RunSqlScript(const std::string& path);

struct CSQLiteHelper {
    // 0 when the text ran on the thread's connection, -1 when empty or failed
    // (logged as "Get error:%s"). Never throws.
    static int ExecuteSQL(const std::string& sql);
};

// Entity escaping for texts pasted into SQL literals, and its exact inverse.
std::string EscapeStoredText(std::string_view text);
std::string UnescapeStoredText(std::string_view text);

// Store errors that an operation shows to the user (caption "Torvane System").
// The window program connects its message box; by default the text is logged.
using StoreErrorReporter = std::function<void(const std::string& message)>;
void SetStoreErrorReporter(StoreErrorReporter reporter);
void ReportStoreError(const std::string& message);

// Runs body inside BEGIN IMMEDIATE ... COMMIT on the thread's connection,
// joining a transaction already open there. A false result or a failed COMMIT
// rolls back and returns false; an exception rolls back and reaches the caller.
bool RunTransaction(const std::function<bool(CppSQLite3DB&)>& body);
// The same, with store errors logged and returned as false.
bool RunInTransaction(const std::function<bool(CppSQLite3DB&)>& body);
