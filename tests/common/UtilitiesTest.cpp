/*
 * Checks the common helpers through their outputs: IPv4 text and subnet arithmetic, MAC text
 * forms, splitting and number parsing, MD5 and GUID text, path and file helpers, running a program
 * from an argument vector, and choosing and seeding the program's home. The host-address test
 * changes settings that affect later lookups (the adapter list and the override), so it resets
 * both before it ends. The home tests use ScopedEnv to change HOME and XDG_DATA_HOME for one scope
 * only, and ModeOf to read a folder's permission bits.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "TestSupport.h"
#include "common/Utilities.h"

// An octet of four digits with a leading zero still passes when its value is at most 255, as
// "0255" does, while five digits fail; a leading space, an empty octet, a fifth octet and letters
// also fail.
TEST(Addresses, IpTextValidation) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.1", true},  {"0.0.0.0", true},      {"255.255.255.255", true}, {"0255.1.1.1", true},
        {"192.168.1.", false},  {"192.168.1.256", false}, {"192.168.1.1.1", false}, {"1.2.3.a", false},
        {"", false},            {"1..2.3", false},      {"01234.1.1.1", false},    {" 1.2.3.4", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(IsValidIpText(text), ok) << text;
}

TEST(Addresses, SubnetArithmetic) {
    // The expected count is the block size less three, floored at zero: a /24 block of 256 gives
    // 253, a /16 of 65536 gives 65533, a /30 of 4 gives 1, and the /31 and /32 blocks give 0.
    EXPECT_EQ(HostCapacity("255.255.255.0"), 253u);
    EXPECT_EQ(HostCapacity("255.255.0.0"), 65533u);
    EXPECT_EQ(HostCapacity("255.255.255.252"), 1u);
    EXPECT_EQ(HostCapacity("255.255.255.254"), 0u);
    EXPECT_EQ(HostCapacity("255.255.255.255"), 0u);

    // Adding carries into the next octet, and the top address wraps round to 0.0.0.0.
    EXPECT_EQ(IpAdd("192.168.1.255", 1), "192.168.2.0");
    EXPECT_EQ(IpAdd("255.255.255.255", 1), "0.0.0.0");
    EXPECT_TRUE(IsUsableHost("192.168.1.1", "255.255.255.0"));
    // The network (.0) and broadcast (.255) addresses of a /24 are not usable hosts.
    EXPECT_FALSE(IsUsableHost("192.168.1.0", "255.255.255.0"));
    EXPECT_FALSE(IsUsableHost("192.168.1.255", "255.255.255.0"));

    EXPECT_EQ(NextUsableIp("192.168.1.253", "255.255.255.0", 0), "192.168.1.253");
    EXPECT_EQ(NextUsableIp("192.168.1.253", "255.255.255.0", 1), "192.168.1.254");
    EXPECT_EQ(NextUsableIp("192.168.1.253", "255.255.255.0", 2), "192.168.2.1");
    EXPECT_EQ(NextUsableIp("192.168.1.253", "255.255.255.0", 3), "192.168.2.1");
    // No usable address at all: an answer instead of an endless search.
    EXPECT_EQ(NextUsableIp("10.0.0.0", "255.255.255.254", 1), "");
}

TEST(Addresses, MacForms) {
    // Twelve hex digits in either case parse into six bytes and print back in upper case; eleven
    // digits or a non-hex digit fail.
    uint8_t b[6];
    ASSERT_TRUE(MacTextToBytes("0A1b2C3d4E5f", b));
    EXPECT_EQ(MacBytesToText(b), "0A1B2C3D4E5F");
    EXPECT_FALSE(MacTextToBytes("0A1B2C3D4E5", b));
    EXPECT_FALSE(MacTextToBytes("0A1B2C3D4EZZ", b));
    // Colon or dash separators are dropped and the text is upper-cased; a short or non-hex result
    // gives an empty string.
    EXPECT_EQ(NormalizeMac("0a:1b:2c:3d:4e:5f"), "0A1B2C3D4E5F");
    EXPECT_EQ(NormalizeMac("0A-1B-2C-3D-4E-5F"), "0A1B2C3D4E5F");
    EXPECT_EQ(NormalizeMac("0A1B2C3D4E"), "");
    EXPECT_EQ(NormalizeMac("0A1B2C3D4E5G"), "");
}

TEST(Addresses, HostAddressIsNeverLoopback) {
    std::string why;
    // The ip commands below change network links, so the test stops with the reported reason if
    // EnterPrivateNetns fails.
    ASSERT_TRUE(EnterPrivateNetns(&why)) << why;
    // Only loopback exists here: there is no address to answer.
    EXPECT_EQ(GetHostAddress(), "");
    ASSERT_EQ(RunShell("ip link add tvdummy0 type veth peer name tvdummy1 && ip addr add 10.9.8.7/24 dev tvdummy0 && "
                       "ip link set tvdummy0 up"),
              0);
    EXPECT_EQ(GetHostAddress(), "10.9.8.7");
    // A list naming no existing adapter leaves nothing to answer, and the empty list lifts the
    // restriction again.
    SetHostAdapters({"nonexistent0"});
    EXPECT_EQ(GetHostAddress(), "");
    SetHostAdapters({});
    // An override is returned as given, ahead of any lookup, and the empty text clears it.
    SetHostAddressOverride("192.0.2.5");
    EXPECT_EQ(GetHostAddress(), "192.0.2.5");
    SetHostAddressOverride("");
}

TEST(Texts, SplitAndNumbers) {
    // Empty pieces before, between or after separators are dropped, so "a;;b;c;" gives three
    // pieces, and a separator may be several characters long, as "\r\n" is.
    EXPECT_EQ(SplitText("a;;b;c;", ";"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitText("", ";"), std::vector<std::string>{});
    EXPECT_EQ(SplitText("k=v=w", "="), (std::vector<std::string>{"k", "v", "w"}));
    EXPECT_EQ(SplitText("a\r\nb\r\n", "\r\n"), (std::vector<std::string>{"a", "b"}));
    // Parsing takes leading blanks, a sign and the digits that follow, and stops at the first
    // other character. It gives 0 for no digits or a null pointer, and clamps an overflowing value
    // to the largest int.
    EXPECT_EQ(TextToInt("42abc"), 42);
    EXPECT_EQ(TextToInt("  -7"), -7);
    EXPECT_EQ(TextToInt("abc"), 0);
    EXPECT_EQ(TextToInt(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(TextToInt("99999999999"), 2147483647);
}

TEST(Texts, DigestAndGuid) {
    // 35 characters are hashed, while 36 give an empty string.
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("admin"), "21232f297a57a5a743894a0e4a801fc3");
    EXPECT_EQ(Md5Hex(std::string(35, 'a')).size(), 32u);
    EXPECT_EQ(Md5Hex(std::string(36, 'a')), "");  // refused, never truncated
    std::string g = NewGuidText();
    EXPECT_TRUE(std::regex_match(g, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << g;
    EXPECT_NE(g, NewGuidText());
}

TEST(Paths, HomeAndNames) {
    TempDir d;
    // The home is given with a trailing slash, which ProgramDirectory leaves off, while
    // ProgramPath joins with a single slash.
    SetProgramHome(d.path() + "/");
    EXPECT_EQ(ProgramDirectory(), d.path());
    EXPECT_EQ(ProgramPath("DB/Torvane.db"), d.path() + "/DB/Torvane.db");
    EXPECT_EQ(FileNameOf("/a/b/c.rom"), "c.rom");
    EXPECT_EQ(FileNameOf("c.rom"), "c.rom");
    // For a bare name with no folder part, FileNameOfOrEmpty gives nothing where FileNameOf gives
    // the name itself.
    EXPECT_EQ(FileNameOfOrEmpty("c.rom"), "");
    EXPECT_EQ(FolderOf("/a/b/c.rom"), "/a/b/");
    EXPECT_TRUE(IsLocalOrSharePath("/srv/fw.rom"));
    EXPECT_FALSE(IsLocalOrSharePath("fw.rom"));
    // The extension comes back in lower case and only from the last path element, so a dot in a
    // folder name gives none.
    EXPECT_EQ(FileExtensionOf("/a/B.ROM"), ".rom");
    EXPECT_EQ(FileExtensionOf("/a.b/c"), "");
    EXPECT_EQ(FileExtensionOf("noext"), "");

    EXPECT_FALSE(FileExists(d.path()));
    EXPECT_EQ(ReadTextFile(d / "missing"), "");
    ASSERT_TRUE(MakeFolders(d / "x/y"));
    // The file starts with a UTF-8 byte order mark, which ReadTextFile strips.
    std::ofstream(d / "x/y/f.txt") << "\xEF\xBB\xBFhello";
    EXPECT_TRUE(FileExists(d / "x/y/f.txt"));
    EXPECT_EQ(ReadTextFile(d / "x/y/f.txt"), "hello");
    DeleteFolderTree(d / "x");
    EXPECT_FALSE(FileExists(d / "x/y/f.txt"));
}

TEST(Commands, RunsArgumentVectorWithoutShell) {
    // Here -1 comes both from a program that cannot start and from a run whose output holds the
    // text "Error".
    EXPECT_EQ(CmdOperate({"true"}), 0);
    EXPECT_EQ(CmdOperate({"echo", "all fine"}), 0);
    EXPECT_EQ(CmdOperate({"echo", "an Error happened"}), -1);
    EXPECT_EQ(CmdOperate({"/nonexistent/program"}), -1);
    // Shell syntax in an argument stays a plain argument.
    TempDir d;
    // The semicolon and the touch command reach echo as part of one argument, so no file is
    // created.
    EXPECT_EQ(CmdOperate({"echo", "x; touch " + (d / "pwned")}), 0);
    EXPECT_FALSE(FileExists(d / "pwned"));
}

namespace {
// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // The old value is saved before the change so that the destructor can restore it, and a null
    // value unsets the variable. name_ keeps the pointer, so the name must outlive the object, as
    // the string literals used here do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Gives the permission bits of a path, including setuid, setgid and sticky, or 0 when stat fails.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

// An absolute XDG_DATA_HOME is used with its trailing slash dropped, and a relative one is ignored
// in favour of HOME/.local/share. With HOME unset as well, the home is empty. Each inner ScopedEnv
// restores the variable when its block ends.
TEST(Paths, UserHomeFollowsXdgDataHome) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg/");
        EXPECT_EQ(UserProgramHome(), "/data/xdg/torvane");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/xdg");  // ignored: not absolute
        EXPECT_EQ(UserProgramHome(), "/home/someone/.local/share/torvane");
    }
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(UserProgramHome(), "/home/someone/.local/share/torvane");
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(UserProgramHome(), "");
}

TEST(Paths, BuildTreeIsItsOwnHome) {
    // The test executables sit in the build tree's laid-out, writable home.
    EXPECT_EQ(DefaultProgramHome(BinDir()), BinDir());
    EXPECT_EQ(ResourcesFolderFor(BinDir()), BinDir());
}

TEST(Paths, InstalledProgramGetsSeededUserHome) {
    // An installed layout: programs in usr/lib/torvane, resources in usr/share/torvane.
    TempDir root;
    // ResourcesFolderFor finds the share folder that sits beside the lib folder of an installed
    // program.
    const std::string programs = root / "usr/lib/torvane";
    const std::string shared = root / "usr/share/torvane";
    ASSERT_TRUE(MakeFolders(programs));
    for (const char* f : {"DB/SQL", "config", "Language", "HttpService/wwwroot/Download/Firmware", "Download/ConfigUrl"})
        ASSERT_TRUE(MakeFolders(shared + "/" + f));
    std::ofstream(shared + "/DB/SQL/1.sql") << "create table t(a);";
    std::ofstream(shared + "/config/DeviceModel.xml") << "<models/>";
    std::ofstream(shared + "/Language/English.txt") << "Hello=Hello";
    std::ofstream(shared + "/README") << "not part of a home";
    EXPECT_EQ(ResourcesFolderFor(programs), shared);

    ScopedEnv xdg("XDG_DATA_HOME", (root / "xdg").c_str());
    const std::string home = root / "xdg/torvane";
    // The first call seeds the XDG home from the resources. It copies the SQL, config and Language
    // files, makes the Download folders, and leaves out the top-level README.
    EXPECT_EQ(DefaultProgramHome(programs), home);
    EXPECT_EQ(ReadTextFile(home + "/DB/SQL/1.sql"), "create table t(a);");
    EXPECT_EQ(ReadTextFile(home + "/config/DeviceModel.xml"), "<models/>");
    EXPECT_TRUE(FileExists(home + "/Language/English.txt"));
    EXPECT_FALSE(FileExists(home + "/README"));
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_directory(home + "/HttpService/wwwroot/Download/Firmware", ec));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/Download/ConfigUrl", ec));
    // It holds the database: nobody else may look in.
    EXPECT_EQ(ModeOf(home), 0700u);
    EXPECT_EQ(ModeOf(home + "/DB"), 0700u);

    // A later start keeps the user's edits and brings what a newer package added.
    std::ofstream(home + "/Language/English.txt", std::ios::trunc) << "Hello=Hi";
    std::ofstream(shared + "/DB/SQL/2.sql") << "alter table t add b;";
    EXPECT_EQ(DefaultProgramHome(programs), home);
    EXPECT_EQ(ReadTextFile(home + "/Language/English.txt"), "Hello=Hi");
    EXPECT_EQ(ReadTextFile(home + "/DB/SQL/2.sql"), "alter table t add b;");
}

TEST(Paths, UnmakeableHomeIsReported) {
    TempDir root;
    std::ofstream(root / "file") << "x";
    std::string why;
    // The home path runs through a regular file, so no folder can be made there. SeedProgramHome
    // returns false and fills why.
    EXPECT_FALSE(SeedProgramHome(root / "file/torvane", root.path(), &why));
    EXPECT_FALSE(why.empty());
}
