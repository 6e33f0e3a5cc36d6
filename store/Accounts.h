#pragma once
// Accounts, system settings and the exchange of the whole database file.
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kAdminDigestCap = 64;
// A salted password hash (libsodium's crypto_pwhash_str) fits this.
constexpr size_t kAdminPasswordCap = 128;

struct AdminRecord {
    int32_t ID = 0;
    std::string UserName;  // MD5 digest of the name, lower-case hex
    // The password's salted slow hash ("$argon2id$..."), or in a row that has
    // not logged in since it came with the database, its MD5 digest.
    std::string Password;
};

// 0 when an Admin row holds the name's digest and a hash (or the old digest)
// of the password, else -1. A row that matched by its old digest is given the
// salted hash at once; the login goes on even when that write fails.
int CheckAdmin(const std::string& userName, const std::string& password);
std::vector<AdminRecord> ListAdmins();

// The account every database comes with; a login with it is told to change it.
inline constexpr char kDefaultAdminName[] = "admin";
inline constexpr char kDefaultAdminPassword[] = "admin";
bool IsDefaultAccount(const std::string& userName, const std::string& password);

// Changing the stored account's password.
inline constexpr size_t kAdminPasswordMinLength = 6;
inline constexpr size_t kAdminPasswordMaxLength = 35;  // what the login dialogs take
enum class PasswordChange {
    Ok,             // "The password has been changed."
    WrongPassword,  // "Invalid username or password."
    TooShort,       // "The new password must have at least 6 characters."
    TooLong,        // "The new password must have at most 35 characters."
    Mismatch,       // "The new passwords do not match."
    Unchanged,      // "The new password is the same as the current one."
    StoreFailed,    // "The password could not be stored."
};
const char* PasswordChangeText(PasswordChange result);
// Checks the current password as a login does, then stores the new one
// (salted slow hash) in every row of that account it matched. `repeated` is
// the new password typed a second time.
PasswordChange ChangeAdminPassword(const std::string& userName, const std::string& current,
                                   const std::string& newPassword, const std::string& repeated);
// The salted slow hash of a password, as stored; empty when it cannot be made.
std::string HashAdminPassword(const std::string& password);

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
