#pragma once
// Thin layer over the SQLite C API. Every failure is a thrown
// CppSQLite3Exception carrying an SQLite result code (or 1000 for the layer's
// own errors) and a message "NAME[code]: detail". Texts are UTF-8.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception : public std::exception {
public:
    // A null detail prints as empty.
    CppSQLite3Exception(int code, const char* detail);
    CppSQLite3Exception(int code, const std::string& detail);

    int Code() const { return code_; }
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // "SQLITE_BUSY" for 5, "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for codes not in the table.
    static const char* ErrorCodeName(int code);

private:
    int code_;
    std::string message_;
};

// Shared cursor behaviour. A cursor stands on its current row until AtEnd().
class CppSQLite3Cursor {
public:
    CppSQLite3Cursor(const CppSQLite3Cursor&) = delete;
    CppSQLite3Cursor& operator=(const CppSQLite3Cursor&) = delete;

    int NumFields() const;
    // Text of a column of the current row; empty for SQL NULL (see FieldIsNull).
    // An index outside 0..NumFields()-1 throws 1000 "Invalid field index requested".
    std::string Field(int index) const;
    bool FieldIsNull(int index) const;
    // The column as a decimal number (leading digits of its text; absent or none gives 0).
    int FieldInt(int index) const;
    int64_t FieldInt64(int index) const;
    bool AtEnd() const;
    void Next();

protected:
    CppSQLite3Cursor() = default;
    CppSQLite3Cursor(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool owns);
    CppSQLite3Cursor(CppSQLite3Cursor&& other) noexcept;
    CppSQLite3Cursor& operator=(CppSQLite3Cursor&& other) noexcept;
    ~CppSQLite3Cursor();
    void CheckStmt() const;
    void CheckIndex(int index) const;
    void Release();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool atEnd_ = true;
    int numFields_ = 0;
    bool owns_ = false;
};

// Cursor of a text command: owns its compiled statement.
class CppSQLite3Query : public CppSQLite3Cursor {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd);
    CppSQLite3Query(CppSQLite3Query&&) noexcept = default;
    CppSQLite3Query& operator=(CppSQLite3Query&&) noexcept = default;
    // Releases the statement it owns.
    void Finalize();
};

// Cursor of a prepared statement: never releases the statement; the
// CppSQLite3Statement it came from must outlive it.
class CppSQLite3StatementQuery : public CppSQLite3Cursor {
public:
    CppSQLite3StatementQuery() = default;
    CppSQLite3StatementQuery(sqlite3* db, sqlite3_stmt* stmt, bool atEnd);
    CppSQLite3StatementQuery(CppSQLite3StatementQuery&&) noexcept = default;
    CppSQLite3StatementQuery& operator=(CppSQLite3StatementQuery&&) noexcept = default;
};

// Prepared statement; parameters ("?") are numbered from 1.
class CppSQLite3Statement {
public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    ~CppSQLite3Statement();

    void BindText(int index, std::string_view text);  // copied at binding
    void BindInt(int index, int value);
    void BindInt64(int index, int64_t value);
    void BindNull(int index);
    // Steps to completion; returns the number of rows changed and resets the
    // statement for reuse (bindings are kept).
    int Run();
    // Cursor on the first row (at end when there is none).
    CppSQLite3StatementQuery Select();
    // Makes the statement ready to run again (bindings are kept).
    void Reset();
    void Finalize();

private:
    void CheckDb() const;
    void CheckStmt() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Collation ordering address texts by value (see CompareIpText); every
// connection opened here has it: ORDER BY IPAddress COLLATE IPORDER.
inline constexpr const char* kIpCollation = "IPORDER";
void RegisterIpCollation(sqlite3* db);

// One connection. Not shared between threads.
class CppSQLite3DB {
public:
    CppSQLite3DB();
    ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Opens (or creates, readable by its owner only) the file, then applies the
    // busy timeout. A failed open throws with the open's code and message.
    void Open(const std::string& path);
    // Opens an existing file for reading only, with defensive settings
    // (no URI names, no trusted schema). Used on files from outside.
    void OpenReadOnly(const std::string& path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    const std::string& Path() const { return path_; }

    // Runs the first statement of the text; 0 when it completed, else the
    // SQLite result code of releasing it (for example 5 after the busy timeout).
    int Execute(std::string_view sql);
    // Cursor standing on the first result row of the first statement of the text.
    CppSQLite3Query Query(std::string_view sql);
    CppSQLite3Statement Prepare(std::string_view sql);
    int64_t LastInsertId() const;
    int Changes() const;
    void SetBusyTimeout(int milliseconds);
    int BusyTimeout() const { return busyTimeoutMs_; }
    // The raw handle, for the backup and attach helpers of the store.
    sqlite3* Handle() const { return db_; }

private:
    void CheckDb() const;
    sqlite3_stmt* Compile(std::string_view sql);

    sqlite3* db_ = nullptr;
    int busyTimeoutMs_ = 60000;
    std::string path_;
};
