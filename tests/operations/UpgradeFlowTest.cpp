// The firmware upgrade's rules on a fake clock and a real device table:
// scheduling, version parsing, the file check, status checks, time-outs, cancel.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "OpsTestSupport.h"
#include "common/Log.h"
#include "common/Utilities.h"
#include "fileservices/Staging.h"
#include "operations/workflow/JobPreview.h"
#include "operations/workflow/UpgradeFlow.h"
#include "store/Database.h"
#include "store/Settings.h"

namespace fs = std::filesystem;

namespace {

// Tests the firmware upgrade flow against a manual clock, a fake port that records sent messages
// and plays device replies, and the real device table. Time moves only when a test calls Advance.
// The fixture routes each fired timer id into CUpgradeFlow::OnTimer, so one Advance runs the
// scheduling ticks, rediscoveries, status checks and notices that fall due, in time order. A
// device shows a new version in one of two ways: its table record is rewritten, which the flow
// reads at its next status check, or the port delivers an answer, which the flow handles as it
// arrives. Other tests cover parsing a version from a file name, the job preview, the time-out
// setting, and the firmware file check and staging.
TEST(FirmwareVersion, FourGroupsFromTheStartOfTheName) {
    // Each case gives a file name, the text the parser should return and whether it found four
    // full groups. The text keeps its three dots even when groups are empty, so "v1.rom" gives
    // "...".
    struct Case {
        std::string name, text;
        bool complete;
    } cases[] = {
        {"116.30.1.5.rom", "116.30.1.5", true},
        {"116.30.1.5", "116.30.1.5", true},
        {"31.1.0.12_beta.zip", "31.1.0.12", true},
        {"v1.rom", "...", false},
        {"1.2.3.rom", "1.2.3.", false},
        {"1.2..3.rom", "1.2..", false},
        {"", "...", false},
        // A group is read to 15 digits at most; the sixteenth is not a ".".
        {"1234567890123456.1.1.1.rom", "123456789012345...", false},
        {"123456789012345.1.1.1.rom", "123456789012345.1.1.1", true},
    };
    for (const auto& c : cases) {
        FirmwareVersion v = ParseFirmwareVersion(c.name);
        // Streaming the name makes a failing case say which input broke.
        EXPECT_EQ(v.text, c.text) << c.name;
        EXPECT_EQ(v.complete, c.complete) << c.name;
    }
    // Only the first 63 bytes of the name are read.
    FirmwareVersion cut = ParseFirmwareVersion(std::string(60, '0') + "1.22.3.4.rom");
    EXPECT_FALSE(cut.complete);
}

// The fixture gives each test one flow that shares the fixture's FakePort and manual timers. Tests
// that need earlier failures replace the time-out set here.
class UpgradeFlowTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        // Every timer the flow arms reaches the flow through this handler, which is how Advance
        // drives the flow.
        timers.SetHandler([this](int id) { flow.OnTimer(id); });
        flow.SetServerAddress("192.168.77.1");
        flow.SetFirmware("116.30.1.5.rom", "116.30.1.5");
        // Ten minutes is 600000 ms. That is longer than any test here runs, so only tests that set
        // a shorter time-out see failures.
        flow.SetTimeoutMs(10 * 60 * 1000);
    }
    // Device i gets the address ending in 10 + i, and its item is built from its freshly read
    // record. Item index i-1 is therefore device i, which the loops below rely on when they map
    // indices back to devices.
    void StartWith(int devices, int maximum) {
        std::vector<UpgradeItem> items;
        for (int i = 1; i <= devices; ++i) {
            AddDevice(TestMac(i), "10.5.5." + std::to_string(10 + i));
            items.push_back(MakeUpgradeItem(Record(i)));
        }
        flow.SetItems(items);
        flow.SetMaximum(maximum);
        flow.Start();
    }
    // Searches every table row by MAC. It returns a default record once the device is gone, as
    // after the delete in the time-out test.
    static DeviceRecord Record(int n) {
        for (const auto& r : DeviceTable::Instance().ListAllDevices())
            if (r.MAC == TestMac(n)) return r;
        return {};
    }
    // Plays a device reporting a version by rewriting its table record. The flow sees this only
    // when a status check reads the table.
    static void Report(int n, const std::string& firmware) {
        DeviceRecord r = Record(n);
        r.Firmware = firmware;
        ASSERT_EQ(DeviceTable::Instance().UpsertDevice(r), 0);
    }
    int Count(int status) const {
        int n = 0;
        // The bool adds 0 or 1.
        for (const auto& item : flow.Items()) n += item.status == status;
        return n;
    }
    std::vector<std::string> SentMacs() {
        std::vector<std::string> out;
        // The MACs come back in the order the messages were sent.
        for (const auto& m : port.SentWithId(MSG_UPGRADE_SEND)) out.push_back(m.peerMac);
        return out;
    }

    FakePort port;
    CManualTimers timers;
    // Members are built in declaration order, so port and timers already exist when the flow takes
    // references to them. The flow reads the time from the manual clock.
    CUpgradeFlow flow{timers, port, [this] { return timers.Now(); }};
};

TEST_F(UpgradeFlowTest, NeverMoreThanTheMaximumUpgradingAtOnce) {
    StartWith(5, 2);
    EXPECT_EQ(timers.Interval(CUpgradeFlow::kTimerSchedule), 2000);
    EXPECT_EQ(timers.Interval(CUpgradeFlow::kTimerRediscover), 20000);
    // The first scheduling tick fires 2000 ms after Start, not at Start, so nothing has been sent
    // at 1999 ms.
    timers.Advance(1999);
    EXPECT_TRUE(SentMacs().empty());
    timers.Advance(1);
    // With a maximum of 2, the first tick fills both slots in item order.
    EXPECT_EQ(SentMacs(), (std::vector<std::string>{TestMac(1), TestMac(2)}));

    // The message itself: version, URL, addressed to the device, bare id 17.
    auto sent = port.SentWithId(MSG_UPGRADE_SEND);
    EXPECT_EQ(sent[0].peerIp, "10.5.5.11");
    EXPECT_EQ(sent[0].peerPort, 8500);
    EXPECT_NE(sent[0].xml.find("<FirmwareVer>116.30.1.5</FirmwareVer>"), std::string::npos) << sent[0].xml;
    EXPECT_NE(sent[0].xml.find("<FirmwareUrl>http://192.168.77.1:8086/HttpService/wwwroot/Download/Firmware/"
                               "116.30.1.5.rom</FirmwareUrl>"),
              std::string::npos);

    // Each loop step moves one second and checks the cap. The 300-step bound keeps a stuck flow
    // from looping forever.
    for (int tick = 0; tick < 300 && !flow.Done(); ++tick) {
        timers.Advance(1000);
        EXPECT_LE(Count(kUpgradeUpgrading), 2);
        EXPECT_LE(flow.InProgress(), 2u);
        // A device shows the new version five seconds after its message.
        for (size_t i = 0; i < flow.Items().size(); ++i) {
            const UpgradeItem& item = flow.Items()[i];
            // The record-check avoids rewriting a device's record on every later second.
            if (item.status == kUpgradeUpgrading && timers.Now() - item.sentAtMs >= 5000 &&
                Record(static_cast<int>(i) + 1).Firmware != "116.30.1.5")
                Report(static_cast<int>(i) + 1, "116.30.1.5");
        }
    }
    ASSERT_TRUE(flow.Done());
    EXPECT_EQ(Count(kUpgradeSucceeded), 5);
    // Five messages for five devices means no device was sent a second message.
    EXPECT_EQ(SentMacs().size(), 5u);  // one message each
    EXPECT_EQ(flow.CountText(), "5/5");
    EXPECT_FALSE(timers.TimerRunning(CUpgradeFlow::kTimerSchedule));
    EXPECT_FALSE(timers.TimerRunning(CUpgradeFlow::kTimerRediscover));
}

TEST_F(UpgradeFlowTest, ADeviceAlreadyOnTheVersionSucceedsWithoutAMessage) {
    AddDevice(TestMac(9), "10.5.5.9");
    Report(9, "116.30.1.5");
    std::vector<UpgradeItem> items{MakeUpgradeItem(Record(9))};
    AddDevice(TestMac(8), "10.5.5.8");
    items.push_back(MakeUpgradeItem(Record(8)));
    flow.SetItems(items);
    flow.SetMaximum(1);
    flow.Start();
    // At the first tick, item 0 is found already on the version. It succeeds without a send, and
    // the single slot goes to item 1 in the same tick.
    timers.Advance(2000);
    // The one slot goes to the next waiting device.
    EXPECT_EQ(flow.Items()[0].status, kUpgradeSucceeded);
    EXPECT_EQ(flow.Items()[1].status, kUpgradeUpgrading);
    EXPECT_EQ(SentMacs(), std::vector<std::string>{TestMac(8)});
    // The first number counts items that reached an end, here the one success, out of all items.
    EXPECT_EQ(flow.CountText(), "1/2");
}

TEST_F(UpgradeFlowTest, FirstStatusCheckTwentyThreeSecondsAfterTheStart) {
    StartWith(1, 1);
    timers.Advance(2000);
    // The version is in the table before any check, but nothing reads it until the first status
    // check.
    Report(1, "116.30.1.5");
    timers.Advance(17999);  // 19.999 s
    EXPECT_EQ(port.discoverCalls, 0);
    timers.Advance(1);  // 20 s: one Discover, in both seal forms
    // Discovery is driven by the 20 s rediscovery timer. Each Discover call sends two rounds.
    EXPECT_EQ(port.discoverCalls, 1);
    EXPECT_EQ(port.discoverRounds, 2);
    timers.Advance(2999);
    // The status check runs 3 s after the discovery, at 23 s, so at 22.999 s the item is still
    // upgrading.
    EXPECT_EQ(flow.Items()[0].status, kUpgradeUpgrading);
    timers.Advance(1);  // 23 s
    EXPECT_EQ(flow.Items()[0].status, kUpgradeSucceeded);
    // With nothing left upgrading, the status timer is not rearmed.
    EXPECT_FALSE(timers.TimerRunning(CUpgradeFlow::kTimerStatus));
    // The scheduling tick at 24 s finds nothing to send, and the flow is done.
    timers.Advance(2000);
    EXPECT_TRUE(flow.Done());
}

TEST_F(UpgradeFlowTest, SuccessIsNoticedWhenTheDeviceShowsTheVersionAndTheNextDeviceStartsAtOnce) {
    StartWith(3, 1);
    timers.Advance(2000);
    ASSERT_EQ(SentMacs(), std::vector<std::string>{TestMac(1)});
    const std::string ip = "10.5.5.11";
    struct Step {
        const char* what;
        std::function<void()> device;  // what the device side says
        int64_t advanceMs;
        int discoverCalls;   // so far
        int firstStatus;     // of item 1
        size_t sent;         // upgrade messages so far
    } steps[] = {
        {"Bootup asks for a discovery at once", [&] { port.Bootup(TestMac(1), ip); }, 100, 1, kUpgradeUpgrading, 1},
        {"a second Bootup within a second waits for the second to pass", [&] { port.Bootup(TestMac(1), ip); }, 100,
         1, kUpgradeUpgrading, 1},
        {"and is then answered by one discovery", [] {}, 900, 2, kUpgradeUpgrading, 1},
        {"an answer with the old version decides nothing", [&] { port.Answer(TestMac(1), ip, "31.1.0.1"); }, 100, 2,
         kUpgradeUpgrading, 1},
        {"a waiting device answering the version is left waiting",
         [&] { port.Answer(TestMac(3), "10.5.5.13", "116.30.1.5"); }, 100, 2, kUpgradeUpgrading, 1},
        {"the new version: success, and the slot goes on", [&] { port.Answer(TestMac(1), ip, "116.30.1.5"); }, 100,
         2, kUpgradeSucceeded, 2},
    };
    // The counts add up over the steps. The second Bootup at 2.1 s is held back until a second has
    // passed since the first discovery, so discoverCalls reaches 2 only after the 900 ms step, at
    // 3.1 s.
    for (const Step& s : steps) {
        s.device();
        timers.Advance(s.advanceMs);
        EXPECT_EQ(port.discoverCalls, s.discoverCalls) << s.what;
        EXPECT_EQ(flow.Items()[0].status, s.firstStatus) << s.what;
        EXPECT_EQ(SentMacs().size(), s.sent) << s.what;
    }
    // Two Discover calls times two seal forms.
    EXPECT_EQ(port.discoverRounds, 4);  // both seal forms each time
    EXPECT_EQ(flow.Items()[0].reportedFirmware, "116.30.1.5");
    EXPECT_EQ(flow.Items()[1].status, kUpgradeUpgrading);
    EXPECT_EQ(flow.Items()[2].status, kUpgradeWaiting);
    // All steps together take 1400 ms after the 2 s send, so the flow ends at 3.4 s, before the
    // rediscovery at 20 s.
    EXPECT_LT(timers.Now(), 4000);  // long before the first rediscovery

    // The rest the same way; the flow ends and stops listening.
    port.Answer(TestMac(2), "10.5.5.12", "116.30.1.5");
    timers.Advance(100);
    port.Answer(TestMac(3), "10.5.5.13", "116.30.1.5");
    timers.Advance(100);
    EXPECT_TRUE(flow.Done());
    EXPECT_EQ(flow.CountText(), "3/3");
    EXPECT_EQ(SentMacs().size(), 3u);
    // Once done, the flow removes its listener from the port.
    EXPECT_TRUE(port.listeners.empty());
    EXPECT_FALSE(timers.TimerRunning(CUpgradeFlow::kTimerNotice));
}

TEST_F(UpgradeFlowTest, EachDeviceFailsAtItsOwnTimeOut) {
    flow.SetTimeoutMs(60000);
    StartWith(3, 2);
    // Both items are sent at 2 s, so each times out at 62 s, but only a status check can fail
    // them.
    timers.Advance(2000);  // devices 1 and 2 sent at 2 s
    ASSERT_EQ(SentMacs().size(), 2u);
    // Device 2's record leaves the table; device 1 stays on its old version.
    ASSERT_EQ(GetThreadDB()->Execute("delete from Devices where MAC='" + TestMac(2) + "'"), 0);
    // Checks run at 23, 43, 63 s: the time-out (62 s) is passed at the third.
    timers.Advance(60999);  // 62.999 s
    // At 62.999 s the 63 s check has not run yet.
    EXPECT_EQ(Count(kUpgradeFailed), 0);
    timers.Advance(1);
    ASSERT_EQ(Count(kUpgradeFailed), 2);
    // Device 1's reason names the version its record still holds. Device 2 has no record, so it
    // was "not seen".
    EXPECT_EQ(flow.Items()[0].reason, "still on 29.1.2");
    EXPECT_EQ(flow.Items()[1].reason, "not seen");
    // Device 3 is sent at the next scheduling tick and gets its own full minute.
    timers.Advance(1000);
    EXPECT_EQ(flow.Items()[2].status, kUpgradeUpgrading);
    EXPECT_EQ(flow.Items()[2].sentAtMs, 64000);
    // At the 123 s check only 59 s have passed, which is less than the 60 s time-out.
    timers.Advance(123000 - 64000);  // check at 123 s: 59 s after its send
    EXPECT_EQ(flow.Items()[2].status, kUpgradeUpgrading);
    // The next check, at 143 s, is 79 s after the send, so the item fails.
    timers.Advance(20000);
    EXPECT_EQ(flow.Items()[2].status, kUpgradeFailed);
    timers.Advance(2000);
    EXPECT_TRUE(flow.Done());
    // Failed items count as ended, so all three are counted.
    EXPECT_EQ(flow.CountText(), "3/3");
}

TEST_F(UpgradeFlowTest, MaximumZeroStartsNothingUntilTerminated) {
    StartWith(2, 0);
    timers.Advance(120000);
    EXPECT_TRUE(SentMacs().empty());
    EXPECT_FALSE(flow.Done());
    // Rediscovery at 20, 40, ..., 120 s gives six calls, though nothing was ever sent.
    EXPECT_GE(port.discoverCalls, 6);  // still looking
    flow.Terminate();
    // Nothing was upgrading, so cancelling the waiting items ends the flow at once.
    EXPECT_TRUE(flow.Done());
    EXPECT_EQ(Count(kUpgradeCancelled), 2);
    EXPECT_EQ(Count(kUpgradeFailed), 0);
    EXPECT_EQ(flow.Items()[0].reason, "terminated by the user");
    EXPECT_STREQ(UpgradeStatusText(kUpgradeCancelled), "Cancelled");
}

TEST_F(UpgradeFlowTest, TerminatingFailsTheWaitingAndKeepsFollowingTheUpgrading) {
    StartWith(4, 1);
    timers.Advance(2000);
    ASSERT_EQ(Count(kUpgradeUpgrading), 1);
    // "No" to the question leaves all as it is: the flow is simply not told.
    timers.Advance(1000);
    EXPECT_EQ(Count(kUpgradeWaiting), 3);

    flow.Terminate();
    // Terminate cancels only the waiting items. The upgrading one is still followed, and
    // rediscovery keeps running for it.
    EXPECT_EQ(Count(kUpgradeCancelled), 3);
    EXPECT_EQ(Count(kUpgradeUpgrading), 1);
    EXPECT_TRUE(flow.Terminated());
    EXPECT_TRUE(flow.Following());
    EXPECT_FALSE(flow.Done());
    EXPECT_EQ(flow.CountText(), "3/4");
    EXPECT_TRUE(timers.TimerRunning(CUpgradeFlow::kTimerRediscover));

    Report(1, "116.30.1.5");
    // Moving from 3 s to 23 s reaches the first status check, which reads the reported version.
    timers.Advance(20000);
    EXPECT_EQ(flow.Items()[0].status, kUpgradeSucceeded);
    EXPECT_TRUE(flow.Done());
    EXPECT_FALSE(flow.Following());
    EXPECT_EQ(flow.CountText(), "4/4");
    // No cancelled item is ever sent.
    EXPECT_EQ(SentMacs().size(), 1u);
}

TEST_F(UpgradeFlowTest, ASendThatCannotLeaveFailsAtOnce) {
    port.failSends = true;
    StartWith(2, 5);
    timers.Advance(2000);
    // Both sends fail in the first tick. Each item fails at once and frees its slot, so the flow
    // is done without any status check.
    EXPECT_EQ(Count(kUpgradeFailed), 2);
    EXPECT_EQ(flow.Items()[1].reason, "the upgrade message could not be sent");
    EXPECT_EQ(flow.InProgress(), 0u);
    EXPECT_TRUE(flow.Done());
}

// Staged rollouts: devices that never show the version fail at their time-out;
// the others show it five seconds after their message. Each case lists the
// final statuses and how many devices were sent the upgrade at all.
TEST_F(UpgradeFlowTest, CanaryAndFailureLimitDecideWhoStarts) {
    // Short names keep the expected status lists readable.
    const int S = kUpgradeSucceeded, F = kUpgradeFailed, N = kUpgradeNotStarted;
    // maxFailures 0 means no limit, and canary 0 means no canary stage, as the first case shows.
    // In "limit of two failures", devices run one at a time: device 1 fails, device 2 succeeds,
    // and device 3's failure reaches the limit, so devices 4 and 5 never start and three messages
    // are sent.
    struct Case {
        const char* name;
        int parallel, canary, maxFailures;
        std::set<int> failing;  // device numbers, from 1
        std::vector<int> statuses;
        size_t sent;
    } cases[] = {
        {"no staging keeps going", 3, 0, 0, {1}, {F, S, S, S}, 4},
        {"failed canary stops all", 3, 1, 1, {1}, {F, N, N, N}, 1},
        {"failed canary without limit", 3, 1, 0, {1}, {F, N, N, N}, 1},
        {"second canary fails", 3, 2, 0, {2}, {S, F, N, N, N}, 2},
        {"canaries pass, rest go", 3, 2, 0, {4}, {S, S, S, F, S}, 5},
        {"limit of two failures", 1, 0, 2, {1, 3}, {F, S, F, N, N}, 3},
        {"limit not reached", 2, 0, 2, {2}, {S, F, S, S}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table and an empty sent log. It builds its own clock and
        // flow, so no timer or item state carries over between cases.
        ASSERT_EQ(GetThreadDB()->Execute("delete from Devices"), 0);
        port.ClearSent();
        CManualTimers clock;
        CUpgradeFlow staged(clock, port, [&clock] { return clock.Now(); });
        clock.SetHandler([&staged](int id) { staged.OnTimer(id); });
        staged.SetServerAddress("192.168.77.1");
        staged.SetFirmware("116.30.1.5.rom", "116.30.1.5");
        // A 60 s time-out keeps each failing device's run short within the 1200-step bound.
        staged.SetTimeoutMs(60000);
        std::vector<UpgradeItem> items;
        for (int i = 1; i <= static_cast<int>(c.statuses.size()); ++i) {
            AddDevice(TestMac(i), "10.5.5." + std::to_string(10 + i));
            items.push_back(MakeUpgradeItem(Record(i)));
        }
        staged.SetItems(items);
        staged.SetMaximum(c.parallel);
        staged.SetCanary(c.canary);
        staged.SetMaxFailures(c.maxFailures);
        staged.Start();
        int64_t canariesEnded = -1;
        for (int tick = 0; tick < 1200 && !staged.Done(); ++tick) {
            clock.Advance(1000);
            int ended = 0, started = 0;
            for (size_t i = 0; i < staged.Items().size(); ++i) {
                const UpgradeItem& item = staged.Items()[i];
                const int n = static_cast<int>(i) + 1;
                // An item that was never sent has a negative sentAtMs.
                started += item.sentAtMs >= 0;
                if (item.status == kUpgradeUpgrading && clock.Now() - item.sentAtMs >= 5000 && !c.failing.count(n) &&
                    Record(n).Firmware != "116.30.1.5")
                    Report(n, "116.30.1.5");
                // The canaries are the first c.canary items. A canary counts as ended once it is
                // neither waiting nor upgrading.
                if (static_cast<int>(i) < c.canary && item.status != kUpgradeWaiting && item.status != kUpgradeUpgrading)
                    ++ended;
            }
            // Nobody beyond the canaries starts before they have all ended.
            if (c.canary > 0 && ended < c.canary) {
                EXPECT_LE(started, c.canary) << clock.Now();
            }
            if (c.canary > 0 && ended == c.canary && canariesEnded < 0) canariesEnded = clock.Now();
        }
        ASSERT_TRUE(staged.Done());
        std::vector<int> statuses;
        for (const UpgradeItem& item : staged.Items()) statuses.push_back(item.status);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(port.SentWithId(MSG_UPGRADE_SEND).size(), c.sent);
        // Items that were never started still count in the total and as ended.
        EXPECT_EQ(staged.CountText(), std::to_string(c.statuses.size()) + "/" + std::to_string(c.statuses.size()));
        // The handler captures staged by reference. Clearing it means no timer can reach the flow
        // once this case's objects are destroyed.
        clock.SetHandler(nullptr);
    }
    EXPECT_STREQ(UpgradeStatusText(kUpgradeNotStarted), "Not started");
}

TEST(UpgradePreview, SkipsDevicesOnTheVersionAndMarksTheCanariesTheScheduleWouldStart) {
    std::vector<UpgradeItem> items(4);
    const char* const firmware[4] = {"116.30.1.5", "29.1.2", "116.30.1.5", "29.1.3"};
    for (int i = 0; i < 4; ++i) {
        items[i].mac = TestMac(i + 1);
        items[i].firmware = firmware[i];
    }
    // The last argument asks for one canary. Items 0 and 2 are skipped as already on the version
    // and take no canary place, so item 1 becomes the canary and item 3 has no stage.
    const JobPreview p = PreviewUpgrade(items, "116.30.1.5", 1);
    ASSERT_EQ(p.devices.size(), 4u);
    EXPECT_TRUE(p.runnable);
    EXPECT_EQ(p.devices[0].skip, "already on the version");
    EXPECT_EQ(p.devices[1].stage, "canary");
    EXPECT_EQ(p.devices[2].skip, "already on the version");
    EXPECT_EQ(p.devices[3].stage, "");
    EXPECT_EQ(p.devices[3].from, "29.1.3");
    EXPECT_EQ(p.devices[3].to, "116.30.1.5");
    // Each preview line gives the MAC, four spaces, from-version, an arrow, to-version and the
    // stage in parentheses.
    EXPECT_NE(PreviewText(p).find(TestMac(2) + "    29.1.2  ->  116.30.1.5  (canary)"), std::string::npos) << PreviewText(p);
}

TEST_F(UpgradeFlowTest, TimeOutComesFromTheSetting) {
    // With nothing stored, the reader returns 30 minutes. A value that is not a number also falls
    // back to 30.
    EXPECT_EQ(ReadUpgradeTimeoutMinutes(), 30);
    WriteSetting(kUpgradeTimeoutSettingKey, "3", true);
    EXPECT_EQ(ReadUpgradeTimeoutMinutes(), 3);
    WriteSetting(kUpgradeTimeoutSettingKey, "none", true);
    EXPECT_EQ(ReadUpgradeTimeoutMinutes(), 30);
    // What the page stores is kept within a day.
    for (auto [given, kept] : {std::pair{45, 45}, {0, 1}, {-5, 1}, {100000, 24 * 60}}) {
        ASSERT_TRUE(WriteUpgradeTimeoutMinutes(given));
        EXPECT_EQ(ReadUpgradeTimeoutMinutes(), kept) << given;
    }
}

TEST_F(UpgradeFlowTest, TheFileIsCheckedBeforeAnythingIsStaged) {
    const std::string dir = home_->path() + "/chosen/";
    // A directory with a valid firmware name reaches the regular-file check.
    fs::create_directories(dir + "116.1.1.1.rom");  // a folder by that name
    auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir + name, std::ios::binary) << content;
        return dir + name;
    };
    // The good file is just over 100000 bytes, so the staged copy must match a file that is more
    // than trivially small.
    const std::string good = write("116.30.1.5.rom", std::string(100000, 'x') + "end");
    struct Case {
        std::string path, message;
    } cases[] = {
        {"", "Please select firmware file first."},
        {dir + "missing.rom", "The firmware file does not exist."},
        {dir + "116.1.1.1.rom", "The firmware file is not a regular file."},
        {write("116.2.2.2.rom", ""), "The firmware file is empty."},
        {write("v1.rom", "x"), "The firmware file name must begin with a version of four numbers, such as 116.30.1.5.rom."},
        {write("1234567.1234567.1.1.rom", "x"), "The version in the firmware file name is longer than 15 characters."},
        {write("1.1.1.1" + std::string(80, 'a') + ".rom", "x"),
         "The firmware file name is too long: the address devices fetch it from must fit 127 characters."},
    };
    for (const auto& c : cases) {
        FirmwareCheck check = CheckFirmwareFile(c.path, "192.168.77.1");
        EXPECT_FALSE(check.ok) << c.path;
        EXPECT_EQ(check.message, c.message) << c.path;
        // Staging a failed check returns the check's own message, and nothing is written, as the
        // staging-path check below confirms.
        EXPECT_EQ(StageCheckedFirmware(check), c.message);
    }
    // Root can read a mode-0 file, so this case runs only for other users.
    if (geteuid() != 0) {
        const std::string locked = write("1.1.1.2.rom", "x");
        chmod(locked.c_str(), 0);
        EXPECT_EQ(CheckFirmwareFile(locked, "1.2.3.4").message, "The firmware file cannot be read.");
    }
    EXPECT_FALSE(fs::exists(FirmwareStagingPath("v1.rom")));

    FirmwareCheck check = CheckFirmwareFile(good, "192.168.77.1");
    ASSERT_TRUE(check.ok) << check.message;
    EXPECT_EQ(check.version, "116.30.1.5");
    EXPECT_EQ(check.fileName, "116.30.1.5.rom");
    // Staged whole under its own name, with no temporary file left beside it.
    EXPECT_EQ(StageCheckedFirmware(check), "");
    EXPECT_EQ(ReadTextFile(FirmwareStagingPath("116.30.1.5.rom")), ReadTextFile(good));
    // Rewriting the source and staging it again replaces the staged copy.
    write("116.30.1.5.rom", "second");
    EXPECT_EQ(StageCheckedFirmware(check), "");
    EXPECT_EQ(ReadTextFile(FirmwareStagingPath("116.30.1.5.rom")), "second");
    // Staging the staged file itself leaves it whole.
    FirmwareCheck self = CheckFirmwareFile(FirmwareStagingPath("116.30.1.5.rom"), "192.168.77.1");
    ASSERT_TRUE(self.ok);
    EXPECT_EQ(StageCheckedFirmware(self), "");
    EXPECT_EQ(ReadTextFile(FirmwareStagingPath("116.30.1.5.rom")), "second");
    int files = 0;
    // Exactly one regular file in the staging folder means no temporary file was left behind.
    for (const auto& e : fs::directory_iterator(FolderOf(FirmwareStagingPath("x")))) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

}  // namespace
