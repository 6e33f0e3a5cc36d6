// The paged device lists: ticks across paging and timers, filters, sorting,
// paging rules and the timers, against a real device table.
#include <gtest/gtest.h>

#include "OpsTestSupport.h"
#include "operations/workflow/DeviceListFlow.h"
#include "store/Database.h"

namespace {

// Counts each observer callback by kind, so a test can tell a full reset from row-level inserts,
// removes and changes. Assigning a fresh value zeroes all four counts at once.
struct CountingObserver : IDeviceListObserver {
    int resets = 0, inserts = 0, removes = 0, changes = 0;
    void EndReset() override { ++resets; }
    void EndInsert() override { ++inserts; }
    void EndRemove() override { ++removes; }
    void RowChanged(int) override { ++changes; }
};

class ListFlowTest : public OpsStoreTest {
protected:
    // Builds a flow on the fixture's shared manual timers and fake port. It routes every timer
    // firing to that flow's OnTimer and gathers reported messages in errors. The handler keeps a
    // raw pointer, so the returned flow must stay alive while the timers are advanced.
    std::unique_ptr<CDeviceListFlow> Make(ListKind kind) {
        auto flow = std::make_unique<CDeviceListFlow>(kind, timers, &port, TestCatalog());
        timers.SetHandler([f = flow.get()](int id) { f->OnTimer(id); });
        flow->SetErrorHandler([this](const std::string& m) { errors.push_back(m); });
        return flow;
    }
    // n devices of type 2 with addresses 10.0.0.<100+i> (so text order is numeric order).
    void AddMany(int n, int first = 0) {
        // With first at 0 and n up to 40, the last octets run from .100 to .139. All are three
        // digits wide, so text order and numeric order agree.
        for (int i = first; i < first + n; ++i) AddDevice(TestMac(i), "10.0.0." + std::to_string(100 + i));
    }
    // Collects the MACs of the rows on the current page, in display order, so orderings can be
    // compared.
    static std::vector<std::string> Macs(const CDeviceListFlow& f) {
        std::vector<std::string> out;
        for (const auto& r : f.Rows()) out.push_back(r.record.MAC);
        return out;
    }
    // Time moves only when a test calls Advance, so every refresh and discovery round happens at a
    // known moment.
    CManualTimers timers;
    FakePort port;
    std::vector<std::string> errors;
};

// The IP list shows 14 rows a page, so 30 devices make pages of 14, 14 and 2. Ticks are kept by
// MAC, not by row position, which is why they come back after paging away and after twelve timer
// firings.
TEST_F(ListFlowTest, TicksSurvivePagingAndPeriodicRefresh) {
    AddMany(30);
    auto flow = Make(ListKind::Ip);
    flow->Init();
    // The row assertions wait for the first fast firing at 500 ms.
    timers.Advance(500);
    ASSERT_EQ(flow->Rows().size(), 14u);
    EXPECT_EQ(flow->Paging().count, 30u);
    EXPECT_EQ(flow->Paging().pages, 3);
    flow->SetRowTicked(0, true);
    flow->SetRowTicked(3, true);
    const std::string a = flow->Rows()[0].record.MAC, b = flow->Rows()[3].record.MAC;

    flow->NextPage();
    EXPECT_EQ(flow->Paging().page, 1);
    // Page 1 holds other devices, so none of the page-0 ticks shows there.
    EXPECT_TRUE(std::none_of(flow->Rows().begin(), flow->Rows().end(), [](auto& r) { return r.ticked; }));
    flow->PrevPage();
    timers.Advance(6000);  // fast refreshes and one discovery round
    ASSERT_EQ(flow->Rows().size(), 14u);
    EXPECT_EQ(flow->Rows()[0].record.MAC, a);
    EXPECT_TRUE(flow->Rows()[0].ticked);
    EXPECT_TRUE(flow->Rows()[3].ticked);
    EXPECT_FALSE(flow->Rows()[1].ticked);
    // The selection is keyed by MAC, which is why count(b) finds the device that was on row 3.
    EXPECT_EQ(flow->Selection().size(), 2u);
    EXPECT_TRUE(flow->Selection().count(b));
}

// Five devices at .101-.105 load as five inserts. After that only differences reach the observer:
// an unchanged table gives no callback, and a device that moves is not reported as a remove.
TEST_F(ListFlowTest, MergeRefreshTouchesOnlyChangedRowsAndKeepsTheChosenOrder) {
    AddMany(5, 1);
    auto flow = Make(ListKind::Config);
    CountingObserver obs;
    flow->SetObserver(&obs);
    flow->Init();
    timers.Advance(500);
    ASSERT_EQ(obs.inserts, 5);
    // Row 2 is TestMac(3) at .103, and the tick must follow that device when its new address moves
    // it to the end.
    flow->SetRowTicked(2, true);
    // Zeroes the counts so the next checks see only the merges that follow.
    obs = CountingObserver{};

    timers.Advance(500);  // nothing changed: nothing is redrawn
    EXPECT_EQ(obs.resets + obs.inserts + obs.removes + obs.changes, 0);

    SetIp(TestMac(3), "10.0.0.250");  // row 2 changes its address and now sorts last
    AddDevice(TestMac(0), "10.0.0.100");  // a new device that sorts first
    timers.Advance(500);
    // The new .100 device gives one insert, and there is no remove even though TestMac(3) moved
    // from third place to last.
    EXPECT_EQ(obs.inserts, 1);
    EXPECT_EQ(obs.removes, 0);
    const auto& rows = flow->Rows();
    ASSERT_EQ(rows.size(), 6u);
    std::vector<std::string> ips;
    for (const auto& r : rows) ips.push_back(r.record.IPAddress);
    EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.100", "10.0.0.101", "10.0.0.102", "10.0.0.104", "10.0.0.105",
                                             "10.0.0.250"}));
    EXPECT_EQ(rows.front().record.MAC, TestMac(0));
    EXPECT_TRUE(rows.back().ticked);  // the tick went with its device
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const ListRow& r) { return r.ticked; }), 1);
    // The configuration list's selection follows the table.
    EXPECT_EQ(flow->Selection().at(TestMac(3)).ip, "10.0.0.250");
}

// In text order .9 would come after .53; by value it comes first. The expected lists are numeric.
// They are checked once ascending and once after ClickSort flips the order, each time on rows
// produced by a periodic merge.
TEST_F(ListFlowTest, RowsFollowTheChosenOrderAfterEveryRefresh) {
    // Addresses whose text order differs from their numeric order.
    AddDevice(TestMac(0), "10.0.0.15");
    auto flow = Make(ListKind::Ip);
    flow->Init();
    timers.Advance(500);
    // The first merge saw only .15, so the loop's first merge must place five new devices around
    // an existing row.
    for (int i = 1; i <= 4; ++i) AddDevice(TestMac(i), "10.0.0.5" + std::to_string(i - 1));  // .50-.53
    AddDevice(TestMac(5), "10.0.0.9");
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending);
        timers.Advance(500);  // a merge, as the timers do it
        std::vector<std::string> ips;
        for (const auto& r : flow->Rows()) ips.push_back(r.record.IPAddress);
        std::vector<std::string> want{"10.0.0.9", "10.0.0.15", "10.0.0.50", "10.0.0.51", "10.0.0.52", "10.0.0.53"};
        if (!ascending) std::reverse(want.begin(), want.end());
        EXPECT_EQ(ips, want);
        flow->ClickSort(CDeviceListFlow::kSortIp);  // now descending
        // The pause and resume pair sits between the sort change and the next merge, so the
        // descending check also runs on a merge after a resume.
        flow->PauseFastRefresh();
        flow->ResumeFastRefresh();
    }
}

// For both kinds the fast timer runs every 500 ms from Init and stops itself on its eleventh
// firing, resetting its count to 0. Then the slow timer runs, at 1000 ms for the configuration
// list and 5000 ms for the IP list. Only the IP list starts the slow timer at Init, and only it
// calls discovery.
TEST_F(ListFlowTest, TimersOfBothLists) {
    AddMany(3);
    struct Case {
        ListKind kind;
        bool slowAfterInit;
        int slowInterval;
    } cases[] = {{ListKind::Config, false, 1000}, {ListKind::Ip, true, 5000}};
    for (const auto& c : cases) {
        CManualTimers t;
        FakePort p;
        CDeviceListFlow flow(c.kind, t, &p, TestCatalog());
        t.SetHandler([&](int id) { flow.OnTimer(id); });
        flow.Init();
        EXPECT_TRUE(t.TimerRunning(CDeviceListFlow::kTimerFast));
        EXPECT_EQ(t.TimerRunning(CDeviceListFlow::kTimerSlow), c.slowAfterInit);
        // 10 × 500 = 5000 ms gives ten fast refreshes, and for the IP list also the first slow
        // firing at 5000 ms.
        t.Advance(10 * 500);
        EXPECT_EQ(flow.FastRefreshCount(), 10);
        EXPECT_TRUE(t.TimerRunning(CDeviceListFlow::kTimerFast));
        t.Advance(500);  // the eleventh firing only stops timer 1
        EXPECT_FALSE(t.TimerRunning(CDeviceListFlow::kTimerFast));
        EXPECT_EQ(flow.FastRefreshCount(), 0);
        EXPECT_TRUE(t.TimerRunning(CDeviceListFlow::kTimerSlow));
        EXPECT_EQ(t.Interval(CDeviceListFlow::kTimerSlow), c.slowInterval);
        if (c.kind == ListKind::Ip) {
            EXPECT_EQ(p.discoverCalls, 1);  // at 5000 ms
            // One discover call shows up as two rounds on the fake port, matching the
            // RefreshButton test.
            EXPECT_EQ(p.discoverRounds, 2);
            // Slow firings at 10000 and 15000 ms take the call count from 1 to 3.
            t.Advance(10000);
            EXPECT_EQ(p.discoverCalls, 3);
        } else {
            EXPECT_EQ(p.discoverCalls, 0);
        }
    }
}

// The default sort is IPAddress ascending: .1, .2, .3 gives A0, C0, B0. SortTag reads 1 for
// ascending, 2 for descending and 0 for an unsorted column. Clicking the sorted column flips its
// direction; clicking another column sorts it ascending and clears the old tag.
TEST_F(ListFlowTest, SortKeys) {
    AddDevice("0C11000000B0", "10.0.0.3", 2, "M2");
    AddDevice("0C11000000A0", "10.0.0.1", 2, "M1");
    AddDevice("0C11000000C0", "10.0.0.2", 2, "M3");
    auto flow = Make(ListKind::Ip);
    flow->Init();
    flow->FullRefresh();
    EXPECT_EQ(flow->SortColumn(), "IPAddress");
    EXPECT_EQ(Macs(*flow), (std::vector<std::string>{"0C11000000A0", "0C11000000C0", "0C11000000B0"}));
    flow->ClickSort(CDeviceListFlow::kSortIp);
    EXPECT_EQ(flow->SortTag(CDeviceListFlow::kSortIp), 2);
    EXPECT_FALSE(flow->SortAscending());
    EXPECT_EQ(Macs(*flow), (std::vector<std::string>{"0C11000000B0", "0C11000000C0", "0C11000000A0"}));
    flow->ClickSort(CDeviceListFlow::kSortMac);
    EXPECT_EQ(flow->SortTag(CDeviceListFlow::kSortIp), 0);
    EXPECT_EQ(flow->SortTag(CDeviceListFlow::kSortMac), 1);
    EXPECT_EQ(flow->SortColumn(), "MAC");
    EXPECT_EQ(Macs(*flow), (std::vector<std::string>{"0C11000000A0", "0C11000000B0", "0C11000000C0"}));
    // Models M1, M2 and M3 belong to A0, B0 and C0. The first click sorts ascending and the second
    // descending, giving C0, B0, A0.
    flow->ClickSort(CDeviceListFlow::kSortModel);
    flow->ClickSort(CDeviceListFlow::kSortModel);
    EXPECT_EQ(Macs(*flow), (std::vector<std::string>{"0C11000000C0", "0C11000000B0", "0C11000000A0"}));
    // Status comes before the column.
    SetStatus("0C11000000A0", 3);
    flow->FullRefresh();
    // A0 was last in the descending model order, yet status 3 puts it first.
    EXPECT_EQ(flow->Rows().front().record.MAC, "0C11000000A0");
}

// The default filter lists four of six devices. The type-7 device, absent from the catalogue, and
// the one with an empty MAC stay out. The button joins the chosen type names with ';' and reads
// "All" for {-1}. It is empty both for an empty set, which lists nothing, and for {7}, which still
// lists its device.
TEST_F(ListFlowTest, FiltersAndSearchMatchTheStoredForms) {
    AddDevice("0C1100000001", "10.0.0.1", 2, "M1");
    AddDevice("0C1100000002", "10.0.0.2", 3, "V1");
    AddDevice("0C1100000003", "10.0.0.3", 0, "D10");
    AddDevice("0C1100000004", "10.0.0.4", 7, "X9");  // type unknown to the catalogue
    AddDevice("", "10.0.0.5", 2, "M1");              // no MAC: never listed
    AddDevice("0C11000000AB", "192.168.5.6", 2, "M2");
    auto flow = Make(ListKind::Config);
    flow->Init();
    flow->FullRefresh();
    EXPECT_EQ(flow->Rows().size(), 4u);
    EXPECT_EQ(flow->TypeButtonText(), "All");

    struct Case {
        std::set<int> types;
        std::string model, search, button;
        std::vector<std::string> macs;
    } cases[] = {
        {{3}, "", "", "Video Phone", {"0C1100000002"}},
        {{2, 0}, "", "", "Door;Indoor", {"0C1100000001", "0C1100000003", "0C11000000AB"}},
        {{}, "", "", "", {}},
        {{-1}, "M2", "", "All", {"0C11000000AB"}},
        {{-1}, "", "0c11000000ab", "All", {"0C11000000AB"}},  // LIKE: ASCII case does not count
        {{-1}, "", "192.168", "All", {"0C11000000AB"}},
        {{7}, "", "", "", {"0C1100000004"}},
    };
    for (const auto& c : cases) {
        flow->SetTypeFilter(c.types);
        EXPECT_EQ(flow->TypeButtonText(), c.button);
        // A model is set only when the case names one.
        if (!c.model.empty()) flow->SetModel(c.model);
        flow->SetSearchText(c.search);
        flow->Search();
        std::vector<std::string> got = Macs(*flow);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.macs) << c.button << "/" << c.model << "/" << c.search;
        // Clears the search so the next case starts from the type and model filters alone.
        flow->SetSearchText("");
    }
    flow->SetTypeFilter({2, 3});
    // Types 2 and 3 give their models sorted and listed once each. Two devices share M1, yet it
    // appears only once.
    EXPECT_EQ(flow->ModelsForFilter(), (std::vector<std::string>{"M1", "M2", "V1"}));
}

// A search holding exactly twelve hex digits, in any case and with colons, dashes, dots or spaces
// between them, is treated as a MAC. It matches both the bare stored form and the colon-spelled
// one. Eleven or fourteen digits stay plain text, and plain text matches as a substring, so
// "0AD0000" misses the colon-spelled MAC.
TEST_F(ListFlowTest, SearchFindsAMacInEveryCommonSpelling) {
    AddDevice("0AD000001001", "10.0.0.1", 2, "M1");
    AddDevice("0a:d0:00:00:20:02", "10.0.0.2", 2, "M1");  // a device that reports it spelled out
    AddDevice("0AD000003003", "10.0.0.3", 2, "M1");
    struct Case {
        std::string search;
        std::vector<std::string> macs;
    } cases[] = {
        {"0A:D0:00:00:10:01", {"0AD000001001"}},
        {"0a-d0-00-00-10-01", {"0AD000001001"}},
        {"0AD0.0000.1001", {"0AD000001001"}},
        {"0ad000001001", {"0AD000001001"}},
        {" 0A D0 00 00 10 01", {"0AD000001001"}},
        {"0AD000002002", {"0a:d0:00:00:20:02"}},
        {"0A-D0-00-00-20-02", {"0a:d0:00:00:20:02"}},
        {"0A:D0:00:00:10:0", {}},      // eleven digits: plain text, and no MAC holds it
        {"0A:D0:00:00:10:01:02", {}},  // fourteen digits
        {"0AD0000", {"0AD000001001", "0AD000003003"}},  // plain partial text as before
        {"10.0.0.3", {"0AD000003003"}},
    };
    for (ListKind kind : {ListKind::Config, ListKind::Upgrade}) {
        auto flow = Make(kind);
        flow->Init();
        for (const auto& c : cases) {
            flow->SetSearchText(c.search);
            flow->Search();
            std::vector<std::string> got = Macs(*flow);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.macs) << c.search;
            if (kind == ListKind::Config) {
                // Only the configuration list's paging count is checked against the number of
                // matches.
                EXPECT_EQ(flow->Paging().count, c.macs.size()) << c.search;
            }
        }
    }
}

TEST_F(ListFlowTest, SearchOnALaterPageComesBackToTheLastPage) {
    AddMany(40);
    for (ListKind kind : {ListKind::Config, ListKind::Ip}) {
        auto flow = Make(kind);
        flow->Init();
        flow->FullRefresh();
        flow->PageGo("3");
        ASSERT_EQ(flow->Paging().page, 2);
        flow->SetSearchText("10.0.0.10");  // 100..109: ten devices
        flow->Search();
        const PagingState& p = flow->Paging();
        EXPECT_EQ(p.count, 10u);
        EXPECT_EQ(p.pages, 1);
        // The page shown never lies beyond the last one.
        EXPECT_EQ(p.page, 0);
        EXPECT_EQ(flow->Rows().size(), 10u);
        EXPECT_FALSE(p.prevEnabled);
        EXPECT_FALSE(p.nextEnabled);
        flow->SetSearchText("");
    }
}

// PageGo takes 1-based text, clamps it into 1..pages (non-numbers count as 1) and returns the
// number it shows. Empty text returns nullopt and leaves the page where it was, here index 2 from
// the "99" case.
TEST_F(ListFlowTest, PageGoClampsAndShowsThePageShown) {
    AddMany(30);  // IP list: 3 pages
    auto flow = Make(ListKind::Ip);
    flow->Init();
    struct Case {
        std::string text;
        std::optional<std::string> shown;
        int page;
    } cases[] = {{"2", "2", 1}, {"0", "1", 0}, {"-4", "1", 0}, {"abc", "1", 0}, {"99", "3", 2}, {"", std::nullopt, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(flow->PageGo(c.text), c.shown) << c.text;
        EXPECT_EQ(flow->Paging().page, c.page) << c.text;
    }
    flow->FirstPage();
    EXPECT_FALSE(flow->Paging().prevEnabled);
    EXPECT_TRUE(flow->Paging().nextEnabled);
    flow->LastPage();
    EXPECT_EQ(flow->Paging().page, 2);
    // The last page holds 30 − 2 × 14 = 2 rows.
    EXPECT_EQ(flow->Rows().size(), 2u);
    flow->NextPage();
    // NextPage on the last page stays put.
    EXPECT_EQ(flow->Paging().page, 2);
}

// Each pass adds 40 devices and ends with the table emptied, so both kinds start from the same 40.
// An emptied list still counts one page. A merge that finds 5 devices while the last page is shown
// pulls the page back to index 0.
TEST_F(ListFlowTest, PageShownNeverExceedsThePageCount) {
    for (ListKind kind : {ListKind::Config, ListKind::Ip}) {
        AddMany(40);
        auto flow = Make(kind);
        flow->Init();
        flow->FullRefresh();
        flow->LastPage();
        // pages − 1 is above 0 because 40 devices span more than one page on either list.
        ASSERT_EQ(flow->Paging().page, flow->Paging().pages - 1);
        ASSERT_GT(flow->Paging().page, 0);
        // Refresh empties the table; then fewer devices answer than before.
        EXPECT_TRUE(flow->RefreshButton());
        EXPECT_EQ(flow->Paging().page, 0);
        EXPECT_EQ(flow->Paging().pages, 1);
        AddMany(40);
        flow->LastPage();
        ASSERT_EQ(DeviceTable::Instance().DeleteAllDevices(), 0);
        AddMany(5);
        timers.Advance(500);  // a periodic merge
        EXPECT_EQ(flow->Paging().page, 0);
        EXPECT_EQ(flow->Rows().size(), 5u);
        ASSERT_EQ(DeviceTable::Instance().DeleteAllDevices(), 0);
    }
}

TEST_F(ListFlowTest, AddressesSortByValue) {
    int n = 0;
    for (const char* ip : {"10.5.5.100", "10.5.5.11", "9.1.1.1", "10.5.5.2", "10.40.0.1"}) AddDevice(TestMac(n++), ip);
    auto flow = Make(ListKind::Config);
    flow->Init();
    flow->FullRefresh();
    std::vector<std::string> ips;
    for (const auto& r : flow->Rows()) ips.push_back(r.record.IPAddress);
    EXPECT_EQ(ips, (std::vector<std::string>{"9.1.1.1", "10.5.5.2", "10.5.5.11", "10.5.5.100", "10.40.0.1"}));
}

// SetCheckAll ticks the 14 rows of page 0, and one more on page 1 makes 15.
TEST_F(ListFlowTest, TickedCountSpansPages) {
    AddMany(30);
    auto flow = Make(ListKind::Ip);
    flow->Init();
    flow->FullRefresh();
    flow->SetCheckAll(true);
    flow->NextPage();
    flow->SetRowTicked(0, true);
    EXPECT_EQ(flow->TickedCount(), 15u);
}

// The configuration list shows 13 rows a page, so 20 devices split 13 + 7. One tick on page 0 plus
// all seven on page 1 make "8 of 20". The page's box clears once a row is unticked, and on page 0
// it stays clear because only row 0 there is ticked.
TEST_F(ListFlowTest, CheckAllTicksOnlyThePageAndTheCounterCountsAllPages) {
    AddMany(20);  // configuration list: 13 + 7
    auto flow = Make(ListKind::Config);
    flow->Init();
    flow->FullRefresh();
    flow->SetRowTicked(0, true);
    flow->NextPage();
    flow->SetCheckAll(true);
    EXPECT_TRUE(flow->CheckAll());
    EXPECT_EQ(flow->Selection().size(), 8u);
    EXPECT_EQ(flow->CounterText("$1$ of $2$"), "8 of 20");
    flow->SetRowTicked(1, false);
    EXPECT_FALSE(flow->CheckAll());
    flow->PrevPage();
    EXPECT_TRUE(flow->Rows()[0].ticked);
    EXPECT_FALSE(flow->Rows()[1].ticked);
    EXPECT_FALSE(flow->CheckAll());

    auto ip = Make(ListKind::Ip);
    ip->Init();
    ip->FullRefresh();
    // On the IP list the first placeholder carries the device count, 20, although the new flow has
    // nothing ticked.
    EXPECT_EQ(ip->CounterText("Devices: $1$"), "Devices: 20");
}

TEST_F(ListFlowTest, TicksOutliveSearchAndFiltersAndTheCounterNamesTheHiddenOnes) {
    AddMany(20);  // Indoor (type 2): 10.0.0.100-119
    for (int i = 20; i < 23; ++i) AddDevice(TestMac(i), "10.0.1." + std::to_string(i), 3, "V1");  // Video Phone
    for (ListKind kind : {ListKind::Config, ListKind::Ip}) {
        SCOPED_TRACE(kind == ListKind::Config ? "config" : "ip");
        auto flow = Make(kind);
        flow->Init();
        flow->FullRefresh();
        flow->SetRowTicked(0, true);  // 10.0.0.100
        flow->SetRowTicked(1, true);  // 10.0.0.101
        flow->SetTypeFilter({3});
        ASSERT_EQ(flow->Rows().size(), 3u);
        flow->SetRowTicked(0, true);
        flow->SetRowTicked(2, true);
        EXPECT_EQ(flow->SelectedFigure("$1$ hidden by the filter"), "4 (2 hidden by the filter)");

        struct Step {
            std::set<int> types;
            std::string search;
            unsigned hidden;
            std::vector<bool> ticks;  // of the rows shown, in order
        } steps[] = {
            {{2}, "", 2, {true, true, false}},           // first three rows of the page
            {{2}, "10.0.0.101", 3, {true}},              // Search keeps them too
            {{-1}, "10.0.0.", 2, {true, true, false}},   // a search that hides the video phones
            {{-1}, "", 0, {true, true, false}},
        };
        // Under {2} the two ticked phones are hidden. Adding the search .101 also hides .100,
        // making 3. "10.0.0." hides the phones again, and with no filter and no search nothing is
        // hidden.
        for (const Step& s : steps) {
            flow->SetSearchText(s.search);
            flow->SetTypeFilter(s.types);
            flow->Search();
            EXPECT_EQ(flow->TickedCount(), 4u) << s.search;
            EXPECT_EQ(flow->HiddenTickedCount(), s.hidden) << s.search;
            std::vector<bool> ticks;
            for (size_t i = 0; i < s.ticks.size() && i < flow->Rows().size(); ++i) ticks.push_back(flow->Rows()[i].ticked);
            EXPECT_EQ(ticks, s.ticks) << s.search;
            // The page's box follows the ticks it shows.
            EXPECT_EQ(flow->CheckAll(), std::all_of(flow->Rows().begin(), flow->Rows().end(),
                                                    [](auto& r) { return r.ticked; }))
                << s.search;
        }
        // The configuration counter's $2$ counts the devices the filter lets through: 23 for all
        // types and 20 for Indoor. $1$ gains the hidden part when there is one.
        if (kind == ListKind::Config) {
            EXPECT_EQ(flow->CounterText("Selected: $1$ / Devices: $2$"), "Selected: 4 / Devices: 23");
            flow->SetTypeFilter({2});
            EXPECT_EQ(flow->CounterText("Selected: $1$ / Devices: $2$"),
                      "Selected: 4 (2 hidden by the filter) / Devices: 20");
        }

        // "Select all matching" ticks the filter's devices on every page, and no other.
        flow->SetTypeFilter({2});
        // Ticks all 20 Indoor devices across pages and leaves the two phone ticks in place, giving
        // 22, with the phones still hidden.
        flow->SelectAllMatching();
        EXPECT_EQ(flow->TickedCount(), 22u);  // 20 Indoor + the 2 hidden video phones
        EXPECT_EQ(flow->HiddenTickedCount(), 2u);
        EXPECT_TRUE(flow->CheckAll());
        flow->LastPage();
        EXPECT_TRUE(std::all_of(flow->Rows().begin(), flow->Rows().end(), [](auto& r) { return r.ticked; }));
        // An action takes every ticked device, the hidden ones included.
        EXPECT_EQ(flow->SelectedRecords().size(), 22u);
        // Clears the ticks so the next kind starts with none.
        flow->ClearSelection();
    }
}

// All five devices are ticked, then removed from the table, and two are added back. The next
// Search drops the ticks of the three missing ones. With none hidden, SelectedFigure leaves out
// the bracketed part.
TEST_F(ListFlowTest, TicksOfDevicesGoneFromTheTableAreDroppedAtTheNextSearch) {
    AddMany(5);
    auto flow = Make(ListKind::Ip);
    flow->Init();
    flow->FullRefresh();
    flow->SetCheckAll(true);
    port.DeleteAllDevices();
    AddMany(2);  // devices 0 and 1 come back
    flow->Search();
    EXPECT_EQ(flow->TickedCount(), 2u);
    EXPECT_EQ(flow->HiddenTickedCount(), 0u);
    EXPECT_EQ(flow->SelectedFigure("$1$ hidden"), "2");
}

TEST_F(ListFlowTest, TheUpgradeListStartsWithoutTicksAfterASearch) {
    // It upgrades the ticked rows it shows: a hidden tick would be skipped unseen.
    AddMany(5);
    // Although all five rows were ticked, after Search the upgrade list holds no tick and
    // TickedRecords is empty.
    auto flow = Make(ListKind::Upgrade);
    flow->Init();
    flow->FullRefresh();
    flow->SetCheckAll(true);
    flow->SetSearchText("10.0.0.10");
    flow->Search();
    EXPECT_EQ(flow->TickedCount(), 0u);
    EXPECT_TRUE(flow->TickedRecords().empty());
}

// SetRowsFitting raises the page size to the rows that fit, never below 14, and returns whether
// the size changed. The new page keeps the old first row in view: row 28 / 25 gives page 1, and 60
// rows make 3 pages.
TEST_F(ListFlowTest, ATallListShowsMoreRowsPerPageButNeverFewerThanThePageSize) {
    AddMany(60);
    auto flow = Make(ListKind::Ip);
    flow->Init();
    flow->FullRefresh();
    EXPECT_FALSE(flow->SetRowsFitting(5));  // a short list keeps the page size
    EXPECT_EQ(flow->RowsPerPage(), 14);
    flow->PageGo("3");  // rows 28-41
    flow->SetRowTicked(0, true);
    const std::string ticked = flow->Rows()[0].record.MAC;
    ASSERT_TRUE(flow->SetRowsFitting(25));
    EXPECT_EQ(flow->RowsPerPage(), 25);
    EXPECT_EQ(flow->Paging().page, 1);  // rows 25-49: row 28 is still in view
    EXPECT_EQ(flow->Paging().pages, 3);
    EXPECT_EQ(flow->Rows().size(), 25u);
    auto it = std::find_if(flow->Rows().begin(), flow->Rows().end(), [&](auto& r) { return r.record.MAC == ticked; });
    ASSERT_NE(it, flow->Rows().end());
    EXPECT_TRUE(it->ticked);
    EXPECT_FALSE(flow->SetRowsFitting(25));
    // With room for 100 rows, all 60 devices fit on one page.
    ASSERT_TRUE(flow->SetRowsFitting(100));
    EXPECT_EQ(flow->Paging().page, 0);
    EXPECT_EQ(flow->Rows().size(), 60u);
}

// Advancing 12 × 500 ms lets the fast timer stop on its eleventh firing and the configuration
// list's slow timer start. RefreshButton then deletes devices through the port, runs discovery,
// clears rows, ticks and paging, and restarts the fast timer. It returns false when discovery
// gives −1 and true when it gives 0.
TEST_F(ListFlowTest, RefreshButtonEmptiesRestartsAndReportsDiscoveryFailure) {
    AddMany(20);
    auto flow = Make(ListKind::Config);
    flow->Init();
    timers.Advance(500 * 12);  // timer 1 done, timer 2 running
    flow->NextPage();
    flow->SetRowTicked(0, true);
    port.discoverResult = -1;
    EXPECT_FALSE(flow->RefreshButton());
    EXPECT_EQ(port.deleteCalls, 1);
    EXPECT_EQ(port.discoverRounds, 2);
    EXPECT_TRUE(flow->Rows().empty());
    EXPECT_TRUE(flow->Selection().empty());
    EXPECT_EQ(flow->Paging().page, 0);
    EXPECT_EQ(flow->Paging().count, 0u);
    EXPECT_TRUE(timers.TimerRunning(CDeviceListFlow::kTimerFast));
    port.discoverResult = 0;
    EXPECT_TRUE(flow->RefreshButton());
}

// ResetList drops rows and ticks without using the port for a delete or a discovery. The next fast
// firing reloads the three devices still in the table.
TEST_F(ListFlowTest, ListResetFromAnotherListRestartsWithoutDiscovery) {
    AddMany(3);
    auto flow = Make(ListKind::Ip);
    flow->Init();
    flow->FullRefresh();
    flow->SetRowTicked(0, true);
    flow->ResetList();
    EXPECT_TRUE(flow->Selection().empty());
    EXPECT_TRUE(flow->Rows().empty());
    EXPECT_EQ(port.discoverCalls, 0);
    EXPECT_EQ(port.deleteCalls, 0);
    timers.Advance(500);
    EXPECT_EQ(flow->Rows().size(), 3u);
}

// With the Devices table dropped, the flow's reads fail. The timer firing, NextPage and PageGo
// each pass their failure to the handler set in Make instead of throwing, so at least three
// messages arrive.
TEST_F(ListFlowTest, StoreErrorInATimerIsReportedNotThrown) {
    AddMany(3);
    auto flow = Make(ListKind::Ip);
    flow->Init();
    ASSERT_EQ(GetThreadDB()->Execute("drop table Devices"), 0);
    EXPECT_NO_THROW(timers.Advance(500));
    EXPECT_NO_THROW(flow->NextPage());
    EXPECT_NO_THROW(flow->PageGo("2"));
    EXPECT_GE(errors.size(), 3u);
}

// TestMac(2) carries status 2 and comes first; the rest sort by address value: .9, .11, .100.
// SelectedRecords follows the shown order in each sort. When descending, the status device still
// leads, followed by .100, .11 and .9.
TEST_F(ListFlowTest, SelectedRecordsInTheOrderTheListShows) {
    AddDevice(TestMac(1), "10.0.0.100");
    AddDevice(TestMac(2), "10.0.0.2", 2, "M1", 2);
    AddDevice(TestMac(3), "10.0.0.11");
    AddDevice(TestMac(4), "10.0.0.9");
    auto flow = Make(ListKind::Ip);
    flow->Init();
    flow->FullRefresh();
    flow->SetCheckAll(true);
    auto macsOf = [](const std::vector<DeviceRecord>& recs) {
        std::vector<std::string> out;
        for (const auto& r : recs) out.push_back(r.MAC);
        return out;
    };
    // Status first, then the sort shown: addresses by value.
    EXPECT_EQ(macsOf(flow->SelectedRecords()), Macs(*flow));
    EXPECT_EQ(Macs(*flow), (std::vector<std::string>{TestMac(2), TestMac(4), TestMac(3), TestMac(1)}));
    flow->ClickSort(CDeviceListFlow::kSortIp);  // descending
    flow->SetCheckAll(true);
    EXPECT_EQ(macsOf(flow->SelectedRecords()), (std::vector<std::string>{TestMac(2), TestMac(1), TestMac(3), TestMac(4)}));
    flow->ClickSort(CDeviceListFlow::kSortMac);
    flow->SetCheckAll(true);
    EXPECT_EQ(macsOf(flow->SelectedRecords()), Macs(*flow));
    std::vector<DeviceRecord> recs = flow->SelectedRecords();
    ASSERT_EQ(recs.size(), 4u);
    // Once the table is emptied, SelectedRecords comes back empty, while recs, taken earlier,
    // still holds four records.
    ASSERT_EQ(DeviceTable::Instance().DeleteAllDevices(), 0);
    EXPECT_TRUE(flow->SelectedRecords().empty());
}

}  // namespace

#include <fstream>

#include "common/DeviceModelCatalog.h"

namespace {

// Writes a catalogue file and reads it back. The type with an empty type attribute is skipped,
// types sort by name and so do their models. A device of a type the file does not list stays out
// of the rows, and the flow works without Init because FullRefresh alone loads it.
TEST_F(ListFlowTest, TypesAndModelsComeFromTheCatalogueFile) {
    const std::string path = *home_ / "DeviceModel.xml";
    std::ofstream(path) << "<DeviceModels>\n"
                           " <DeviceType name=\"Indoor\" type=\"2\"><DeviceModel name=\"IM-310\" value=\"31\"/>"
                           "<DeviceModel name=\"IM-200\" value=\"20\"/></DeviceType>\n"
                           " <DeviceType name=\"Door\" type=\"0\"><DeviceModel name=\"DS-1\" value=\"11\"/></DeviceType>\n"
                           " <DeviceType name=\"Broken\" type=\"\"/>\n"
                           "</DeviceModels>\n";
    CDeviceModelCatalog::Instance().SetPath(path);
    auto catalog = FileDeviceCatalog();
    auto types = catalog->Types();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].name, "Door");  // by name
    EXPECT_EQ(types[1].type, 2);
    EXPECT_EQ(types[1].models, (std::vector<std::string>{"IM-200", "IM-310"}));
    AddDevice(TestMac(1), "10.0.0.1", 2, "IM-310");
    AddDevice(TestMac(2), "10.0.0.2", 0, "DS-1");
    AddDevice(TestMac(3), "10.0.0.3", 3, "V1");  // a type the file does not list
    CDeviceListFlow flow(ListKind::Ip, timers, &port, catalog);
    flow.FullRefresh();
    EXPECT_EQ(flow.Rows().size(), 2u);
    flow.SetTypeFilter({0, 2});
    EXPECT_EQ(flow.TypeButtonText(), "Door;Indoor");
}

}  // namespace
