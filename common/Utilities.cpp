/*
 * Process-wide helpers: where the program home is and how it is made, path and file operations,
 * IPv4 and MAC text, text and number conversions, and running an outside command. Three globals
 * (the program home, a host address override and an adapter list) are shared by all threads under
 * one mutex. The home is fixed by SetProgramHome, or on the first ProgramDirectory call from
 * TORVANE_HOME or a default. The default is either a writable laid-out folder beside the programs
 * or a per-user folder seeded from the resources. File writers here write whole files and check
 * every write and the close.
 */
#include "common/Utilities.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/Log.h"
#include "common/OwnerOnlyFile.h"
#include "common/Text.h"

// Handed to posix_spawnp, so commands run with this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {
// Guards g_home, g_hostOverride and g_adapters. It is held only while they are read or written,
// never across file system work.
std::mutex g_utilMutex;
std::string g_home;
std::string g_hostOverride;
std::vector<std::string> g_adapters;

// Falls back to the current directory when the /proc link cannot be read.
std::string ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec).string();
    return exe.parent_path().string();
}
}  // namespace

// ---- Program home ----

void SetProgramHome(const std::string& dir) {
    // Made absolute and normalized, and trailing slashes are removed except for a lone "/".
    // "/opt/x/../y/" becomes "/opt/y". If absolute() fails, dir is kept as given.
    std::error_code ec;
    fs::path p = fs::absolute(dir, ec);
    std::string s = ec ? dir : p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::lock_guard<std::mutex> lock(g_utilMutex);
    g_home = s;
}

std::string ProgramDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_utilMutex);
        // The lock is released before the default is computed, because SetProgramHome takes the
        // same mutex. Two first callers may both compute a home, and the last one set wins.
        if (!g_home.empty()) return g_home;
    }
    const char* env = std::getenv("TORVANE_HOME");
    if (env && *env) {
        SetProgramHome(env);
    } else {
        SetProgramHome(DefaultProgramHome());
    }
    // Reread under the lock, so the value returned is whatever was set last.
    std::lock_guard<std::mutex> lock(g_utilMutex);
    return g_home;
}

std::string ProgramPath(const std::string& relative) { return ProgramDirectory() + "/" + relative; }

namespace {
bool IsLaidOutHome(const std::string& folder) {
    std::error_code ec;
    // A folder counts as a laid-out home when it holds DB/SQL.
    return fs::is_directory(fs::path(folder) / "DB/SQL", ec);
}

// Creates folder (parents as usual) owner-only when it does not exist yet.
bool MakeOwnerOnlyFolder(const fs::path& folder, std::error_code& ec) {
    // An existing folder is left as it is, mode included. Only the last part is made 0700, less
    // the umask; the parents get the usual modes.
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return false;
    // EEXIST is tolerated in case the folder appeared meanwhile; the check below then confirms it
    // is a folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    ec.clear();
    return fs::is_directory(folder, ec);
}
}  // namespace

std::string UserProgramHome() {
    // A relative XDG_DATA_HOME is to be ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is tried first, then HOME. The result is empty when neither is an absolute
    // path.
    if (xdg && xdg[0] == '/') return (fs::path(xdg) / "torvane").lexically_normal().string();
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    return (fs::path(home) / ".local/share/torvane").lexically_normal().string();
}

std::string ResourcesFolderFor(const std::string& programFolder) {
    if (IsLaidOutHome(programFolder)) return programFolder;
    // Otherwise the resources are found at TORVANE_RESOURCES_FROM_PROGRAMS relative to the
    // programs' folder.
    return (fs::path(programFolder) / TORVANE_RESOURCES_FROM_PROGRAMS).lexically_normal().string();
}

bool SeedProgramHome(const std::string& home, const std::string& resources, std::string* why) {
    std::error_code ec;
    const fs::path to(home);
    if (!MakeOwnerOnlyFolder(to, ec) || !MakeOwnerOnlyFolder(to / "DB", ec)) {
        if (why) *why = ec.message();
        return false;
    }
    // Each part is copied recursively with skip_existing, so files already in the home are kept
    // and only new ones are added. A part the resources lack is skipped.
    for (const char* part : {"DB/SQL", "config", "Language", "HttpService", "Download"}) {
        const fs::path from = fs::path(resources) / part;
        if (!fs::exists(from, ec)) continue;
        fs::copy(from, to / part, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
        if (ec) {
            if (why) *why = (to / part).string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

std::string DefaultProgramHome(const std::string& programFolder) {
    // A laid-out folder beside the programs that is writable is used in place. Without a usable
    // per-user home, the programs' folder is returned as is.
    if (IsLaidOutHome(programFolder) && ::access(programFolder.c_str(), W_OK) == 0) return programFolder;
    const std::string home = UserProgramHome();
    if (home.empty()) return programFolder;
    // Seeded at most once at a time: two threads asking first both get a full home.
    static std::mutex seedMutex;
    std::lock_guard<std::mutex> lock(seedMutex);
    std::string why;
    // A failed seeding is only reported on stderr; the per-user home is returned anyway.
    if (!SeedProgramHome(home, ResourcesFolderFor(programFolder), &why))
        std::fprintf(stderr, "torvane: cannot make the program home %s: %s\n", home.c_str(), why.c_str());
    return home;
}

std::string DefaultProgramHome() { return DefaultProgramHome(ExecutableFolder()); }

// The first --home wins. "--home=/x" yields "/x", since 7 is the length of "--home=". A bare
// "--home" as the last argument is ignored.
void InitProgramHomeFromArgs(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--home" && i + 1 < argc) {
            SetProgramHome(argv[i + 1]);
            return;
        }
        if (a.rfind("--home=", 0) == 0) {
            SetProgramHome(a.substr(7));
            return;
        }
    }
}

// With no slash the whole path is the name, while FileNameOfOrEmpty gives empty then.
std::string FileNameOf(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string FileNameOfOrEmpty(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(p + 1);
}

// Keeps the trailing slash, so "/a/b.txt" gives "/a/" and "b.txt" gives an empty folder.
std::string FolderOf(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Only absolute paths count.
bool IsLocalOrSharePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string FileExtensionOf(const std::string& path) {
    // The extension includes its dot and is lower-cased: "x.TXT" gives ".txt". A dot that lies in
    // a folder name is no extension: "/a.b/c" gives empty.
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot);
    if (ext.find('/') != std::string::npos || ext.find('\\') != std::string::npos) return {};
    return ToLowerAscii(ext);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // Any existing entry other than a folder counts, devices included.
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool WriteOwnerOnlyFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // An earlier file keeps its mode through O_TRUNC.
    bool ok = ::fchmod(fd, 0600) == 0;
    // Partial writes are continued, and a write of 0 bytes counts as failure.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The result of close counts as well, since a write error can first show there.
    return ::close(fd) == 0 && ok;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);  // byte-order mark
    return s;
}

void DeleteFolderTree(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    // Before removal, every entry that is not a link gets owner write permission, so read-only
    // folders can be emptied. Links are skipped so their targets keep their modes. If iteration
    // fails, remove_all is still tried.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_symlink(ec2))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec2);
    }
    fs::remove_all(folder, ec);
}

bool MakeFolders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Also true when the folder already existed.
    return fs::is_directory(folder, ec);
}

// Returns 0 or an errno value, and only regular files are copied. The temporary file sits in the
// destination's folder, so the rename stays within one file system; with no slash in dest it sits
// in the current folder.
int CopyFileIntoPlace(const std::string& src, const std::string& dest) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    const int statResult = ::fstat(in, &st);
    if (statResult != 0 || !S_ISREG(st.st_mode)) {
        const int err = statResult != 0 ? errno : EINVAL;
        ::close(in);
        return err;
    }
    // A fresh name no one can have placed a link at; the rename then replaces
    // whatever entry the destination is (a link included) in one step.
    const std::string temp = FolderOf(dest) + "." + NewGuidText() + ".part";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // Partial writes are continued until the whole chunk is out or an error is kept.
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) err = errno;
            if (w > 0) done += w;
        }
        if (err) break;
    }
    ::close(in);
    // A failed close counts as a failed copy.
    if (::close(out) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), dest.c_str()) != 0) err = errno;
    // On any failure the temporary file is removed, so no .part file is left.
    if (err != 0) ::unlink(temp.c_str());
    return err;
}

// ---- Addresses ----

void SetHostAddressOverride(const std::string& address) {
    std::lock_guard<std::mutex> lock(g_utilMutex);
    g_hostOverride = address;
}

void SetHostAdapters(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(g_utilMutex);
    g_adapters = names;
}

std::vector<std::string> HostAdapters() {
    std::lock_guard<std::mutex> lock(g_utilMutex);
    return g_adapters;
}

// The override wins. Otherwise the first IPv4 address in getifaddrs order on a non-loopback
// interface is used, limited to the chosen adapters when there are any. The result is empty when
// none qualifies.
std::string GetHostAddress() {
    std::vector<std::string> allow;
    {
        std::lock_guard<std::mutex> lock(g_utilMutex);
        if (!g_hostOverride.empty()) return g_hostOverride;
        allow = g_adapters;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string result;
    for (ifaddrs* a = list; a && result.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        if (!allow.empty() && std::find(allow.begin(), allow.end(), a->ifa_name) == allow.end()) continue;
        uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        // 127.x.x.x is skipped even on an interface without the loopback flag.
        if ((v >> 24) == 127) continue;
        result = Ipv4ToText(v);
    }
    freeifaddrs(list);
    return result;
}

std::string Ipv4ToText(uint32_t value) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                  value & 0xFF);
    return buf;
}

// Accepts exactly four groups of 1 to 4 digits, each at most 255: "0255.1.1.1" passes and "1.2.3"
// fails. The four-digit cap keeps each group at most 9999, and value is written only on success.
bool ParseIpv4(std::string_view text, uint32_t& value) {
    uint32_t groups[4] = {0, 0, 0, 0};
    int group = 0, digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 4) return false;
            groups[group] = groups[group] * 10 + static_cast<uint32_t>(c - '0');
        } else if (c == '.') {
            if (digits == 0 || groups[group] > 255 || ++group > 3) return false;
            digits = 0;
        } else {
            return false;
        }
    }
    if (group != 3 || digits == 0 || groups[3] > 255) return false;
    value = (groups[0] << 24) | (groups[1] << 16) | (groups[2] << 8) | groups[3];
    return true;
}

bool IsValidIpText(std::string_view text) {
    uint32_t v;
    return ParseIpv4(text, v);
}

int CompareIpText(std::string_view a, std::string_view b) {
    uint32_t x = 0, y = 0;
    const bool ipA = ParseIpv4(a, x), ipB = ParseIpv4(b, y);
    if (ipA && ipB && x != y) return x < y ? -1 : 1;
    if (ipA != ipB) return ipA ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {
// 0 for text that does not parse.
uint32_t IpValue(std::string_view text) {
    uint32_t v = 0;
    ParseIpv4(text, v);
    return v;
}
}  // namespace

// Reads the first 12 characters as six hex pairs with no separators. Characters after them are
// ignored.
bool MacTextToBytes(std::string_view text, uint8_t out[6]) {
    if (text.size() < 12) return false;
    for (int i = 0; i < 6; ++i) {
        int hi = HexDigitValue(text[2 * i]), lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::string MacBytesToText(const uint8_t mac[6]) {
    char buf[16];
    // 16 bytes hold the 12 hex digits and the terminator.
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

// Separators are dropped and digits upper-cased: "aa:bb:cc:dd:ee:ff" gives "AABBCCDDEEFF". Any
// other character, or a count other than 12, gives empty.
std::string NormalizeMac(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ':' || c == '-' || c == '.' || c == ' ') continue;
        if (HexDigitValue(c) < 0) return {};
        out += ToUpperAscii(c);
    }
    return out.size() == 12 ? out : std::string();
}

uint32_t HostCapacity(std::string_view mask) {
    int ones = __builtin_popcount(IpValue(mask));
    uint64_t block = uint64_t{1} << (32 - ones);
    return block >= 4 ? static_cast<uint32_t>(block - 3) : 0;
}

std::string IpAdd(std::string_view address, int64_t n) {
    return Ipv4ToText(static_cast<uint32_t>(static_cast<int64_t>(IpValue(address)) + n));
}

bool IsUsableHost(std::string_view address, std::string_view mask) {
    uint32_t a = IpValue(address), m = IpValue(mask);
    uint32_t network = a & m;
    uint32_t broadcast = network | ~m;
    return a != network && a != broadcast;
}

std::string NextUsableIp(std::string_view start, std::string_view mask, uint32_t n) {
    if (n == 0) return std::string(start);
    // Bounded: a subnet without a usable address would otherwise never end.
    for (uint64_t k = n; k < uint64_t{n} + (uint64_t{1} << 32); ++k) {
        std::string candidate = IpAdd(start, static_cast<int64_t>(k));
        if (IsUsableHost(candidate, mask)) return candidate;
        if (HostCapacity(mask) == 0) break;
    }
    return {};
}

// ---- Texts and numbers ----

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
    // Empty pieces are dropped: "a,,b" split on "," gives {"a","b"}. An empty separator gives the
    // whole text, or nothing when the text is empty.
    std::vector<std::string> out;
    if (separator.empty()) {
        if (!text.empty()) out.emplace_back(text);
        return out;
    }
    size_t pos = 0;
    while (true) {
        size_t next = text.find(separator, pos);
        std::string_view piece = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (!piece.empty()) out.emplace_back(piece);
        if (next == std::string_view::npos) break;
        pos = next + separator.size();
    }
    return out;
}

std::string Md5Hex(std::string_view text) {
    if (text.size() > kMd5InputLimit) return {};  // refused, never truncated
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Any digest failure, or a length other than 16, gives empty. Success gives 32 lower-case hex
    // digits.
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1 || len != 16) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string NewGuidText() {
    unsigned char b[16];
    // Empty when no random bytes can be had.
    if (RAND_bytes(b, sizeof b) != 1) return {};
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

// Skips leading blanks, takes one sign, then reads digits until the first other character. "abc"
// gives 0. The value is clamped: "99999999999" gives INT_MAX, and capping at INT_MAX+1 lets
// "-2147483648" reach INT_MIN.
int TextToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (neg) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return static_cast<int>(v);
}

int TextToInt(const char* text) { return text ? TextToInt(std::string_view(text)) : 0; }

// ---- Commands ----

int CmdOperate(const std::vector<std::string>& argv) {
    // Runs the command found through PATH, with stdin from /dev/null and stdout and stderr sharing
    // one pipe. Only the first read of output is kept, at most 4096 bytes. The result is -1 when
    // the command cannot start or its output contains "ERROR", "error" or "Error"; the exit status
    // is never read.
    if (argv.empty()) return -1;
    std::string shown;
    for (const auto& a : argv) {
        if (!shown.empty()) shown += ' ';
        // Quoting is for the log line only; the arguments are passed to the command as they are.
        shown += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GetLogger()->Info(" Message manage   ===  %s  ", shown.c_str());
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The write end is closed here so that the read sees end of file when the child exits without
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        GetLogger()->Error("%s: CreateProcess %s failed.", "CmdOperate", shown.c_str());
        return -1;
    }
    char buf[4096];
    ssize_t n;
    do {
        // Blocks until the first output arrives or every copy of the write end is closed.
        n = read(fds[0], buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    // The command is not waited for beyond its first output; reap it in the background.
    int status = 0;
    // A command still running is reaped by a detached thread, so it leaves no zombie.
    if (waitpid(pid, &status, WNOHANG) == 0) std::thread([pid] { int st; waitpid(pid, &st, 0); }).detach();
    std::string out = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    GetLogger()->Info("Command Output:%s", out.c_str());
    if (!out.empty() && (out.find("ERROR") != std::string::npos || out.find("error") != std::string::npos ||
                         out.find("Error") != std::string::npos))
        return -1;
    return 0;
}
