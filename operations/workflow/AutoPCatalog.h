#pragma once
// The catalogue view's state and rules: the tree of catalogue nodes, the groups
// under the chosen node, one page of 14 items of the chosen group, and the
// ticked list (in tick order, one entry per item ID). Values typed in a row
// are written to the catalogue at once. The window shows what this holds and
// forwards its controls' events. The catalogue template editor browses with
// the same class in its own mode: pages of 11, a ticked item's row shows the
// template's value, and values change only the ticked entries.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DeviceListFlow.h"  // PagingState
#include "store/Catalog.h"

struct CatalogTreeNode {
    CatalogNode node;
    std::vector<CatalogTreeNode> children;
};

// The whole tree of catalogue nodes, roots first (store errors reach the caller).
std::vector<CatalogTreeNode> BuildCatalogTree();
// The IDs of a node and of every node below it.
std::vector<int> NodeAndDescendants(const CatalogTreeNode& node);

inline constexpr const char kNoTickedItemsText[] = "No selected configuration items!";
inline constexpr const char kDeleteTickedQuestion[] = "Do you want to delete the selected configuration items?";
inline constexpr const char kModifyItemFailedText[] = "Modify config item failed.";
inline constexpr const char kPoolLabelText[] = "Configured by the Pool function module.";

class CAutoPCatalogFlow {
public:
    enum class Mode { kComposer, kTemplateEditor };
    static constexpr int kItemsPerPage = 14;
    static constexpr int kTemplateItemsPerPage = 11;

    explicit CAutoPCatalogFlow(Mode mode = Mode::kComposer) : mode_(mode) {}
    Mode GetMode() const { return mode_; }
    int ItemsPerPage() const { return mode_ == Mode::kComposer ? kItemsPerPage : kTemplateItemsPerPage; }

    // Store errors caught in a handler are handed here (the window shows them).
    void SetErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }

    // Window init and "catalogue changed": page 0, tree (first root chosen),
    // groups, items. The ticked list is kept.
    void ReloadAll();
    const std::vector<CatalogTreeNode>& Tree() const { return tree_; }
    int SelectedNode() const { return node_; }
    void SelectNode(int nodeId);  // page 0, groups (first chosen), items
    const std::vector<GroupRecord>& Groups() const { return groups_; }
    int SelectedGroup() const { return group_; }  // -1 when none
    void SelectGroup(int groupId);                // page 0, items

    // The page.
    const std::vector<AutoPItem>& PageItems() const { return page_; }
    const PagingState& Paging() const { return paging_; }
    void FirstPage();
    void PrevPage();
    void NextPage();
    void LastPage();
    // Nothing for an empty text; else the text the page box shows afterwards.
    std::optional<std::string> PageGo(const std::string& text);
    // The options of an item (name, value); empty after a store error.
    std::vector<OptionRecord> Options(int itemId);

    // Ticking.
    bool IsTicked(int itemId) const;
    bool CheckAll() const { return checkAll_; }
    // A row's box: ticking appends the item with the value its control holds.
    void SetRowTicked(int row, bool ticked, const std::string& value);
    // The page's box: every item of the page (as the catalogue holds it now)
    // is appended or removed.
    void SetCheckAll(bool ticked);
    // A ticked row's delete button; the page is read again when the item is on it.
    void RemoveTicked(int itemId);
    // btn_delete_all after the user said Yes.
    void ClearTicked();
    const std::vector<AutoPItem>& Ticked() const { return ticked_; }
    std::vector<AutoPItem>& MutableTicked() { return ticked_; }
    // A template's items (values written to the catalogue in one transaction).
    bool ReplaceTicked(const std::vector<AutoPItem>& items);

    // Values.
    // A row's control changed: the value becomes the item's catalogue value
    // (the result is not looked at; never in the editor mode) and the ticked
    // entry's value.
    void RowValueChanged(int row, const std::string& value);
    // A file chosen for a row: staged (an absolute path is copied and named by
    // its TFTP URL) and taken as the row's value. nullopt when the copy failed:
    // nothing changes.
    std::optional<std::string> RowFileChosen(int row, const std::string& path);
    // The edit dialog saved `value` for a ticked item (pool items keep theirs):
    // false when the catalogue cannot take it ("Modify config item failed."),
    // and nothing changes. The editor mode changes only the ticked entry.
    bool EditTicked(int itemId, const std::string& value);

    // Values typed here stay in the catalogue for later jobs; the value an item
    // held before this run first changed it is kept so that the person can go
    // back to it. nullopt: not changed (or changed back).
    std::optional<std::string> ValueBeforeChange(int itemId) const;
    // Writes that earlier value back to the catalogue, the page and the ticked
    // entry. False when there is none or the catalogue cannot take it.
    bool RestoreCatalogueValue(int itemId);

private:
    // Before a catalogue write of a composer value: remember the value it replaces.
    void RememberCatalogueValue(int itemId);
    void LoadGroups();
    void LoadItems();
    void UpdatePaging(int count);
    void Reread();
    void RecomputeCheckAll();
    void SetTickedValue(int itemId, const std::string& value);
    bool Guard(const std::function<void()>& body);
    std::vector<AutoPItem> ReadPage();

    Mode mode_;
    std::function<void(const std::string&)> onError_;
    std::vector<CatalogTreeNode> tree_;
    int node_ = 0;
    std::vector<GroupRecord> groups_;
    int group_ = -1;
    std::vector<AutoPItem> page_;
    PagingState paging_;
    bool checkAll_ = false;
    std::vector<AutoPItem> ticked_;
    std::map<int, std::string> before_;  // item ID -> catalogue value before this run changed it
};
