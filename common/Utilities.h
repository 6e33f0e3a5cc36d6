#pragma once
// Small stateless helpers shared across the system: program-home paths,
// address texts and subnet arithmetic, the line table, digest, GUID texts,
// splitting, text to integer and the command runner.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


// ---- Program home ----
// The home is, in order: SetProgramHome (from --home), TORVANE_HOME,
// DefaultProgramHome().
void SetProgramHome(const std::string& dir);
std::string ProgramDirectory();
std::string ProgramPath(const std::string& relative);
// Reads --home DIR / --home=DIR out of argv (without removing it) and sets the home.
void InitProgramHomeFromArgs(int argc, char** argv);
// The home for a program in programFolder: that folder itself when it is laid
// out as a home (holds DB/SQL) and the user may write there, as a build tree
// is; else UserProgramHome(), filled from the read-only resources by
// SeedProgramHome. programFolder itself when no user folder is known.
std::string DefaultProgramHome(const std::string& programFolder);
std::string DefaultProgramHome();  // for the running executable's folder
// $XDG_DATA_HOME/torvane, else ~/.local/share/torvane; empty when neither
// XDG_DATA_HOME (absolute) nor a home folder is known.
std::string UserProgramHome();
// Where an installed program's read-only resources are: its own folder when
// laid out as a home, else the package's data folder found from it.
std::string ResourcesFolderFor(const std::string& programFolder);
// Copies what a new home holds (DB/SQL, config, Language, HttpService,
// Download) from resources into home wherever home lacks it; never replaces a
// file, so a later package's new files arrive and the user's edits stay. A
// home or DB folder it creates is owner-only: it holds the database. False
// (with the reason in *why) when something could not be made or copied.
bool SeedProgramHome(const std::string& home, const std::string& resources, std::string* why = nullptr);

std::string FileNameOf(const std::string& path);       // after the last '/', or the whole text
std::string FileNameOfOrEmpty(const std::string& path);  // empty when there is no '/'
std::string FolderOf(const std::string& path);          // up to and including the last '/'
bool IsLocalOrSharePath(const std::string& path);       // an absolute path
std::string FileExtensionOf(const std::string& path);   // ".ext" lower-cased, or empty
bool FileExists(const std::string& path);               // an existing non-folder
std::string ReadTextFile(const std::string& path);      // whole file, empty when unreadable
void DeleteFolderTree(const std::string& folder);       // failures ignored
// Creates the folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& folder);
// Copies src (a regular file) to dest through a new temporary file in dest's
// folder renamed into place: whoever opens dest sees the old file or the
// whole new one, and a link at dest is replaced, never written through.
// 0, or the errno of the step that failed (nothing is left behind then).
int CopyFileIntoPlace(const std::string& src, const std::string& dest);

// ---- Addresses ----
// First non-loopback IPv4 address of the adapters in use (SetHostAdapters), or
// of any adapter when none were named; a configured address wins.
std::string GetHostAddress();
void SetHostAddressOverride(const std::string& address);
void SetHostAdapters(const std::vector<std::string>& names);
// The adapter allow-list (empty: every adapter with an IPv4 address).
std::vector<std::string> HostAdapters();

std::string Ipv4ToText(uint32_t value);
bool IsValidIpText(std::string_view text);
bool ParseIpv4(std::string_view text, uint32_t& value);  // accepts what IsValidIpText accepts
// Orders address texts by their numeric value (10.5.5.11 before 10.5.5.100);
// addresses come before other texts, which keep their byte order. <0, 0, >0.
int CompareIpText(std::string_view a, std::string_view b);
// 12 hexadecimal digits to 6 bytes; false when the text is not of that form.
bool MacTextToBytes(std::string_view text, uint8_t out[6]);
std::string MacBytesToText(const uint8_t mac[6]);  // 12 upper-case digits
// Twelve upper-case hexadecimal digits with separators (':', '-', '.', ' ') removed;
// empty when the text does not hold exactly twelve digits.
std::string NormalizeMac(std::string_view text);
uint32_t HostCapacity(std::string_view mask);
std::string IpAdd(std::string_view address, int64_t n);
bool IsUsableHost(std::string_view address, std::string_view mask);
std::string NextUsableIp(std::string_view start, std::string_view mask, uint32_t n);

// ---- Texts and numbers ----
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);
// MD5 of the UTF-8 text as 32 lower-case hex digits; empty (refused) when the
// text is longer than the 35-byte digest input.
std::string Md5Hex(std::string_view text);
constexpr size_t kMd5InputLimit = 35;
std::string NewGuidText();
// Leading decimal number (optional blanks and sign), 0 for none; saturates.
int TextToInt(std::string_view text);
int TextToInt(const char* text);

// ---- Commands ----
// Runs an argument vector (no shell). Reads the first output (at most 4096
// bytes); -1 when it cannot start or when that output holds "ERROR"/"error"/"Error".
int CmdOperate(const std::vector<std::string>& argv);
