// Logger and loopback channel against a real listener on 127.0.0.1:106, each
// test in a private network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/CommUdp.h"
#include "common/Fatal.h"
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
    // A fatal failure never ends with the status of a success.
    EXPECT_EXIT(
        {
            CCommUdp u;
            u.Create();
        },
        ::testing::ExitedWithCode(1), "CommUdp Socket init failed.");
    // Without ending the process: the text, and the next free port once there is one.
    CCommUdp u;
    std::string failure;
    EXPECT_EQ(u.Open(&failure), -1);
    EXPECT_EQ(failure, "CommUdp Socket init failed.");
    EXPECT_EQ(u.LocalPort(), 0);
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
        // A password holding '/' or '@', and schemes written without "//".
        {"Config.Url=ftp://user:pw/x@host/f.bin", "Config.Url=ftp://user:***@host/f.bin"},
        {"ftp://user:a@b/c@host", "ftp://user:***@host"},
        {"Account.1.Uri=sip:1001:pw@10.0.0.9", "Account.1.Uri=sip:1001:***@10.0.0.9"},
        {"<Item>X.Proxy=sips:u:p/q@h:5061</Item>", "<Item>X.Proxy=sips:u:***@h:5061</Item>"},
        {"sip:1001@10.0.0.9 and http://host:8080/a", "sip:1001@10.0.0.9 and http://host:8080/a"},
        {"at 12:30 mail bob@x", "at 12:30 mail bob@x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecrets(in), out) << in;
}

// ---------------------------------------------------------------- the logging thread

// Reads every datagram arriving on 127.0.0.1:106 on a thread of its own, with
// a receive buffer large enough for a burst of several thousand records.
class DatagramCollector {
public:
    explicit DatagramCollector(int fd) : fd_(fd) {
        int size = 64 * 1024 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        timeval tv{0, 200 * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] {
            std::vector<char> buf(70000);
            while (!stop_) {
                ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
                if (n < 36) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                got_.emplace_back(buf.data(), static_cast<size_t>(n));
            }
        });
    }
    ~DatagramCollector() { Stop(); }
    // Stops once `done` holds on what arrived, or after `idleRounds` reads in a
    // row brought nothing new.
    template <class Done>
    std::vector<std::string> Until(Done done, int idleRounds = 25) {
        size_t seen = 0;
        for (int idle = 0; idle < idleRounds;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard<std::mutex> lock(mutex_);
            if (done(got_)) break;
            idle = got_.size() == seen ? idle + 1 : 0;
            seen = got_.size();
        }
        Stop();
        return got_;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> got_;
    std::thread thread_;
};

// The text of a datagram (ASCII records only).
std::string DatagramText(const std::string& d) {
    std::string out;
    for (size_t i = 36; i + 1 < d.size(); i += 2) out += d[i];
    return out;
}

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

// "<tag> T<thread> #<n>" records: per thread, the numbers in the order they
// appear in `texts`, and the file's thread id of each thread when given.
std::map<int, std::vector<int>> Sequences(const std::vector<std::string>& texts, const char* tag,
                                          std::map<int, std::set<std::string>>* threadIds = nullptr) {
    std::map<int, std::vector<int>> seq;
    const std::string key = std::string(tag) + " T";
    for (const auto& t : texts) {
        size_t at = t.find(key);
        if (at == std::string::npos) continue;
        int thread = -1, n = -1;
        if (std::sscanf(t.c_str() + at + key.size(), "%d #%d", &thread, &n) != 2) continue;
        seq[thread].push_back(n);
        if (threadIds) {
            // "... [info] [<tid>] text": the bracket before the text.
            size_t close = t.rfind("] ", at);
            size_t open = close == std::string::npos ? std::string::npos : t.rfind('[', close);
            if (open != std::string::npos) (*threadIds)[thread].insert(t.substr(open + 1, close - open - 1));
        }
    }
    return seq;
}

std::vector<int> Iota(int n) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
    return v;
}

TEST_F(LoopbackTest, FourThreadsKeepEveryRecordInOrderInFileAndDatagrams) {
    SetProgramHome(home_.path());
    DatagramCollector collector(listener_);
    constexpr int kThreads = 4, kEach = 1500;  // together below the queue's capacity: nothing may drop
    static_assert(kThreads * kEach < static_cast<int>(kLogQueueCapacity));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) GetLogger()->Info("%s: LogOrder T%d #%d", "LogTest", t, i);
        });
    for (auto& th : threads) th.join();
    FlushLog();

    std::map<int, std::set<std::string>> ids;
    auto inFile = Sequences(FileLines(home_ / "Log/Torvane.log"), "LogOrder", &ids);
    auto datagrams = collector.Until([&](const std::vector<std::string>& got) {
        return got.size() >= static_cast<size_t>(kThreads * kEach);
    });
    std::vector<std::string> texts;
    for (const auto& d : datagrams) texts.push_back(DatagramText(d));
    auto relayed = Sequences(texts, "LogOrder");

    std::set<std::string> distinct;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(inFile[t], Iota(kEach)) << "file, thread " << t;
        EXPECT_EQ(relayed[t], Iota(kEach)) << "datagrams, thread " << t;
        // Each line names the thread that logged it, not the logging thread.
        EXPECT_EQ(ids[t].size(), 1u) << t;
        if (!ids[t].empty()) distinct.insert(*ids[t].begin());
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
}

TEST_F(LoopbackTest, FloodPastTheQueueIsCountedAndLoggingGoesOn) {
    SetProgramHome(home_.path());
    DatagramCollector collector(listener_);
    GetLogger()->Info("before the flood");
    FlushLog();
    constexpr int kExtra = 5000;
    const int total = static_cast<int>(kLogQueueCapacity) + kExtra;
    HoldLogWriter(true);
    // Never waits: the records past the queue's capacity are only counted.
    for (int i = 0; i < total; ++i) GetLogger()->Debug("Flood T0 #%d", i);
    HoldLogWriter(false);
    FlushLog();
    GetLogger()->Error("after the flood");
    FlushLog();

    const auto lines = FileLines(home_ / "Log/Torvane.log");
    EXPECT_EQ(Sequences(lines, "Flood")[0], Iota(static_cast<int>(kLogQueueCapacity)));
    const std::string note = std::to_string(kExtra) + " log records dropped";
    size_t noteAt = lines.size(), afterAt = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(note) != std::string::npos) noteAt = i;
        if (lines[i].find("after the flood") != std::string::npos) afterAt = i;
    }
    ASSERT_LT(noteAt, lines.size()) << note;
    EXPECT_LT(afterAt, lines.size());
    EXPECT_LT(noteAt, afterAt);

    // The count travels as a datagram too.
    auto datagrams = collector.Until([&](const std::vector<std::string>& got) {
        return !got.empty() && DatagramText(got.back()) == "after the flood";
    });
    bool relayed = false;
    for (const auto& d : datagrams)
        if (DatagramText(d) == note) relayed = static_cast<unsigned char>(d[2]) == kLogWarning;
    EXPECT_TRUE(relayed);
}

TEST_F(LoopbackTest, FatalExitRightAfterABurstKeepsEveryRecord) {
    SetProgramHome(home_.path());
    // The logging thread runs before the fork: the child must start its own.
    GetLogger()->Info("parent is logging");
    constexpr int kBurst = 6000;
    EXPECT_EXIT(
        {
            for (int i = 0; i < kBurst; ++i) GetLogger()->Info("Burst T0 #%d", i);
            FatalExit("fatal after the burst", "ERROR", 3);
        },
        ::testing::ExitedWithCode(3), "fatal after the burst");
    FlushLog();
    EXPECT_EQ(Sequences(FileLines(home_ / "Log/Torvane.log"), "Burst")[0], Iota(kBurst));
}

// The log folder on a file system with no room left: a job that succeeded
// still exits 0 and one that failed keeps its own status; the full disk is
// said once on standard error, not once per record or flush.
TEST_F(LoopbackTest, AFullDiskNeitherCrashesNorChangesTheExitStatus) {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const std::string logDir = home_ / "Log";
    ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
    ASSERT_EQ(mount("tmpfs", logDir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{logDir};
    {
        // Filled to the last byte.
        const int fd = open((logDir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        for (int i = 0; i < 1000 && write(fd, block.data(), block.size()) > 0;) ++i;
        close(fd);
    }
    SetProgramHome(home_.path());
    for (const int status : {0, 3}) {
        SCOPED_TRACE(status);
        const std::string errors = home_ / ("stderr" + std::to_string(status));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(fd, 2);
            for (int i = 0; i < 3000; ++i) GetLogger()->Info("job step %d of a job that fills the log", i);
            GetLogger()->Error("an error record is flushed at once");
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the writer's idle flush
            GetLogger()->Info("last record");
            std::exit(status);  // the exit handler flushes once more
        }
        int wstatus = 0;
        ASSERT_EQ(waitpid(child, &wstatus, 0), child);
        ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
        EXPECT_EQ(WEXITSTATUS(wstatus), status);
        std::ifstream f(errors);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string text = ss.str();
        size_t said = 0;
        for (size_t at = text.find("No space left on device"); at != std::string::npos;
             at = text.find("No space left on device", at + 1))
            ++said;
        EXPECT_EQ(said, 1u) << text;
    }
}

// A job's records fill the files the rotation allows and no more; every
// record of a burst larger than the old queue reaches the file and the channel.
TEST_F(LoopbackTest, RotationFollowsItsLimitsAndABigJobLosesNoRecord) {
    SetProgramHome(home_.path());
    DatagramCollector collector(listener_);
    SetLogFileLimits(1024 * 1024, 2);  // two rotated files beside the current one
    constexpr int kRecords = 20000;
    static_assert(kRecords < static_cast<int>(kLogQueueCapacity));
    const std::string pad(120, 'p');
    for (int i = 0; i < kRecords; ++i) GetLogger()->Info("Job T0 #%d %s", i, pad.c_str());
    FlushLog();
    auto datagrams = collector.Until([&](const std::vector<std::string>& got) {
        return got.size() >= static_cast<size_t>(kRecords);
    });
    std::vector<std::string> texts;
    for (const auto& d : datagrams) texts.push_back(DatagramText(d));
    EXPECT_EQ(Sequences(texts, "Job")[0], Iota(kRecords));
    // About 3.4 MB of records: the current file and two rotated ones, the
    // oldest records gone with the third rotation, the newest all there.
    const std::filesystem::path dir = home_ / "Log";
    EXPECT_TRUE(std::filesystem::exists(dir / "Torvane.1.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Torvane.2.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Torvane.3.log"));
    for (const char* name : {"Torvane.log", "Torvane.1.log", "Torvane.2.log"})
        EXPECT_LE(std::filesystem::file_size(dir / name), 1024u * 1024u) << name;
    std::vector<std::string> lines;
    for (const char* name : {"Torvane.2.log", "Torvane.1.log", "Torvane.log"})
        for (auto& l : FileLines(dir / name)) lines.push_back(std::move(l));
    const auto inFile = Sequences(lines, "Job")[0];
    ASSERT_FALSE(inFile.empty());
    EXPECT_EQ(inFile.back(), kRecords - 1);
    for (size_t i = 1; i < inFile.size(); ++i) ASSERT_EQ(inFile[i], inFile[i - 1] + 1) << i;
}

}  // namespace
