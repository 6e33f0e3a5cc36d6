#pragma once
// The configuration catalogue: Catalog (tree of nodes per model type),
// GroupInfo, ItemInfo and OptionInfo. All texts are stored escaped and read
// unescaped. The main program reads it and writes item values; the companion
// edits it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

constexpr size_t kCatalogNameCap = 128;
constexpr size_t kCatalogDescCap = 512;

// Item kinds (ItemInfo.ItemType).
enum ItemKind { kItemSelection = 0, kItemInput = 1, kItemPool = 2, kItemFile = 3 };

struct CatalogNode {
    int32_t ID = 0;
    int32_t ParentID = 0;
    int32_t LeafNode = 0;
    int32_t Type = 0;
    std::string Name;  // 128
    std::string Desc;  // 512
};

struct GroupRecord {
    int32_t ID = 0;
    int32_t CatalogID = 0;
    int32_t Type = 0;
    std::string Name;  // 128
    std::string Desc;  // 512
};

// Main-program form: texts of any length. The companion's readers apply its
// capacities (128 for Name/ItemCmd1/ItemCmd2/ItemValue, 512 for DescInfo).
struct ItemRecord {
    int32_t ID = 0;
    int32_t CatalogID = 0;
    int32_t GroupID = 0;
    int32_t Type = 0;
    int32_t ItemType = 0;
    int32_t ItemIndex = 0;
    std::string Name;
    std::string ItemCmd1;
    std::string ItemCmd2;
    std::string ItemValue;
    std::string DescInfo;
};

struct OptionRecord {
    int32_t ID = 0;
    int32_t CatalogID = 0;
    int32_t GroupID = 0;
    int32_t ItemID = 0;
    int32_t Type = 0;
    std::string Name;   // 128
    std::string Value;  // 128
    std::string Desc;   // 512
};

// Conventions of every lookup below: "maybe one" is a std::optional, a change
// returns how many rows it changed (0 for an ID of 0 or an empty name), and a
// store failure is a CppSQLite3Exception; multi-step changes run as one
// transaction that a failure undoes.

// ---- Main program ----
namespace CatalogTable {
// Names are cleaned of carriage returns and line feeds.
std::vector<CatalogNode> ListChildNodes(int parentId);
// nodeIds must not be empty (an empty list gives an empty result).
std::vector<GroupRecord> ListGroups(const std::vector<int>& nodeIds);
int CountItems(int groupId);
// limit 0: every item in natural order; else ordered by ItemIndex.
std::vector<ItemRecord> ListItems(int groupId, int offset, int limit);
// One item by ID (texts of any length).
std::optional<ItemRecord> GetItem(int itemId);
int UpdateItemValue(const std::string& value, int itemId);
// One transaction; false after a rollback when an item has ID 0.
bool UpdateItemValues(const std::vector<ItemRecord>& items);
std::vector<OptionRecord> ListOptions(int itemId);
}  // namespace CatalogTable

// ---- Companion program ----
namespace CompanionCatalog {
std::vector<CatalogNode> ListChildNodes(int parentId);
std::optional<CatalogNode> GetNode(int id);  // name kept as stored (line ends too)
int RenameNode(const std::string& name, int id);
bool IsRootNode(const std::vector<int>& ids);
bool IsLeafNode(const std::vector<int>& ids);
bool HasModelType(int type);
bool IsLastRoot(int id);
bool NodeNameExists(int type, const std::string& name, int parentId);
std::optional<int> AddNode(const std::string& name, int parentId, int leaf, int type);  // the new ID
int DeleteNodes(const std::vector<int>& ids);  // cascades to groups, items, options
std::optional<int> GetNodeType(int id);
std::optional<int> GetRootId(int type);
std::optional<int> FindChildNode(const std::string& name, int parentId);
}  // namespace CompanionCatalog

namespace CGroupControl {
std::vector<GroupRecord> ListGroupsOfNode(int nodeId);
std::vector<GroupRecord> ListGroups(const std::vector<int>& nodeIds);
std::optional<int> AddGroup(const std::string& name, int nodeId, int type);  // the new ID
int AddGroups(const std::vector<GroupRecord>& groups);
int RenameGroups(const std::vector<GroupRecord>& groups);
int DeleteGroupsOfNode(int nodeId);
int DeleteGroups(const std::vector<int>& groupIds);
std::optional<GroupRecord> GetGroup(int id);
std::optional<int> FindGroup(const std::string& name, int nodeId);
std::optional<std::string> GetGroupName(int id);
}  // namespace CGroupControl

// One item of the catalogue as the spreadsheet export reads it.
struct CatalogueRow {
    ItemRecord Item;          // companion widths
    std::string LeafName;     // the node holding the item's group
    std::string GroupName;
    std::string PrimaryName;  // the leaf node's parent, line ends removed
    std::string RootName;     // that node's parent, line ends removed
    std::vector<std::pair<std::string, std::string>> Options;  // (Name, Value)
};

namespace CompanionItems {
int CountItems(int groupId);
std::vector<ItemRecord> ListItemsFrom(int groupId, int firstIndex);
// pageSize 0: every item in natural order; else one page ordered by ItemIndex.
std::vector<ItemRecord> ListItemsPage(int groupId, int offset, int pageSize);
std::vector<ItemRecord> ListItemsById(const std::vector<int>& ids);
// Every item under the nodes of one model type, by item ID, with its
// names and options (texts unescaped).
std::vector<CatalogueRow> ListCatalogueRows(int modelType);
// position above 0 inserts there (moving later items down); else appends.
std::optional<int> AddItem(const ItemRecord* item, int position);  // the new ID
int UpdateItem(const ItemRecord* item, int id, bool keepValue);
int UpdateItemValue(const std::string& value, int itemId);
int SetItemIndex(int index, int id);
std::optional<ItemRecord> GetItem(int id);
int MaxItemIndex(int groupId);  // 0 when the group has no items
std::optional<int> FindItem(const ItemRecord& item);
int DeleteItem(int id);
int DeleteItemsOfGroup(int groupId);
}  // namespace CompanionItems

namespace CompanionOptions {
std::vector<OptionRecord> ListOptions(int itemId);
std::optional<std::string> GetOptionValue(int id);  // as stored (escaped)
int AddOptions(const std::vector<OptionRecord>& options);
int UpdateOptions(const std::vector<OptionRecord>& options);
int DeleteOptions(const std::vector<int>& ids);
int DeleteOptionsOfItem(int itemId);
int DeleteOptionsOfItems(const std::vector<int>& itemIds);
}  // namespace CompanionOptions
