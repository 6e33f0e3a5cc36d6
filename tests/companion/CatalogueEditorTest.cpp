// The catalogue editor's rules, driven without windows on a real database file.
#include <gtest/gtest.h>

#include "CompanionFixture.h"
#include "companion/model/CatalogueEditor.h"
#include "store/Catalog.h"

namespace {

// Lists the first page of a group, eleven items from offset 0, as "name:ItemIndex " pieces, so
// both order and positions compare as one text.
std::string Order(int group) {
    std::string out;
    for (const ItemRecord& i : CompanionItems::ListItemsPage(group, 0, 11))
        out += i.Name + ":" + std::to_string(i.ItemIndex) + " ";
    return out;
}

CatalogNode Node(int id) { return CompanionCatalog::GetNode(id).value(); }

}  // namespace

class EditorTest : public CompanionTest {};

// Type 2 already has a root in the fixture's database, so a second one is refused; removing the
// type 50 rows frees that type for a new root.
TEST_F(EditorTest, OneRootPerModelTypeAndTheThreeLevels) {
    EXPECT_FALSE(AddRootNode("Indoor again", 2)) << "the type has its root";
    Exec("delete from Catalog where Type=50");
    EXPECT_TRUE(AddRootNode("Access Control", 50));

    const int root = RootOf(2);
    // A child of a root becomes a directory (LeafNode 0) of the same type, a child of a directory
    // becomes a leaf, and a sibling of a leaf is a leaf under the same parent.
    CNodeEdit child(NodeDlgMode::NewChild, root);
    EXPECT_EQ(child.Title(), "New Catalog");
    ASSERT_EQ(child.Save("Dir"), NodeSaveResult::Saved);
    const int dir = child.NewNodeId();
    EXPECT_EQ(Node(dir).LeafNode, 0);
    EXPECT_EQ(Node(dir).Type, 2);

    CNodeEdit leaf(NodeDlgMode::NewChild, dir);
    ASSERT_EQ(leaf.Save("Leaf"), NodeSaveResult::Saved);
    EXPECT_EQ(Node(leaf.NewNodeId()).LeafNode, 1);

    CNodeEdit sibling(NodeDlgMode::NewSibling, leaf.NewNodeId());
    ASSERT_EQ(sibling.Save("Leaf B"), NodeSaveResult::Saved);
    EXPECT_EQ(Node(sibling.NewNodeId()).LeafNode, 1);
    EXPECT_EQ(Node(sibling.NewNodeId()).ParentID, dir);

    CNodeEdit dup(NodeDlgMode::NewSibling, leaf.NewNodeId());
    EXPECT_EQ(dup.Save("Leaf"), NodeSaveResult::Cancelled) << "a sibling has the name";
    EXPECT_EQ(dup.Save(""), NodeSaveResult::NeedName);
    EXPECT_STREQ(CNodeEdit::Message(NodeSaveResult::NeedName), "Please input name.");

    // In both mixed selections the menu is the one of the higher-level node: root with directory
    // gives Root, and directory with leaf gives Directory.
    EXPECT_EQ(MenuOfNode({root, dir}), NodeMenu::Root);
    EXPECT_EQ(MenuOfNode({dir, leaf.NewNodeId()}), NodeMenu::Directory);
    EXPECT_EQ(MenuOfNode({leaf.NewNodeId()}), NodeMenu::Leaf);

    const auto tree = BuildCatalogueTree();
    const TreeItem* item = FindTreeItem(tree, root);
    ASSERT_NE(item, nullptr);
    // The node comes first, then its descendants, with the directory before its leaves and the
    // leaves in the order they were made.
    EXPECT_EQ(SubtreeIds(*item), (std::vector<int>{root, dir, leaf.NewNodeId(), sibling.NewNodeId()}));
}

TEST_F(EditorTest, RenameToItsOwnOrASiblingsNameChangesNothing) {
    int leafA = 0, leafB = 0;
    MakeGroup(2, "Dir", "A", "G", &leafA);
    MakeGroup(2, "Dir", "B", "G", &leafB);
    struct Case {
        std::string name;
        NodeSaveResult result;
        std::string stored;
    } cases[] = {
        {"A", NodeSaveResult::Cancelled, "A"},
        {"B", NodeSaveResult::Cancelled, "A"},
        {"", NodeSaveResult::NeedName, "A"},
        {"C", NodeSaveResult::Saved, "C"},
    };
    // Each case opens a fresh rename dialog on leaf A. Its own name, a sibling's name and an empty
    // name all leave "A" stored; only the new name "C" is saved.
    for (const Case& c : cases) {
        CNodeEdit rename(NodeDlgMode::Rename, leafA);
        EXPECT_EQ(rename.Title(), "Modify Catalog");
        EXPECT_EQ(rename.Save(c.name), c.result) << c.name;
        EXPECT_EQ(Node(leafA).Name, c.stored) << c.name;
    }
}

TEST_F(EditorTest, TheLastRootStaysAndADeleteTakesTheWholeSubtree) {
    const int g = MakeGroup(2, "Dir", "Leaf", "G");
    const int item = AddItem(g, "i", kItemSelection, "c");
    // The option has CatalogID 0 and GroupID 0, so the delete can reach it only through its
    // ItemID.
    Exec("insert into OptionInfo (Name, CatalogID, GroupID, ItemID, Value, Type) values ('o', 0, 0, " +
         std::to_string(item) + ", 'v', 2)");
    CCatalogueEditor editor;
    editor.RebuildTree();
    editor.SelectNode(RootOf(2));
    // The subtree of the type 2 root has three nodes: the root, Dir and Leaf. Deleting it must
    // also clear the groups, items and options below.
    EXPECT_EQ(editor.Subtree().size(), 3u);
    ASSERT_EQ(DeleteNodeTree(RootOf(2), editor.Subtree()), DeleteNodeResult::Deleted);
    for (const char* table : {"GroupInfo", "ItemInfo", "OptionInfo"})
        EXPECT_EQ(Scalar(std::string("select count(*) from ") + table), 0) << table;
    EXPECT_EQ(Scalar("select count(*) from Catalog where Type=2"), 0);

    // Once every other type's nodes are gone, the type 0 root is the only node left, and deleting
    // it is refused.
    Exec("delete from Catalog where Type<>0");
    EXPECT_EQ(DeleteNodeTree(RootOf(0), {RootOf(0)}), DeleteNodeResult::LastRoot);
    EXPECT_EQ(Scalar("select count(*) from Catalog"), 1);
}

TEST_F(EditorTest, GroupListKeepsNamesUniqueAndSavesInOneGo) {
    int leaf = 0;
    const int keep = MakeGroup(2, "Dir", "Leaf", "Keep", &leaf);
    const int drop = MakeGroup(2, "Dir", "Leaf", "Drop");
    // Edits stay in the dialog until Save applies renames, additions and deletions together.
    CGroupListEdit edit(leaf, 2);
    ASSERT_EQ(edit.Groups().size(), 2u);
    EXPECT_TRUE(edit.Add("New"));
    // A name already in the list is refused, whether it came from an earlier Add or from a stored
    // group.
    EXPECT_FALSE(edit.Add("New")) << "the second of two equal names is dropped";
    EXPECT_FALSE(edit.Rename(0, "Drop")) << "renaming to an existing name is dropped";
    EXPECT_TRUE(edit.Rename(0, "Kept"));
    // Removing row 1 only marks Drop for deletion, as ToDelete shows; the row goes at Save.
    edit.Remove(1);
    EXPECT_EQ(edit.ToDelete(), std::vector<int>{drop});
    ASSERT_EQ(edit.Save(), CGroupListEdit::SaveResult::Saved);
    EXPECT_EQ(ScalarText("select group_concat(Name, ',') from (select Name from GroupInfo order by ID)"), "Kept,New");
    EXPECT_EQ(ScalarText("select Name from GroupInfo where ID=" + std::to_string(keep)), "Kept");

    // Kept, New and seven more make nine groups at six per page: the first page shows 1/2 with six
    // rows, and the next page has three.
    for (int i = 0; i < 7; ++i) MakeGroup(2, "Dir", "Leaf", "g" + std::to_string(i));
    CGroupListEdit paged(leaf, 2);
    EXPECT_EQ(paged.PageRows().size(), 6u);
    EXPECT_EQ(paged.Paging().Label(), "1/2");
    EXPECT_TRUE(paged.Paging().Next());
    EXPECT_EQ(paged.PageRows().size(), 3u);
    EXPECT_TRUE(paged.DeleteAll());
    EXPECT_EQ(Scalar("select count(*) from GroupInfo"), 0);
}

TEST_F(EditorTest, NewItemsGoAtTheClickedPositionOrAtTheEnd) {
    const int g = MakeGroup(2, "Dir", "Leaf", "G");
    int third = 0;
    for (int i = 1; i <= 4; ++i) {
        const int id = AddItem(g, "i" + std::to_string(i), kItemInput, "c");
        if (i == 3) third = id;
    }
    // The dialog is opened from the menu on the third item, so the new item takes that position.
    // It gets index 3, and i3 and i4 move to 4 and 5.
    ItemDlgContext fromMenu{kItemSelection, false, third, -1, true};
    CItemEdit edit(fromMenu);
    EXPECT_EQ(edit.Title(), "New Configuration");
    edit.name = "new";
    // Without a first command the save is refused and the dialog stays open.
    auto refused = edit.Save();
    EXPECT_FALSE(refused.close);
    EXPECT_EQ(refused.messages, std::vector<std::string>{"Please input cmd name."});
    // The command is stored trimmed, and the selection item's value is stored empty. AddOption
    // adds one option with a default name and value.
    edit.commands[0] = "  key.one  ";
    edit.AddOption();
    auto saved = edit.Save();
    EXPECT_TRUE(saved.close);
    EXPECT_TRUE(saved.messages.empty());
    EXPECT_EQ(Order(g), "i1:1 i2:2 new:3 i3:4 i4:5 ");
    EXPECT_EQ(ScalarText("select ItemCmd1 || '|' || ItemValue from ItemInfo where Name='new'"), "key.one|");
    EXPECT_EQ(ScalarText("select Name || '=' || Value from OptionInfo"), "New Option=New Value");

    // With no item to insert at, the file item is appended at the end of the group, with index 6
    // after the five items.
    CItemEdit appended(ItemDlgContext{kItemFile, false, -1, g, false});
    appended.name = "end";
    appended.commands[1] = "second";
    // Save(0) still asks for the first command, while Save(1) closes with only the second command
    // set.
    EXPECT_EQ(appended.Save(0).messages, std::vector<std::string>{"Please input cmd name."});
    EXPECT_TRUE(appended.Save(1).close);
    EXPECT_EQ(ScalarText("select ItemIndex || '|' || ItemValue from ItemInfo where Name='end'"),
              "6|Please input value.");
}

TEST_F(EditorTest, AFailedAddStoresNoOptionsAndSaysSo) {
    const int g = MakeGroup(2, "Dir", "Leaf", "G");
    // The trigger aborts every ItemInfo insert. The dialog still closes, reports the error, and
    // stores none of its options.
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON ItemInfo BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    CItemEdit edit(ItemDlgContext{kItemSelection, false, -1, g, false});
    edit.name = "x";
    edit.commands[0] = "c";
    edit.AddOption();
    auto out = edit.Save();
    EXPECT_TRUE(out.close);
    EXPECT_EQ(out.messages, std::vector<std::string>{"Adding this configItem error!"});
    EXPECT_EQ(Scalar("select count(*) from OptionInfo"), 0);
}

TEST_F(EditorTest, ValueStaysOnNameOrDescriptionEditsAndResetsOnCommandOptionOrTypeChanges) {
    const int g = MakeGroup(2, "Dir", "Leaf", "G");
    struct Case {
        const char* what;
        int kind;  // the dialog opened
        std::function<void(CItemEdit&)> change;
        std::string value;
    } cases[] = {
        {"description only", kItemSelection, [](CItemEdit& e) { e.description = "d"; e.name = "renamed"; }, "chosen"},
        {"command 1", kItemSelection, [](CItemEdit& e) { e.commands[0] = "other"; }, ""},
        {"an option's value", kItemSelection, [](CItemEdit& e) { e.options[0].Value = "9"; }, ""},
        {"an option removed", kItemSelection, [](CItemEdit& e) { e.RemoveOption(0); }, ""},
        {"switched to Input", kItemInput, [](CItemEdit&) {}, "Please input value."},
    };
    // Each case starts from one selection item with value "chosen" and one option, then opens the
    // dialog with the case's kind. A kind other than the stored one counts as a type change.
    for (const Case& c : cases) {
        Exec("delete from ItemInfo");
        Exec("delete from OptionInfo");
        const int id = AddItem(g, "item", kItemSelection, "cmd", "chosen");
        Exec("insert into OptionInfo (Name, CatalogID, GroupID, ItemID, Value, Type) values ('o', 0, " +
             std::to_string(g) + ", " + std::to_string(id) + ", '1', 2)");
        CItemEdit edit(ItemDlgContext{c.kind, true, id, g, false});
        EXPECT_EQ(edit.Title(), "Modify Configuration");
        EXPECT_EQ(edit.TypeChanged(), c.kind != kItemSelection) << c.what;
        EXPECT_EQ(edit.name, "item");
        c.change(edit);
        auto out = edit.Save();
        EXPECT_TRUE(out.close) << c.what;
        EXPECT_TRUE(out.messages.empty()) << c.what;
        EXPECT_EQ(ScalarText("select ItemValue from ItemInfo where ID=" + std::to_string(id)), c.value) << c.what;
        // The option remains only while the item is still a selection and the option was not
        // removed; switching to Input drops it.
        EXPECT_EQ(Scalar("select count(*) from OptionInfo"), c.kind == kItemSelection && std::string(c.what) != "an option removed" ? 1 : 0)
            << c.what;
    }
}

TEST_F(EditorTest, TheItemDialogLoopFollowsTypeSwitchesUntilADialogClosesWithout) {
    std::vector<int> shown;
    std::vector<std::optional<int>> answers = {kItemPool, kItemFile, std::nullopt};
    // The loop opens a dialog of the given kind, then one of each kind a dialog returns, until a
    // dialog returns nothing. The answers are handed out in the order the dialogs are shown.
    RunItemDialogs(kItemSelection, [&](int kind) {
        shown.push_back(kind);
        return answers[shown.size() - 1];
    });
    EXPECT_EQ(shown, (std::vector<int>{kItemSelection, kItemPool, kItemFile}));
    EXPECT_STREQ(ItemKindText(kItemPool), "Pool");
    EXPECT_EQ(ItemKindOfText("File"), kItemFile);
    EXPECT_EQ(ItemKindOfText("Other"), -1);
}

TEST_F(EditorTest, PagesOfElevenFollowTheItemCount) {
    int leaf = 0;
    const int g = MakeGroup(2, "Dir", "Leaf", "G", &leaf);
    std::vector<int> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(AddItem(g, "i" + std::to_string(i), kItemInput, "c"));
    CCatalogueEditor editor;
    editor.RebuildTree();
    // After a rebuild no group is current, so a new item is refused. A non-leaf selection shows
    // the groups of all leaves below it, but still refuses.
    EXPECT_EQ(editor.CurrentGroup(), -1) << "nothing is selected after a rebuild";
    EXPECT_EQ(editor.CheckNewItem(), "No group here!");
    editor.SelectNode(RootOf(2));
    EXPECT_EQ(editor.Groups().size(), 1u) << "the groups of every leaf below";
    EXPECT_EQ(editor.CheckNewItem(), "Please select last level node first.");
    editor.SelectNode(leaf);
    EXPECT_EQ(editor.CheckNewItem(), "");
    // Twelve items at eleven per page give two pages, and Prev fails on the first page.
    EXPECT_EQ(editor.RefreshPage().size(), 11u);
    EXPECT_EQ(editor.Paging().Label(), "1/2");
    EXPECT_FALSE(editor.Paging().Prev());
    EXPECT_TRUE(editor.Paging().Next());
    EXPECT_EQ(editor.RefreshPage().size(), 1u);
    EXPECT_EQ(editor.Paging().Label(), "2/2");
    // Deleting the only item on page 2 leaves eleven items on one page, and the view falls back to
    // page 1.
    EXPECT_TRUE(editor.DeleteItem(ids.back()));
    EXPECT_EQ(editor.RefreshPage().size(), 11u);
    EXPECT_EQ(editor.Paging().Label(), "1/1");
    // The callback is the confirmation: declining cancels and accepting deletes. With nothing
    // left, the result is NoItems.
    EXPECT_EQ(editor.DeleteAllItems([] { return false; }), CCatalogueEditor::DeleteAllResult::Cancelled);
    EXPECT_EQ(editor.DeleteAllItems([] { return true; }), CCatalogueEditor::DeleteAllResult::Deleted);
    EXPECT_EQ(editor.DeleteAllItems([] { return true; }), CCatalogueEditor::DeleteAllResult::NoItems);
}
