#pragma once
// The rules of the catalogue editor, without windows: the tree and its three
// levels, node adds and renames, the group list of a leaf directory, the item
// pages, the item dialog's fields with its options and the type-switch loop.
// Store errors (CppSQLite3Exception) reach the caller unless a method says
// otherwise.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "store/Catalog.h"

// Item kinds as texts in lists and type selectors; empty outside 0 to 3.
const char* ItemKindText(int kind);
// The kind of a text, -1 for none.
int ItemKindOfText(const std::string& text);
// The ItemValue of a new item of a kind.
std::string NewItemValue(int kind);

// Page arithmetic: pages of `size` rows, 1-based.
class CPaging {
public:
    explicit CPaging(int size) : m_size(size) {}
    // Sets the row count; a page outside 1..count becomes 1.
    void SetTotal(int rows);
    bool Prev();  // true when the page changed
    bool Next();
    int Page() const { return m_page; }
    int Count() const { return m_count; }
    int Offset() const { return (m_page - 1) * m_size; }
    int Size() const { return m_size; }
    std::string Label() const;  // "page/count"

private:
    int m_size;
    int m_page = 1;
    int m_count = 1;
};

struct TreeItem {
    CatalogNode node;
    std::vector<TreeItem> children;
};
// The catalogue tree from the roots down (children of leaf nodes not read).
std::vector<TreeItem> BuildCatalogueTree();
// The node's ID then every ID below it, depth first in tree order.
std::vector<int> SubtreeIds(const TreeItem& item);
const TreeItem* FindTreeItem(const std::vector<TreeItem>& tree, int id);

// The tree menu a node gets.
enum class NodeMenu { Root, Leaf, Directory };
NodeMenu MenuOfNode(const std::vector<int>& subtree);

// Adds a root for a model type unless the type already has nodes. True when added.
bool AddRootNode(const std::string& name, int type);

// The node dialog: a new child, a new sibling, a rename, or just a name (new group).
enum class NodeDlgMode { NewChild, NewSibling, Rename, GroupName };
enum class NodeSaveResult { Saved, Cancelled, NeedName, AddFailed, UpdateFailed };
class CNodeEdit {
public:
    CNodeEdit(NodeDlgMode mode, int currentNode);
    std::string Title() const;
    const std::string& InitialName() const { return m_initial; }
    NodeSaveResult Save(const std::string& name);
    int NewNodeId() const { return m_newId; }
    // The message of a result, empty when none is shown.
    static const char* Message(NodeSaveResult result);

private:
    NodeDlgMode m_mode;
    CatalogNode m_node;
    bool m_found = false;
    std::string m_initial;
    int m_newId = 0;
};

enum class DeleteNodeResult { Deleted, LastRoot, Failed };
DeleteNodeResult DeleteNodeTree(int node, const std::vector<int>& subtree);

// The groups of one leaf directory, edited in memory until saved.
class CGroupListEdit {
public:
    static constexpr int kPageSize = 6;
    CGroupListEdit(int nodeId, int type);
    const std::vector<GroupRecord>& Groups() const { return m_groups; }
    const std::vector<int>& ToDelete() const { return m_toDelete; }
    CPaging& Paging() { return m_paging; }
    // The rows of the current page (indexes into Groups()).
    std::vector<int> PageRows();
    // False (dropped) when a group already has exactly that name.
    bool Rename(int index, const std::string& name);
    bool Add(const std::string& name);
    void Remove(int index);
    // Deletes every group of the node at once; false when the store refused.
    bool DeleteAll();
    enum class SaveResult { Saved, DeleteFailed, UpdateFailed, AddFailed };
    SaveResult Save();
    static const char* Message(SaveResult result);

private:
    int m_node;
    int m_type;
    std::vector<GroupRecord> m_groups;
    std::vector<int> m_toDelete;
    CPaging m_paging{kPageSize};
};

// What an item dialog was opened for.
struct ItemDlgContext {
    int kind = kItemSelection;
    bool edit = false;       // an existing item
    int clickedItem = -1;    // the item (edit) or the row of the menu (new from menu)
    int currentGroup = -1;
    bool fromMenu = false;   // "New Configuration" chosen from the item list's menu
};

// The fields of one item dialog and its save.
class CItemEdit {
public:
    explicit CItemEdit(const ItemDlgContext& context);
    int Kind() const { return m_ctx.kind; }
    std::string Title() const { return m_ctx.edit ? UiText("Modify Configuration") : UiText("New Configuration"); }
    bool TypeChanged() const { return m_typeChanged; }

    std::string name;
    std::string commands[2];
    std::string description;
    std::vector<OptionRecord> options;  // Selection only

    void AddOption();
    void RemoveOption(int index);

    struct SaveOutcome {
        bool close = false;
        std::vector<std::string> messages;  // shown in order, caption "Torvane System"
    };
    // shownCommand: the command the "Command:" edit shows (0 or 1), which must not be empty.
    SaveOutcome Save(int shownCommand = 0);
    int ItemId() const { return m_itemId; }

private:
    bool Changed() const;

    ItemDlgContext m_ctx;
    GroupRecord m_group;
    int m_itemId = 0;
    int m_position = 0;
    bool m_typeChanged = false;
    std::string m_loadedCommands[2];
    std::vector<OptionRecord> m_loadedOptions;
    std::vector<int> m_removedOptions;
};

// The item dialog loop: shows the dialog of a kind; a dialog that reports a
// switch of type gives the new kind, and that kind's dialog opens next.
void RunItemDialogs(int kind, const std::function<std::optional<int>(int kind)>& showDialog);

// The editor window's state: selected node and its subtree, the group
// selector's entries, the current group and its item pages.
class CCatalogueEditor {
public:
    CCatalogueEditor() : m_paging(11) {}
    const std::vector<TreeItem>& Tree() const { return m_tree; }
    // Rebuilds the tree; the selection goes back to nothing.
    void RebuildTree();
    void SelectNode(int id);
    int CurrentNode() const { return m_node; }
    const std::vector<int>& Subtree() const { return m_subtree; }
    // The group selector's entries (groups of the subtree); selects the first.
    const std::vector<GroupRecord>& Groups() const { return m_groups; }
    void RefreshGroups();
    void SelectGroup(int index);  // -1: none
    int CurrentGroup() const { return m_group; }
    // The current page of items (and page count), after refreshing.
    std::vector<ItemRecord> RefreshPage();
    CPaging& Paging() { return m_paging; }

    // The message that refuses group settings or a new item, empty when allowed.
    std::string CheckLeafSelected() const;
    std::string CheckNewItem() const;
    // Deletes an item with its options; false when the store refused.
    bool DeleteItem(int id);
    enum class DeleteAllResult { NoItems, Cancelled, Deleted, Failed };
    DeleteAllResult DeleteAllItems(const std::function<bool()>& confirm);

private:
    std::vector<TreeItem> m_tree;
    int m_node = 0;
    std::vector<int> m_subtree;
    std::vector<GroupRecord> m_groups;
    int m_group = -1;
    CPaging m_paging;
};
