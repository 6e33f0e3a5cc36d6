#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "TestSupport.h"
#include "common/Utilities.h"

TEST(Addresses, IpTextValidation) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.1", true},  {"0.0.0.0", true},      {"255.255.255.255", true}, {"0255.1.1.1", true},
        {"192.168.1.", false},  {"192.168.1.256", false}, {"192.168.1.1.1", false}, {"1.2.3.a", false},
        {"", false},            {"1..2.3", false},      {"01234.1.1.1", false},    {" 1.2.3.4", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(IsValidIpText(text), ok) << text;
}

TEST(Addresses, SubnetArithmetic) {
    EXPECT_EQ(HostCapacity("255.255.255.0"), 253u);
    EXPECT_EQ(HostCapacity("255.255.0.0"), 65533u);
    EXPECT_EQ(HostCapacity("255.255.255.252"), 1u);
    EXPECT_EQ(HostCapacity("255.255.255.254"), 0u);
    EXPECT_EQ(HostCapacity("255.255.255.255"), 0u);

    EXPECT_EQ(IpAdd("192.168.1.255", 1), "192.168.2.0");
    EXPECT_EQ(IpAdd("255.255.255.255", 1), "0.0.0.0");
    EXPECT_TRUE(IsUsableHost("192.168.1.1", "255.255.255.0"));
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
    uint8_t b[6];
    ASSERT_TRUE(MacTextToBytes("0A1b2C3d4E5f", b));
    EXPECT_EQ(MacBytesToText(b), "0A1B2C3D4E5F");
    EXPECT_FALSE(MacTextToBytes("0A1B2C3D4E5", b));
    EXPECT_FALSE(MacTextToBytes("0A1B2C3D4EZZ", b));
    EXPECT_EQ(NormalizeMac("0a:1b:2c:3d:4e:5f"), "0A1B2C3D4E5F");
    EXPECT_EQ(NormalizeMac("0A-1B-2C-3D-4E-5F"), "0A1B2C3D4E5F");
    EXPECT_EQ(NormalizeMac("0A1B2C3D4E"), "");
    EXPECT_EQ(NormalizeMac("0A1B2C3D4E5G"), "");
}

TEST(Addresses, HostAddressIsNeverLoopback) {
    std::string why;
    ASSERT_TRUE(EnterPrivateNetns(&why)) << why;
    // Only loopback exists here: there is no address to answer.
    EXPECT_EQ(GetHostAddress(), "");
    ASSERT_EQ(RunShell("ip link add tvdummy0 type veth peer name tvdummy1 && ip addr add 10.9.8.7/24 dev tvdummy0 && "
                       "ip link set tvdummy0 up"),
              0);
    EXPECT_EQ(GetHostAddress(), "10.9.8.7");
    SetHostAdapters({"nonexistent0"});
    EXPECT_EQ(GetHostAddress(), "");
    SetHostAdapters({});
    SetHostAddressOverride("192.0.2.5");
    EXPECT_EQ(GetHostAddress(), "192.0.2.5");
    SetHostAddressOverride("");
}

TEST(Texts, SplitAndNumbers) {
    EXPECT_EQ(SplitText("a;;b;c;", ";"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitText("", ";"), std::vector<std::string>{});
    EXPECT_EQ(SplitText("k=v=w", "="), (std::vector<std::string>{"k", "v", "w"}));
    EXPECT_EQ(SplitText("a\r\nb\r\n", "\r\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(TextToInt("42abc"), 42);
    EXPECT_EQ(TextToInt("  -7"), -7);
    EXPECT_EQ(TextToInt("abc"), 0);
    EXPECT_EQ(TextToInt(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(TextToInt("99999999999"), 2147483647);
}

TEST(Texts, DigestAndGuid) {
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
    SetProgramHome(d.path() + "/");
    EXPECT_EQ(ProgramDirectory(), d.path());
    EXPECT_EQ(ProgramPath("DB/Torvane.db"), d.path() + "/DB/Torvane.db");
    EXPECT_EQ(FileNameOf("/a/b/c.rom"), "c.rom");
    EXPECT_EQ(FileNameOf("c.rom"), "c.rom");
    EXPECT_EQ(FileNameOfOrEmpty("c.rom"), "");
    EXPECT_EQ(FolderOf("/a/b/c.rom"), "/a/b/");
    EXPECT_TRUE(IsLocalOrSharePath("/srv/fw.rom"));
    EXPECT_FALSE(IsLocalOrSharePath("fw.rom"));
    EXPECT_EQ(FileExtensionOf("/a/B.ROM"), ".rom");
    EXPECT_EQ(FileExtensionOf("/a.b/c"), "");
    EXPECT_EQ(FileExtensionOf("noext"), "");

    EXPECT_FALSE(FileExists(d.path()));
    EXPECT_EQ(ReadTextFile(d / "missing"), "");
    ASSERT_TRUE(MakeFolders(d / "x/y"));
    std::ofstream(d / "x/y/f.txt") << "\xEF\xBB\xBFhello";
    EXPECT_TRUE(FileExists(d / "x/y/f.txt"));
    EXPECT_EQ(ReadTextFile(d / "x/y/f.txt"), "hello");
    DeleteFolderTree(d / "x");
    EXPECT_FALSE(FileExists(d / "x/y/f.txt"));
}

TEST(Commands, RunsArgumentVectorWithoutShell) {
    EXPECT_EQ(CmdOperate({"true"}), 0);
    EXPECT_EQ(CmdOperate({"echo", "all fine"}), 0);
    EXPECT_EQ(CmdOperate({"echo", "an Error happened"}), -1);
    EXPECT_EQ(CmdOperate({"/nonexistent/program"}), -1);
    // Shell syntax in an argument stays a plain argument.
    TempDir d;
    EXPECT_EQ(CmdOperate({"echo", "x; touch " + (d / "pwned")}), 0);
    EXPECT_FALSE(FileExists(d / "pwned"));
}
