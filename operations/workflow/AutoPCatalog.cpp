/*
 * Builds the catalogue tree from CatalogTable and drives the AutoP item list. The selected node
 * supplies the groups of itself and all its descendants, the selected group supplies paged items,
 * and ticked items are kept apart from the page across page changes. Most store calls go through
 * Guard, which logs an exception and reports it instead of letting it propagate. In composer mode,
 * edits are written to the catalogue and each item's value before its first change is kept in
 * before_ for display or restore. In template-editor mode, the page shows the ticked values
 * instead.
 */
#include "operations/workflow/AutoPCatalog.h"

#include <algorithm>
#include <set>

#include "common/Log.h"
#include "common/Utilities.h"
#include "fileservices/Staging.h"

namespace {

// A catalogue edited by hand could hold a loop; each node is shown once.
void AddChildren(CatalogTreeNode& parent, std::set<int>& seen) {
    for (const CatalogNode& n : CatalogTable::ListChildNodes(parent.node.ID)) {
        // A repeated id is skipped, so a node listed under several parents appears only under the
        // first one reached.
        if (!seen.insert(n.ID).second) continue;
        CatalogTreeNode child{n, {}};
        AddChildren(child, seen);
        parent.children.push_back(std::move(child));
    }
}

// Depth-first search that returns the first node with a matching id.
const CatalogTreeNode* FindNode(const std::vector<CatalogTreeNode>& nodes, int id) {
    for (const auto& n : nodes) {
        if (n.node.ID == id) return &n;
        if (const auto* found = FindNode(n.children, id)) return found;
    }
    return nullptr;
}

void CollectIds(const CatalogTreeNode& node, std::vector<int>& ids) {
    ids.push_back(node.node.ID);
    for (const auto& c : node.children) CollectIds(c, ids);
}

}  // namespace

std::vector<CatalogTreeNode> BuildCatalogTree() {
    // Id 0 is marked as seen in advance, so no child with id 0 is ever added. Only the root's
    // children are returned.
    std::set<int> seen{0};
    CatalogTreeNode root;
    AddChildren(root, seen);
    return std::move(root.children);
}

std::vector<int> NodeAndDescendants(const CatalogTreeNode& node) {
    std::vector<int> ids;
    CollectIds(node, ids);
    return ids;
}

// Returns false when the body throws; onError_ is called only if it is set.
bool CAutoPCatalogFlow::Guard(const std::function<void()>& body) {
    // A store failure in a click must never end the program.
    try {
        body();
        return true;
    } catch (const std::exception& e) {  // CppSQLite3Exception among them
        GetLogger()->Error("%s: %s", "CDeviceConfigAutoPUIView", e.what());
        if (onError_) onError_(e.what());
        return false;
    }
}

void CAutoPCatalogFlow::ReloadAll() {
    Guard([&] {
        paging_.page = 0;
        tree_ = BuildCatalogTree();
        // Selects the first top-level node, or 0 when the tree is empty.
        node_ = tree_.empty() ? 0 : tree_.front().node.ID;
        LoadGroups();
        LoadItems();
    });
}

void CAutoPCatalogFlow::SelectNode(int nodeId) {
    Guard([&] {
        node_ = nodeId;
        paging_.page = 0;
        LoadGroups();
        LoadItems();
    });
}

void CAutoPCatalogFlow::SelectGroup(int groupId) {
    Guard([&] {
        group_ = groupId;
        paging_.page = 0;
        LoadItems();
    });
}

void CAutoPCatalogFlow::LoadGroups() {
    groups_.clear();
    // group_ stays -1 when the node is not in the tree or has no groups.
    group_ = -1;
    const CatalogTreeNode* node = FindNode(tree_, node_);
    if (!node) return;
    groups_ = CatalogTable::ListGroups(NodeAndDescendants(*node));
    if (!groups_.empty()) group_ = groups_.front().ID;
}

void CAutoPCatalogFlow::UpdatePaging(int count) {
    // A negative count is clamped to 0 before the paging is computed.
    SetPagingCount(paging_, static_cast<unsigned>(std::max(count, 0)), ItemsPerPage());
}

std::vector<AutoPItem> CAutoPCatalogFlow::ReadPage() {
    // The offset is per-page times page, e.g. 20 per page on page 2 reads items 40 to 59.
    std::vector<AutoPItem> page = CatalogTable::ListItems(group_, ItemsPerPage() * paging_.page, ItemsPerPage());
    if (mode_ == Mode::kTemplateEditor) {
        // The editor shows the template's values, not the catalogue's.
        for (AutoPItem& item : page)
            for (const AutoPItem& t : ticked_)
                if (t.ID == item.ID) item.ItemValue = t.ItemValue;
    }
    return page;
}

void CAutoPCatalogFlow::LoadItems() {
    page_.clear();
    // The count comes first, so paging_ knows the page total before the page is read.
    UpdatePaging(CatalogTable::CountItems(group_));
    page_ = ReadPage();
    RecomputeCheckAll();
}

void CAutoPCatalogFlow::Reread() {
    Guard([&] { LoadItems(); });
}

void CAutoPCatalogFlow::RecomputeCheckAll() {
    // An empty page never counts as all ticked.
    checkAll_ = !page_.empty() &&
                std::all_of(page_.begin(), page_.end(), [&](const AutoPItem& i) { return IsTicked(i.ID); });
}

void CAutoPCatalogFlow::FirstPage() {
    paging_.page = 0;
    Reread();
}

void CAutoPCatalogFlow::PrevPage() {
    if (paging_.page > 0) --paging_.page;
    Reread();
}

void CAutoPCatalogFlow::NextPage() {
    if (paging_.page + 1 < paging_.pages) ++paging_.page;
    Reread();
}

void CAutoPCatalogFlow::LastPage() {
    // Jumps to the last page as computed by the latest count.
    paging_.page = paging_.pages - 1;
    Reread();
}

std::optional<std::string> CAutoPCatalogFlow::PageGo(const std::string& text) {
    // Empty text leaves the page unchanged and returns nullopt.
    if (text.empty()) return std::nullopt;
    paging_.page = PageGoIndex(paging_, text);
    Reread();
    // Returns the 1-based page number for display, e.g. index 3 gives "4".
    return std::to_string(paging_.page + 1);
}

std::vector<OptionRecord> CAutoPCatalogFlow::Options(int itemId) {
    std::vector<OptionRecord> options;
    // Returns an empty list when the store fails.
    Guard([&] { options = CatalogTable::ListOptions(itemId); });
    return options;
}

bool CAutoPCatalogFlow::IsTicked(int itemId) const {
    return std::any_of(ticked_.begin(), ticked_.end(), [&](const AutoPItem& i) { return i.ID == itemId; });
}

void CAutoPCatalogFlow::SetRowTicked(int row, bool ticked, const std::string& value) {
    if (row < 0 || row >= static_cast<int>(page_.size())) return;
    // A copy, so the ticked entry keeps its own value apart from the page row.
    AutoPItem item = page_[static_cast<size_t>(row)];
    if (ticked) {
        // Ticking an item that is already ticked keeps its earlier value.
        if (!IsTicked(item.ID)) {
            item.ItemValue = value;
            ticked_.push_back(item);
        }
        RecomputeCheckAll();
    } else {
        std::erase_if(ticked_, [&](const AutoPItem& i) { return i.ID == item.ID; });
        // Unticking any row always clears check-all.
        checkAll_ = false;
    }
}

void CAutoPCatalogFlow::SetCheckAll(bool ticked) {
    Guard([&] {
        // The page is reread first so the ticked copies carry current values.
        page_ = ReadPage();
        for (const AutoPItem& item : page_) {
            if (ticked && !IsTicked(item.ID))
                ticked_.push_back(item);
            else if (!ticked)
                std::erase_if(ticked_, [&](const AutoPItem& i) { return i.ID == item.ID; });
        }
    });
    // Runs outside Guard, so check-all is recomputed even after a store failure.
    RecomputeCheckAll();
}

void CAutoPCatalogFlow::RemoveTicked(int itemId) {
    std::erase_if(ticked_, [&](const AutoPItem& i) { return i.ID == itemId; });
    // Rereads only when the item is on the current page, which refreshes its row and check-all.
    if (std::any_of(page_.begin(), page_.end(), [&](const AutoPItem& i) { return i.ID == itemId; })) Reread();
}

void CAutoPCatalogFlow::ClearTicked() {
    ticked_.clear();
    Reread();
}

bool CAutoPCatalogFlow::ReplaceTicked(const std::vector<AutoPItem>& items) {
    bool stored = false;
    Guard([&] {
        if (mode_ == Mode::kComposer)
            for (const AutoPItem& item : items) RememberCatalogueValue(item.ID);
        stored = CatalogTable::UpdateItemValues(items);
    });
    // The ticked list is replaced even if the store failed. Entries with the same id after the
    // first are dropped.
    ticked_.clear();
    for (const AutoPItem& item : items)
        if (!IsTicked(item.ID)) ticked_.push_back(item);
    Reread();
    return stored;
}

void CAutoPCatalogFlow::SetTickedValue(int itemId, const std::string& value) {
    for (AutoPItem& i : ticked_)
        if (i.ID == itemId) i.ItemValue = value;
}

void CAutoPCatalogFlow::RowValueChanged(int row, const std::string& value) {
    if (row < 0 || row >= static_cast<int>(page_.size())) return;
    AutoPItem& item = page_[static_cast<size_t>(row)];
    // Only composer mode writes to the catalogue; the page and the ticked entry change whatever
    // the store does.
    if (mode_ == Mode::kComposer) Guard([&] {
        RememberCatalogueValue(item.ID);
        CatalogTable::UpdateItemValue(value, item.ID);
    });
    item.ItemValue = value;
    SetTickedValue(item.ID, value);
}

std::optional<std::string> CAutoPCatalogFlow::RowFileChosen(int row, const std::string& path) {
    if (row < 0 || row >= static_cast<int>(page_.size())) return std::nullopt;
    // The staged result becomes the row's value. Returns nullopt for an invalid row or a failed
    // staging.
    std::optional<std::string> value = StageConfigFile(path);
    if (value) RowValueChanged(row, *value);
    return value;
}

bool CAutoPCatalogFlow::EditTicked(int itemId, const std::string& value) {
    auto it = std::find_if(ticked_.begin(), ticked_.end(), [&](const AutoPItem& i) { return i.ID == itemId; });
    if (it == ticked_.end()) return false;
    // Pool items keep their current value, whatever value is passed.
    const std::string newValue = it->ItemType == kItemPool ? it->ItemValue : value;
    if (mode_ == Mode::kComposer) {
        bool stored = false;
        try {
            RememberCatalogueValue(itemId);
            CatalogTable::UpdateItemValue(newValue, itemId);
            // An id of 0 is never counted as stored, so the edit is refused.
            stored = itemId != 0;
        } catch (const std::exception& e) {
            GetLogger()->Error("%s: %s", "CDeviceConfigAutoPUIView", e.what());
        }
        // A composer write that fails returns false and leaves the ticked entry as it was.
        if (!stored) return false;
    }
    it->ItemValue = newValue;
    if (std::any_of(page_.begin(), page_.end(), [&](const AutoPItem& i) { return i.ID == itemId; })) Reread();
    return true;
}

void CAutoPCatalogFlow::RememberCatalogueValue(int itemId) {
    // Only the value before the first change is kept; later edits do not overwrite it.
    if (before_.count(itemId)) return;
    if (std::optional<ItemRecord> item = CatalogTable::GetItem(itemId)) before_[itemId] = item->ItemValue;
}

std::optional<std::string> CAutoPCatalogFlow::ValueBeforeChange(int itemId) const {
    auto it = before_.find(itemId);
    if (it == before_.end()) return std::nullopt;
    // The value now: the page's or the ticked entry's (both follow the catalogue).
    auto now = [&]() -> std::optional<std::string> {
        for (const AutoPItem& i : page_)
            if (i.ID == itemId) return i.ItemValue;
        for (const AutoPItem& i : ticked_)
            if (i.ID == itemId) return i.ItemValue;
        return std::nullopt;
    }();
    // Returns nullopt when the current value equals the remembered one. An item on neither the
    // page nor the ticked list returns the remembered value.
    if (now && *now == it->second) return std::nullopt;
    return it->second;
}

bool CAutoPCatalogFlow::RestoreCatalogueValue(int itemId) {
    auto it = before_.find(itemId);
    // Restoring works only in composer mode and only for an item whose earlier value was
    // remembered.
    if (it == before_.end() || mode_ != Mode::kComposer) return false;
    const std::string value = it->second;
    bool stored = false;
    Guard([&] {
        CatalogTable::UpdateItemValue(value, itemId);  // throws when the store refuses
        stored = itemId != 0;
    });
    if (!stored) return false;
    // The memory is dropped only after a successful write, so a failed restore can be retried.
    before_.erase(it);
    for (AutoPItem& i : page_)
        if (i.ID == itemId) i.ItemValue = value;
    SetTickedValue(itemId, value);
    return true;
}
