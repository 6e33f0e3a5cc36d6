// The configuration catalogue: reads of the main program, edits of the companion.
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "store/Catalog.h"

namespace {

ItemRecord Item(const std::string& name, int group, const std::string& cmd1 = "", const std::string& cmd2 = "") {
    ItemRecord r;
    r.Name = name;
    r.GroupID = group;
    r.CatalogID = 3;
    r.Type = 2;
    r.ItemCmd1 = cmd1;
    r.ItemCmd2 = cmd2;
    r.ItemValue = "v-" + name;
    return r;
}

std::string Order(const std::vector<ItemRecord>& items) {
    std::string out;
    for (const auto& i : items) out += i.Name + ":" + std::to_string(i.ItemIndex) + " ";
    return out;
}

// Adds an item the way the editor does (a record it owns) and gives the new ID.
int Add(const ItemRecord& item, int position = 0) {
    ItemRecord copy = item;
    return CompanionItems::Instance().AddItem(&copy, position);
}

}  // namespace

class CatalogTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        BuildSchema();
    }
    CompanionCatalog& Nodes() { return CompanionCatalog::Instance(); }
    CGroupControl& Groups() { return CGroupControl::Instance(); }
    CompanionItems& Items() { return CompanionItems::Instance(); }
    CompanionOptions& Options() { return CompanionOptions::Instance(); }
};

TEST_F(CatalogTest, TreeOfNodesWithRootRules) {
    int root = Nodes().AddNode("Indoor", 0, 0, 2);
    int dir = Nodes().AddNode("Network's", root, 0, 2);
    int leaf = Nodes().AddNode("Line\r\nBreak", dir, 1, 2);
    ASSERT_GT(leaf, dir);
    EXPECT_EQ(Nodes().AddNode("", root, 0, 2), -1);
    EXPECT_EQ(ScalarText("select Name from Catalog where ID=" + std::to_string(dir)), "Network&#039;s");
    EXPECT_EQ(CatalogTable::Instance().ListChildNodes(dir)[0].Name, "LineBreak");
    EXPECT_EQ(Nodes().GetNode(leaf)[0].Name, "Line\r\nBreak");
    EXPECT_TRUE(Nodes().IsRootNode({999, root}));
    EXPECT_FALSE(Nodes().IsRootNode({dir}));
    EXPECT_FALSE(Nodes().IsRootNode({999}));
    EXPECT_TRUE(Nodes().IsLeafNode({leaf}));
    EXPECT_FALSE(Nodes().IsLeafNode({dir, leaf}));
    EXPECT_TRUE(Nodes().IsLastRoot(root));
    EXPECT_FALSE(Nodes().IsLastRoot(dir));
    int door = Nodes().AddNode("Door", 0, 0, 0);
    EXPECT_FALSE(Nodes().IsLastRoot(root));
    EXPECT_TRUE(Nodes().HasModelType(0));
    EXPECT_FALSE(Nodes().HasModelType(50));
    EXPECT_TRUE(Nodes().NodeNameExists(2, "Network's", root));
    EXPECT_FALSE(Nodes().NodeNameExists(0, "Network's", root));
    EXPECT_EQ(Nodes().GetRootId(0), door);
    EXPECT_EQ(Nodes().GetRootId(50), -1);
    EXPECT_EQ(Nodes().GetNodeType(leaf), 2);
    EXPECT_EQ(Nodes().GetNodeType(0), -1);
    EXPECT_EQ(Nodes().FindChildNode("Network's", root), dir);
    EXPECT_EQ(Nodes().FindChildNode("x' OR '1'='1", root), -1);
    EXPECT_EQ(Nodes().RenameNode("Renamed", dir), 0);
    EXPECT_EQ(Nodes().FindChildNode("Renamed", root), dir);
}

TEST_F(CatalogTest, ItemsKeepTheirOrderWhenInsertedInTheMiddle) {
    for (const char* n : {"a", "b", "c"}) ASSERT_GT(Add(Item(n, 7)), 0);
    EXPECT_EQ(Order(CatalogTable::Instance().ListItems(7, 0, 10)), "a:1 b:2 c:3 ");
    ItemRecord x = Item("x", 7);
    ASSERT_GT(Items().AddItem(&x, 2), 0);
    EXPECT_EQ(Order(CatalogTable::Instance().ListItems(7, 0, 10)), "a:1 x:2 b:3 c:4 ");
    EXPECT_EQ(Order(CatalogTable::Instance().ListItems(7, 1, 2)), "x:2 b:3 ");
    EXPECT_EQ(CatalogTable::Instance().CountItems(7), 4);
    EXPECT_EQ(Items().MaxItemIndex(7), 4);
    EXPECT_EQ(Items().MaxItemIndex(8), 0);
    EXPECT_EQ(Items().AddItem(nullptr, 0), -1);
    for (int i = 0; i < 16; ++i) Add(Item("n" + std::to_string(i), 7));
    EXPECT_EQ(Items().ListItemsPage(7, 0, 20).size(), 11u);
}

TEST_F(CatalogTest, UpdatesKeepOrReplaceTheValue) {
    ItemRecord a = Item("a", 7, "k1", "k2");
    int id = Items().AddItem(&a, 0);
    a.Name = "a2";
    a.ItemValue = "changed";
    EXPECT_GE(Items().UpdateItem(&a, id, true), 0);
    EXPECT_EQ(Items().GetItem(id)[0].ItemValue, "v-a");
    EXPECT_EQ(Items().GetItem(id)[0].Name, "a2");
    EXPECT_GE(Items().UpdateItem(&a, id, false), 0);
    EXPECT_EQ(Items().GetItem(id)[0].ItemValue, "changed");
    EXPECT_EQ(Items().UpdateItem(&a, 0, false), -1);
    EXPECT_EQ(Items().FindItem(a), id);
    EXPECT_EQ(CatalogTable::Instance().UpdateItemValue("x", 0), -1);
    // Several values in one transaction: all or none.
    ItemRecord b = Item("b", 7);
    b.ID = Items().AddItem(&b, 0);
    ItemRecord a1 = Items().GetItem(id)[0], b1 = Items().GetItem(b.ID)[0];
    a1.ItemValue = "it's 1";
    b1.ItemValue = "<2>";
    EXPECT_TRUE(CatalogTable::Instance().UpdateItemValues({a1, b1}));
    EXPECT_EQ(Items().GetItem(b.ID)[0].ItemValue, "<2>");
    ItemRecord none;
    a1.ItemValue = "never";
    EXPECT_FALSE(CatalogTable::Instance().UpdateItemValues({a1, none}));
    EXPECT_EQ(Items().GetItem(id)[0].ItemValue, "it's 1");
}

TEST_F(CatalogTest, DeletingANodeCascadesToGroupsItemsAndOptions) {
    int root = Nodes().AddNode("R", 0, 0, 2);
    int leaf = Nodes().AddNode("L", root, 1, 2);
    int g1 = Groups().AddGroup("G1", leaf, 2);
    int g2 = Groups().AddGroup("G2's", leaf, 2);
    EXPECT_EQ(Groups().FindGroup("G2's", leaf), g2);
    EXPECT_EQ(Groups().GetGroupName(g2), "G2's");
    EXPECT_EQ(Groups().GetGroup(g1).CatalogID, leaf);
    EXPECT_EQ(Groups().GetGroup(999).ID, 0);
    EXPECT_EQ(CatalogTable::Instance().ListGroups({leaf, 999}).size(), 2u);
    int i1 = Add(Item("i1", g1));
    Add(Item("i2", g2));
    OptionRecord o;
    o.Name = "On";
    o.Value = "1";
    o.ItemID = i1;
    ASSERT_EQ(Options().AddOptions({o, o}), 0);
    auto opts = CatalogTable::Instance().ListOptions(i1);
    ASSERT_EQ(opts.size(), 2u);
    opts[0].Value = "a&b";
    ASSERT_EQ(Options().UpdateOptions({opts[0]}), 0);
    EXPECT_EQ(Options().GetOptionValue(opts[0].ID), "a&amp;b");  // as stored
    EXPECT_EQ(Options().DeleteOptions({opts[1].ID}), 0);
    // Unrelated rows that must survive.
    int other = Groups().AddGroup("Other", 4242, 2);
    Add(Item("keep", other));
    ASSERT_EQ(Nodes().DeleteNodes({leaf, root}), 0);
    EXPECT_EQ(Scalar("select count(*) from Catalog"), 0);
    EXPECT_EQ(Scalar("select count(*) from GroupInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from ItemInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from OptionInfo"), 0);
    EXPECT_EQ(Groups().DeleteGroupsOfNode(0), -1);
    EXPECT_EQ(Items().DeleteItemsOfGroup(0), -1);
}

TEST_F(CatalogTest, AFailedCascadeLeavesEverythingInPlace) {
    int root = Nodes().AddNode("R", 0, 1, 2);
    int g = Groups().AddGroup("G", root, 2);
    int i = Add(Item("i", g));
    OptionRecord o;
    o.ItemID = i;
    Options().AddOptions({o});
    Exec("CREATE TRIGGER refuse BEFORE DELETE ON ItemInfo BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_THROW(Nodes().DeleteNodes({root}), CppSQLite3Exception);
    EXPECT_EQ(Scalar("select count(*) from OptionInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from GroupInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from Catalog"), 1);
}

TEST_F(CatalogTest, ExportRowsCarryTheirNamesAndOptions) {
    int root = Nodes().AddNode("Indoor\r\n", 0, 0, 2);
    int dir = Nodes().AddNode("Net<work>", root, 0, 2);
    int leaf = Nodes().AddNode("SIP", dir, 1, 2);
    int g = Groups().AddGroup("Account's", leaf, 2);
    ItemRecord first = Item("User", g, "sip.user");
    first.CatalogID = leaf;
    int i1 = Add(first);
    int i2 = Add(Item("Mode", g, "sip.mode"));
    OptionRecord o;
    o.ItemID = i2;
    o.Name = "On & off";
    o.Value = "1";
    Options().AddOptions({o});
    int otherRoot = Nodes().AddNode("Door", 0, 0, 0);
    int otherLeaf = Nodes().AddNode("L", otherRoot, 1, 0);
    Add(Item("elsewhere", Groups().AddGroup("G", otherLeaf, 0)));
    auto rows = Items().ListCatalogueRows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Item.ID, i1);
    EXPECT_EQ(rows[0].Item.ItemCmd1, "sip.user");
    EXPECT_EQ(rows[0].LeafName, "SIP");
    EXPECT_EQ(rows[0].GroupName, "Account's");
    EXPECT_EQ(rows[0].PrimaryName, "Net<work>");
    EXPECT_EQ(rows[0].RootName, "Indoor");
    EXPECT_TRUE(rows[0].Options.empty());
    ASSERT_EQ(rows[1].Options.size(), 1u);
    EXPECT_EQ(rows[1].Options[0], (std::pair<std::string, std::string>{"On & off", "1"}));
    EXPECT_EQ(Items().ListCatalogueRows(0).size(), 1u);
    EXPECT_TRUE(Items().ListCatalogueRows(50).empty());
}
