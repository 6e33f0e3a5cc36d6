#include "companion/model/CatalogueEditor.h"

#include <algorithm>

#include "companion/model/CatalogueExchange.h"
#include "common/Log.h"
#include "common/Text.h"
#include "store/CppSQLite3.h"

namespace {

std::string TrimSpaces(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void AddSubtree(const TreeItem& item, std::vector<int>& out) {
    out.push_back(item.node.ID);
    for (const TreeItem& child : item.children) AddSubtree(child, out);
}

std::vector<TreeItem> ChildrenOf(int parent) {
    std::vector<TreeItem> out;
    for (const CatalogNode& node : CompanionCatalog::Instance().ListChildNodes(parent)) {
        TreeItem item{node, {}};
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
    return "";
}

int ItemKindOfText(const std::string& text) {
    for (int k = kItemSelection; k <= kItemFile; ++k)
        if (text == ItemKindText(k)) return k;
    return -1;
}

std::string NewItemValue(int kind) {
    return kind == kItemInput || kind == kItemFile ? kInputPlaceholder : "";
}

// ---- Paging ----

void CPaging::SetTotal(int rows) {
    m_count = rows <= 0 ? 1 : (rows - 1) / m_size + 1;
    if (m_page <= 0 || m_page > m_count) m_page = 1;
}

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

std::string CPaging::Label() const { return std::to_string(m_page) + "/" + std::to_string(m_count); }

// ---- Tree ----

std::vector<TreeItem> BuildCatalogueTree() { return ChildrenOf(0); }

std::vector<int> SubtreeIds(const TreeItem& item) {
    std::vector<int> out;
    AddSubtree(item, out);
    return out;
}

const TreeItem* FindTreeItem(const std::vector<TreeItem>& tree, int id) {
    for (const TreeItem& item : tree) {
        if (item.node.ID == id) return &item;
        if (const TreeItem* found = FindTreeItem(item.children, id)) return found;
    }
    return nullptr;
}

NodeMenu MenuOfNode(const std::vector<int>& subtree) {
    if (CompanionCatalog::Instance().IsRootNode(subtree)) return NodeMenu::Root;
    if (CompanionCatalog::Instance().IsLeafNode(subtree)) return NodeMenu::Leaf;
    return NodeMenu::Directory;
}

bool AddRootNode(const std::string& name, int type) {
    if (CompanionCatalog::Instance().HasModelType(type)) return false;
    return CompanionCatalog::Instance().AddNode(name, 0, 0, type) >= 0;
}

// ---- Node dialog ----

CNodeEdit::CNodeEdit(NodeDlgMode mode, int currentNode) : m_mode(mode) {
    if (mode == NodeDlgMode::GroupName) return;
    const auto nodes = CompanionCatalog::Instance().GetNode(currentNode);
    if (!nodes.empty()) {
        m_node = nodes.front();
        m_found = true;
    }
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
    if (m_mode == NodeDlgMode::GroupName) return NodeSaveResult::Saved;
    if (!m_found) return NodeSaveResult::Cancelled;
    auto& nodes = CompanionCatalog::Instance();
    if (m_mode == NodeDlgMode::Rename) {
        if (nodes.NodeNameExists(m_node.Type, name, m_node.ParentID)) return NodeSaveResult::Cancelled;
        return nodes.RenameNode(name, m_node.ID) < 0 ? NodeSaveResult::UpdateFailed : NodeSaveResult::Saved;
    }
    const bool child = m_mode == NodeDlgMode::NewChild;
    const int parent = child ? m_node.ID : m_node.ParentID;
    const int leaf = child ? (m_node.ParentID != 0 ? 1 : 0) : m_node.LeafNode;
    if (nodes.NodeNameExists(m_node.Type, name, parent)) return NodeSaveResult::Cancelled;
    m_newId = nodes.AddNode(name, parent, leaf, m_node.Type);
    return m_newId < 0 ? NodeSaveResult::AddFailed : NodeSaveResult::Saved;
}

const char* CNodeEdit::Message(NodeSaveResult result) {
    switch (result) {
        case NodeSaveResult::NeedName: return UiText("Please input name.");
        case NodeSaveResult::AddFailed: return UiText("Adding Catalog ERROR!");
        case NodeSaveResult::UpdateFailed: return UiText("Update Catalog ERROR!");
        default: return "";
    }
}

DeleteNodeResult DeleteNodeTree(int node, const std::vector<int>& subtree) {
    if (CompanionCatalog::Instance().IsLastRoot(node)) return DeleteNodeResult::LastRoot;
    return CompanionCatalog::Instance().DeleteNodes(subtree) < 0 ? DeleteNodeResult::Failed
                                                                 : DeleteNodeResult::Deleted;
}

// ---- Group list ----

CGroupListEdit::CGroupListEdit(int nodeId, int type)
    : m_node(nodeId), m_type(type), m_groups(CGroupControl::Instance().ListGroupsOfNode(nodeId)) {
    m_paging.SetTotal(static_cast<int>(m_groups.size()));
}

std::vector<int> CGroupListEdit::PageRows() {
    m_paging.SetTotal(static_cast<int>(m_groups.size()));
    std::vector<int> rows;
    for (int i = m_paging.Offset(); i < static_cast<int>(m_groups.size()) && i < m_paging.Offset() + kPageSize; ++i)
        rows.push_back(i);
    return rows;
}

bool CGroupListEdit::Rename(int index, const std::string& name) {
    if (index < 0 || index >= static_cast<int>(m_groups.size()) || name.empty()) return false;
    for (const GroupRecord& g : m_groups)
        if (g.Name == name) return false;
    m_groups[index].Name = name;
    return true;
}

bool CGroupListEdit::Add(const std::string& name) {
    if (name.empty()) return false;
    for (const GroupRecord& g : m_groups)
        if (g.Name == name) return false;
    GroupRecord g;
    g.CatalogID = m_node;
    g.Type = m_type;
    g.Name = name;
    m_groups.push_back(g);
    return true;
}

void CGroupListEdit::Remove(int index) {
    if (index < 0 || index >= static_cast<int>(m_groups.size())) return;
    if (m_groups[index].ID != 0) m_toDelete.push_back(m_groups[index].ID);
    m_groups.erase(m_groups.begin() + index);
}

bool CGroupListEdit::DeleteAll() {
    if (CGroupControl::Instance().DeleteGroupsOfNode(m_node) < 0) return false;
    m_groups.clear();
    m_toDelete.clear();
    return true;
}

CGroupListEdit::SaveResult CGroupListEdit::Save() {
    for (size_t i = 0; i < m_groups.size(); ++i)
        for (size_t j = m_groups.size(); j-- > i + 1;)
            if (m_groups[j].Name == m_groups[i].Name) m_groups.erase(m_groups.begin() + j);
    auto& groups = CGroupControl::Instance();
    if (groups.DeleteGroups(m_toDelete) < 0) return SaveResult::DeleteFailed;
    m_toDelete.clear();
    std::vector<GroupRecord> existing, added;
    for (const GroupRecord& g : m_groups) (g.ID != 0 ? existing : added).push_back(g);
    if (groups.RenameGroups(existing) < 0) return SaveResult::UpdateFailed;
    if (groups.AddGroups(added) < 0) return SaveResult::AddFailed;
    m_groups.clear();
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
    auto& items = CompanionItems::Instance();
    auto& groups = CGroupControl::Instance();
    if (!m_ctx.edit) {
        if (m_ctx.fromMenu) {
            const auto clicked = items.GetItem(m_ctx.clickedItem);
            if (!clicked.empty()) {
                m_position = clicked.front().ItemIndex;
                m_group = groups.GetGroup(clicked.front().GroupID);
            }
        } else {
            m_group = groups.GetGroup(m_ctx.currentGroup);
        }
        return;
    }
    m_group = groups.GetGroup(m_ctx.currentGroup);
    const auto loaded = items.GetItem(m_ctx.clickedItem);
    if (loaded.empty()) return;
    const ItemRecord& item = loaded.front();
    m_itemId = item.ID;
    name = item.Name;
    commands[0] = m_loadedCommands[0] = item.ItemCmd1;
    commands[1] = m_loadedCommands[1] = item.ItemCmd2;
    description = item.DescInfo;
    if (m_ctx.kind == kItemSelection) options = m_loadedOptions = CompanionOptions::Instance().ListOptions(item.ID);
    m_typeChanged = item.ItemType != m_ctx.kind;
}

void CItemEdit::AddOption() {
    OptionRecord o;
    o.Name = "New Option";
    o.Value = "New Value";
    o.CatalogID = m_group.CatalogID;
    o.GroupID = m_group.ID;
    o.Type = m_group.Type;
    o.ItemID = m_itemId;
    options.push_back(o);
}

void CItemEdit::RemoveOption(int index) {
    if (index < 0 || index >= static_cast<int>(options.size())) return;
    if (options[index].ID != 0) m_removedOptions.push_back(options[index].ID);
    options.erase(options.begin() + index);
}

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
    if (commands[shownCommand == 1 ? 1 : 0].empty()) {
        out.messages.push_back(UiText("Please input cmd name."));
        return out;
    }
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
        auto& items = CompanionItems::Instance();
        if (!m_ctx.edit) {
            int id = -1;
            try {
                id = items.AddItem(&record, m_ctx.fromMenu ? m_position : 0);
            } catch (const CppSQLite3Exception& e) {
                GetLogger()->Error("%s:%s", "CManagerConfiguration::OnBnClickedSave", e.Message().c_str());
            }
            if (id < 0) {
                // Options of an item that was not stored would belong to none.
                out.messages.push_back(UiText("Adding this configItem error!"));
                return out;
            }
            m_itemId = id;
        } else {
            if (m_ctx.kind != kItemSelection) CompanionOptions::Instance().DeleteOptionsOfItem(m_itemId);
            const bool keepValue = !m_typeChanged && !Changed();
            if (items.UpdateItem(&record, m_itemId, keepValue) < 0)
                out.messages.push_back(UiText("Update this configItem error!"));
        }
        if (m_ctx.kind != kItemSelection) return out;
        std::vector<OptionRecord> existing, added;
        for (OptionRecord& o : options) {
            o.ItemID = m_itemId;
            (o.ID != 0 ? existing : added).push_back(o);
        }
        auto& store = CompanionOptions::Instance();
        if (store.DeleteOptions(m_removedOptions) < 0)
            out.messages.push_back(UiText("Delete OptionInfo ERROR!"));
        else if (store.UpdateOptions(existing) < 0)
            out.messages.push_back(UiText("Update OptionInfo ERROR!"));
        else if (store.AddOptions(added) < 0)
            out.messages.push_back(UiText("Adding OptionInfo ERROR!"));
    } catch (const CppSQLite3Exception& e) {
        out.messages.push_back(e.Message());
    }
    return out;
}

void RunItemDialogs(int kind, const std::function<std::optional<int>(int kind)>& showDialog) {
    for (;;) {
        const std::optional<int> next = showDialog(kind);
        if (!next) return;
        kind = *next;
    }
}

// ---- Editor state ----

void CCatalogueEditor::RebuildTree() {
    m_tree = BuildCatalogueTree();
    m_node = 0;
    m_subtree.clear();
    RefreshGroups();
}

void CCatalogueEditor::SelectNode(int id) {
    m_node = id;
    const TreeItem* item = FindTreeItem(m_tree, id);
    m_subtree = item ? SubtreeIds(*item) : std::vector<int>{};
    RefreshGroups();
}

void CCatalogueEditor::RefreshGroups() {
    m_groups = m_subtree.empty() ? std::vector<GroupRecord>{} : CGroupControl::Instance().ListGroups(m_subtree);
    SelectGroup(m_groups.empty() ? -1 : 0);
}

void CCatalogueEditor::SelectGroup(int index) {
    const int group = index >= 0 && index < static_cast<int>(m_groups.size()) ? m_groups[index].ID : -1;
    if (group != m_group) m_paging = CPaging(m_paging.Size());
    m_group = group;
}

std::vector<ItemRecord> CCatalogueEditor::RefreshPage() {
    if (m_group < 0) {
        m_paging.SetTotal(0);
        return {};
    }
    auto& items = CompanionItems::Instance();
    m_paging.SetTotal(items.CountItems(m_group));
    return items.ListItemsPage(m_group, m_paging.Offset(), m_paging.Size());
}

std::string CCatalogueEditor::CheckLeafSelected() const {
    const auto nodes = CompanionCatalog::Instance().GetNode(m_node);
    if (!nodes.empty() && nodes.front().LeafNode != 1) return UiText("Please select last level node first.");
    return {};
}

std::string CCatalogueEditor::CheckNewItem() const {
    std::string message = CheckLeafSelected();
    if (message.empty() && m_group < 0) message = UiText("No group here!");
    return message;
}

bool CCatalogueEditor::DeleteItem(int id) { return CompanionItems::Instance().DeleteItem(id) >= 0; }

CCatalogueEditor::DeleteAllResult CCatalogueEditor::DeleteAllItems(const std::function<bool()>& confirm) {
    if (m_group < 0 || CompanionItems::Instance().CountItems(m_group) == 0) return DeleteAllResult::NoItems;
    if (!confirm()) return DeleteAllResult::Cancelled;
    return CompanionItems::Instance().DeleteItemsOfGroup(m_group) < 0 ? DeleteAllResult::Failed
                                                                      : DeleteAllResult::Deleted;
}
