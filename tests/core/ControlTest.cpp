// The control core's dispatch against a real database file and catalogue:
// discover answers become device rows, reports reach observers, the queue
// and its threads start and stop cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

#include "CoreTestSupport.h"
#include "core/Control.h"
#include "protocol/MessagePacker.h"
#include "common/DeviceModelCatalog.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "store/DeviceTable.h"
#include "protocol/ConfigItems.h"

namespace {

// Each test gets a fresh CoreHome and its own CControl. TearDown stops the core's threads before
// releasing the home, so no handler is still running when the home goes.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override { home = std::make_unique<CoreHome>(); }
    void TearDown() override {
        core.StopThreads();
        home.reset();
    }
    // Calls OnSocketMsg directly, so the packet is handled on the test thread without the queue,
    // and rows can be checked right after the call.
    void Deliver(const std::array<uint8_t, 6>& mac, const std::vector<uint8_t>& payload,
                 const std::string& ip = "10.5.5.10") {
        DevicePacket p = FromDevice(mac, ip, payload);
        core.OnSocketMsg(p);
    }
    std::vector<DeviceRecord> Rows() { return DeviceTable::Instance().ListAllDevices(); }
    std::unique_ptr<CoreHome> home;
    CControl core;
};

// The mutex matters when reports come from the core's worker thread rather than from Deliver on
// the test thread.
struct RecordingObserver : IControlNotify {
    void OnReportConfig(const std::string& mac, const std::string& ip, int port,
                        const std::vector<std::string>& lines) override {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back({mac, ip, port, lines});
    }
    struct Call {
        std::string mac, ip;
        int port;
        std::vector<std::string> lines;
    };
    std::mutex m;
    std::vector<Call> calls;
};

}  // namespace

// The second answer, from the same MAC but in an envelope, must update the existing row and not
// insert a new one.
TEST_F(ControlTest, FirstAnswerInsertsAndLaterAnswersUpdateTheSameRow) {
    AnswerFields f;
    Deliver(Mac(0x025A00000001), DiscoverAnswer(f, false));
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MAC, "025A00000001");
    EXPECT_EQ(rows[0].IPAddress, "10.5.5.10");
    EXPECT_EQ(rows[0].Firmware, "31.1.0.1");
    EXPECT_EQ(rows[0].DisplayName, "IM-310");
    EXPECT_EQ(rows[0].Type, 2);
    const int id = rows[0].ID;

    // Sets Status and DescInfo by hand to show which columns a later answer resets and which it
    // leaves alone: Status goes back to 0, and DescInfo stays "kept".
    GetThreadDB()->Execute("update Devices set Status=3, DescInfo='kept'");
    f.ip = "10.5.5.99";
    f.fw = "31.2.0.0";
    Deliver(Mac(0x025A00000001), DiscoverAnswer(f, true));
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ID, id);
    EXPECT_EQ(rows[0].IPAddress, "10.5.5.99");
    EXPECT_EQ(rows[0].Firmware, "31.2.0.0");
    EXPECT_EQ(rows[0].Status, 0);
    EXPECT_EQ(rows[0].DescInfo, "kept");
}

TEST_F(ControlTest, AnswerFieldsDecideWhetherAndHowADeviceIsStored) {
    struct Case {
        const char* name;
        AnswerFields f;
        bool stored;
        int type;
        const char* model;
        const char* mac;
    };
    // Starts from the default answer and applies one change, so each case differs from a valid
    // answer in one field only.
    auto with = [](auto change) {
        AnswerFields f;
        change(f);
        return f;
    };
    // Type "1" and an empty type are both stored as 0. An empty model is named from the firmware
    // through the catalogue, and nothing is stored when that lookup fails. The MAC is stored as
    // twelve uppercase hex digits without separators.
    const Case cases[] = {
        {"type 1 is stored as 0", with([](AnswerFields& f) { f.type = "1"; }), true, 0, "IM-310", "025A00000001"},
        {"type 7 kept", with([](AnswerFields& f) { f.type = "7"; }), true, 7, "IM-310", "025A00000001"},
        {"empty type is 0", with([](AnswerFields& f) { f.type = ""; }), true, 0, "IM-310", "025A00000001"},
        {"empty model named from firmware",
         with([](AnswerFields& f) { f.model = ""; f.fw = "29.30.1.8"; }), true, 2, "DS-290", "025A00000001"},
        {"empty model, unknown firmware", with([](AnswerFields& f) { f.model = ""; f.fw = "77.1.0"; }), false, 0, "",
         ""},
        {"empty model, firmware without prefix", with([](AnswerFields& f) { f.model = ""; f.fw = "2930"; }), false, 0,
         "", ""},
        {"MAC of colons only", with([](AnswerFields& f) { f.mac = ":::::"; }), false, 0, "", ""},
        {"MAC not twelve digits", with([](AnswerFields& f) { f.mac = "02:5A:00"; }), false, 0, "", ""},
        {"MAC normalised", with([](AnswerFields& f) { f.mac = "02-5a-00-00-00-0f"; }), true, 2, "IM-310",
         "025A0000000F"},
        {"MAC without separators", with([](AnswerFields& f) { f.mac = "025a0000000e"; }), true, 2, "IM-310",
         "025A0000000E"},
    };
    for (const auto& c : cases) {
        // Emptying the table before each case means the row count and fields belong to that case
        // alone.
        DeviceTable::Instance().DeleteAllDevices();
        // The sender MAC stays fixed while the answer's MAC field varies; the stored MAC comes
        // from the answer, as "025A0000000F" shows.
        Deliver(Mac(0x025A00000001), DiscoverAnswer(c.f, false));
        auto rows = Rows();
        if (!c.stored) {
            EXPECT_TRUE(rows.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].Type, c.type) << c.name;
        EXPECT_EQ(rows[0].DisplayName, c.model) << c.name;
        EXPECT_EQ(rows[0].MAC, c.mac) << c.name;
    }
}

TEST_F(ControlTest, UnreadableAnswersStoreNothing) {
    AnswerFields f;
    // Sealed with another password, broken XML, another root, cut short.
    std::vector<std::vector<uint8_t>> bad = {
        SealedPayload(MSG_DISCOVER_ACK, "<Msg><Params><MAC>02:5A:00:00:00:01</MAC></Params></Msg>", "000000000000",
                      false),
        SealedPayload(MSG_DISCOVER_ACK, "<Msg><Params><MAC>02:5A:00:00:00:01</MAC>", "7A3E9D2B6C48", false),
        SealedPayload(MSG_DISCOVER_ACK, "<Other><Params><MAC>02:5A:00:00:00:01</MAC></Params></Other>",
                      "7A3E9D2B6C48", true),
    };
    auto cut = DiscoverAnswer(f, true);
    cut.resize(cut.size() - 7);  // header still claims the whole body
    bad.push_back(cut);
    // None of the four payloads may create a row.
    for (auto& p : bad) Deliver(Mac(0x025A00000001), p);
    EXPECT_TRUE(Rows().empty());
}

// After this answer, a firmware that shares the leading "88" maps to the reported model through
// ModelFromFirmware.
TEST_F(ControlTest, ModelsReportedByDevicesAreLearnt) {
    AnswerFields f;
    f.model = "IM-999";
    f.fw = "88.1.2";
    Deliver(Mac(0x025A00000001), DiscoverAnswer(f, false));
    EXPECT_EQ(ModelFromFirmware("88.0"), "IM-999");
    // A device of the same firmware family that reports no model is named by it.
    AnswerFields g;
    g.model = "";
    g.fw = "88.3.0";
    g.mac = "02:5A:00:00:00:02";
    Deliver(Mac(0x025A00000002), DiscoverAnswer(g, true));
    // Both devices are found under the learnt model: the second one reported no model and was
    // named from its firmware.
    auto rows = DeviceTable::Instance().ListDevices("IM-999", "", "MAC", true);
    EXPECT_EQ(rows.size(), 2u);
}

// UsesEnvelope follows the most recent answer from each MAC and flips in both directions.
TEST_F(ControlTest, EnvelopeFlagFollowsTheLastAnswer) {
    auto& packer = MessagePacker::Instance();
    AnswerFields f;
    const auto mac = Mac(0x025A000000A1);
    f.mac = "02:5A:00:00:00:A1";
    EXPECT_FALSE(packer.UsesEnvelope("025A000000A1"));
    Deliver(mac, DiscoverAnswer(f, true));
    EXPECT_TRUE(packer.UsesEnvelope("025A000000A1"));
    Deliver(mac, DiscoverAnswer(f, false));
    EXPECT_FALSE(packer.UsesEnvelope("025A000000A1"));
}

TEST_F(ControlTest, OnlyAnswersThatMadeARowLeavePerDeviceState) {
    auto& packer = MessagePacker::Instance();
    // The packer is a process-wide singleton that may keep entries from other tests, so the counts
    // are checked relative to this starting value.
    const size_t before = packer.EnvelopeDevices();
    // Envelope answers from many MACs that are unreadable or fail the checks.
    AnswerFields forged;
    forged.ip = "999.1.1.1";
    // 400 answers from distinct senders. The first 200 carry a body with no fields, and the rest
    // carry an impossible IP. None of them may add an envelope entry or a row.
    for (uint64_t i = 0; i < 200; ++i) {
        Deliver(Mac(0x026600000000ull + i), SealedPayload(MSG_DISCOVER_ACK, "<Msg/>", "000000000000", true));
        Deliver(Mac(0x026700000000ull + i), DiscoverAnswer(forged, true));
    }
    EXPECT_EQ(packer.EnvelopeDevices(), before);
    EXPECT_TRUE(Rows().empty());
    AnswerFields real;
    real.mac = "02:5A:00:00:00:B1";
    Deliver(Mac(0x025A000000B1), DiscoverAnswer(real, true));
    EXPECT_EQ(packer.EnvelopeDevices(), before + 1);
    EXPECT_TRUE(packer.UsesEnvelope("025A000000B1"));
}

// A plain test on the packer singleton, with no store or core. It writes kMaxEnvelopeDevices + 100
// distinct MACs, then checks that the count is capped at the bound while the last one written is
// still kept.
TEST(MessagePackerBound, EnvelopeDevicesStayWithinTheBound) {
    auto& packer = MessagePacker::Instance();
    const size_t total = MessagePacker::kMaxEnvelopeDevices + 100;
    char mac[13];
    for (size_t i = 0; i < total; ++i) {
        // Formats "0E" followed by i as ten uppercase hex digits, which fills mac[13] exactly. For
        // example, i = 255 gives "0E00000000FF".
        std::snprintf(mac, sizeof mac, "0E%010zX", i);
        packer.SetEnvelopeFlag(mac, true);
    }
    EXPECT_EQ(packer.EnvelopeDevices(), MessagePacker::kMaxEnvelopeDevices);
    EXPECT_TRUE(packer.UsesEnvelope(mac));  // the newest is kept
    packer.SetEnvelopeFlag(mac, false);
    EXPECT_FALSE(packer.UsesEnvelope(mac));
    // Clearing a kept MAC removes its entry, so the count drops one below the bound.
    EXPECT_EQ(packer.EnvelopeDevices(), MessagePacker::kMaxEnvelopeDevices - 1);
}

TEST_F(ControlTest, QueueHoldsAtMostItsBoundAndLogsWhatItDropped) {
    // A boot notice is a bare header with no body, which keeps every queued packet as small as
    // possible.
    std::vector<uint8_t> boot(kPacketHeaderSize);
    WritePacketHeader(boot.data(), MSG_DEVICE_BOOTUP, kHeaderSealField2, 0);
    const DevicePacket packet = FromDevice(Mac(0x025A00000001), "10.5.5.10", boot);
    constexpr size_t kExtra = 100;
    // The worker is not running: nothing leaves the queue.
    for (size_t i = 0; i < CControl::kMaxQueuedPackets; ++i) ASSERT_EQ(core.PostPacket(packet), 0) << i;
    // Once the packet bound is reached, PostPacket returns -1 and counts each refusal in
    // droppedPackets.
    for (size_t i = 0; i < kExtra; ++i) EXPECT_EQ(core.PostPacket(packet), -1);
    // Other entries still get in.
    EXPECT_EQ(core.Post(kMsgClassTick, 0, 0, nullptr, 0), 0);
    auto stats = core.GetQueueStats();
    // The tick posted above is not counted in queuedPackets, which equals the bound exactly.
    EXPECT_EQ(stats.queuedPackets, CControl::kMaxQueuedPackets);
    EXPECT_EQ(stats.droppedPackets, kExtra);

    // Measured as a difference, so only the packets handled by this drain are counted.
    const uint64_t handled = core.PacketsHandled();
    const std::string log = StartCoreAndLogUntilIdle(core);
    EXPECT_EQ(core.GetQueueStats().queuedPackets, 0u);
    EXPECT_EQ(core.PacketsHandled() - handled, CControl::kMaxQueuedPackets);
    // The drop count in the log equals kExtra, the number of refused posts.
    EXPECT_NE(log.find("CControl::AfterDrain: 100 received packets dropped"), std::string::npos);
    // Room again once drained.
    EXPECT_EQ(core.PostPacket(packet), 0);
    EXPECT_TRUE(core.WaitIdle(10000));
}

// RegisterNotify returns false for null and for an observer already registered. UnregisterNotify
// returns false for one that is not registered.
TEST_F(ControlTest, ReportsReachEveryObserverOnce) {
    RecordingObserver a, b;
    EXPECT_FALSE(core.RegisterNotify(nullptr));
    EXPECT_TRUE(core.RegisterNotify(&a));
    EXPECT_FALSE(core.RegisterNotify(&a));
    EXPECT_TRUE(core.RegisterNotify(&b));

    const std::vector<std::string> lines = {"Config.Status.IP=10.5.5.10", "Config.Network.LAN.Type=2"};
    // The first report is plain and the second is in an envelope; both must reach each observer in
    // the order they were delivered.
    Deliver(Mac(0x025A00000001), ReportPayload(lines, "025A00000001", false), "10.5.5.10");
    Deliver(Mac(0x025A00000002), ReportPayload({"A=1"}, "025A00000002", true), "10.5.5.11");
    // A report sealed with another device's MAC cannot be opened: nobody hears it.
    Deliver(Mac(0x025A00000003), ReportPayload({"B=2"}, "025A00000001", false), "10.5.5.12");
    // Acknowledgement and boot notices are only logged.
    std::vector<uint8_t> ack(kPacketHeaderSize), boot(kPacketHeaderSize);
    WritePacketHeader(ack.data(), MSG_TO_DEVICE_ACK, kHeaderSealField2, 0);
    WritePacketHeader(boot.data(), MSG_DEVICE_BOOTUP, kHeaderSealField2, 0);
    Deliver(Mac(0x025A00000001), ack);
    Deliver(Mac(0x025A00000001), boot);

    for (auto* o : {&a, &b}) {
        ASSERT_EQ(o->calls.size(), 2u);
        EXPECT_EQ(o->calls[0].mac, "025A00000001");
        EXPECT_EQ(o->calls[0].ip, "10.5.5.10");
        EXPECT_EQ(o->calls[0].port, 8500);
        EXPECT_EQ(o->calls[0].lines, lines);
        EXPECT_EQ(o->calls[1].mac, "025A00000002");
        EXPECT_EQ(o->calls[1].lines, std::vector<std::string>{"A=1"});
    }
    // Reports, acknowledgements and boot notices create no device rows.
    EXPECT_TRUE(Rows().empty());

    EXPECT_TRUE(core.UnregisterNotify(&a));
    EXPECT_FALSE(core.UnregisterNotify(&a));
    // Only b is still registered, so it alone records this third report.
    Deliver(Mac(0x025A00000001), ReportPayload({"C=3"}, "025A00000001", false));
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(b.calls.size(), 3u);
    core.UnregisterNotify(&b);
}

// Three rounds of start, post, wait and stop on the same core. Rows grow by 50 each round (50,
// 100, 150), which shows that each restart handles every queued packet and that no rows are lost
// between rounds.
TEST_F(ControlTest, QueuedPacketsAreAllHandledAcrossRestarts) {
    for (int round = 0; round < 3; ++round) {
        core.StartThreads();
        for (int i = 0; i < 50; ++i) {
            AnswerFields f;
            char mac[24];
            std::snprintf(mac, sizeof mac, "02:5A:00:00:%02X:%02X", round, i);
            f.mac = mac;
            f.ip = "10.5." + std::to_string(round) + "." + std::to_string(i);
            // The sender MAC matches the answer's MAC field. For example, round 1 and i = 5 give
            // 0x025A00000105 and "02:5A:00:00:01:05". Envelope answers alternate with i.
            ASSERT_EQ(core.PostPacket(FromDevice(Mac(0x025A00000000ull + (round << 8) + i), f.ip,
                                                 DiscoverAnswer(f, i % 2))),
                      0);
        }
        // Unknown classes and ticks are dropped.
        EXPECT_EQ(core.Post(0x70000, 1, 2, "x", 1), 0);
        EXPECT_EQ(core.Post(kMsgClassTick, 0, 0, nullptr, 0), 0);
        // Waiting for idle before stopping ensures every posted packet has been handled before the
        // rows are counted.
        ASSERT_TRUE(core.WaitIdle(20000));
        core.StopThreads();
        EXPECT_EQ(Rows().size(), static_cast<size_t>(50 * (round + 1)));
    }
}

TEST_F(ControlTest, TwoWritersAnsweredByTheSameDevicesLeaveOneRowPerMac) {
    // Each thread has its own connection to the one database file, as the
    // window program and the command line have.
    constexpr int kDevices = 300;
    // Both threads deliver answers for the same 300 MACs, with opposite envelope flags for each
    // MAC. They race on insert-versus-update, and each thread closes its own connection before it
    // ends.
    auto writer = [this](int firstEnvelope) {
        for (int i = 0; i < kDevices; ++i) {
            AnswerFields f;
            char mac[24];
            // Splits i into the last two MAC octets. For example, 299 gives "01:2B".
            std::snprintf(mac, sizeof mac, "02:5A:00:00:%02X:%02X", i >> 8, i & 0xFF);
            f.mac = mac;
            DevicePacket p = FromDevice(Mac(0x025A00000000ull + i), f.ip, DiscoverAnswer(f, (i + firstEnvelope) % 2));
            core.OnSocketMsg(p);
        }
        CloseThreadDB();
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    std::map<std::string, int> perMac;
    for (const DeviceRecord& r : Rows()) ++perMac[r.MAC];
    EXPECT_EQ(perMac.size(), static_cast<size_t>(kDevices));
    for (const auto& [mac, n] : perMac) EXPECT_EQ(n, 1) << mac;
}

TEST_F(ControlTest, ForgedAnswersAreDroppedAndTeachTheCatalogueNothing) {
    // Reads the catalogue file byte for byte, so any change that was learnt and written out would
    // show in the comparison.
    auto slurp = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    const std::string before = slurp(home->CatalogPath());
    struct Case {
        const char* name;
        AnswerFields f;
    };
    auto with = [](auto change) {
        // Defaults to a model and firmware the catalogue does not know, so a dropped answer that
        // wrongly taught the catalogue would change the file.
        AnswerFields f;
        f.model = "IM-NEW";
        f.fw = "97.1.0";
        change(f);
        return f;
    };
    // The cases cover an IP that is not four numbers from 0 to 255, a zero or broadcast MAC, a MAC
    // with the low bit of its first octet set (0x01, 0x03), and a type outside -32768..32767.
    const Case dropped[] = {
        {"IP out of range", with([](AnswerFields& f) { f.ip = "999.999.999.999"; })},
        {"IP of three parts", with([](AnswerFields& f) { f.ip = "10.5.5"; })},
        {"IP empty", with([](AnswerFields& f) { f.ip = ""; })},
        {"IP with text", with([](AnswerFields& f) { f.ip = "10.5.5.10x"; })},
        {"zero MAC", with([](AnswerFields& f) { f.mac = "00:00:00:00:00:00"; })},
        {"broadcast MAC", with([](AnswerFields& f) { f.mac = "FF:FF:FF:FF:FF:FF"; })},
        {"multicast MAC", with([](AnswerFields& f) { f.mac = "01:00:5E:08:08:01"; })},
        {"group bit set", with([](AnswerFields& f) { f.mac = "03:5A:00:00:00:01"; })},
        {"type too large", with([](AnswerFields& f) { f.type = "2147483647"; })},
        {"type just past 16 bits", with([](AnswerFields& f) { f.type = "32768"; })},
        {"type too small", with([](AnswerFields& f) { f.type = "-32769"; })},
    };
    for (const auto& c : dropped) Deliver(Mac(0x025A00000001), DiscoverAnswer(c.f, false));
    EXPECT_TRUE(Rows().empty());
    // Valid devices whose model names are not plain short names: stored, never learnt.
    const char* names[] = {"IM-\xC3\x28", "IM-\xE2\x80\xAE" "013", "IM-\x01", "IM-\xE2\x80\x8B" "1"};
    // All four names arrive with the default MAC, so they update one row, which accounts for the
    // single row checked below.
    for (const char* n : names) Deliver(Mac(0x025A00000001), DiscoverAnswer(with([&](AnswerFields& f) { f.model = n; }), false));
    // Flushing first means anything the catalogue learnt would reach the file before the
    // comparison.
    CDeviceModelCatalog::Instance().Flush();
    EXPECT_EQ(slurp(home->CatalogPath()), before);
    EXPECT_EQ(Rows().size(), 1u);
    // The edges of the accepted type range.
    for (const char* type : {"32767", "-32768"}) {
        DeviceTable::Instance().DeleteAllDevices();
        Deliver(Mac(0x025A00000001), DiscoverAnswer(with([&](AnswerFields& f) { f.type = type; }), false));
        auto rows = Rows();
        ASSERT_EQ(rows.size(), 1u) << type;
        // Both ends of the 16-bit signed range are stored unchanged.
        EXPECT_EQ(rows[0].Type, std::atoi(type));
    }
}

// On a core whose threads were never started, both send helpers return false.
TEST_F(ControlTest, SendHelpersReportFailureWhenNothingCanSend) {
    ConfigItems items;
    items.lines[0] = "Config.Status.IP";
    EXPECT_FALSE(core.SendRequestConfigMsg("10.5.5.10", "025A00000001", items));
    EXPECT_FALSE(core.SendUpdateConfigMsg("10.5.5.10", "025A00000001", items));
}

namespace {

// An answer of device `n` (MAC 02:5A:00:01:hi:lo) from its own address.
DevicePacket NumberedAnswer(int n, const std::string& fw = "31.1.0.1") {
    // Builds an answer for device n, with MAC 02:5A:00:01:hi:lo, IP 10.6.hi.lo and an envelope
    // when n is odd. For example, n = 7 gives MAC "02:5A:00:01:00:07" and IP 10.6.0.7.
    AnswerFields f;
    char mac[24];
    std::snprintf(mac, sizeof mac, "02:5A:00:01:%02X:%02X", n >> 8, n & 0xFF);
    f.mac = mac;
    f.ip = "10.6." + std::to_string(n >> 8) + "." + std::to_string(n & 0xFF);
    f.fw = fw;
    return FromDevice(Mac(0x025A00010000ull + static_cast<uint64_t>(n)), f.ip, DiscoverAnswer(f, n % 2));
}

// The stored form of NumberedAnswer's MAC. For example, n = 7 gives "025A00010007".
std::string NumberedMac(int n) {
    char mac[16];
    std::snprintf(mac, sizeof mac, "025A0001%04X", n);
    return mac;
}

// Returns the first column of the first row, or -1 when the query returns no row.
int64_t Scalar(const std::string& sql) {
    CppSQLite3Query q = GetThreadDB()->Query(sql);
    return q.AtEnd() ? -1 : q.FieldInt64(0);
}

}  // namespace

TEST_F(ControlTest, OneDrainStoresItsAnswersTogetherAndAFailedDrainLosesNoRowOfTheNext) {
    // The database refuses one device's row: the drain it is in cannot be
    // stored as one transaction.
    constexpr int kRefused = 7;
    // The trigger aborts only the insert of device 7, so the drain that contains it cannot commit
    // all 40 answers as one transaction.
    GetThreadDB()->Execute("CREATE TRIGGER refuse BEFORE INSERT ON Devices WHEN NEW.MAC='" + NumberedMac(kRefused) +
                           "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    for (int n = 0; n < 40; ++n) ASSERT_EQ(core.PostPacket(NumberedAnswer(n)), 0);
    std::string log = StartCoreAndLogUntilIdle(core);
    EXPECT_NE(log.find("40 answers not stored together"), std::string::npos) << log;
    EXPECT_NE(log.find("Add device failed! MAC:" + NumberedMac(kRefused)), std::string::npos);
    // 39 rows mean that, after the joint transaction failed, every answer except the refused one
    // was still stored.
    EXPECT_EQ(Scalar("select count(*) from Devices"), 39);

    // The next drain: new devices, known ones with new firmware, and the
    // refused one again, now allowed.
    GetThreadDB()->Execute("DROP TRIGGER refuse");
    for (int n = 20; n < 60; ++n) ASSERT_EQ(core.PostPacket(NumberedAnswer(n, "31.2.0.0")), 0);
    ASSERT_EQ(core.PostPacket(NumberedAnswer(kRefused)), 0);
    ASSERT_TRUE(core.WaitIdle(20000));
    EXPECT_EQ(Scalar("select count(*) from Devices"), 60);
    EXPECT_EQ(Scalar("select count(*) from Devices where Firmware='31.2.0.0'"), 40);
    EXPECT_EQ(Scalar("select count(*) from Devices where MAC='" + NumberedMac(kRefused) + "'"), 1);
}

TEST_F(ControlTest, AnAnswerThatChangesNothingWritesNothing) {
    GetThreadDB()->Execute("CREATE TABLE Writes(n INTEGER)");
    // Counts every UPDATE on Devices, so a repeated answer that rewrote an unchanged row would
    // show up here.
    GetThreadDB()->Execute("CREATE TRIGGER counted AFTER UPDATE ON Devices BEGIN INSERT INTO Writes VALUES(1); END");
    struct Step {
        const char* what;
        std::function<void()> before;
        const char* fw;
        int64_t writes;  // updates so far
    } steps[] = {
        {"first answer inserts", [] {}, "31.1.0.1", 0},
        {"the same answer again", [] {}, "31.1.0.1", 0},
        {"new firmware", [] {}, "31.2.0.0", 1},
        {"a status set by a job is reset", [] { GetThreadDB()->Execute("update Devices set Status=3"); }, "31.2.0.0",
         3},
        {"and then left alone", [] {}, "31.2.0.0", 3},
    };
    // The expected totals come from these steps. The insert and the identical answer add no
    // updates. The new firmware adds one. The manual Status=3 update fires the trigger itself (2),
    // and the answer that resets Status to 0 adds another (3). After that, nothing changes.
    for (const Step& s : steps) {
        s.before();
        DevicePacket p = NumberedAnswer(1, s.fw);
        core.OnSocketMsg(p);
        EXPECT_EQ(Scalar("select count(*) from Writes"), s.writes) << s.what;
        // After every step there is exactly one row, with Status 0 and that step's firmware.
        EXPECT_EQ(Scalar("select count(*) from Devices where Status=0 and Firmware='" + std::string(s.fw) + "'"), 1)
            << s.what;
    }
}

TEST_F(ControlTest, QueuedAnswersAreKeptOnePerSenderAndNeverCrowdOutReports) {
    RecordingObserver observer;
    core.RegisterNotify(&observer);
    // A newer answer from the same sender replaces the queued one.
    ASSERT_EQ(core.PostPacket(NumberedAnswer(1, "31.1.0.1")), 0);
    // The second answer from sender 1 replaces the first, which leaves one queued answer and one
    // replacement.
    ASSERT_EQ(core.PostPacket(NumberedAnswer(1, "31.2.0.0")), 0);
    auto stats = core.GetQueueStats();
    EXPECT_EQ(stats.queuedAnswers, 1u);
    EXPECT_EQ(stats.replacedAnswers, 1u);

    // Answers from as many senders as the queue holds, then more.
    for (int n = 2; static_cast<size_t>(n) <= CControl::kMaxQueuedPackets; ++n)
        ASSERT_EQ(core.PostPacket(NumberedAnswer(n)), 0) << n;
    // A new sender is refused once answers fill the bound.
    EXPECT_EQ(core.PostPacket(NumberedAnswer(20000)), -1);
    // A sender already queued still replaces its answer.
    EXPECT_EQ(core.PostPacket(NumberedAnswer(2, "31.3.0.0")), 0);
    // Reports still get in, however many answers wait.
    constexpr int kReports = 100;
    // Reports are accepted beyond the bound: the queue ends with kMaxQueuedPackets answers plus
    // 100 reports, and only the one new sender was dropped.
    for (int i = 0; i < kReports; ++i)
        ASSERT_EQ(core.PostPacket(FromDevice(Mac(0x025A00000001), "10.5.5.10",
                                             ReportPayload({"N=" + std::to_string(i)}, "025A00000001", false))),
                  0);
    stats = core.GetQueueStats();
    EXPECT_EQ(stats.queuedAnswers, CControl::kMaxQueuedPackets);
    EXPECT_EQ(stats.queuedPackets, CControl::kMaxQueuedPackets + kReports);
    EXPECT_EQ(stats.droppedPackets, 1u);

    StartCoreAndLogUntilIdle(core);
    core.UnregisterNotify(&observer);
    ASSERT_EQ(observer.calls.size(), static_cast<size_t>(kReports));
    // Reports are delivered in the order they were posted.
    for (int i = 0; i < kReports; ++i) EXPECT_EQ(observer.calls[i].lines[0], "N=" + std::to_string(i));
    EXPECT_EQ(Scalar("select count(*) from Devices"), static_cast<int64_t>(CControl::kMaxQueuedPackets));
    const auto rows = DeviceTable::Instance().ListDevices("", NumberedMac(1), "", true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Firmware, "31.2.0.0");
    EXPECT_EQ(DeviceTable::Instance().ListDevices("", NumberedMac(2), "", true).at(0).Firmware, "31.3.0.0");
}
