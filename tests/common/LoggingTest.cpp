// Logger and loopback channel against a real listener on 127.0.0.1:106, each
// test in a private network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "TestSupport.h"
#include "common/CommUdp.h"
#include "common/Log.h"
#include "common/Utilities.h"

namespace {

int BindUdp(unsigned short port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::string Utf16le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(EnterPrivateNetns(&why)) << why;
        listener_ = BindUdp(106);
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override {
        if (listener_ >= 0) close(listener_);
        for (int fd : held_) close(fd);
    }
    // Takes a port of the channel range the way another program would.
    void Hold(unsigned short port) {
        int fd = BindUdp(port);
        ASSERT_GE(fd, 0);
        held_.push_back(fd);
    }
    std::string Receive(unsigned short* fromPort = nullptr) {
        std::vector<char> buf(70000);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(listener_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return {};
        if (fromPort) *fromPort = ntohs(from.sin_port);
        return std::string(buf.data(), static_cast<size_t>(n));
    }
    int listener_ = -1;
    std::vector<int> held_;
    TempDir home_;
};

TEST_F(LoopbackTest, LoggerWalksPastTakenPortsAndSendsExactDatagram) {
    Hold(122);
    Hold(123);
    SetProgramHome(home_.path());
    GetLogger()->Error("%s: (%s:%d)ID = 0x%X", "CControl::Init", "a", 7, 0x121);
    unsigned short from = 0;
    std::string d = Receive(&from);
    EXPECT_EQ(from, 124);

    std::string text = "CControl::Init: (a:7)ID = 0x121";
    std::string expected("\xBE\xBF\x03\x00", 4);
    std::string source = Utf16le(u"Torvane");
    source.resize(32, '\0');
    expected += source + Utf16le(std::u16string(text.begin(), text.end()));
    EXPECT_EQ(d, expected);

    // The record also reaches the log file below the program home.
    FlushLog();
    std::ifstream f(home_ / "Log/Torvane.log");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find(text), std::string::npos);
    // Owner-only, whatever the process's umask.
    struct stat st {};
    ASSERT_EQ(stat((home_ / "Log/Torvane.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoopbackTest, SecondChannelTakesNextPortAndSendsWithoutListener) {
    CCommUdp a, b;
    ASSERT_EQ(a.Create(), 0);
    ASSERT_EQ(b.Create(), 0);
    EXPECT_EQ(a.LocalPort(), 122);
    EXPECT_EQ(b.LocalPort(), 123);
    close(listener_);
    listener_ = -1;
    // Datagrams are not acknowledged: no listener still counts as sent.
    EXPECT_EQ(a.Send("abc", 3), 3);
    EXPECT_EQ(a.Receive(nullptr, 0), 0);
    a.Close();
    EXPECT_EQ(a.Send("abc", 3), -1);
}

TEST_F(LoopbackTest, AllSixteenPortsTakenEndsTheProcess) {
    for (unsigned short p = 122; p <= 137; ++p) Hold(p);
    EXPECT_EXIT(
        {
            CCommUdp u;
            u.Create();
        },
        ::testing::ExitedWithCode(0), "CommUdp Socket init failed.");
}

TEST(LogDatagram, SizesAndLevels) {
    struct Case {
        unsigned short level;
        std::string text;
        size_t maxUnits;
        size_t size;
    };
    const Case cases[] = {
        {kLogDebug, "", 4096, 36},
        {kLogWarning, std::string(4095, 'x'), 4096, 8226},
        {kLogInfo, std::string(511, 'y'), 512, 1058},
        {kLogError, std::string(5000, 'z'), 4096, 36 + 2 * 4095},  // cut, never overrun
        {kLogInfo, "\xE4\xBD\xA0\xE5\xA5\xBD", 4096, 40},         // two CJK characters, UTF-16LE
    };
    for (const auto& c : cases) {
        std::string d = BuildLogDatagram(c.level, "Torvane", c.text.c_str(), c.maxUnits);
        EXPECT_EQ(d.size(), c.size) << c.text.size();
        EXPECT_EQ(static_cast<unsigned char>(d[2]), c.level);
        EXPECT_EQ(d[3], 0);
    }
    std::string absent = BuildLogDatagram(kLogError, nullptr, nullptr);
    EXPECT_EQ(absent, std::string("\xBE\xBF\x03\x00", 4) + std::string(32, '\0'));
    // A source of 16 characters does not fit with its terminator.
    std::string longSource = BuildLogDatagram(kLogInfo, "0123456789ABCDEFG", "");
    EXPECT_EQ(longSource[4 + 28], 'E');
    EXPECT_EQ(longSource[4 + 30], '\0');
}

TEST(MaskSecrets, HidesPasswordValuesOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"Account1.Password=1234\r\nAccount1.User=bob", "Account1.Password=***\r\nAccount1.User=bob"},
        {"<Item>Config.Pwd=abc</Item>", "<Item>Config.Pwd=***</Item>"},
        {"<Password>s3cr3t</Password><Name>n</Name>", "<Password>***</Password><Name>n</Name>"},
        {"UPDATE Admin SET Password='x''y' WHERE Name='admin'", "UPDATE Admin SET Password='***' WHERE Name='admin'"},
        {"{\"secret\": \"k\"}", "{\"secret\": \"***\"}"},
        {"Mode=1 IP=10.0.0.1", "Mode=1 IP=10.0.0.1"},
        {"no secrets here", "no secrets here"},
        {"SIP.Passwd = hunter2;", "SIP.Passwd = ***"},
        {"X.PWD=1\nY.SeCrEt=2", "X.PWD=***\nY.SeCrEt=***"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecrets(in), out) << in;
}

TEST(MaskSecrets, HidesWholeValuesOfEverySecretKeyAndUrlPasswords) {
    const std::pair<std::string, std::string> cases[] = {
        // The whole value, blanks and punctuation included, to the end of the line.
        {"Password=my secret part", "Password=***"},
        {"Account1.Password=a b\tc,d;e&f<g)h\nNext=1", "Account1.Password=***\nNext=1"},
        {"SIP.Passwd = hunter2;", "SIP.Passwd = ***"},
        {"<Item>Config.Pwd=a<b)c d</Item>", "<Item>Config.Pwd=***</Item>"},
        {"<Password>a<b c</Password><Name>n</Name>", "<Password>***</Password><Name>n</Name>"},
        // Every key whose last dotted segment holds pass, pwd, secret or token, any case.
        {"Account.1.AuthPass=x y", "Account.1.AuthPass=***"},
        {"Wifi.Passphrase=x y", "Wifi.Passphrase=***"},
        {"Api.Token=abc def", "Api.Token=***"},
        {"ACCESS_TOKEN: abc", "ACCESS_TOKEN: ***"},
        {"ClientSecret=s", "ClientSecret=***"},
        {"Admin.pwd=1", "Admin.pwd=***"},
        {"\"token\": \"a b\", \"user\": \"u\"", "\"token\": \"***\", \"user\": \"u\""},
        // PINs, but not a ping.
        {"Door.PIN=1234", "Door.PIN=***"},
        {"Door.Pin=1234", "Door.Pin=***"},
        {"Door.pin=1234", "Door.pin=***"},
        {"Door.AdminPIN=1234", "Door.AdminPIN=***"},
        {"Door.PinCode=1234", "Door.PinCode=***"},
        {"Net.Ping=10.0.0.1", "Net.Ping=10.0.0.1"},
        {"Net.Spin=3", "Net.Spin=3"},
        // Only the last segment names the value.
        {"Password.Policy.MinLength=8", "Password.Policy.MinLength=8"},
        // Passwords inside URLs, in any record, with or without a key.
        {"fetching ftp://user:pw@host/file.bin", "fetching ftp://user:***@host/file.bin"},
        {"Config.Firmware.URL=http://admin:p@ss:w@10.0.0.1:8086/fw.rom done",
         "Config.Firmware.URL=http://admin:***@10.0.0.1:8086/fw.rom done"},
        {"a https://u:1@h and sftp://v:2@k/", "a https://u:***@h and sftp://v:***@k/"},
        {"http://host:8080/path?x=1", "http://host:8080/path?x=1"},
        {"http://user@host/", "http://user@host/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecrets(in), out) << in;
}

}  // namespace
