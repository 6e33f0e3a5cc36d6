/*
 * Holds the logic behind the catalogue editor, apart from any widgets. Free functions build a tree
 * of catalog nodes from the store and find nodes and subtrees in it. CNodeEdit adds or renames one
 * node. CGroupListEdit edits a node's groups in memory and writes them all in Save, and CItemEdit
 * loads, checks and stores one item with its options. CCatalogueEditor keeps the current tree,
 * node, subtree, groups, group and paging, and each step refreshes the next: RebuildTree,
 * SelectNode, RefreshGroups, SelectGroup, then RefreshPage for the visible items.
 */
#include "companion/model/CatalogueEditor.h"

#include <algorithm>

#include "companion/model/CatalogueExchange.h"
#include "common/Log.h"
#include "common/LogTag.h"
#include "common/Text.h"
#include "store/CppSQLite3.h"

namespace {

// Only the space character is trimmed, not tabs: "  ab " gives "ab", and an all-space string gives
// an empty one.
std::string TrimSpaces(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Pre-order: a node's ID comes before those of its descendants.
void AddSubtree(const TreeItem& item, std::vector<int>& out) {
    out.push_back(item.node.ID);
    for (const TreeItem& child : item.children) AddSubtree(child, out);
}

std::vector<TreeItem> ChildrenOf(int parent) {
    std::vector<TreeItem> out;
    for (const CatalogNode& node : CompanionCatalog::ListChildNodes(parent)) {
        TreeItem item{node, {}};
        // Recursion stops at leaves (LeafNode 1), so the depth of the call chain equals the tree's
        // depth.
        if (node.LeafNode != 1) item.children = ChildrenOf(node.ID);
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

const char* ItemKindText(int kind) {
    switch (kind) {
        case kItemSelection: return UiText("Selection");
        case kItemInput: return UiText("Input");
        case kItemPool: return UiText("Pool");
        case kItemFile: return UiText("File");
    }
    // Unknown kinds give an empty string.
    return "";
}

int ItemKindOfText(const std::string& text) {
    // Compares against the same translated texts ItemKindText gives, so it inverts it for kinds
    // kItemSelection through kItemFile. Any other text gives -1.
    for (int k = kItemSelection; k <= kItemFile; ++k)
        if (text == ItemKindText(k)) return k;
    return -1;
}

std::string NewItemValue(int kind) {
    // Input and File items start with the placeholder value; the others start empty.
    return kind == kItemInput || kind == kItemFile ? kInputPlaceholder : "";
}

// ---- Paging ----

void CPaging::SetTotal(int rows) {
    // The page count is a ceiling division with at least one page. With page size 10, 0 rows give
    // 1 page, 10 give 1, 11 give 2 and 25 give 3.
    m_count = rows <= 0 ? 1 : (rows - 1) / m_size + 1;
    // An out-of-range page goes back to 1, not to the last page: on page 3, a drop to 2 pages
    // shows page 1.
    if (m_page <= 0 || m_page > m_count) m_page = 1;
}

// Prev and Next return false at the first or last page and leave the page unchanged.
bool CPaging::Prev() {
    if (m_page <= 1) return false;
    --m_page;
    return true;
}

bool CPaging::Next() {
    if (m_page >= m_count) return false;
    ++m_page;
    return true;
}

// Gives the page and the count, for example "2/3".
std::string CPaging::Label() const { return std::to_string(m_page) + "/" + std::to_string(m_count); }

// ---- Tree ----

std::vector<TreeItem> BuildCatalogueTree() { return ChildrenOf(0); }

std::vector<int> SubtreeIds(const TreeItem& item) {
    std::vector<int> out;
    AddSubtree(item, out);
    return out;
}

// Searches depth-first. The returned pointer points into tree and stays valid only while that
// vector is unchanged.
const TreeItem* FindTreeItem(const std::vector<TreeItem>& tree, int id) {
    for (const TreeItem& item : tree) {
        if (item.node.ID == id) return &item;
        if (const TreeItem* found = FindTreeItem(item.children, id)) return found;
    }
    return nullptr;
}

NodeMenu MenuOfNode(const std::vector<int>& subtree) {
    // The root test comes first, so a subtree that meets both tests gets the root menu.
    if (CompanionCatalog::IsRootNode(subtree)) return NodeMenu::Root;
    if (CompanionCatalog::IsLeafNode(subtree)) return NodeMenu::Leaf;
    return NodeMenu::Directory;
}

bool AddRootNode(const std::string& name, int type) {
    // Only one root is allowed per model type: a type already present is refused without writing
    // to the store.
    if (CompanionCatalog::HasModelType(type)) return false;
    return CompanionCatalog::AddNode(name, 0, 0, type).has_value();
}

// ---- Node dialog ----

CNodeEdit::CNodeEdit(NodeDlgMode mode, int currentNode) : m_mode(mode) {
    // In this mode only a name is collected, so nothing is loaded.
    if (mode == NodeDlgMode::GroupName) return;
    if (std::optional<CatalogNode> node = CompanionCatalog::GetNode(currentNode)) {
        m_node = *node;
        m_found = true;
    }
    // Keeping the current name lets Save treat an unchanged rename as Cancelled.
    if (mode == NodeDlgMode::Rename) m_initial = m_node.Name;
}

std::string CNodeEdit::Title() const {
    switch (m_mode) {
        case NodeDlgMode::Rename: return UiText("Modify Catalog");
        case NodeDlgMode::GroupName: return UiText("New Group");
        default: return UiText("New Catalog");
    }
}

NodeSaveResult CNodeEdit::Save(const std::string& name) {
    if (name.empty()) return NodeSaveResult::NeedName;
    if (name == m_initial) return NodeSaveResult::Cancelled;
    // For a group name, Save only checks the text and writes nothing.
    if (m_mode == NodeDlgMode::GroupName) return NodeSaveResult::Saved;
    if (!m_found) return NodeSaveResult::Cancelled;
    namespace nodes = CompanionCatalog;
    if (m_mode == NodeDlgMode::Rename) {
        // A sibling with the same type, parent and name turns the rename into a silent Cancelled.
        if (nodes::NodeNameExists(m_node.Type, name, m_node.ParentID)) return NodeSaveResult::Cancelled;
        nodes::RenameNode(name, m_node.ID);
        return NodeSaveResult::Saved;
    }
    const bool child = m_mode == NodeDlgMode::NewChild;
    const int parent = child ? m_node.ID : m_node.ParentID;
    // A new child's leaf flag depends on the current node: under a root (ParentID 0) it is 0, a
    // directory, and deeper it is 1, a leaf. A sibling copies the current node's parent and flag.
    // For example, with current node 7 under parent 3, NewChild adds under 7 with leaf 1.
    const int leaf = child ? (m_node.ParentID != 0 ? 1 : 0) : m_node.LeafNode;
    if (nodes::NodeNameExists(m_node.Type, name, parent)) return NodeSaveResult::Cancelled;
    const std::optional<int> added = nodes::AddNode(name, parent, leaf, m_node.Type);
    // m_newId is -1 when AddNode gives no ID.
    m_newId = added.value_or(-1);
    return added ? NodeSaveResult::Saved : NodeSaveResult::AddFailed;
}

const char* CNodeEdit::Message(NodeSaveResult result) {
    switch (result) {
        case NodeSaveResult::NeedName: return UiText("Please input name.");
        case NodeSaveResult::AddFailed: return UiText("Adding Catalog ERROR!");
        case NodeSaveResult::UpdateFailed: return UiText("Update Catalog ERROR!");
        // Saved and Cancelled have no message.
        default: return "";
    }
}

DeleteNodeResult DeleteNodeTree(int node, const std::vector<int>& subtree) {
    // The last root is never deleted; otherwise every ID in subtree is removed in one call.
    if (CompanionCatalog::IsLastRoot(node)) return DeleteNodeResult::LastRoot;
    CompanionCatalog::DeleteNodes(subtree);  // a store failure throws
    return DeleteNodeResult::Deleted;
}

// ---- Group list ----

CGroupListEdit::CGroupListEdit(int nodeId, int type)
    : m_node(nodeId), m_type(type), m_groups(CGroupControl::ListGroupsOfNode(nodeId)) {
    m_paging.SetTotal(static_cast<int>(m_groups.size()));
}

std::vector<int> CGroupListEdit::PageRows() {
    // The total is recomputed on each call, so adds and removes change the page count before the
    // rows are taken. The rows are indices into m_groups.
    m_paging.SetTotal(static_cast<int>(m_groups.size()));
    std::vector<int> rows;
    for (int i = m_paging.Offset(); i < static_cast<int>(m_groups.size()) && i < m_paging.Offset() + kPageSize; ++i)
        rows.push_back(i);
    return rows;
}

bool CGroupListEdit::Rename(int index, const std::string& name) {
    if (index < 0 || index >= static_cast<int>(m_groups.size()) || name.empty()) return false;
    // Any group with the name blocks it, including the one being renamed, so renaming a group to
    // its own name returns false.
    for (const GroupRecord& g : m_groups)
        if (g.Name == name) return false;
    m_groups[index].Name = name;
    return true;
}

bool CGroupListEdit::Add(const std::string& name) {
    if (name.empty()) return false;
    for (const GroupRecord& g : m_groups)
        if (g.Name == name) return false;
    // The new record is kept in memory only until Save writes it.
    GroupRecord g;
    g.CatalogID = m_node;
    g.Type = m_type;
    g.Name = name;
    m_groups.push_back(g);
    return true;
}

void CGroupListEdit::Remove(int index) {
    if (index < 0 || index >= static_cast<int>(m_groups.size())) return;
    // Records with an ID are queued for deletion at Save; the others are simply dropped.
    if (m_groups[index].ID != 0) m_toDelete.push_back(m_groups[index].ID);
    m_groups.erase(m_groups.begin() + index);
}

bool CGroupListEdit::DeleteAll() {
    // Unlike the other edits, this deletes from the store at once; node 0 is refused.
    if (m_node == 0) return false;
    CGroupControl::DeleteGroupsOfNode(m_node);
    m_groups.clear();
    m_toDelete.clear();
    return true;
}

CGroupListEdit::SaveResult CGroupListEdit::Save() {
    // Later duplicates of a name are removed and the first is kept: A, B, A becomes A, B.
    for (size_t i = 0; i < m_groups.size(); ++i)
        for (size_t j = m_groups.size(); j-- > i + 1;)
            if (m_groups[j].Name == m_groups[i].Name) m_groups.erase(m_groups.begin() + j);
    // Store failures throw; each step is its own transaction.
    CGroupControl::DeleteGroups(m_toDelete);
    m_toDelete.clear();
    // The writes run in order: queued deletes, then renames of stored groups, then inserts of new
    // ones.
    std::vector<GroupRecord> existing, added;
    for (const GroupRecord& g : m_groups) (g.ID != 0 ? existing : added).push_back(g);
    CGroupControl::RenameGroups(existing);
    CGroupControl::AddGroups(added);
    // The list is emptied after saving, so PageRows gives no rows afterwards.
    m_groups.clear();
    // Always returns Saved, since failures arrive as exceptions.
    return SaveResult::Saved;
}

const char* CGroupListEdit::Message(SaveResult result) {
    switch (result) {
        case SaveResult::DeleteFailed: return UiText("Delete GroupInfo ERROR!");
        case SaveResult::UpdateFailed: return UiText("Update GroupInfo ERROR!");
        case SaveResult::AddFailed: return UiText("Adding GroupInfo ERROR!");
        case SaveResult::Saved: return "";
    }
    return "";
}

// ---- Item dialog ----

CItemEdit::CItemEdit(const ItemDlgContext& context) : m_ctx(context) {
    // A group that does not exist leaves m_group zeroed.
    auto groupOf = [](int id) { return CGroupControl::GetGroup(id).value_or(GroupRecord{}); };
    // A new item from a menu takes the clicked item's position and group; otherwise it goes into
    // the current group.
    if (!m_ctx.edit) {
        if (m_ctx.fromMenu) {
            if (const std::optional<ItemRecord> clicked = CompanionItems::GetItem(m_ctx.clickedItem)) {
                m_position = clicked->ItemIndex;
                m_group = groupOf(clicked->GroupID);
            }
        } else {
            m_group = groupOf(m_ctx.currentGroup);
        }
        return;
    }
    m_group = groupOf(m_ctx.currentGroup);
    const std::optional<ItemRecord> loaded = CompanionItems::GetItem(m_ctx.clickedItem);
    if (!loaded) return;
    const ItemRecord& item = *loaded;
    m_itemId = item.ID;
    name = item.Name;
    commands[0] = m_loadedCommands[0] = item.ItemCmd1;
    commands[1] = m_loadedCommands[1] = item.ItemCmd2;
    description = item.DescInfo;
    // Options are loaded only for Selection items. m_loadedOptions and m_loadedCommands are the
    // baseline that Changed() compares against.
    if (m_ctx.kind == kItemSelection) options = m_loadedOptions = CompanionOptions::ListOptions(item.ID);
    // Set when the item is stored under a different kind from the one being edited.
    m_typeChanged = item.ItemType != m_ctx.kind;
}

void CItemEdit::AddOption() {
    OptionRecord o;
    o.Name = "New Option";
    o.Value = "New Value";
    o.CatalogID = m_group.CatalogID;
    o.GroupID = m_group.ID;
    o.Type = m_group.Type;
    // m_itemId is 0 for an item not yet stored; Save sets ItemID on every option before writing.
    o.ItemID = m_itemId;
    options.push_back(o);
}

void CItemEdit::RemoveOption(int index) {
    if (index < 0 || index >= static_cast<int>(options.size())) return;
    if (options[index].ID != 0) m_removedOptions.push_back(options[index].ID);
    options.erase(options.begin() + index);
}

// Commands are compared trimmed against the loaded ones. Options count only for Selection items
// and are compared pairwise by name and value, in order.
bool CItemEdit::Changed() const {
    for (int i = 0; i < 2; ++i)
        if (TrimSpaces(commands[i]) != m_loadedCommands[i]) return true;
    if (m_ctx.kind != kItemSelection) return false;
    if (options.size() != m_loadedOptions.size()) return true;
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i].Name != m_loadedOptions[i].Name || options[i].Value != m_loadedOptions[i].Value) return true;
    return false;
}

CItemEdit::SaveOutcome CItemEdit::Save(int shownCommand) {
    SaveOutcome out;
    if (name.empty()) {
        out.messages.push_back(UiText("Please input item name."));
        return out;
    }
    // Only the command on show must be filled: shownCommand 1 checks the second, and any other
    // value checks the first.
    if (commands[shownCommand == 1 ? 1 : 0].empty()) {
        out.messages.push_back(UiText("Please input cmd name."));
        return out;
    }
    // From here on the dialog closes even if the store fails; any failure is reported through
    // messages.
    out.close = true;
    ItemRecord record;
    record.CatalogID = m_group.CatalogID;
    record.GroupID = m_group.ID;
    record.Type = m_group.Type;
    record.ItemType = m_ctx.kind;
    record.Name = name;
    record.ItemCmd1 = TrimSpaces(commands[0]);
    record.ItemCmd2 = TrimSpaces(commands[1]);
    record.DescInfo = description;
    record.ItemValue = NewItemValue(m_ctx.kind);
    try {
        if (!m_ctx.edit) {
            std::optional<int> id;
            try {
                // A new item from a menu goes at the clicked item's index; otherwise it goes at
                // index 0.
                id = CompanionItems::AddItem(&record, m_ctx.fromMenu ? m_position : 0);
            } catch (const CppSQLite3Exception& e) {
                GetLogger()->Error("%s:%s", LOG_TAG("CItemEdit"), e.Message().c_str());
            }
            if (!id) {
                // Options of an item that was not stored would belong to none.
                out.messages.push_back(UiText("Adding this configItem error!"));
                return out;
            }
            m_itemId = *id;
        } else {
            // A non-Selection item keeps no options, for example after its kind changed from
            // Selection.
            if (m_ctx.kind != kItemSelection) CompanionOptions::DeleteOptionsOfItem(m_itemId);
            // The stored value is kept only if neither the kind nor the commands or options
            // changed.
            const bool keepValue = !m_typeChanged && !Changed();
            if (m_itemId == 0)
                out.messages.push_back(UiText("Update this configItem error!"));
            else
                CompanionItems::UpdateItem(&record, m_itemId, keepValue);
        }
        // Only Selection items go on to write their options.
        if (m_ctx.kind != kItemSelection) return out;
        std::vector<OptionRecord> existing, added;
        for (OptionRecord& o : options) {
            // New items get their ID here, because it was not known when the options were added.
            o.ItemID = m_itemId;
            (o.ID != 0 ? existing : added).push_back(o);
        }
        // Store failures throw and reach the message below.
        CompanionOptions::DeleteOptions(m_removedOptions);
        CompanionOptions::UpdateOptions(existing);
        CompanionOptions::AddOptions(added);
    } catch (const CppSQLite3Exception& e) {
        out.messages.push_back(e.Message());
    }
    return out;
}

void RunItemDialogs(int kind, const std::function<std::optional<int>(int kind)>& showDialog) {
    // Each dialog returns the kind to reopen with, or nothing to stop. For example, returning
    // kItemInput shows the dialog again for an Input item.
    for (;;) {
        const std::optional<int> next = showDialog(kind);
        if (!next) return;
        kind = *next;
    }
}

// ---- Editor state ----

void CCatalogueEditor::RebuildTree() {
    m_tree = BuildCatalogueTree();
    // The selection is reset to none, which empties the groups and sets the group to -1.
    m_node = 0;
    m_subtree.clear();
    RefreshGroups();
}

void CCatalogueEditor::SelectNode(int id) {
    m_node = id;
    const TreeItem* item = FindTreeItem(m_tree, id);
    // An ID not found in the tree gives an empty subtree, and so no groups.
    m_subtree = item ? SubtreeIds(*item) : std::vector<int>{};
    RefreshGroups();
}

void CCatalogueEditor::RefreshGroups() {
    m_groups = m_subtree.empty() ? std::vector<GroupRecord>{} : CGroupControl::ListGroups(m_subtree);
    SelectGroup(m_groups.empty() ? -1 : 0);
}

void CCatalogueEditor::SelectGroup(int index) {
    const int group = index >= 0 && index < static_cast<int>(m_groups.size()) ? m_groups[index].ID : -1;
    // Paging goes back to its first page only when the group changes, and it keeps the page size.
    if (group != m_group) m_paging = CPaging(m_paging.Size());
    m_group = group;
}

std::vector<ItemRecord> CCatalogueEditor::RefreshPage() {
    if (m_group < 0) {
        // With no group, the paging shows 1/1 and there are no rows.
        m_paging.SetTotal(0);
        return {};
    }
    // The total is refreshed before reading, so the page stays in range after items were removed.
    m_paging.SetTotal(CompanionItems::CountItems(m_group));
    return CompanionItems::ListItemsPage(m_group, m_paging.Offset(), m_paging.Size());
}

std::string CCatalogueEditor::CheckLeafSelected() const {
    const std::optional<CatalogNode> node = CompanionCatalog::GetNode(m_node);
    // A node that cannot be read gives no message; only a stored non-leaf does.
    if (node && node->LeafNode != 1) return UiText("Please select last level node first.");
    return {};
}

std::string CCatalogueEditor::CheckNewItem() const {
    std::string message = CheckLeafSelected();
    if (message.empty() && m_group < 0) message = UiText("No group here!");
    return message;
}

bool CCatalogueEditor::DeleteItem(int id) {
    // Returns true on every path that does not throw.
    CompanionItems::DeleteItem(id);  // a store failure throws
    return true;
}

CCatalogueEditor::DeleteAllResult CCatalogueEditor::DeleteAllItems(const std::function<bool()>& confirm) {
    // Confirmation is asked only when the group has items; group 0 fails only after the user
    // confirms.
    if (m_group < 0 || CompanionItems::CountItems(m_group) == 0) return DeleteAllResult::NoItems;
    if (!confirm()) return DeleteAllResult::Cancelled;
    if (m_group == 0) return DeleteAllResult::Failed;
    CompanionItems::DeleteItemsOfGroup(m_group);
    return DeleteAllResult::Deleted;
}
