#pragma once
// Accounts, system settings and the exchange of the whole database file.
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kAdminDigestCap = 64;

struct AdminRecord {
    int32_t ID = 0;
    std::string UserName;  // MD5 digest of the name, lower-case hex
    std::string Password;  // MD5 digest of the password, lower-case hex
};

// 0 when an Admin row holds the digests of both name and password, else -1.
// Every row is compared, in constant time per row.
int CheckAdmin(const std::string& userName, const std::string& password);
std::vector<AdminRecord> ListAdmins();

// The stored language name, empty when there is none or on any error.
std::string GetLanguage();
// True when the Language row changed; never inserts. Store errors are thrown.
bool SetLanguage(const std::string& name);

// Outcome of a database import or export; DatabaseExchangeText gives the
// message the database page shows for it. The page logs its own lines
// ("Database update successs." and the like); failures' details are logged here.
enum class DbExchangeResult {
    Ok,                 // "Operation completed."
    NoFile,             // "Please select correct file!"
    IncorrectDatabase,  // "Incorrect database."
    DetachFailed,       // "Detach database failed."
    CopyFailed,         // "Copy file failed."
};
const char* DatabaseExchangeText(DbExchangeResult result);

// Replaces the contents of DB/Torvane.db with the database in `path`. The file
// is first checked (attached read-only, its schema read and its integrity
// checked), then copied to Temporary.db in the program home, then copied into
// the live database in one step (other connections see the new contents at
// their next command). Confirmation is the caller's business.
DbExchangeResult ImportDatabase(const std::string& path);
// Writes a consistent copy of DB/Torvane.db to `path` (readable by its owner
// only), replacing an existing file only once the copy is complete.
DbExchangeResult ExportDatabase(const std::string& path);
