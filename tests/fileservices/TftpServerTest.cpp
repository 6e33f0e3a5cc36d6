// The TFTP server against real clients (tftp-hpa's tftp, curl) and a raw peer,
// inside a private network namespace of this test process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "FileServicesTestUtil.h"
#include "fileservices/TftpServer.h"

namespace fs = std::filesystem;

namespace {

class TftpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(EnterPrivateNetns(&why)) << why;
        LayOutHome(home.path());
    }
    void TearDown() override { CTftpServer::Instance().Stop(); }

    // No reserve by default: the other tests must not depend on this machine's free space.
    void StartServer(int waitMs = kTftpWaitSeconds * 1000, uint64_t maxUploadBytes = kTftpMaxUploadBytes,
                     uint64_t reserveBytes = 0) {
        TftpServerOptions o = TestOptions();
        o.waitMs = waitMs;
        o.maxUploadBytes = maxUploadBytes;
        o.uploadReserveBytes = reserveBytes;
        StartServerWith(o);
    }
    TftpServerOptions TestOptions() {
        TftpServerOptions o;
        o.home = home.path();
        o.uploadReserveBytes = 0;
        return o;
    }
    void StartServerWith(const TftpServerOptions& o) {
        ASSERT_EQ(CTftpServer::Instance().Start([this] { portBusy = true; }, o), 0);
        ASSERT_TRUE(CTftpServer::Instance().WaitUntilListening(5000));
        ASSERT_EQ(CTftpServer::Instance().Port(), kTftpPort);
    }

    // Waits (bounded) until no transfer runs.
    bool WaitIdle(int ms) { return WaitActive(0, ms); }
    // Waits (bounded) until n transfers run.
    bool WaitActive(int n, int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            if (CTftpServer::Instance().ActiveTransfers() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return CTftpServer::Instance().ActiveTransfers() == n;
    }

    std::string CurlGet(const std::string& name, const std::string& out, const std::string& extra = "",
                        int* rc = nullptr) {
        std::string cmd = "curl -s -S --max-time 60 " + extra + " -o " + Q(out) + " " +
                          Q("tftp://127.0.0.1/" + name) + " 2>&1";
        std::string text;
        int r = RunShell(cmd, &text);
        if (rc) *rc = r;
        return text;
    }

    int TftpHpa(const std::string& command, std::string* text = nullptr) {
        return RunShell("cd " + Q(work.path()) + " && timeout 60 tftp -m binary 127.0.0.1 69 -c " + command + " 2>&1",
                        text);
    }

    TempDir home{"torvane-tftp-home"};
    TempDir work{"torvane-tftp-work"};
    std::atomic<bool> portBusy{false};
};

TEST_F(TftpServerTest, RealClientsDownloadFilesByteForByte) {
    StartServer();
    const size_t sizes[] = {0, 511, 512, 513, 3 * 1024 * 1024 + 17};
    for (size_t n : sizes) {
        std::string name = "Download/ConfigUrl/G1/f" + std::to_string(n) + ".cfg";
        std::string bytes = WriteBytes(home / name, n, static_cast<unsigned>(n));
        SCOPED_TRACE("size " + std::to_string(n));

        std::string out = work / ("hpa" + std::to_string(n));
        std::string text;
        TftpHpa("get " + Q(name) + " " + Q(out), &text);
        EXPECT_EQ(ReadBytes(out), bytes) << text;

        for (const char* extra : {"", "--tftp-blksize 1468", "--tftp-no-options"}) {
            SCOPED_TRACE(extra);
            std::string cout = work / ("curl" + std::to_string(n));
            fs::remove(cout);
            int rc = -1;
            std::string t = CurlGet(name, cout, extra, &rc);
            EXPECT_EQ(rc, 0) << t;
            EXPECT_EQ(ReadBytes(cout), bytes);
        }
    }
    EXPECT_TRUE(WaitIdle(5000));
    EXPECT_FALSE(portBusy);
}

TEST_F(TftpServerTest, BlockNumbersWrapPastLastBlock) {
    StartServer();
    // 65536 blocks of 512 bytes and a few more: block numbers go 65535, 0, 1, ...
    std::string bytes = WriteBytes(home / "Download/big.rom", 65536u * 512u + 700u, 7);
    std::string out = work / "big";
    std::string text;
    TftpHpa("get Download/big.rom " + Q(out), &text);
    EXPECT_TRUE(ReadBytes(out) == bytes) << text;
}

TEST_F(TftpServerTest, TwoClientsAtOnce) {
    StartServer();
    std::string bytes = WriteBytes(home / "Download/shared.bin", 2 * 1024 * 1024 + 5, 3);
    std::string cmd = "cd " + Q(work.path()) +
                      " && (curl -s --max-time 60 -o a tftp://127.0.0.1/Download/shared.bin &"
                      " timeout 60 tftp -m binary 127.0.0.1 -c get Download/shared.bin b; wait)";
    RunShell(cmd);
    EXPECT_TRUE(ReadBytes(work / "a") == bytes);
    EXPECT_TRUE(ReadBytes(work / "b") == bytes);
    EXPECT_TRUE(WaitIdle(5000));
    EXPECT_GE(CTftpServer::Instance().Stats().downloadsDone, 2u);
}

TEST_F(TftpServerTest, NamesOutsideTheDeviceFoldersAreRefused) {
    StartServer();
    WriteBytes(home / "Download/ok.bin", 100);
    WriteBytes(home / "secret.txt", 10);
    fs::create_symlink(home / "DB/Torvane.db", home / "Download/db-link");
    fs::create_symlink("/etc", home / "Download/etc");
    const std::string cases[] = {
        "DB/Torvane.db",
        "../DB/Torvane.db",
        "Download/../DB/Torvane.db",
        "Download/../../etc/passwd",
        "/etc/passwd",
        home / "Download/ok.bin",
        "Download\\..\\DB\\Torvane.db",
        "Download\\ok.bin",
        "secret.txt",
        "Download/db-link",
        "Download/etc/passwd",
        "Download/ConfigUrl",
        "Download/missing.bin",
        "",
        "HttpService/wwwroot/index.html",
    };
    RawTftpPeer peer;
    for (const auto& name : cases) {
        SCOPED_TRACE(name);
        peer.SendTo(kTftpPort, Rrq(name));
        std::string reply;
        ASSERT_TRUE(peer.Receive(reply, 3000));
        EXPECT_EQ(OpcodeOf(reply), kTftpError);
        EXPECT_EQ(BlockOf(reply), kTftpErrNotFound);
        EXPECT_EQ(ErrorTextOf(reply), "file not found");
        EXPECT_EQ(reply.size(), 4u + std::string("file not found").size() + 1u);
    }
    // A NUL ends the name: what follows is not part of it.
    peer.SendTo(kTftpPort, std::string("\0\1DB/Torvane.db\0Download/ok.bin\0octet\0", 39));
    std::string reply;
    ASSERT_TRUE(peer.Receive(reply, 3000));
    EXPECT_EQ(OpcodeOf(reply), kTftpError);
    EXPECT_EQ(BlockOf(reply), kTftpErrNotFound);

    // Real clients see the same.
    int rc = 0;
    CurlGet("DB/Torvane.db", work / "x", "", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(PathExists(work / "x") && ReadBytes(work / "x") == ReadBytes(home / "DB/Torvane.db"));
    std::string text;
    TftpHpa("get ../DB/Torvane.db y", &text);
    EXPECT_NE(text.find("not found"), std::string::npos) << text;
    EXPECT_TRUE(WaitIdle(3000));
}

// A client that asks again the moment an error ended its transfer is
// answered, not told "server busy" by the transfer that just ended; with one
// slot per address each request needs the one before it gone.
TEST_F(TftpServerTest, AClientAskingAgainRightAfterAnErrorIsAnswered) {
    TftpServerOptions o = TestOptions();
    o.slotsPerClient = 1;
    StartServerWith(o);
    RawTftpPeer peer;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        peer.SendTo(kTftpPort, i % 2 ? Rrq("Download/missing.bin") : Wrq("../escape"));
        std::string reply;
        ASSERT_TRUE(peer.Receive(reply, 3000));
        ASSERT_EQ(OpcodeOf(reply), kTftpError);
        ASSERT_EQ(ErrorTextOf(reply), i % 2 ? "file not found" : "access violation");
    }
}

TEST_F(TftpServerTest, MalformedRequestsGetErrorPacketsAndStartNothing) {
    StartServer();
    RawTftpPeer peer;
    struct Case {
        std::string packet;
        uint16_t code;
        std::string text;
    };
    const Case cases[] = {
        {std::string("\0\5\0\1oops\0", 9), kTftpErrIllegal, "llegal TFTP operation"},
        {std::string("\0\4\0\1", 4), kTftpErrIllegal, "llegal TFTP operation"},
        {std::string("\1\1name\0octet\0", 13), kTftpErrIllegal, "llegal TFTP operation"},
        {std::string("\0", 1), kTftpErrIllegal, "llegal TFTP operation"},
        {std::string("\0\1Download/unterminated", 23), kTftpErrIllegal, "llegal TFTP operation"},
        {Rrq("Download/" + std::string(247, 'a')), kTftpErrIllegal, "llegal TFTP operation"},  // 256 bytes
    };
    for (const auto& c : cases) {
        peer.SendTo(kTftpPort, c.packet);
        std::string reply;
        uint16_t from = 0;
        ASSERT_TRUE(peer.Receive(reply, 3000, &from));
        EXPECT_EQ(from, kTftpPort);  // answered from the server socket: no transfer started
        EXPECT_EQ(OpcodeOf(reply), kTftpError);
        EXPECT_EQ(BlockOf(reply), c.code);
        EXPECT_EQ(ErrorTextOf(reply), c.text);
        EXPECT_EQ(CTftpServer::Instance().ActiveTransfers(), 0);
    }
    // A name of exactly 255 bytes is a name like any other.
    std::string name = "Download/" + std::string(246, 'b');
    WriteBytes(home / name, 3);
    peer.SendTo(kTftpPort, Rrq(name));
    std::string reply;
    ASSERT_TRUE(peer.Receive(reply, 3000));
    EXPECT_EQ(OpcodeOf(reply), kTftpData);
    EXPECT_EQ(reply.size(), 7u);
}

TEST_F(TftpServerTest, BlockSequenceEdgesAndRepeatedAcknowledgements) {
    StartServer();
    WriteBytes(home / "Download/empty", 0);
    std::string b512 = WriteBytes(home / "Download/b512", 512);
    std::string b1500 = WriteBytes(home / "Download/b1500", 1500);
    RawTftpPeer peer;
    std::string p;
    uint16_t tid = 0;

    // Empty file: one DATA of 4 bytes with block 1.
    peer.SendTo(kTftpPort, Rrq("Download/empty"));
    ASSERT_TRUE(peer.Receive(p, 3000, &tid));
    EXPECT_NE(tid, kTftpPort);
    EXPECT_EQ(p, Data(1, ""));
    peer.SendTo(tid, Ack(1));

    // 512 bytes: DATA 1 with 512 bytes, then DATA 2 with none.
    peer.SendTo(kTftpPort, Rrq("Download/b512"));
    ASSERT_TRUE(peer.Receive(p, 3000, &tid));
    EXPECT_EQ(p, Data(1, b512));
    peer.SendTo(tid, Ack(1));
    ASSERT_TRUE(peer.Receive(p, 3000));
    EXPECT_EQ(p, Data(2, ""));
    peer.SendTo(tid, Ack(2));
    ASSERT_TRUE(WaitIdle(3000));

    // Repeated, stale and stray acknowledgements draw nothing and end nothing:
    // the next packet after them is the block that follows the true one.
    peer.SendTo(kTftpPort, Rrq("Download/b1500"));
    ASSERT_TRUE(peer.Receive(p, 3000, &tid));
    ASSERT_EQ(p, Data(1, b1500.substr(0, 512)));
    peer.SendTo(tid, Ack(1));
    ASSERT_TRUE(peer.Receive(p, 3000));
    ASSERT_EQ(p, Data(2, b1500.substr(512, 512)));
    for (uint16_t stray : {1, 1, 1, 1, 1, 1, 0, 7, 65535}) peer.SendTo(tid, Ack(stray));
    peer.SendTo(tid, Ack(2));
    ASSERT_TRUE(peer.Receive(p, 3000));
    EXPECT_EQ(p, Data(3, b1500.substr(1024)));
    peer.SendTo(tid, Ack(3));
    EXPECT_TRUE(WaitIdle(3000));
}

// A client whose acknowledgements come twice and out of order still gets the
// whole file, each block exactly once and in sequence.
TEST_F(TftpServerTest, DuplicatedAndReorderedAcksNeitherResendNorEndADownload) {
    StartServer();
    const std::string bytes = WriteBytes(home / "Download/dup.bin", 100 * 512 + 77, 11);
    struct Case {
        std::string name;
        std::vector<std::string> options;
        size_t blockSize;
    };
    const std::vector<Case> cases = {
        {"plain", {}, 512},
        {"negotiated", {"blksize", "1024", "tsize", "0"}, 1024},
    };
    // What the client sends for block k, as offsets from k: the true ACK (0)
    // repeated, preceded or followed by stale ones.
    const std::vector<std::vector<int>> patterns = {{-1, 0}, {0, 0, -1}, {-3, 0, -2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t doneBefore = CTftpServer::Instance().Stats().downloadsDone;
        RawTftpPeer peer;
        std::string p;
        uint16_t tid = 0;
        peer.SendTo(kTftpPort, Rrq("Download/dup.bin", c.options));
        ASSERT_TRUE(peer.Receive(p, 3000, &tid));
        if (!c.options.empty()) {
            ASSERT_EQ(OpcodeOf(p), kTftpOack);
            peer.SendTo(tid, Ack(0));
            peer.SendTo(tid, Ack(0));
            ASSERT_TRUE(peer.Receive(p, 3000));
        }
        std::string got;
        const size_t blocks = bytes.size() / c.blockSize + 1;
        for (uint16_t k = 1; k <= blocks; ++k) {
            ASSERT_EQ(OpcodeOf(p), kTftpData);
            ASSERT_EQ(BlockOf(p), k) << "a block came twice or out of order";
            got += p.substr(4);
            for (int offset : patterns[k % patterns.size()])
                peer.SendTo(tid, Ack(static_cast<uint16_t>(k + offset)));
            if (k < blocks) {
                ASSERT_TRUE(peer.Receive(p, 3000)) << "no block after " << k;
            }
        }
        EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
        EXPECT_TRUE(WaitIdle(3000));
        EXPECT_EQ(CTftpServer::Instance().Stats().downloadsDone, doneBefore + 1);
    }
}

TEST_F(TftpServerTest, SilentDownloadClientGetsThreeResendsThenFreesItsSlot) {
    StartServer(200);
    std::string bytes = WriteBytes(home / "Download/x.bin", 600);
    RawTftpPeer peer;
    peer.SendTo(kTftpPort, Rrq("Download/x.bin"));
    int copies = 0;
    std::string p;
    while (peer.Receive(p, 1000)) {
        EXPECT_EQ(p, Data(1, bytes.substr(0, 512)));
        ++copies;
    }
    EXPECT_EQ(copies, 4);  // the first send and three resends
    EXPECT_TRUE(WaitIdle(2000));
    EXPECT_EQ(CTftpServer::Instance().Stats().failed, 1u);
}

TEST_F(TftpServerTest, StrangersOnATransferPortGetErrorFiveAndChangeNothing) {
    StartServer();
    std::string bytes = WriteBytes(home / "Download/y.bin", 1100);
    RawTftpPeer client, stranger;
    std::string p;
    uint16_t tid = 0;
    client.SendTo(kTftpPort, Rrq("Download/y.bin"));
    ASSERT_TRUE(client.Receive(p, 3000, &tid));
    ASSERT_EQ(p, Data(1, bytes.substr(0, 512)));

    stranger.SendTo(tid, Ack(1));
    ASSERT_TRUE(stranger.Receive(p, 3000));
    EXPECT_EQ(OpcodeOf(p), kTftpError);
    EXPECT_EQ(BlockOf(p), kTftpErrUnknownTid);
    EXPECT_FALSE(client.Receive(p, 300));  // the stranger's ACK moved nothing

    client.SendTo(tid, Ack(1));
    ASSERT_TRUE(client.Receive(p, 3000));
    EXPECT_EQ(p, Data(2, bytes.substr(512, 512)));
    client.SendTo(tid, Ack(2));
    ASSERT_TRUE(client.Receive(p, 3000));
    EXPECT_EQ(p, Data(3, bytes.substr(1024)));
    client.SendTo(tid, Ack(3));
    EXPECT_TRUE(WaitIdle(3000));
    EXPECT_EQ(CTftpServer::Instance().Stats().downloadsDone, 1u);
}

TEST_F(TftpServerTest, OptionsAreNegotiatedOnlyWhenAsked) {
    StartServer();
    std::string bytes = WriteBytes(home / "Download/opt.bin", 3000);
    RawTftpPeer peer;
    std::string p;
    uint16_t tid = 0;
    peer.SendTo(kTftpPort, Rrq("Download/opt.bin", {"blksize", "1468", "tsize", "0", "timeout", "2", "foo", "1"}));
    ASSERT_TRUE(peer.Receive(p, 3000, &tid));
    EXPECT_EQ(p, std::string("\0\6blksize\0" "1468\0timeout\0" "2\0tsize\0" "3000\0", 36));
    peer.SendTo(tid, Ack(0));
    ASSERT_TRUE(peer.Receive(p, 3000));
    EXPECT_EQ(p, Data(1, bytes.substr(0, 1468)));
    peer.SendTo(tid, Ack(1));
    ASSERT_TRUE(peer.Receive(p, 3000));
    EXPECT_EQ(p, Data(2, bytes.substr(1468, 1468)));
    peer.SendTo(tid, Ack(2));
    ASSERT_TRUE(peer.Receive(p, 3000));
    EXPECT_EQ(p, Data(3, bytes.substr(2936)));
    peer.SendTo(tid, Ack(3));
    EXPECT_TRUE(WaitIdle(3000));

    // Unknown options alone: no OACK, the plain exchange.
    peer.SendTo(kTftpPort, Rrq("Download/opt.bin", {"foo", "1", "blksize", "4"}));
    ASSERT_TRUE(peer.Receive(p, 3000, &tid));
    EXPECT_EQ(p, Data(1, bytes.substr(0, 512)));
    peer.SendTo(tid, std::string("\0\5\0\0stop\0", 9));
}

TEST_F(TftpServerTest, UploadsLandInTheUploadsFolderAndNeverReplace) {
    StartServer();
    std::string bytes = WriteBytes(work / "report.log", 5000, 9);
    std::string text;
    TftpHpa("put report.log report.log", &text);
    EXPECT_EQ(ReadBytes(home / "Upload/report.log"), bytes) << text;
    EXPECT_FALSE(PathExists(work.path() + "/../report.log.partial"));

    // The same name again: ERROR 6 and the file is left as it was.
    WriteBytes(work / "other.log", 100, 10);
    text.clear();
    TftpHpa("put other.log report.log", &text);
    EXPECT_NE(text.find("already exist"), std::string::npos) << text;
    EXPECT_EQ(ReadBytes(home / "Upload/report.log"), bytes);

    // curl with block size option.
    int rc = RunShell("cd " + Q(work.path()) +
                      " && curl -s --max-time 30 --tftp-blksize 1024 -T other.log tftp://127.0.0.1/fresh.log");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(home / "Upload/fresh.log"), ReadBytes(work / "other.log"));

    // A link planted in the uploads folder is never followed.
    std::string target = work / "victim";
    WriteBytes(target, 10, 11);
    std::string before = ReadBytes(target);
    fs::create_symlink(target, home / "Upload/link");
    RawTftpPeer peer;
    std::string p;
    peer.SendTo(kTftpPort, Wrq("link"));
    ASSERT_TRUE(peer.Receive(p, 3000));
    EXPECT_EQ(OpcodeOf(p), kTftpError);
    EXPECT_EQ(BlockOf(p), kTftpErrExists);
    EXPECT_EQ(ErrorTextOf(p), "file already exist");
    EXPECT_EQ(ReadBytes(target), before);

    // Names that would lead out of the uploads folder.
    for (const std::string name : {"../escape", "a/b", "/tmp/abs", "..", "x\\y"}) {
        SCOPED_TRACE(name);
        peer.SendTo(kTftpPort, Wrq(name));
        ASSERT_TRUE(peer.Receive(p, 3000));
        EXPECT_EQ(OpcodeOf(p), kTftpError);
        EXPECT_EQ(BlockOf(p), kTftpErrAccess);
    }
    EXPECT_FALSE(PathExists(home / "escape"));
    EXPECT_FALSE(PathExists("/tmp/abs"));
    EXPECT_TRUE(WaitIdle(3000));
}

// An uploads folder that is a link is never followed, and an upload that
// cannot be written is refused with an error packet, never left to time out.
TEST_F(TftpServerTest, UploadsIntoALinkedOrUnwritableFolderAreRefusedAtOnce) {
    // A private mount namespace for the read-only folder.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    StartServer();
    const std::string upload = home / "Upload";
    const std::string elsewhere = work / "elsewhere";
    fs::create_directories(elsewhere);
    WriteBytes(work / "up.bin", 700, 4);
    struct Case {
        std::string name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, upload); }},
        {"a link to nowhere", [&] { fs::create_symlink(work / "nowhere", upload); }},
        {"a file", [&] { WriteBytes(upload, 3); }},
        {"a read-only file system",
         [&] {
             fs::create_directories(upload);
             ASSERT_EQ(mount("tmpfs", upload.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0) << std::strerror(errno);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        RawTftpPeer peer;
        std::string p;
        uint16_t from = 0;
        peer.SendTo(kTftpPort, Wrq("raw.bin"));
        ASSERT_TRUE(peer.Receive(p, 3000, &from));
        EXPECT_NE(from, kTftpPort);
        EXPECT_EQ(OpcodeOf(p), kTftpError);
        EXPECT_EQ(BlockOf(p), kTftpErrAccess);
        EXPECT_EQ(ErrorTextOf(p), "access violation");
        std::string text;
        const auto t0 = std::chrono::steady_clock::now();
        TftpHpa("put up.bin up.bin", &text);
        EXPECT_NE(text.find("access violation"), std::string::npos) << text;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));  // told, not timed out
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(PathExists(work / "nowhere"));
        ASSERT_TRUE(WaitIdle(3000));
        umount2(upload.c_str(), MNT_DETACH);
        fs::remove_all(upload);
    }
    // An ordinary folder again: the upload lands.
    std::string text;
    TftpHpa("put up.bin up.bin", &text);
    EXPECT_EQ(ReadBytes(upload + "/up.bin"), ReadBytes(work / "up.bin")) << text;
}

// Uploads the bytes in 512-byte blocks, announcing tsize when given; the code
// of the ERROR that ended it, or -1 when every block was acknowledged.
int RawUpload(const std::string& name, const std::string& bytes, const std::string& tsize) {
    RawTftpPeer peer;
    std::string p;
    uint16_t tid = 0;
    peer.SendTo(kTftpPort, tsize.empty() ? Wrq(name) : Wrq(name, {"tsize", tsize}));
    if (!peer.Receive(p, 3000, &tid)) return -2;
    for (uint16_t k = 1;; ++k) {
        if (OpcodeOf(p) == kTftpError) return BlockOf(p);
        const size_t at = (k - 1) * 512u;
        if (at > bytes.size()) return -1;
        peer.SendTo(tid, Data(k, bytes.substr(at, 512)));
        if (!peer.Receive(p, 3000)) return -2;
    }
}

TEST_F(TftpServerTest, UploadsPastTheLimitOrTheirAnnouncedSizeStopWithErrorThree) {
    StartServer(kTftpWaitSeconds * 1000, 2000);
    struct Case {
        std::string name;
        std::string client;  // hpa, curl or raw
        size_t size;
        std::string tsize;   // announced by the raw client
        bool lands;
    };
    const std::vector<Case> cases = {
        {"past the limit", "hpa", 3000, "", false},
        {"at the limit", "hpa", 2000, "", true},
        {"announced past the limit", "curl", 3000, "", false},
        {"announced within the limit", "curl", 1999, "", true},
        {"past its announced size", "raw", 1500, "1000", false},
        {"announced past the limit, refused at once", "raw", 3000, "3000", false},
        {"past the limit, nothing announced", "raw", 2001, "", false},
        {"at its announced size", "raw", 1500, "1500", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "up" + std::to_string(++n) + ".bin";
        const std::string bytes = WriteBytes(work / file, c.size, static_cast<unsigned>(n));
        std::string text;
        if (c.client == "hpa") {
            TftpHpa("put " + file + " " + file, &text);
        } else if (c.client == "curl") {
            RunShell("cd " + Q(work.path()) + " && curl -s -S --max-time 30 -T " + file + " tftp://127.0.0.1/" + file +
                         " 2>&1",
                     &text);
        } else {
            const int code = RawUpload(file, bytes, c.tsize);
            EXPECT_EQ(code, c.lands ? -1 : static_cast<int>(kTftpErrDiskFull));
        }
        ASSERT_TRUE(WaitIdle(3000));
        if (c.lands) {
            EXPECT_TRUE(ReadBytes(home / ("Upload/" + file)) == bytes) << text;
        } else {
            EXPECT_FALSE(PathExists(home / ("Upload/" + file))) << text;
            // curl says so by its status 70, "disk full or allocation exceeded".
            const std::string said = c.client == "hpa" ? "disk full" : c.client == "curl" ? "(70)" : "";
            EXPECT_NE(text.find(said), std::string::npos) << text;
        }
    }
}

// A 4 MB home in a mount namespace of this process: uploads must leave 3 MB free.
TEST_F(TftpServerTest, UploadsThatWouldEatIntoTheReserveStopWithErrorThree) {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const std::string upload = home / "Upload";
    fs::create_directories(upload);
    ASSERT_EQ(mount("tmpfs", upload.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{upload};
    StartServer(kTftpWaitSeconds * 1000, kTftpMaxUploadBytes, 3u << 20);
    struct Case {
        std::string name;
        size_t size;
        std::string tsize;
        bool lands;
    };
    const std::vector<Case> cases = {
        {"small", 10000, "", true},
        {"announced into the reserve, refused at once", 1500000, "1500000", false},
        {"growing into the reserve", 1500000, "", false},
        {"small after those", 10000, "10000", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "r" + std::to_string(++n) + ".bin";
        const std::string bytes = WriteBytes(work / file, c.size, static_cast<unsigned>(n));
        EXPECT_EQ(RawUpload(file, bytes, c.tsize), c.lands ? -1 : static_cast<int>(kTftpErrDiskFull));
        ASSERT_TRUE(WaitIdle(3000));
        if (c.lands)
            EXPECT_TRUE(ReadBytes(upload + "/" + file) == bytes);
        else
            EXPECT_FALSE(PathExists(upload + "/" + file));
    }
}

TEST_F(TftpServerTest, SilentUploadClientFreesItsSlotAndLeavesNoPartialFile) {
    StartServer(200);
    RawTftpPeer peer;
    std::string p;
    uint16_t tid = 0;
    peer.SendTo(kTftpPort, Wrq("half.bin"));
    ASSERT_TRUE(peer.Receive(p, 3000, &tid));
    EXPECT_EQ(p, Ack(0));
    peer.SendTo(tid, Data(1, std::string(512, 'x')));
    ASSERT_TRUE(peer.Receive(p, 3000));
    EXPECT_EQ(p, Ack(1));
    EXPECT_TRUE(PathExists(home / "Upload/half.bin"));
    // Repeated block: acknowledged again, not written twice.
    peer.SendTo(tid, Data(1, std::string(512, 'x')));
    ASSERT_TRUE(peer.Receive(p, 3000));
    EXPECT_EQ(p, Ack(1));
    int resent = 0;
    while (peer.Receive(p, 1000)) {
        EXPECT_EQ(p, Ack(1));
        ++resent;
    }
    EXPECT_EQ(resent, 3);
    EXPECT_TRUE(WaitIdle(2000));
    EXPECT_FALSE(PathExists(home / "Upload/half.bin"));
}

TEST_F(TftpServerTest, AllSlotsBusyGetsAnErrorAndStartsNothing) {
    StartServer();
    WriteBytes(home / "Download/s.bin", 2000);
    std::vector<std::unique_ptr<RawTftpPeer>> peers;
    for (int i = 0; i < kTftpMaxTransfers; ++i) {
        // As many addresses as it takes: one address holds only its share.
        peers.push_back(std::make_unique<RawTftpPeer>("127.0.1." + std::to_string(1 + i / kTftpSlotsPerClient)));
        peers.back()->SendTo(kTftpPort, Rrq("Download/s.bin"));
        std::string p;
        uint16_t tid = 0;
        ASSERT_TRUE(peers.back()->Receive(p, 3000, &tid)) << i;
        ASSERT_EQ(OpcodeOf(p), kTftpData);
        // Answered: a transfer that has heard from its client keeps its slot.
        peers.back()->SendTo(tid, Ack(1));
        ASSERT_TRUE(peers.back()->Receive(p, 3000)) << i;
        ASSERT_EQ(BlockOf(p), 2);
    }
    EXPECT_EQ(CTftpServer::Instance().ActiveTransfers(), kTftpMaxTransfers);
    RawTftpPeer late("127.0.2.1");
    late.SendTo(kTftpPort, Rrq("Download/s.bin"));
    std::string p;
    uint16_t from = 0;
    ASSERT_TRUE(late.Receive(p, 3000, &from));
    EXPECT_EQ(from, kTftpPort);
    EXPECT_EQ(OpcodeOf(p), kTftpError);
    EXPECT_EQ(BlockOf(p), kTftpErrUndefined);
    EXPECT_EQ(ErrorTextOf(p), "server busy");
    EXPECT_EQ(CTftpServer::Instance().ActiveTransfers(), kTftpMaxTransfers);
    // Stop ends every transfer at once.
    auto t0 = std::chrono::steady_clock::now();
    CTftpServer::Instance().Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // not the 20 s of a transfer time-out
    EXPECT_EQ(CTftpServer::Instance().ActiveTransfers(), 0);
}

// A burst of requests nobody continues, all from one address, with the
// longest timeout a client may ask for: that address gets its share of slots,
// the rest is refused at once, and every other client is served meanwhile.
TEST_F(TftpServerTest, ABurstFromOneAddressHoldsOnlyItsShareOfSlots) {
    TftpServerOptions o = TestOptions();
    o.firstAnswerMs = 60000;  // the share alone is under test here
    StartServerWith(o);
    const std::string bytes = WriteBytes(home / "Download/ConfigUrl/G1/door.cfg", 5000, 5);
    std::vector<std::unique_ptr<RawTftpPeer>> burst;
    for (int i = 0; i < kTftpMaxTransfers; ++i) {
        burst.push_back(std::make_unique<RawTftpPeer>("127.0.0.2"));
        burst.back()->SendTo(kTftpPort, Wrq("burst" + std::to_string(i), {"timeout", "255"}));
    }
    int started = 0, busy = 0;
    for (auto& peer : burst) {
        std::string p;
        uint16_t from = 0;
        ASSERT_TRUE(peer->Receive(p, 3000, &from));
        if (OpcodeOf(p) == kTftpOack) {
            EXPECT_NE(from, kTftpPort);
            ++started;
        } else {
            EXPECT_EQ(from, kTftpPort);
            EXPECT_EQ(OpcodeOf(p), kTftpError);
            EXPECT_EQ(BlockOf(p), kTftpErrUndefined);
            EXPECT_EQ(ErrorTextOf(p), "server busy");
            ++busy;
        }
    }
    EXPECT_EQ(started, kTftpSlotsPerClient);
    EXPECT_EQ(busy, kTftpMaxTransfers - kTftpSlotsPerClient);
    EXPECT_EQ(CTftpServer::Instance().ActiveTransfers(), kTftpSlotsPerClient);

    // Other clients meanwhile: a download and an upload with real clients.
    int rc = -1;
    std::string text = CurlGet("Download/ConfigUrl/G1/door.cfg", work / "door.cfg", "", &rc);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_EQ(ReadBytes(work / "door.cfg"), bytes);
    const std::string report = WriteBytes(work / "report.log", 3000, 6);
    TftpHpa("put report.log report.log", &text);
    EXPECT_EQ(ReadBytes(home / "Upload/report.log"), report) << text;
    // Theirs end; the burst's stay until they time out.
    EXPECT_TRUE(WaitActive(kTftpSlotsPerClient, 3000));
}

// Write requests nobody continues, four from each of forty addresses, with
// the longest timeout a client may ask for. New addresses take the place of
// the oldest unanswered transfers, so a device's real download is served at
// once, long before any of those would time out.
TEST_F(TftpServerTest, ASpoofedBurstFromManyAddressesLocksNobodyOut) {
    TftpServerOptions o = TestOptions();
    o.firstAnswerMs = 60000;  // only the displacement can make room within this test
    StartServerWith(o);
    const std::string bytes = WriteBytes(home / "Download/ConfigUrl/G1/door.cfg", 5000, 8);
    constexpr int kAddresses = 40;
    std::vector<std::unique_ptr<RawTftpPeer>> burst;
    for (int a = 1; a <= kAddresses; ++a)
        for (int k = 0; k < kTftpSlotsPerClient; ++k) {
            burst.push_back(std::make_unique<RawTftpPeer>("127.0.3." + std::to_string(a)));
            burst.back()->SendTo(kTftpPort,
                                 Wrq("spoof" + std::to_string(a) + "-" + std::to_string(k), {"timeout", "255"}));
        }
    int started = 0;
    for (auto& peer : burst) {
        std::string p;
        ASSERT_TRUE(peer->Receive(p, 3000));
        if (OpcodeOf(p) == kTftpOack) {
            ++started;
        } else {
            EXPECT_EQ(ErrorTextOf(p), "server busy");
        }
    }
    // The first 99 fill every slot (an address holding some is refused once
    // all are taken); each later address then displaces one.
    const int fillers = kTftpMaxTransfers / kTftpSlotsPerClient + 1;
    EXPECT_EQ(started, kTftpMaxTransfers + (kAddresses - fillers));
    EXPECT_EQ(CTftpServer::Instance().ActiveTransfers(), kTftpMaxTransfers);
    EXPECT_EQ(CTftpServer::Instance().Stats().displaced, static_cast<uint64_t>(kAddresses - fillers));
    // The displaced client was told, and its empty file is gone.
    std::string p;
    ASSERT_TRUE(burst[0]->Receive(p, 3000));
    EXPECT_EQ(OpcodeOf(p), kTftpError);
    EXPECT_EQ(ErrorTextOf(p), "server busy");
    EXPECT_FALSE(PathExists(home / "Upload/spoof1-0"));
    EXPECT_TRUE(PathExists(home / ("Upload/spoof" + std::to_string(kAddresses) + "-0")));

    // A real client's download meanwhile, and a second one right after it.
    for (const char* out : {"first.cfg", "second.cfg"}) {
        std::string text;
        RunShell("cd " + Q(work.path()) +
                     " && timeout 10 tftp -m binary 127.0.0.1 -c get Download/ConfigUrl/G1/door.cfg " + out + " 2>&1",
                 &text);
        EXPECT_EQ(ReadBytes(work / out), bytes) << text;
    }
    // The first took the place of one more; the second found that slot free
    // again. (The client may be gone before its last ACK is counted.)
    EXPECT_TRUE(WaitActive(kTftpMaxTransfers - 1, 3000));
    EXPECT_EQ(CTftpServer::Instance().Stats().downloadsDone, 2u);
    EXPECT_EQ(CTftpServer::Instance().Stats().displaced, static_cast<uint64_t>(kAddresses - fillers + 1));
}

// Until its client first answers, a transfer waits only the first-answer time
// whatever "timeout" was asked; once answered, the usual waits apply.
TEST_F(TftpServerTest, UnansweredTransfersEndAtTheFirstAnswerTime) {
    TftpServerOptions o = TestOptions();
    o.firstAnswerMs = 600;
    StartServerWith(o);
    WriteBytes(home / "Download/f.bin", 3000);
    RawTftpPeer reader("127.0.4.1"), writer("127.0.4.2");
    const auto t0 = std::chrono::steady_clock::now();
    reader.SendTo(kTftpPort, Rrq("Download/f.bin", {"timeout", "255"}));
    writer.SendTo(kTftpPort, Wrq("f.bin", {"timeout", "255"}));
    std::string p;
    int oacks = 0;
    while (reader.Receive(p, 2000)) {
        EXPECT_EQ(OpcodeOf(p), kTftpOack);
        ++oacks;
    }
    EXPECT_EQ(oacks, 2);  // sent, then resent once halfway
    EXPECT_TRUE(WaitIdle(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // not 255 s, nor the silent limit
    EXPECT_EQ(CTftpServer::Instance().Stats().failed, 2u);
    EXPECT_FALSE(PathExists(home / "Upload/f.bin"));

    // Answered at once, then slow: it outlives the first-answer time.
    RawTftpPeer steady("127.0.4.3");
    uint16_t tid = 0;
    steady.SendTo(kTftpPort, Wrq("steady.bin"));
    ASSERT_TRUE(steady.Receive(p, 3000, &tid));
    ASSERT_EQ(p, Ack(0));
    std::string sent;
    for (uint16_t k = 1; k <= 4; ++k) {
        const std::string block(k < 4 ? 512 : 10, static_cast<char>('a' + k));
        steady.SendTo(tid, Data(k, block));
        sent += block;
        ASSERT_TRUE(steady.Receive(p, 3000)) << k;
        ASSERT_EQ(p, Ack(k));
        if (k < 4) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(WaitIdle(3000));
    EXPECT_EQ(ReadBytes(home / "Upload/steady.bin"), sent);
}

// The client's "timeout" is honoured per packet, but a transfer that makes no
// progress ends within the silent limit: one that is never continued, and one
// whose client only repeats a block already written.
TEST_F(TftpServerTest, TransfersWithoutProgressEndWithinTheSilentLimit) {
    TftpServerOptions o = TestOptions();
    o.silentLimitMs = 1500;
    StartServerWith(o);
    const uint64_t failedBefore = CTftpServer::Instance().Stats().failed;
    WriteBytes(home / "Download/slow.bin", 3000);
    RawTftpPeer reader, writer, repeater;
    std::string p;
    uint16_t repeaterTid = 0;
    reader.SendTo(kTftpPort, Rrq("Download/slow.bin", {"timeout", "255"}));
    writer.SendTo(kTftpPort, Wrq("never.bin", {"timeout", "255"}));
    repeater.SendTo(kTftpPort, Wrq("again.bin", {"timeout", "255"}));
    ASSERT_TRUE(reader.Receive(p, 3000));
    EXPECT_EQ(OpcodeOf(p), kTftpOack);
    ASSERT_TRUE(writer.Receive(p, 3000));
    EXPECT_EQ(OpcodeOf(p), kTftpOack);
    ASSERT_TRUE(repeater.Receive(p, 3000, &repeaterTid));
    EXPECT_EQ(OpcodeOf(p), kTftpOack);
    repeater.SendTo(repeaterTid, Data(1, std::string(512, 'r')));
    ASSERT_TRUE(repeater.Receive(p, 3000));
    EXPECT_EQ(p, Ack(1));
    // Bounded: the repeats stop at 15 s, far beyond the limit and far short of 255 s.
    for (int i = 0; i < 75 && CTftpServer::Instance().ActiveTransfers() > 0; ++i) {
        repeater.SendTo(repeaterTid, Data(1, std::string(512, 'r')));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(CTftpServer::Instance().ActiveTransfers(), 0);
    EXPECT_TRUE(WaitIdle(5000));
    EXPECT_EQ(CTftpServer::Instance().Stats().failed, failedBefore + 3);
    EXPECT_FALSE(PathExists(home / "Upload/never.bin"));
    EXPECT_FALSE(PathExists(home / "Upload/again.bin"));

    // A transfer that moves on now and then outlives the limit as a whole.
    RawTftpPeer steady;
    uint16_t tid = 0;
    steady.SendTo(kTftpPort, Wrq("steady.bin"));
    ASSERT_TRUE(steady.Receive(p, 3000, &tid));
    ASSERT_EQ(p, Ack(0));
    std::string sent;
    for (uint16_t k = 1; k <= 8; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string block(k < 8 ? 512 : 100, static_cast<char>('a' + k));
        steady.SendTo(tid, Data(k, block));
        sent += block;
        ASSERT_TRUE(steady.Receive(p, 3000)) << k;
        ASSERT_EQ(p, Ack(k));
    }
    EXPECT_TRUE(WaitIdle(3000));
    EXPECT_EQ(ReadBytes(home / "Upload/steady.bin"), sent);
}

TEST_F(TftpServerTest, BusyPortIsReportedAndStartStopRepeats) {
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kTftpPort);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    TftpServerOptions o;
    o.home = home.path();
    o.bindRetryMs = 50;
    ASSERT_EQ(CTftpServer::Instance().Start([this] { portBusy = true; }, o), 0);
    EXPECT_FALSE(CTftpServer::Instance().WaitUntilListening(5000));
    EXPECT_TRUE(portBusy);
    CTftpServer::Instance().Stop();
    close(blocker);

    std::string bytes = WriteBytes(home / "Download/r.bin", 1000);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        portBusy = false;
        StartServer();
        EXPECT_EQ(CTftpServer::Instance().Start(), -1);  // already running
        std::string out = work / "r";
        fs::remove(out);
        int rc = 0;
        CurlGet("Download/r.bin", out, "", &rc);
        EXPECT_EQ(ReadBytes(out), bytes);
        CTftpServer::Instance().Stop();
        EXPECT_FALSE(CTftpServer::Instance().IsRunning());
        EXPECT_FALSE(portBusy);
    }
}

}  // namespace
