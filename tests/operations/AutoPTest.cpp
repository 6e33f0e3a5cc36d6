// AutoP composition and submission on a real database and a recording port:
// slicing, ".Url" ordering, per-device pool allocation, the catalogue view's
// browsing and ticking rules, the edit write-through, the pool dialog's jobs
// and the result CSV read back by Python's csv module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "OpsTestSupport.h"
#include "common/Utilities.h"
#include "operations/workflow/AutoPCatalog.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/Drift.h"
#include "operations/workflow/JobPreview.h"
#include "operations/workflow/PoolListFlow.h"
#include "operations/workflow/ResultCsv.h"
#include "operations/workflow/ResultTracker.h"
#include "protocol/DeviceSend.h"
#include "protocol/MacProtoControl.h"
#include "protocol/MessagePacker.h"
#include "protocol/MsgHandle.h"
#include "store/Database.h"

namespace fs = std::filesystem;

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AutoPTest : public OpsStoreTest {
protected:
    // A root per type with one directory and one leaf holding one group.
    int AddGroup(int type, const std::string& name) {
        namespace nodes = CompanionCatalog;
        int root = nodes::GetRootId(type).value_or(-1);
        if (root < 0) root = nodes::AddNode("Root " + std::to_string(type), 0, 0, type).value();
        int dir = nodes::AddNode("Dir " + name, root, 0, type).value();
        int leaf = nodes::AddNode("Leaf " + name, dir, 1, type).value();
        return CGroupControl::AddGroup(name, leaf, type).value();
    }
    AutoPItem AddItem(int group, int type, int kind, const std::string& name, const std::string& cmd1,
                      const std::string& cmd2 = "", const std::string& value = "") {
        GroupRecord g = CGroupControl::GetGroup(group).value();
        AutoPItem item;
        item.CatalogID = g.CatalogID;
        item.GroupID = group;
        item.Type = type;
        item.ItemType = kind;
        item.Name = name;
        item.ItemCmd1 = cmd1;
        item.ItemCmd2 = cmd2;
        item.ItemValue = value;
        item.ID = CompanionItems::AddItem(&item, 0).value();
        EXPECT_GT(item.ID, 0);
        item.ItemIndex = CompanionItems::GetItem(item.ID).value().ItemIndex;
        return item;
    }
    PoolRecord PoolRow(const std::string& ip, int bits, const std::string& user = "") {
        PoolRecord r;
        r.IPAddr = ip;
        r.SubnetMask = "255.255.255.0";
        r.UserName = user;
        r.DeviceType = bits;
        return r;
    }
    SelectedDevice Device(const std::string& mac, int type, const std::string& ip) {
        return SelectedDevice{0, type, "M" + std::to_string(type), ip, mac};
    }
    long long Scalar(const std::string& sql) {
        CppSQLite3Query q = GetThreadDB()->Query(sql);
        return q.AtEnd() ? -1 : q.FieldInt64(0);
    }
    std::map<std::string, std::vector<std::string>> SentLines() {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& m : port.SentWithId(MSG_UPDATE_CONFIG))
            for (const auto& i : m.Items()) out[m.peerMac].push_back(i);
        return out;
    }
    FakePort port;
};

TEST(AutoPSlicing, CutsIntoFifteensAndDropsOverlongLines) {
    std::vector<std::string> many;
    for (int i = 0; i < 31; ++i) many.push_back("K" + std::to_string(i) + "=v");
    const std::string at190 = "A=" + Repeat('x', 188), at191 = "B=" + Repeat('x', 189);
    // 190 UTF-16 units made of two-byte characters still pass.
    std::string wide = "W=";
    for (int i = 0; i < 94; ++i) wide += "\xC3\xA9";
    struct Case {
        std::vector<std::string> lines;
        std::vector<size_t> sizes;
    } cases[] = {
        {many, {15, 15, 1}},
        {{at190, at191, "c=1"}, {2}},
        {{at191}, {}},
        {{wide}, {1}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        auto slices = SliceLines(c.lines);
        std::vector<size_t> sizes;
        for (const auto& s : slices) sizes.push_back(s.size());
        EXPECT_EQ(sizes, c.sizes) << (c.lines.empty() ? "" : c.lines[0]);
        for (const auto& s : slices)
            for (const auto& l : s) EXPECT_NE(l, at191);
    }
    EXPECT_EQ(SliceLines({at190, at191})[0], std::vector<std::string>{at190});
}

// `count` lines of exactly `length` characters: "Config.K<n>=" and a value.
std::vector<std::string> LinesOf(size_t count, size_t length, const std::string& key = "Config.K", char fill = 'v') {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        std::string line = key + std::to_string(i) + "=";
        line += std::string(length > line.size() ? length - line.size() : 0, fill);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The bytes on the link of one UpdateConfig carrying `lines` to `mac`.
size_t FrameBytes(const std::string& mac, const std::vector<std::string>& lines) {
    ConfigItems table;
    DevicePacket packet;
    EXPECT_TRUE(BuildConfigPacket(packet, ConfigMessage::Update, table, lines, "10.0.0.1", mac));
    return static_cast<size_t>(packet.PayloadLength) + kFrameHeadersSize;
}

// Slices cut by count and by the frame each becomes, for a device sealed bare
// and one sealed in the envelope: every frame fits the link, no slice could
// have taken the next line, the lines keep their order, ".Url" lines stay last.
TEST(AutoPSlicing, EveryFrameFitsTheLinkForBothSealsAndLinesKeepTheirOrder) {
    const std::string bare = "0C11000000B1", envelope = "0C11000000B2";
    MessagePacker::Instance().SetEnvelopeFlag(envelope, true);
    // Escaping makes it five times longer: the largest line there is, and it
    // still fits a frame alone.
    const std::string at190 = "A=" + Repeat('&', 188);
    struct Case {
        const char* name;
        std::string mac;
        std::vector<std::string> lines;
        std::vector<size_t> sizes;  // lines per slice
        size_t unsent;
    } cases[] = {
        // The issue of counting alone: 15 lines of 85 characters are 1684 bytes
        // bare and 1708 in the envelope, 15 of 167 almost twice the link.
        {"15 x 85 bare", bare, LinesOf(15, 85), {13, 2}, 0},
        {"15 x 85 envelope", envelope, LinesOf(15, 85), {13, 2}, 0},
        {"15 x 167 bare", bare, LinesOf(15, 167), {7, 7, 1}, 0},
        {"15 x 167 envelope", envelope, LinesOf(15, 167), {7, 7, 1}, 0},
        // Where the envelope's 24 bytes make the difference.
        {"15 x 72 bare: one frame", bare, LinesOf(15, 72), {15}, 0},
        {"15 x 72 envelope", envelope, LinesOf(15, 72), {14, 1}, 0},
        {"15 x 79 bare", bare, LinesOf(15, 79), {14, 1}, 0},
        {"15 x 79 envelope", envelope, LinesOf(15, 79), {13, 2}, 0},
        {"31 short lines: the count decides", bare, LinesOf(31, 20), {15, 15, 1}, 0},
        {"30 x 190 envelope", envelope, LinesOf(30, 190), {6, 6, 6, 6, 6}, 0},
        {"a 191-character line travels in none", bare, LinesOf(3, 20) + LinesOf(1, 191) + LinesOf(2, 20), {5}, 1},
        {"long .Url lines after the others", envelope, LinesOf(10, 60) + LinesOf(4, 180, "Config.Prov.Url"),
         {12, 2}, 0},
        {"190 ampersands still fit alone", envelope, LinesOf(2, 20) + std::vector<std::string>{at190}, {3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mac = c.mac;
        const SliceFits fits = [&mac](const std::vector<std::string>& l) { return UpdateFitsOneFrame(mac, l); };
        const SlicePlan plan = PlanSlices(c.lines, fits);
        std::vector<size_t> sizes, order;
        bool urlSeen = false;
        for (const auto& slice : plan.slices) {
            sizes.push_back(slice.size());
            std::vector<std::string> texts;
            for (size_t i : slice) {
                texts.push_back(c.lines[i]);
                order.push_back(i);
                const bool url = HasUrlMark(c.lines[i]);
                EXPECT_TRUE(url || !urlSeen) << "a line after a .Url line: " << c.lines[i];
                urlSeen = urlSeen || url;
            }
            EXPECT_LE(slice.size(), kLinesPerSlice);
            EXPECT_LE(FrameBytes(mac, texts), kMaxFrameSize);
            // Cut only where it had to be: the next line would not have fitted.
            const size_t next = slice.back() + 1;
            if (slice.size() < kLinesPerSlice && next < c.lines.size() && !plan.unsent.count(next)) {
                texts.push_back(c.lines[next]);
                EXPECT_GT(FrameBytes(mac, texts), kMaxFrameSize) << "slice ending at " << slice.back();
            }
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(plan.unsent.size(), c.unsent);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(order.size() + plan.unsent.size(), c.lines.size());
    }
    EXPECT_EQ(FrameBytes(bare, LinesOf(15, 85)), 1684u);
    EXPECT_EQ(FrameBytes(envelope, LinesOf(15, 85)), 1708u);
    EXPECT_LT(FrameBytes(envelope, {at190}), kMaxFrameSize);
    // A narrower link: a line too big for it alone travels in no slice.
    const SlicePlan narrow = PlanSlices(LinesOf(2, 20) + std::vector<std::string>{at190} + LinesOf(1, 20),
                                        [&](const std::vector<std::string>& l) {
                                            return UpdateFitsOneFrame(envelope, l, 1000);
                                        });
    EXPECT_EQ(narrow.slices, (std::vector<std::vector<size_t>>{{0, 1, 3}}));
    ASSERT_EQ(narrow.unsent.count(2), 1u);
    EXPECT_STREQ(narrow.unsent.at(2), kNotSentFrame);
    MessagePacker::Instance().SetEnvelopeFlag(envelope, false);
}

TEST(AutoPSlicing, UrlLinesAndItemsGoLastInTheirOrder) {
    std::vector<std::string> lines = SplitManualText("a=1\r\n\r\nConfig.Prov.Url=tftp://x/f\rb=2\n\nz.Url.2=u\n");
    MoveUrlLinesLast(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"a=1", "b=2", "Config.Prov.Url=tftp://x/f", "z.Url.2=u"}));
    std::vector<AutoPItem> items(4);
    items[0].ItemCmd2 = "X.Url";
    items[1].ItemCmd1 = "A";
    items[2].ItemCmd1 = "x.url";  // other case stays
    items[3].ItemCmd1 = "Y.Url";
    for (int i = 0; i < 4; ++i) items[i].ID = i;
    MoveUrlItemsLast(items);
    EXPECT_EQ(items[0].ID, 1);
    EXPECT_EQ(items[1].ID, 2);
    EXPECT_EQ(items[2].ID, 0);
    EXPECT_EQ(items[3].ID, 3);
}

TEST_F(AutoPTest, ManualSubmissionSendsSlicesToEveryDeviceAndTellsTheTracker) {
    SelectionMap sel{{TestMac(1), Device(TestMac(1), 2, "10.0.0.1")}, {TestMac(2), Device(TestMac(2), 0, "10.0.0.2")}};
    CAutoPSubmission sub(port);
    EXPECT_EQ(sub.PrepareManual("", sel), CAutoPSubmission::Check::kNoContent);
    EXPECT_EQ(sub.PrepareManual("\r\n\n", sel), CAutoPSubmission::Check::kNoContent);
    EXPECT_EQ(sub.PrepareManual("a=1", {}), CAutoPSubmission::Check::kNoDevice);
    EXPECT_STREQ(CAutoPSubmission::CheckText(CAutoPSubmission::Check::kNoDevice), "Please select device first!");
    std::string text = "a=1\n\nx.Url=tftp://h/f\nb=2\n";
    for (int i = 0; i < 29; ++i) text += "k" + std::to_string(i) + "=v\n";
    text += "long=" + Repeat('y', 190) + "\n";
    ASSERT_EQ(sub.PrepareManual(text, sel), CAutoPSubmission::Check::kOk);
    sub.Send();
    auto msgs = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(msgs.size(), 6u);  // 33 lines: 15, 15, 3 per device
    EXPECT_EQ(msgs[0].peerMac, TestMac(1));
    EXPECT_EQ(msgs[0].peerIp, "10.0.0.1");
    EXPECT_EQ(msgs[0].Items()[0], "a=1");
    EXPECT_EQ(msgs[0].Items()[1], "b=2");
    EXPECT_EQ(msgs[2].Items(), (std::vector<std::string>{"k28=v", "x.Url=tftp://h/f"}));  // the long line dropped
    EXPECT_EQ(sub.SentFlags(), (std::map<std::string, bool>{{TestMac(1), true}, {TestMac(2), true}}));

    port.failSends = true;
    CAutoPSubmission failed(port);
    ASSERT_EQ(failed.PrepareManual("a=1", sel), CAutoPSubmission::Check::kOk);
    failed.Send();
    EXPECT_EQ(failed.SentFlags(), (std::map<std::string, bool>{{TestMac(1), false}, {TestMac(2), false}}));
}

// Every message a submission sends fits the link; a line no message can carry
// refuses the submission before anything leaves, naming the line; lines that
// never left carry the reason into the result.
TEST_F(AutoPTest, SubmissionsFitTheLinkRefuseUnfitLinesAndSayWhyALineNeverLeft) {
    const std::string bare = TestMac(1), envelope = TestMac(2);
    MessagePacker::Instance().SetEnvelopeFlag(envelope, true);
    SelectionMap sel{{bare, Device(bare, 2, "10.0.0.1")}, {envelope, Device(envelope, 2, "10.0.0.2")}};
    std::string text;
    for (const auto& l : LinesOf(15, 167) + LinesOf(2, 60, "Config.Prov.Url") + LinesOf(1, 195, "Config.Long"))
        text += l + "\n";
    CAutoPSubmission sub(port);
    ASSERT_EQ(sub.PrepareManual(text, sel), CAutoPSubmission::Check::kOk);
    sub.Send();
    auto msgs = port.SentWithId(MSG_UPDATE_CONFIG);
    ASSERT_EQ(msgs.size(), 6u);  // 7, 7 and 3 lines to each device
    std::map<std::string, std::vector<std::string>> got;
    for (const auto& m : msgs) {
        EXPECT_LE(m.frameBytes, kMaxFrameSize);
        for (const auto& i : m.Items()) got[m.peerMac].push_back(i);
    }
    const std::vector<std::string> sent = LinesOf(15, 167) + LinesOf(2, 60, "Config.Prov.Url");
    EXPECT_EQ(got[bare], sent);
    EXPECT_EQ(got[envelope], sent);
    // The long line never left: the result says why instead of a bare "Failed".
    CManualTimers timers;
    CResultTracker tracker(timers, port);
    sub.HandTo(tracker);
    tracker.Start();
    auto detail = tracker.Detail(bare);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->size(), 18u);
    EXPECT_EQ((*detail)[15].key, "Config.Long0");  // typed after the others, before the ".Url" lines
    EXPECT_STREQ(ExpectedLineResultText((*detail)[15]), "Not sent: longer than 190 characters.");
    EXPECT_STREQ(ExpectedLineResultText(detail->front()), "Time out");  // still waiting
    EXPECT_TRUE(tracker.Rows()[0].unsentLines);

    // No adapter takes the messages: each line says so.
    port.ClearSent();
    port.failSends = true;
    CAutoPSubmission lost(port);
    ASSERT_EQ(lost.PrepareManual("a=1\nb=2", sel), CAutoPSubmission::Check::kOk);
    lost.Send();
    EXPECT_EQ(lost.UnsentReasons().at(bare),
              (std::vector<std::string>{kNotSentNoAdapter, kNotSentNoAdapter}));
    port.failSends = false;

    // On a link too narrow for a line even alone, nothing is sent and the
    // message names the line (a pool password shows masked).
    port.ClearSent();
    CAutoPSubmission refused(port);
    refused.SetMaxFrameBytes(700);
    const std::string wide = "Config.Wide=" + Repeat('&', 170);  // 850 bytes once escaped
    EXPECT_EQ(refused.PrepareManual("a=1\n" + wide + "\n", sel), CAutoPSubmission::Check::kLineTooLong);
    EXPECT_EQ(refused.RefusedLine(), wide);
    const std::string message = refused.CheckMessage(CAutoPSubmission::Check::kLineTooLong);
    EXPECT_NE(message.find("\"" + wide + "\""), std::string::npos) << message;
    EXPECT_EQ(message.find("$1$"), std::string::npos);
    EXPECT_TRUE(port.Sent().empty());
    MessagePacker::Instance().SetEnvelopeFlag(envelope, false);
}

TEST_F(AutoPTest, EveryDeviceDrawsItsOwnPoolRecordAcrossTypesAndBits) {
    int gi = AddGroup(2, "Indoor");
    int gd = AddGroup(0, "Door");
    AutoPItem ip2 = AddItem(gi, 2, kItemPool, "IPAddr", "Config.Net.IP");
    AutoPItem mask2 = AddItem(gi, 2, kItemPool, "SubnetMask", "Config.Net.Mask", "Config.Net.Mask2");
    AutoPItem user2 = AddItem(gi, 2, kItemPool, "UserName", "Config.Sip.User");
    AutoPItem sel2 = AddItem(gi, 2, kItemSelection, "Tone", "Config.Tone", "", "3");
    AutoPItem ip0 = AddItem(gd, 0, kItemPool, "IPAddr", "Config.Net.IP");
    AutoPItem notColumn = AddItem(gd, 0, kItemPool, "NoSuchColumn", "Config.X");
    AutoPItem noKeys = AddItem(gd, 0, kItemInput, "Nothing", "", "", "v");
    // Rows: indoor, door, indoor+door (no user name), indoor, video phone.
    ASSERT_EQ(PoolTable::Instance().AddPoolRows({PoolRow("10.1.0.1", 1, "u1"), PoolRow("10.1.0.2", 2),
                                                 PoolRow("10.1.0.3", 3), PoolRow("10.1.0.4", 1, "u4"),
                                                 PoolRow("10.1.0.5", 4)}),
              0);
    SelectionMap sel{{TestMac(1), Device(TestMac(1), 2, "10.0.0.1")},
                     {TestMac(2), Device(TestMac(2), 0, "10.0.0.2")},
                     {TestMac(3), Device(TestMac(3), 2, "10.0.0.3")},
                     {TestMac(4), Device(TestMac(4), 3, "10.0.0.4")}};
    std::vector<AutoPItem> items{ip2, mask2, user2, sel2, ip0, notColumn, noKeys};
    CAutoPSubmission sub(port);
    ASSERT_EQ(sub.PrepareCatalogue(items, sel), CAutoPSubmission::Check::kOk);
    EXPECT_EQ(sub.PoolShortDevices(), 0);
    // Nothing is taken before the commit.
    EXPECT_EQ(Scalar("select count(*) from PoolList where UsedFlag=1"), 0);
    ASSERT_TRUE(sub.CommitPool());
    sub.Send();
    auto sent = SentLines();
    // Device 1 (indoor) takes row 1; the door takes row 2; device 3 takes row
    // 3 for address and mask, and row 4 for the user name row 3 lacks.
    EXPECT_EQ(sent[TestMac(1)], (std::vector<std::string>{"Config.Net.IP=10.1.0.1", "Config.Net.Mask=255.255.255.0",
                                                          "Config.Net.Mask2=255.255.255.0", "Config.Sip.User=u1",
                                                          "Config.Tone=3"}));
    EXPECT_EQ(sent[TestMac(2)], (std::vector<std::string>{"Config.Net.IP=10.1.0.2"}));
    EXPECT_EQ(sent[TestMac(3)], (std::vector<std::string>{"Config.Net.IP=10.1.0.3", "Config.Net.Mask=255.255.255.0",
                                                          "Config.Net.Mask2=255.255.255.0", "Config.Sip.User=u4",
                                                          "Config.Tone=3"}));
    EXPECT_EQ(sent.count(TestMac(4)), 0u);  // no item of its type: no message, no flag
    EXPECT_EQ(sub.SentFlags().count(TestMac(4)), 0u);
    // Door sent before the indoor monitors (ascending type).
    EXPECT_EQ(port.SentWithId(MSG_UPDATE_CONFIG)[0].peerMac, TestMac(2));
    EXPECT_EQ(Scalar("select count(*) from PoolList where UsedFlag=1"), 4);
    EXPECT_EQ(Scalar("select IPAddrFlag from PoolList where IPAddr='10.1.0.3'"), 2);
    EXPECT_EQ(Scalar("select UserNameFlag from PoolList where IPAddr='10.1.0.4'"), 2);
    EXPECT_EQ(Scalar("select IPAddrFlag from PoolList where IPAddr='10.1.0.4'"), 1);
    // The result window awaits exactly what each device was sent.
    auto expected = sub.DeviceLines();
    EXPECT_EQ(expected[TestMac(1)], sent[TestMac(1)]);
    EXPECT_EQ(expected[TestMac(3)], sent[TestMac(3)]);
}

TEST_F(AutoPTest, AnExhaustedPoolIsCountedBeforeAnythingIsTaken) {
    int gi = AddGroup(2, "Indoor");
    AutoPItem ip = AddItem(gi, 2, kItemPool, "IPAddr", "Config.Net.IP");
    AutoPItem other = AddItem(gi, 2, kItemInput, "Name", "Config.Name", "", "flat");
    ASSERT_EQ(PoolTable::Instance().AddPoolRows({PoolRow("10.1.0.1", 1), PoolRow("10.1.0.2", 1)}), 0);
    SelectionMap sel;
    for (int i = 1; i <= 3; ++i) sel[TestMac(i)] = Device(TestMac(i), 2, "10.0.0." + std::to_string(i));
    std::vector<AutoPItem> items{ip, other};
    {
        CAutoPSubmission cancelled(port);
        ASSERT_EQ(cancelled.PrepareCatalogue(items, sel), CAutoPSubmission::Check::kOk);
        EXPECT_EQ(cancelled.PoolShortDevices(), 1);
        EXPECT_NE(cancelled.PoolShortQuestion().find(" 1 "), std::string::npos);
    }
    // The user cancelled: the pool is untouched and a second try sees the same.
    EXPECT_EQ(Scalar("select count(*) from PoolList where UsedFlag=0 and IPAddrFlag=1"), 2);
    CAutoPSubmission sub(port);
    ASSERT_EQ(sub.PrepareCatalogue(items, sel), CAutoPSubmission::Check::kOk);
    EXPECT_EQ(sub.PoolShortDevices(), 1);
    ASSERT_TRUE(sub.CommitPool());
    sub.Send();
    auto sent = SentLines();
    EXPECT_EQ(sent[TestMac(3)], std::vector<std::string>{"Config.Name=flat"});
    // Nothing is left for a later submission.
    CAutoPSubmission later(port);
    ASSERT_EQ(later.PrepareCatalogue(items, sel), CAutoPSubmission::Check::kOk);
    EXPECT_EQ(later.PoolShortDevices(), 3);
}

TEST_F(AutoPTest, CatalogueBrowsingPagesTicksAndChecksThePage) {
    int g1 = AddGroup(2, "Audio");
    int g2 = AddGroup(2, "Video");
    std::vector<AutoPItem> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(AddItem(g1, 2, kItemInput, "Item " + std::to_string(i), "Config.I" + std::to_string(i), "",
                                std::to_string(i)));
    AddItem(g2, 2, kItemInput, "Other", "Config.O");
    CAutoPCatalogFlow flow;
    std::vector<std::string> errors;
    flow.SetErrorHandler([&](const std::string& e) { errors.push_back(e); });
    flow.ReloadAll();
    ASSERT_EQ(flow.Tree().size(), 1u);
    EXPECT_EQ(flow.Tree()[0].children.size(), 2u);
    EXPECT_EQ(flow.SelectedNode(), flow.Tree()[0].node.ID);
    ASSERT_EQ(flow.Groups().size(), 2u);  // the groups of every node below the root
    EXPECT_EQ(flow.SelectedGroup(), g1);
    EXPECT_EQ(flow.Paging().count, 30u);
    EXPECT_EQ(flow.Paging().pages, 3);
    EXPECT_EQ(flow.PageItems().size(), 14u);
    EXPECT_FALSE(flow.Paging().prevEnabled);
    EXPECT_TRUE(flow.Paging().nextEnabled);

    flow.SetRowTicked(1, true, "typed");
    flow.SetRowTicked(1, true, "again");  // no second entry
    ASSERT_EQ(flow.Ticked().size(), 1u);
    EXPECT_EQ(flow.Ticked()[0].ItemValue, "typed");
    EXPECT_FALSE(flow.CheckAll());
    flow.SetCheckAll(true);
    EXPECT_TRUE(flow.CheckAll());
    EXPECT_EQ(flow.Ticked().size(), 14u);
    EXPECT_EQ(flow.Ticked()[0].ID, items[1].ID);  // tick order kept
    flow.SetRowTicked(3, false, "");
    EXPECT_FALSE(flow.CheckAll());
    EXPECT_EQ(flow.Ticked().size(), 13u);

    EXPECT_EQ(flow.PageGo("9"), "3");
    EXPECT_EQ(flow.PageItems().size(), 2u);
    EXPECT_EQ(flow.PageItems()[0].ID, items[28].ID);
    EXPECT_TRUE(flow.Paging().prevEnabled);
    EXPECT_FALSE(flow.Paging().lastEnabled);
    EXPECT_FALSE(flow.PageGo(""));
    flow.SetCheckAll(true);
    flow.PrevPage();
    EXPECT_EQ(flow.Paging().page, 1);
    EXPECT_FALSE(flow.CheckAll());
    flow.FirstPage();
    flow.SetRowTicked(3, true, "3");
    EXPECT_TRUE(flow.CheckAll());
    flow.RemoveTicked(items[0].ID);
    EXPECT_FALSE(flow.CheckAll());

    flow.SelectGroup(g2);
    EXPECT_EQ(flow.Paging().page, 0);
    EXPECT_EQ(flow.PageItems().size(), 1u);
    flow.ClearTicked();
    EXPECT_TRUE(flow.Ticked().empty());
    // A node without groups shows nothing.
    flow.SelectNode(flow.Tree()[0].children[0].children[0].node.ID);
    EXPECT_EQ(flow.Groups().size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoPTest, ValuesWriteThroughAndAFailedEditChangesNothing) {
    int g = AddGroup(2, "Main");
    AutoPItem input = AddItem(g, 2, kItemInput, "Name", "Config.Name", "", "old");
    AutoPItem pool = AddItem(g, 2, kItemPool, "IPAddr", "Config.IP", "", "");
    AutoPItem file = AddItem(g, 2, kItemFile, "Ring", "Config.Ring.Url");
    CAutoPCatalogFlow flow;
    std::vector<std::string> errors;
    flow.SetErrorHandler([&](const std::string& e) { errors.push_back(e); });
    flow.ReloadAll();
    ASSERT_EQ(flow.PageItems().size(), 3u);
    flow.SetRowTicked(0, true, "old");
    flow.SetRowTicked(1, true, "");
    flow.RowValueChanged(0, "typed");
    EXPECT_EQ(flow.Ticked()[0].ItemValue, "typed");
    EXPECT_EQ(CatalogTable::ListItems(g, 0, 0)[0].ItemValue, "typed");

    EXPECT_TRUE(flow.EditTicked(input.ID, "edited"));
    EXPECT_TRUE(flow.EditTicked(pool.ID, "ignored"));  // pool items keep theirs
    EXPECT_EQ(flow.Ticked()[0].ItemValue, "edited");
    EXPECT_EQ(flow.Ticked()[1].ItemValue, "");
    EXPECT_EQ(flow.PageItems()[0].ItemValue, "edited");  // the page was read again

    // A file: staged under Download/ConfigUrl/<GUID>/ and named by its URL.
    const std::string chosen = home_->path() + "/ring tone.wav";
    WriteFile(chosen, "RIFF....");
    auto url = flow.RowFileChosen(2, chosen);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("tftp://", 0), 0u);
    const std::string rel = url->substr(url->find("/Download/ConfigUrl/"));
    EXPECT_EQ(ReadFile(home_->path() + rel), "RIFF....");
    EXPECT_EQ(CatalogTable::ListItems(g, 0, 0)[2].ItemValue, *url);
    EXPECT_FALSE(flow.RowFileChosen(2, home_->path() + "/missing.wav"));
    EXPECT_EQ(flow.PageItems()[2].ItemValue, *url);

    // The catalogue cannot take the value: false, and nothing changes.
    GetThreadDB()->Execute("drop table OptionInfo");
    GetThreadDB()->Execute("alter table ItemInfo rename to Gone");
    EXPECT_FALSE(flow.EditTicked(input.ID, "lost"));
    EXPECT_EQ(flow.Ticked()[0].ItemValue, "edited");
    EXPECT_STREQ(kModifyItemFailedText, "Modify config item failed.");
    // Browsing a broken catalogue reports the error and carries on.
    flow.NextPage();
    EXPECT_FALSE(errors.empty());
}

TEST_F(AutoPTest, AnItemGoesBackToTheValueItHadBeforeThisRunChangedIt) {
    int g = AddGroup(2, "Main");
    AutoPItem input = AddItem(g, 2, kItemInput, "Name", "Config.Name", "", "shipped");
    AutoPItem other = AddItem(g, 2, kItemInput, "Room", "Config.Room", "", "");
    CAutoPCatalogFlow flow;
    flow.ReloadAll();
    ASSERT_EQ(flow.PageItems().size(), 2u);
    EXPECT_FALSE(flow.ValueBeforeChange(input.ID));
    EXPECT_FALSE(flow.RestoreCatalogueValue(input.ID));  // nothing changed yet

    flow.SetRowTicked(0, true, "shipped");
    flow.RowValueChanged(0, "first");
    flow.RowValueChanged(0, "second");  // the earliest value is the one kept
    EXPECT_TRUE(flow.EditTicked(input.ID, "third"));
    flow.RowValueChanged(1, "");  // the same value again is no change
    EXPECT_EQ(flow.ValueBeforeChange(input.ID), "shipped");
    EXPECT_FALSE(flow.ValueBeforeChange(other.ID));

    ASSERT_TRUE(flow.RestoreCatalogueValue(input.ID));
    EXPECT_EQ(CatalogTable::ListItems(g, 0, 0)[0].ItemValue, "shipped");
    EXPECT_EQ(flow.PageItems()[0].ItemValue, "shipped");
    EXPECT_EQ(flow.Ticked()[0].ItemValue, "shipped");  // what a submission sends
    EXPECT_FALSE(flow.ValueBeforeChange(input.ID));

    // A template's values count as changes too.
    AutoPItem fromTemplate = input;
    fromTemplate.ItemValue = "templated";
    ASSERT_TRUE(flow.ReplaceTicked({fromTemplate}));
    EXPECT_EQ(flow.ValueBeforeChange(input.ID), "shipped");
    ASSERT_TRUE(flow.RestoreCatalogueValue(input.ID));
    EXPECT_EQ(CatalogTable::ListItems(g, 0, 0)[0].ItemValue, "shipped");

    // The template editor never writes the catalogue, so it has nothing to restore.
    CAutoPCatalogFlow editor(CAutoPCatalogFlow::Mode::kTemplateEditor);
    editor.ReloadAll();
    editor.SetRowTicked(0, true, "shipped");
    editor.RowValueChanged(0, "draft");
    EXPECT_FALSE(editor.ValueBeforeChange(input.ID));
    EXPECT_EQ(CatalogTable::ListItems(g, 0, 0)[0].ItemValue, "shipped");
}

TEST_F(AutoPTest, PoolDialogImportsPythonCsvExportsAndSavesAsAWhole) {
    const std::string path = home_->path() + "/py.csv";
    const std::string script =
        "import csv,sys\n"
        "w=csv.writer(open(sys.argv[1],'w',newline='',encoding='utf-8'))\n"
        "w.writerow(['ID','IPAddr','SubnetMask','Gateway','DNS1','DNS2','VlanId','VlanPriority','DisplayName',"
        "'UserName','DisplayLabel','RegisterName','Password','Indoor','Door','Video Phone','Access Control'])\n"
        "w.writerow([1,'10.2.0.1','255.255.0.0','10.2.0.254','','','7','1','Müller, \"Jo\"','1001',"
        "'two\\nlines','r1','p,w\"d','1','0','1','0'])\n"
        "w.writerow([2,'10.2.0.2','','','','','','','Ωmega','1002','','','','0','1','0','1'])\n";
    WriteFile(home_->path() + "/w.py", script);
    ASSERT_EQ(RunShell("/usr/bin/python3 '" + home_->path() + "/w.py' '" + path + "'"), 0);
    CPoolListFlow flow;
    EXPECT_EQ(flow.Import(path), "Import is ok!");
    ASSERT_EQ(flow.Rows().size(), 2u);
    EXPECT_EQ(flow.Rows()[0].DisplayName, "Müller, \"Jo\"");
    EXPECT_EQ(flow.Rows()[0].DisplayLabel, "two\nlines");
    EXPECT_EQ(flow.Rows()[0].Password, "p,w\"d");
    EXPECT_EQ(flow.Rows()[0].Indoor, "1");
    EXPECT_EQ(flow.Rows()[0].VideoPhone, "1");
    EXPECT_EQ(flow.Rows()[1].DeviceType, 2 | 8);

    // Export, then Python reads back every value.
    const std::string out = home_->path() + "/out.csv";
    EXPECT_EQ(flow.Export(out), "Export succeeded!");
    std::string dump;
    ASSERT_EQ(RunShell("/usr/bin/python3 -c \"import csv,sys,json;"
                       "print(json.dumps(list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))))\" '" +
                           out + "'",
                       &dump),
              0);
    EXPECT_NE(dump.find("\"M\\u00fcller, \\\"Jo\\\"\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"two\\nlines\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"p,w\\\"d\""), std::string::npos) << dump;

    // A wrong header is refused and the pool keeps its rows.
    WriteFile(home_->path() + "/bad.csv", "ID,IP,SubnetMask\r\n1,2,3\r\n");
    EXPECT_EQ(flow.Import(home_->path() + "/bad.csv"), "Please check the file is correct.");
    EXPECT_EQ(flow.Rows().size(), 2u);

    // Editing a cell and saving replaces the pool, every value free again.
    GetThreadDB()->Execute("update PoolList set UsedFlag=1, IPAddrFlag=2");
    flow.Refresh();
    flow.MutableRows()[1].Door = "0";
    flow.MutableRows()[1].IPAddr = "10.2.0.99";
    EXPECT_EQ(flow.Save(), "Save successfully!");
    auto rows = PoolTable::Instance().ListPool();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].IPAddr, "10.2.0.99");
    EXPECT_EQ(rows[1].DeviceType, 8);
    EXPECT_EQ(Scalar("select count(*) from PoolList where UsedFlag=0 and IPAddrFlag=1"), 2);
}

TEST_F(AutoPTest, ResultCsvReadsBackInPython) {
    CManualTimers timers;
    CResultTracker tracker(timers, port);
    timers.SetHandler([&](int id) { tracker.OnTimer(id); });
    SelectionMap sel{{TestMac(1), Device(TestMac(1), 2, "10.0.0.1")}, {TestMac(2), Device(TestMac(2), 2, "10.0.0.2")}};
    tracker.SetSelection(sel);
    tracker.SetNetworkLines({{TestMac(1), {"Config.Name=a, \"b\"", "Config.X=1"}}});
    tracker.SetSentFlags({{TestMac(1), true}});
    tracker.Start();
    timers.Advance(5000);
    tracker.WaitWorkerIdle();
    port.Report(TestMac(1), {"Config.Name=a, \"b\"", "Config.X=1"});
    tracker.StatusPass();
    const std::string path = home_->path() + "/result.csv";
    // Values drawn from the pool's Password column are masked in the report.
    AutoPItem secret;
    secret.Type = 2;
    secret.ItemType = kItemPool;
    secret.Name = "Password";
    secret.ItemCmd1 = "Config.X";
    std::vector<AutoPItem> items{secret};
    CAutoPSubmission submission(port);
    ASSERT_EQ(submission.PrepareCatalogue(items, sel), CAutoPSubmission::Check::kOk);
    EXPECT_EQ(submission.SecretKeys(), std::set<std::string>{"Config.X"});
    ASSERT_TRUE(WriteResultCsv(path, tracker, submission.SecretKeys()));
    EXPECT_FALSE(WriteResultCsv(home_->path() + "/no/dir.csv", tracker));
    std::string dump;
    ASSERT_EQ(RunShell("/usr/bin/python3 -c \"import csv,sys;"
                       "[print('|'.join(r)) for r in csv.reader(open(sys.argv[1],newline='',encoding='utf-8'))]\" '" +
                           path + "'",
                       &dump),
              0);
    EXPECT_EQ(dump, "MAC|IP|Model|Status|Line|Result\n" + TestMac(1) + "|10.0.0.1|M2|Success|Config.Name=a, \"b\"|Success\n" +
                        TestMac(1) + "|10.0.0.1|M2|Success|Config.X=***|Success\n" + TestMac(2) +
                        "|10.0.0.2|M2|Failed||\n");
    timers.SetHandler(nullptr);
}

// Every form of secret, as the device gets it and as people are shown it:
// the lines of the result window's detail, the result CSV and the command
// output all go through MaskedLine.
struct SecretLine {
    std::string line;   // as sent
    std::string shown;  // as shown
};
const std::vector<SecretLine>& SecretLines() {
    static const std::vector<SecretLine> lines = {
        {"Account.1.Password=pa ss,1", "Account.1.Password=***"},
        {"Account.1.AuthPass=ap", "Account.1.AuthPass=***"},
        {"Door.PIN=1234", "Door.PIN=***"},
        {"Cloud.Token=t0k", "Cloud.Token=***"},
        {"Cloud.ClientSecret=cs", "Cloud.ClientSecret=***"},
        {"Config.Firmware.Server=http://admin:fw@10.0.0.5/fw.rom", "Config.Firmware.Server=http://admin:***@10.0.0.5/fw.rom"},
        {"Config.Backup.Target=ftp://user:pw/x@host/b.tgz", "Config.Backup.Target=ftp://user:***@host/b.tgz"},
        {"Account.1.Proxy=sip:1001:pw@10.0.0.9", "Account.1.Proxy=sip:1001:***@10.0.0.9"},
        {"Account.1.Server=sip:1001@10.0.0.9", "Account.1.Server=sip:1001@10.0.0.9"},
        {"Net.Ping=10.0.0.1", "Net.Ping=10.0.0.1"},
    };
    return lines;
}

TEST_F(AutoPTest, SecretsAreSentButMaskedInTheDetailAndTheOwnerOnlyReport) {
    for (const SecretLine& c : SecretLines()) {
        const size_t eq = c.line.find('=');
        EXPECT_EQ(MaskedLine(c.line.substr(0, eq), c.line.substr(eq + 1), {}), c.shown) << c.line;
    }
    // A pool password under a key the rule does not know is masked wholly.
    EXPECT_EQ(MaskedLine("Config.X", "1", {"Config.X"}), "Config.X=***");
    EXPECT_EQ(MaskedText("A.Password=x\nB=1"), "A.Password=***\nB=1");
    EXPECT_EQ(MaskedText("A.Password=x", true), "A.Password=x");

    std::vector<std::string> sent;
    for (const SecretLine& c : SecretLines()) sent.push_back(c.line);
    CAutoPSubmission submission(port);
    SelectionMap sel{{TestMac(1), Device(TestMac(1), 2, "10.0.0.1")}};
    sel.begin()->second.model = "=HYPERLINK(\"http://x\")";
    std::string text;
    for (const std::string& l : sent) text += l + "\n";
    ASSERT_EQ(submission.PrepareManual(text, sel), CAutoPSubmission::Check::kOk);
    submission.Send();
    // The device gets every value as it is.
    std::set<std::string> got;
    for (const auto& [mac, lines] : SentLines())
        for (const std::string& l : lines) got.insert(l);
    for (const std::string& l : sent) EXPECT_TRUE(got.count(l)) << l;

    CManualTimers timers;
    CResultTracker tracker(timers, port);
    timers.SetHandler([&](int id) { tracker.OnTimer(id); });
    submission.HandTo(tracker);
    tracker.Start();
    timers.Advance(5000);
    tracker.WaitWorkerIdle();
    port.Report(TestMac(1), sent);
    tracker.StatusPass();
    ASSERT_EQ(tracker.Rows()[0].status, kResultSuccess);

    // An earlier report of the same name was readable by everyone.
    const std::string path = home_->path() + "/result.csv";
    { std::ofstream(path) << "old"; }
    fs::permissions(path, fs::perms(0644));
    ASSERT_TRUE(WriteResultCsv(path, tracker, submission.SecretKeys()));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string dump;
    ASSERT_EQ(RunShell("/usr/bin/python3 -c \"import csv,sys;"
                       "[print(r[2] + '|' + r[4]) for r in list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))[1:]]\" '" +
                           path + "'",
                       &dump),
              0);
    std::string want;
    for (const SecretLine& c : SecretLines()) want += "'=HYPERLINK(\"http://x\")|" + c.shown + "\n";
    EXPECT_EQ(dump, want);
    for (const std::string secret : {"pa ss", "=ap", "=1234", "t0k", "=cs", ":fw@", ":pw"})
        EXPECT_EQ(ReadTextFile(path).find(secret), std::string::npos) << secret;
    timers.SetHandler(nullptr);
}

TEST_F(AutoPTest, TrackingTimeRunningOutEndsWaitingDevicesTimeOut) {
    CManualTimers timers;
    CResultTracker tracker(timers, port);
    timers.SetHandler([&](int id) { tracker.OnTimer(id); });
    SelectionMap sel{{TestMac(1), Device(TestMac(1), 2, "10.0.0.1")}, {TestMac(2), Device(TestMac(2), 2, "10.0.0.2")}};
    tracker.SetSelection(sel);
    tracker.SetNetworkLines({{TestMac(1), {"Config.A=1"}}, {TestMac(2), {"Config.A=1"}}});
    tracker.SetSentFlags({{TestMac(1), true}, {TestMac(2), true}});
    tracker.Start();
    timers.Advance(5000);
    tracker.WaitWorkerIdle();
    port.Report(TestMac(1), {"Config.A=1"});
    // Well before the last round: the silent device is still in progress...
    tracker.StatusPass();
    ASSERT_EQ(tracker.Rows()[1].status, kResultInProgress);
    // ...until the time to follow the job is up.
    tracker.EndTracking();
    EXPECT_EQ(tracker.Rows()[0].status, kResultSuccess);
    EXPECT_EQ(tracker.Rows()[1].status, kResultTimeOut);
    EXPECT_STREQ(ResultStatusText(tracker.Rows()[1].status), "Time out");
    EXPECT_TRUE(tracker.Completed());
    timers.SetHandler(nullptr);
}

// The preview is the submission as Send would cut it: the same messages with
// the same lines, pool values drawn but not taken, secrets masked unless asked.
TEST_F(AutoPTest, PreviewShowsTheMessagesSendWouldSendAndTakesNoPoolValue) {
    int gi = AddGroup(2, "Indoor");
    AutoPItem ip = AddItem(gi, 2, kItemPool, "IPAddr", "Config.Net.IP");
    AutoPItem pass = AddItem(gi, 2, kItemPool, "Password", "Config.Sip.Pass");
    std::vector<AutoPItem> items{ip, pass};
    for (int i = 0; i < 16; ++i)
        items.push_back(AddItem(gi, 2, kItemInput, "N" + std::to_string(i), "Config.N" + std::to_string(i), "", "v"));
    items.push_back(AddItem(gi, 2, kItemInput, "Long", "Config.Long", "", Repeat('y', 200)));
    PoolRecord row = PoolRow("10.1.0.1", 1);
    row.Password = "pw1";
    ASSERT_EQ(PoolTable::Instance().AddPoolRows({row}), 0);
    SelectionMap sel;
    for (int i = 1; i <= 2; ++i) sel[TestMac(i)] = Device(TestMac(i), 2, "10.0.0." + std::to_string(i));

    CAutoPSubmission sub(port);
    ASSERT_EQ(sub.PrepareCatalogue(items, sel), CAutoPSubmission::Check::kOk);
    const JobPreview masked = PreviewSubmission(sub, false, false);
    const JobPreview shown = PreviewSubmission(sub, true, true);
    EXPECT_TRUE(port.Sent().empty());
    EXPECT_EQ(Scalar("select count(*) from PoolList where UsedFlag=0 and IPAddrFlag=1 and PasswordFlag=1"), 1);
    // One row for two devices: a stop unless the shortage is allowed.
    EXPECT_FALSE(masked.runnable);
    EXPECT_TRUE(shown.runnable);
    EXPECT_EQ(masked.shortage, sub.PoolShortText());
    ASSERT_EQ(masked.devices.size(), 2u);
    EXPECT_EQ(masked.devices[0].slices[0][0], "Config.Net.IP=10.1.0.1");
    EXPECT_EQ(masked.devices[0].slices[0][1], "Config.Sip.Pass=***");
    EXPECT_EQ(shown.devices[0].slices[0][1], "Config.Sip.Pass=pw1");
    EXPECT_EQ(masked.devices[0].unsent, std::vector<std::string>{"Config.Long=" + Repeat('y', 200) + ": " + kNotSentLongLine});
    EXPECT_NE(PreviewText(masked).find(sub.PoolShortText()), std::string::npos);
    EXPECT_EQ(PreviewText(masked).find("pw1"), std::string::npos);

    ASSERT_TRUE(sub.CommitPool());
    sub.Send();
    std::map<std::string, std::vector<std::vector<std::string>>> sent;
    for (const auto& m : port.SentWithId(MSG_UPDATE_CONFIG)) sent[m.peerMac].push_back(m.Items());
    for (const DevicePreview& d : shown.devices) EXPECT_EQ(sent[d.mac], d.slices) << d.mac;
    EXPECT_EQ(sent[TestMac(1)].size(), 2u);  // 18 lines: 15 and 3
}

TEST(Drift, OnlyChangedOrUnreportedKeysAndTheLinesThatPutThemBack) {
    const auto expected = ExpectedValues({"A=1", "B = 2", "noequals", "A=3", "C=", "D=a=b"});
    EXPECT_EQ(expected, (std::vector<std::pair<std::string, std::string>>{
                            {"A", "3"}, {"B", "2"}, {"noequals", ""}, {"C", ""}, {"D", "a=b"}}));
    struct Case {
        const char* name;
        std::map<std::string, std::string> reported;
        std::vector<std::string> drifted;
    } cases[] = {
        {"all as given", {{"A", "3"}, {"B", "2"}, {"noequals", ""}, {"C", ""}, {"D", "a=b"}}, {}},
        {"one changed", {{"A", "3"}, {"B", "5"}, {"noequals", ""}, {"C", ""}, {"D", "a=b"}}, {"B"}},
        {"the earlier value is not the template's",
         {{"A", "1"}, {"B", "2"}, {"noequals", ""}, {"C", ""}, {"D", "a=b"}},
         {"A"}},
        {"case and blanks count", {{"A", "3 "}, {"B", "2"}, {"noequals", ""}, {"C", ""}, {"D", "A=B"}}, {"A", "D"}},
        {"not reported is not agreement", {{"A", "3"}}, {"B", "noequals", "C", "D"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> keys;
        for (const DriftKey& d : CompareDrift(expected, c.reported)) keys.push_back(d.key);
        EXPECT_EQ(keys, c.drifted) << c.name;
    }
    const auto a = CompareDrift({{"Account.1.Password", "s3"}, {"B", "2"}}, {{"Account.1.Password", "x"}});
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(a[0].reportedKnown);
    EXPECT_FALSE(a[1].reportedKnown);
    EXPECT_EQ(ShownDriftValue("Account.1.Password", "s3"), "***");
    EXPECT_EQ(ShownDriftValue("Config.Fw", "http://u:pw@h/f"), "http://u:***@h/f");
    // Each key once, first come first, with the template's real value.
    const auto b = CompareDrift({{"B", "2"}, {"C", "3"}}, {});
    EXPECT_EQ(RestoreLines({a, b}), "Account.1.Password=s3\nB=2\nC=3\n");
    EXPECT_EQ(RestoreLines({}), "");
}

}  // namespace
