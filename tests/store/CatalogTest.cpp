// The configuration catalogue: reads of the main program, edits of the companion.
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "store/Catalog.h"

namespace {

// Builds an unsaved item in the given group with a fixed CatalogID of 3 and type 2, and a value
// derived from the name, so tests can tell which value survived an update.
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

// Renders each item as name:ItemIndex in list order, e.g. "a:1 b:2 ", so one string comparison
// checks both order and numbering.
std::string Order(const std::vector<ItemRecord>& items) {
    std::string out;
    for (const auto& i : items) out += i.Name + ":" + std::to_string(i.ItemIndex) + " ";
    return out;
}

// Adds an item the way the editor does (a record it owns) and gives the new ID.
int Add(const ItemRecord& item, int position = 0) {
    // value() throws std::bad_optional_access when AddItem gives no ID, which fails the test using
    // this helper.
    ItemRecord copy = item;
    return CompanionItems::AddItem(&copy, position).value();
}

}  // namespace

class CatalogTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        BuildSchema();
    }
};

TEST_F(CatalogTest, TreeOfNodesWithRootRules) {
    // AddNode takes a name, a parent (0 for a root), a third argument that is 1 for the nodes used
    // as leaves, and a fourth value that HasModelType, GetRootId, NodeNameExists and GetNodeType
    // later report or filter on; it gives nullopt for an empty name.
    int root = CompanionCatalog::AddNode("Indoor", 0, 0, 2).value();
    int dir = CompanionCatalog::AddNode("Network's", root, 0, 2).value();
    int leaf = CompanionCatalog::AddNode("Line\r\nBreak", dir, 1, 2).value();
    ASSERT_GT(leaf, dir);
    EXPECT_EQ(CompanionCatalog::AddNode("", root, 0, 2), std::nullopt);
    // The stored name has its apostrophe entity-escaped and the CatalogTable listing drops the
    // line break, yet GetNode returns the name exactly as given, so each reader sees a different
    // form.
    EXPECT_EQ(ScalarText("select Name from Catalog where ID=" + std::to_string(dir)), "Network&#039;s");
    EXPECT_EQ(CatalogTable::ListChildNodes(dir)[0].Name, "LineBreak");
    EXPECT_EQ(CompanionCatalog::GetNode(leaf)->Name, "Line\r\nBreak");
    EXPECT_EQ(CompanionCatalog::GetNode(999), std::nullopt);
    // One root among the IDs is enough for IsRootNode, whereas IsLeafNode turns false once a
    // directory is mixed in with a leaf.
    EXPECT_TRUE(CompanionCatalog::IsRootNode({999, root}));
    EXPECT_FALSE(CompanionCatalog::IsRootNode({dir}));
    EXPECT_FALSE(CompanionCatalog::IsRootNode({999}));
    EXPECT_TRUE(CompanionCatalog::IsLeafNode({leaf}));
    EXPECT_FALSE(CompanionCatalog::IsLeafNode({dir, leaf}));
    EXPECT_TRUE(CompanionCatalog::IsLastRoot(root));
    EXPECT_FALSE(CompanionCatalog::IsLastRoot(dir));
    int door = CompanionCatalog::AddNode("Door", 0, 0, 0).value();
    // IsLastRoot turns false once a second root exists, even one with a different fourth value.
    EXPECT_FALSE(CompanionCatalog::IsLastRoot(root));
    EXPECT_TRUE(CompanionCatalog::HasModelType(0));
    EXPECT_FALSE(CompanionCatalog::HasModelType(50));
    EXPECT_TRUE(CompanionCatalog::NodeNameExists(2, "Network's", root));
    EXPECT_FALSE(CompanionCatalog::NodeNameExists(0, "Network's", root));
    // GetRootId(0) finds Door because it is the only root added with a fourth value of 0.
    EXPECT_EQ(CompanionCatalog::GetRootId(0), door);
    EXPECT_EQ(CompanionCatalog::GetRootId(50), std::nullopt);
    EXPECT_EQ(CompanionCatalog::GetNodeType(leaf), 2);
    EXPECT_EQ(CompanionCatalog::GetNodeType(0), std::nullopt);
    EXPECT_EQ(CompanionCatalog::FindChildNode("Network's", root), dir);
    // The quotes count as part of the name, so this text matches no child.
    EXPECT_EQ(CompanionCatalog::FindChildNode("x' OR '1'='1", root), std::nullopt);
    // RenameNode gives the number of rows it changed: 1 for a known ID, 0 for 999.
    EXPECT_EQ(CompanionCatalog::RenameNode("Renamed", dir), 1);
    EXPECT_EQ(CompanionCatalog::RenameNode("Renamed", 999), 0);
    EXPECT_EQ(CompanionCatalog::FindChildNode("Renamed", root), dir);
}

TEST_F(CatalogTest, ItemsKeepTheirOrderWhenInsertedInTheMiddle) {
    for (const char* n : {"a", "b", "c"}) ASSERT_GT(Add(Item(n, 7)), 0);
    EXPECT_EQ(Order(CatalogTable::ListItems(7, 0, 10)), "a:1 b:2 c:3 ");
    ItemRecord x = Item("x", 7);
    ASSERT_GT(CompanionItems::AddItem(&x, 2).value_or(0), 0);
    // Inserting at position 2 moves b and c up by one, keeping ItemIndex 1-based and without gaps;
    // position 0, as Add uses it, appends.
    EXPECT_EQ(Order(CatalogTable::ListItems(7, 0, 10)), "a:1 x:2 b:3 c:4 ");
    // ListItems takes a group, an offset and a count: offset 1 skips a, and count 2 stops after b.
    EXPECT_EQ(Order(CatalogTable::ListItems(7, 1, 2)), "x:2 b:3 ");
    EXPECT_EQ(CatalogTable::CountItems(7), 4);
    EXPECT_EQ(CompanionItems::MaxItemIndex(7), 4);
    EXPECT_EQ(CompanionItems::MaxItemIndex(8), 0);
    EXPECT_EQ(CompanionItems::AddItem(nullptr, 0), std::nullopt);
    for (int i = 0; i < 16; ++i) Add(Item("n" + std::to_string(i), 7));
    // The caller's page size, whatever it is; 0 gives every item.
    EXPECT_EQ(CompanionItems::ListItemsPage(7, 0, 11).size(), 11u);
    EXPECT_EQ(CompanionItems::ListItemsPage(7, 0, 15).size(), 15u);
    // With 20 items, offset 15 leaves 5, whatever the page size.
    EXPECT_EQ(CompanionItems::ListItemsPage(7, 15, 15).size(), 5u);
    EXPECT_EQ(CompanionItems::ListItemsPage(7, 0, 0).size(), 20u);
}

TEST_F(CatalogTest, UpdatesKeepOrReplaceTheValue) {
    ItemRecord a = Item("a", 7, "k1", "k2");
    int id = CompanionItems::AddItem(&a, 0).value();
    a.Name = "a2";
    a.ItemValue = "changed";
    // With true as the third argument the other fields are written and the stored value is kept;
    // false also replaces ItemValue.
    EXPECT_EQ(CompanionItems::UpdateItem(&a, id, true), 1);
    EXPECT_EQ(CompanionItems::GetItem(id)->ItemValue, "v-a");
    EXPECT_EQ(CompanionItems::GetItem(id)->Name, "a2");
    EXPECT_EQ(CompanionItems::UpdateItem(&a, id, false), 1);
    EXPECT_EQ(CompanionItems::GetItem(id)->ItemValue, "changed");
    EXPECT_EQ(CompanionItems::UpdateItem(&a, 0, false), 0);
    // FindItem locates the row from the record's fields, here after the rename to a2.
    EXPECT_EQ(CompanionItems::FindItem(a), id);
    EXPECT_EQ(CompanionItems::GetItem(999), std::nullopt);
    EXPECT_EQ(CatalogTable::GetItem(id)->ItemValue, "changed");
    EXPECT_EQ(CatalogTable::UpdateItemValue("x", 0), 0);
    EXPECT_EQ(CatalogTable::UpdateItemValue("x", id), 1);
    // Several values in one transaction: all or none.
    ItemRecord b = Item("b", 7);
    b.ID = CompanionItems::AddItem(&b, 0).value();
    ItemRecord a1 = *CompanionItems::GetItem(id), b1 = *CompanionItems::GetItem(b.ID);
    a1.ItemValue = "it's 1";
    b1.ItemValue = "<2>";
    EXPECT_TRUE(CatalogTable::UpdateItemValues({a1, b1}));
    EXPECT_EQ(CompanionItems::GetItem(b.ID)->ItemValue, "<2>");
    ItemRecord none;
    a1.ItemValue = "never";
    // A default record matches no row, so the whole batch fails and a1's "never" is not written
    // either, as the next check shows.
    EXPECT_FALSE(CatalogTable::UpdateItemValues({a1, none}));
    EXPECT_EQ(CompanionItems::GetItem(id)->ItemValue, "it's 1");
}

TEST_F(CatalogTest, DeletingANodeCascadesToGroupsItemsAndOptions) {
    int root = CompanionCatalog::AddNode("R", 0, 0, 2).value();
    int leaf = CompanionCatalog::AddNode("L", root, 1, 2).value();
    int g1 = CGroupControl::AddGroup("G1", leaf, 2).value();
    int g2 = CGroupControl::AddGroup("G2's", leaf, 2).value();
    EXPECT_EQ(CGroupControl::FindGroup("G2's", leaf), g2);
    EXPECT_EQ(CGroupControl::GetGroupName(g2), "G2's");
    EXPECT_EQ(CGroupControl::GetGroup(g1)->CatalogID, leaf);
    EXPECT_EQ(CGroupControl::GetGroup(999), std::nullopt);
    EXPECT_EQ(CGroupControl::GetGroupName(999), std::nullopt);
    // Both groups of leaf are listed; the unknown ID 999 adds nothing.
    EXPECT_EQ(CatalogTable::ListGroups({leaf, 999}).size(), 2u);
    int i1 = Add(Item("i1", g1));
    Add(Item("i2", g2));
    OptionRecord o;
    o.Name = "On";
    o.Value = "1";
    o.ItemID = i1;
    // Two identical records are both inserted, giving 2 rows.
    ASSERT_EQ(CompanionOptions::AddOptions({o, o}), 2);
    auto opts = CatalogTable::ListOptions(i1);
    ASSERT_EQ(opts.size(), 2u);
    opts[0].Value = "a&b";
    ASSERT_EQ(CompanionOptions::UpdateOptions({opts[0]}), 1);
    // GetOptionValue gives the text as stored, with the ampersand that UpdateOptions wrote now
    // entity-escaped.
    EXPECT_EQ(CompanionOptions::GetOptionValue(opts[0].ID), "a&amp;b");  // as stored
    EXPECT_EQ(CompanionOptions::GetOptionValue(999), std::nullopt);
    EXPECT_EQ(CompanionOptions::DeleteOptions({opts[1].ID}), 1);
    // Unrelated rows that must survive.
    int other = CGroupControl::AddGroup("Other", 4242, 2).value();
    Add(Item("keep", other));
    ASSERT_EQ(CompanionCatalog::DeleteNodes({leaf, root}), 2);
    // The counts show that DeleteNodes removed both nodes, the two groups of leaf, their items i1
    // and i2, and i1's remaining option, while the Other group and its item stay.
    EXPECT_EQ(Scalar("select count(*) from Catalog"), 0);
    EXPECT_EQ(Scalar("select count(*) from GroupInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from ItemInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from OptionInfo"), 0);
    // With nothing left to delete, these give 0 rows.
    EXPECT_EQ(CGroupControl::DeleteGroupsOfNode(0), 0);
    EXPECT_EQ(CompanionItems::DeleteItemsOfGroup(0), 0);
}

TEST_F(CatalogTest, AFailedCascadeLeavesEverythingInPlace) {
    int root = CompanionCatalog::AddNode("R", 0, 1, 2).value();
    int g = CGroupControl::AddGroup("G", root, 2).value();
    int i = Add(Item("i", g));
    OptionRecord o;
    o.ItemID = i;
    CompanionOptions::AddOptions({o});
    // The trigger aborts any ItemInfo delete, so the cascade fails part-way; the counts after it
    // require every option, group and node row to remain.
    Exec("CREATE TRIGGER refuse BEFORE DELETE ON ItemInfo BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_THROW(CompanionCatalog::DeleteNodes({root}), CppSQLite3Exception);
    EXPECT_EQ(Scalar("select count(*) from OptionInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from GroupInfo"), 1);
    EXPECT_EQ(Scalar("select count(*) from Catalog"), 1);
}

TEST_F(CatalogTest, ExportRowsCarryTheirNamesAndOptions) {
    int root = CompanionCatalog::AddNode("Indoor\r\n", 0, 0, 2).value();
    int dir = CompanionCatalog::AddNode("Net<work>", root, 0, 2).value();
    int leaf = CompanionCatalog::AddNode("SIP", dir, 1, 2).value();
    int g = CGroupControl::AddGroup("Account's", leaf, 2).value();
    ItemRecord first = Item("User", g, "sip.user");
    first.CatalogID = leaf;
    int i1 = Add(first);
    int i2 = Add(Item("Mode", g, "sip.mode"));
    OptionRecord o;
    o.ItemID = i2;
    o.Name = "On & off";
    o.Value = "1";
    CompanionOptions::AddOptions({o});
    int otherRoot = CompanionCatalog::AddNode("Door", 0, 0, 0).value();
    int otherLeaf = CompanionCatalog::AddNode("L", otherRoot, 1, 0).value();
    Add(Item("elsewhere", CGroupControl::AddGroup("G", otherLeaf, 0).value()));
    // Only items under a root with a fourth value of 2 are listed, so Door's item is left out; the
    // second item still appears, though its CatalogID of 3 names no node.
    auto rows = CompanionItems::ListCatalogueRows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Item.ID, i1);
    EXPECT_EQ(rows[0].Item.ItemCmd1, "sip.user");
    EXPECT_EQ(rows[0].LeafName, "SIP");
    EXPECT_EQ(rows[0].GroupName, "Account's");
    EXPECT_EQ(rows[0].PrimaryName, "Net<work>");
    // RootName loses the trailing line break, while PrimaryName, GroupName and the option name
    // keep <, ' and & as typed.
    EXPECT_EQ(rows[0].RootName, "Indoor");
    EXPECT_TRUE(rows[0].Options.empty());
    ASSERT_EQ(rows[1].Options.size(), 1u);
    EXPECT_EQ(rows[1].Options[0], (std::pair<std::string, std::string>{"On & off", "1"}));
    EXPECT_EQ(CompanionItems::ListCatalogueRows(0).size(), 1u);
    EXPECT_TRUE(CompanionItems::ListCatalogueRows(50).empty());
}
