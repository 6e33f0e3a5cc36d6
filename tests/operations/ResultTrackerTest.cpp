// Result rounds on a fake clock: every final status, partial success with its
// detail lines, reports from other devices, the request groups and the
// address refresh.
#include <gtest/gtest.h>

#include "OpsTestSupport.h"
#include "operations/workflow/ResultTracker.h"

namespace {

// Drives the tracker on a manual clock. Each timer id that fires is forwarded to OnTimer, so
// Advance alone moves the rounds forward.
class ResultTest : public OpsStoreTest {
protected:
    void SetUp() override {
        OpsStoreTest::SetUp();
        tracker = std::make_unique<CResultTracker>(timers, port);
        timers.SetHandler([this](int id) { tracker->OnTimer(id); });
    }
    void TearDown() override {
        // The tracker goes first, so its worker and its port subscription end before the base
        // teardown runs.
        tracker.reset();
        OpsStoreTest::TearDown();
    }
    void Select(const std::vector<std::string>& macs, bool sent = true) {
        // Device i gets index i, type 2, model "M1" and address 10.5.5.(10+i). For example, the
        // second MAC gets 10.5.5.11. Every device gets the same sent flag.
        SelectionMap sel;
        std::map<std::string, bool> flags;
        for (size_t i = 0; i < macs.size(); ++i) {
            sel[macs[i]] = SelectedDevice{static_cast<int>(i), 2, "M1", "10.5.5." + std::to_string(10 + i), macs[i]};
            flags[macs[i]] = sent;
        }
        tracker->SetSelection(sel);
        tracker->SetSentFlags(flags);
    }
    // Moves the clock; the worker finishes the cycles posted on the way.
    void Advance(int ms) {
        timers.Advance(ms);
        // Moving the clock only posts cycles; waiting for the worker makes their sends visible to
        // the checks that follow.
        tracker->WaitWorkerIdle();
    }
    int Status(const std::string& mac) {
        for (const auto& r : tracker->Rows())
            if (r.mac == mac) return r.status;
        // Gives -1 when the MAC has no row, which matches none of the result statuses.
        return -1;
    }
    CManualTimers timers;
    FakePort port;
    std::unique_ptr<CResultTracker> tracker;
    const std::string A = "0C1100000001", B = "0C1100000002", C = "0C1100000003";
};

// A, B, C and the fourth device each expect two lines. Requests go out every 5000 ms from 5000.
// Status passes fall 1000 ms after a cycle, and statuses only become final at the last pass, at
// 27000.
TEST_F(ResultTest, RoundsEndInSuccessTimeOutFailedAndPartialSuccess) {
    Select({A, B, C, "0C1100000004"});
    std::map<std::string, std::vector<std::string>> lines;
    for (auto& m : {A, B, C, std::string("0C1100000004")}) lines[m] = {"Config.X.One=1", "Config.X.Two=2"};
    tracker->SetNetworkLines(lines);
    tracker->Start();
    EXPECT_EQ(Status(A), kResultInProgress);

    Advance(5000);  // first cycle
    auto req = port.SentWithId(MSG_REQUEST_CONFIG);
    ASSERT_EQ(req.size(), 4u);
    EXPECT_EQ(req[0].peerMac, A);
    EXPECT_EQ(req[0].peerIp, "10.5.5.10");
    // The request asks for the keys only; the "=value" part of each expected line is dropped.
    EXPECT_EQ(req[0].Items(), (std::vector<std::string>{"Config.X.One", "Config.X.Two"}));

    port.Report(A, {"Config.X.One=1", "Config.X.Two=2"});
    port.Report(C, {"Config.X.One=9", "Config.X.Two=9"});  // wrong, but not final yet
    port.Report("0C1100000004", {"Config.X.One=1", "Config.X.Two=7"});
    // A report from a MAC that is not in the selection must change nothing.
    port.Report("0C11000000FF", {"Config.X.One=1", "Config.X.Two=2"});  // not ours
    Advance(1000);  // status pass at 6000
    EXPECT_EQ(Status(A), kResultSuccess);
    // C's wrong values do not fail it yet; it stays in progress until the final pass.
    EXPECT_EQ(Status(C), kResultInProgress);
    EXPECT_FALSE(tracker->Completed());

    port.ClearSent();
    Advance(19000);  // cycles 2..5
    EXPECT_EQ(tracker->Cycles(), 5u);
    // A is final: never asked again; B, C and D were asked four times.
    for (const auto& m : port.SentWithId(MSG_REQUEST_CONFIG)) EXPECT_NE(m.peerMac, A);
    // Three devices asked in each of four cycles gives twelve requests.
    EXPECT_EQ(port.SentWithId(MSG_REQUEST_CONFIG).size(), 12u);
    port.Report(C, {"Config.X.One=9", "Config.X.Two=9"});
    port.Report("0C1100000004", {"Config.X.One=1", "Config.X.Two=7"});
    Advance(2000);  // status pass at 27000
    // B never reported, so it timed out. C's values never matched, so it failed. The fourth device
    // matched one of two lines, so it is partial.
    EXPECT_EQ(Status(B), kResultTimeOut);
    EXPECT_EQ(Status(C), kResultFailed);
    EXPECT_EQ(Status("0C1100000004"), kResultPartial);
    EXPECT_TRUE(tracker->Completed());
    EXPECT_FALSE(timers.TimerRunning(CResultTracker::kTimerStatus));

    auto detail = tracker->Detail("0C1100000004");
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->size(), 2u);
    EXPECT_STREQ(ExpectedLineStatusText((*detail)[0].status), "Success");
    EXPECT_STREQ(ExpectedLineStatusText((*detail)[1].status), "Failed");
    auto timedOut = tracker->Detail(B);
    EXPECT_STREQ(ExpectedLineStatusText((*timedOut)[0].status), "Time out");

    port.ClearSent();
    // The clock runs from 27000 to 37000, so the cycle at 30000 is posted, but every device is
    // final and no request is sent.
    Advance(10000);  // the sixth cycle is posted, nobody is asked
    EXPECT_EQ(tracker->Cycles(), 6u);
    EXPECT_FALSE(timers.TimerRunning(CResultTracker::kTimerRequest));
    EXPECT_TRUE(port.SentWithId(MSG_REQUEST_CONFIG).empty());
    EXPECT_TRUE(timers.TimerRunning(CResultTracker::kTimerAddress));
}

TEST_F(ResultTest, NothingSentMeansFailedAtOnceAndNoRequest) {
    // With every sent flag false, Start fails both devices at once and the tracker is complete
    // without a single request.
    Select({A, B}, false);
    tracker->SetNetworkLines({{A, {"k=v"}}, {B, {"k=v"}}});
    tracker->Start();
    EXPECT_EQ(Status(A), kResultFailed);
    EXPECT_EQ(Status(B), kResultFailed);
    EXPECT_TRUE(tracker->Completed());
    Advance(30000);
    EXPECT_TRUE(port.SentWithId(MSG_REQUEST_CONFIG).empty());
}

// Of 25 manual lines, the one without "=" and the 200-character one cannot be asked for. The
// remaining 22 go in groups of at most fifteen: 15 and then 7.
TEST_F(ResultTest, UrlLinesGroupsOfFifteenAndEqualsInValues) {
    Select({A, B});
    std::vector<std::string> manual = {"Config.Fw.Url=http://10.0.0.1/x.rom", "Config.Y=a=b=c", "NoEqualsHere"};
    for (int i = 0; i < 20; ++i) manual.push_back("Config.K" + std::to_string(i) + "=" + std::to_string(i));
    manual.push_back("Config.Long=" + std::string(200, 'x'));
    tracker->SetManualLines(manual);
    tracker->Start();
    Advance(5000);
    auto toA = port.SentWithId(MSG_REQUEST_CONFIG);
    std::vector<size_t> sizes;
    for (const auto& m : toA)
        if (m.peerMac == A) sizes.push_back(m.Items().size());
    EXPECT_EQ(sizes, (std::vector<size_t>{15, 7}));  // URL, Y and 20 keys; the long line failed

    // The device reports the URL line with an empty value; that still counts as confirming it.
    std::vector<std::string> report = {"Config.Fw.Url=", "Config.Y=a=b=c"};
    for (int i = 0; i < 20; ++i) report.push_back("Config.K" + std::to_string(i) + "=" + std::to_string(i));
    port.Report(A, report);
    report.erase(report.begin());  // B does not confirm the URL line
    port.Report(B, report);
    Advance(1000);
    // A: URL line confirmed, the line without "=" and the long one failed, the rest confirmed.
    EXPECT_EQ(Status(A), kResultPartial);
    auto d = tracker->Detail(A);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)[0].status, ExpectedLine::kUrlConfirmed);
    // The value is taken after the first "=" only, so "Config.Y=a=b=c" expects "a=b=c".
    EXPECT_EQ((*d)[1].value, "a=b=c");
    EXPECT_EQ((*d)[1].status, ExpectedLine::kConfirmed);
    EXPECT_EQ((*d)[2].status, ExpectedLine::kFailed);
    // B's report lacks the URL line, so B stays in progress.
    EXPECT_EQ(Status(B), kResultInProgress);
}

TEST_F(ResultTest, UrlLinesAloneGiveCommandSent) {
    Select({A});
    tracker->SetManualLines({"Config.Fw.Url=http://x/y", "Config.Z=1"});
    tracker->Start();
    Advance(5000);
    port.Report(A, {"Config.Fw.Url=", "Config.Z=1"});
    Advance(1000);
    // Every line is confirmed, and because one of them is a URL line the status is command sent
    // rather than success.
    EXPECT_EQ(Status(A), kResultCommandSent);
}

TEST_F(ResultTest, CatalogueModeFailsLinesOfOtherTypes) {
    SelectionMap sel;
    sel[A] = SelectedDevice{1, 2, "M1", "10.5.5.1", A};
    sel[B] = SelectedDevice{2, 3, "V1", "10.5.5.2", B};
    tracker->SetSelection(sel);
    tracker->SetSentFlags({{A, true}, {B, true}});
    // Type 2 expects both lines and type 3 only "Config.Both=1". B is of type 3, so its
    // "Config.Indoor=1" line fails and B is partial even though it reported both.
    tracker->SetCatalogueLines({{2, {"Config.Indoor=1", "Config.Both=1"}}, {3, {"Config.Both=1"}}},
                               {"Config.Indoor=1", "Config.Both=1"});
    tracker->Start();
    Advance(5000);
    port.Report(A, {"Config.Indoor=1", "Config.Both=1"});
    port.Report(B, {"Config.Indoor=1", "Config.Both=1"});
    Advance(1000);
    EXPECT_EQ(Status(A), kResultSuccess);
    EXPECT_EQ(Status(B), kResultPartial);
}

TEST_F(ResultTest, AddressRefreshFollowsRediscoveryAndLaterCyclesUseIt) {
    AddDevice(A, "10.5.5.10");
    Select({A});
    tracker->SetNetworkLines({{A, {"Config.Network.LAN.StaticIP=192.168.77.50"}}});
    tracker->Start();
    Advance(5000);
    EXPECT_EQ(port.SentWithId(MSG_REQUEST_CONFIG).back().peerIp, "10.5.5.10");
    // The device table now holds the new address. The refresh at 6000 reads it, and the cycle at
    // 10000 sends there.
    SetIp(A, "192.168.77.50");  // the device answered discovery at its new address
    Advance(1000);              // address refresh at 6000
    EXPECT_EQ(tracker->Rows()[0].ip, "192.168.77.50");
    Advance(4000);
    EXPECT_EQ(port.SentWithId(MSG_REQUEST_CONFIG).back().peerIp, "192.168.77.50");
}

TEST_F(ResultTest, DestroyingWhileCyclesArePendingJoinsTheWorker) {
    Select({A, B, C});
    tracker->SetNetworkLines({{A, {"k=v"}}, {B, {"k=v"}}, {C, {"k=v"}}});
    tracker->Start();
    // Firing the request timer six times queues six cycles for the worker. Destroying the tracker
    // right after must wait for the worker and unsubscribe from the port.
    for (int i = 0; i < 6; ++i) tracker->OnTimer(CResultTracker::kTimerRequest);
    tracker.reset();
    EXPECT_TRUE(port.listeners.empty());
}

}  // namespace
