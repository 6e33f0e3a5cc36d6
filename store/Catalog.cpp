/*
 * Reads and changes the catalogue tree kept in four tables: Catalog nodes, GroupInfo groups under
 * a node, ItemInfo items under a group, and OptionInfo options under an item. Each public call
 * goes through the helpers below: a select list built from a column-name array, a statement
 * prepared on the calling thread's connection with integer and text parameters bound in order, and
 * a reader that maps each row to a record. Texts written or matched in a where clause pass through
 * EscapeStoredText first. Deletes cascade by hand from node to groups to items to options, and
 * multi-step changes run inside Atomically, so a nested call joins the transaction already open.
 */
#include "store/Catalog.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "store/Database.h"
#include "store/StoreInternal.h"

namespace {

// Cap that companion readers pass for an item's name, commands and value; main-program readers
// pass 0 for the same columns.
constexpr size_t kCompanionItemCap = 128;

// Every text that is stored or compared in a where clause goes through this, so a lookup by name
// matches the escaped form kept in the table.
std::string Esc(const std::string& text) { return EscapeStoredText(text); }

// Removes every CR and LF, not only trailing ones: "A\r\nB" becomes "AB".
std::string RemoveLineEnds(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    return text;
}

// Formats each ID with a one-int printf format and joins the pieces with " OR ". With
// "CatalogID=%d" and {3, 7} the result is "CatalogID=3 OR CatalogID=7". The IDs go into the SQL
// text rather than being bound. An empty list gives an empty string, so callers return early
// before using it.
std::string JoinIds(const char* format, const std::vector<int>& ids) {
    std::string out;
    char buf[64];
    for (size_t i = 0; i < ids.size(); ++i) {
        std::snprintf(buf, sizeof buf, format, ids[i]);
        if (i) out += " OR ";
        out += buf;
    }
    return out;
}

// The columns each reader takes, by name; the enums give their places in the
// select lists built from these names.
enum NodeColumn { kNodeID, kNodeName, kNodeParentID, kNodeLeafNode, kNodeType, kNodeDesc, kNodeColumnCount };
// The order must match NodeColumn, because ReadNode reads each field by its enum value as the
// column index.
const char* const kNodeColumns[kNodeColumnCount] = {"ID", "Name", "ParentID", "LeafNode", "Type", "Desc"};

enum GroupColumn { kGroupID, kGroupName, kGroupCatalogID, kGroupType, kGroupDesc, kGroupColumnCount };
const char* const kGroupColumns[kGroupColumnCount] = {"ID", "Name", "CatalogID", "Type", "Desc"};

// The enum values are the positions of kItemColumns below. ListCatalogueRows also numbers its
// extra joined columns from kItemColumnCount, so adding a column here shifts those positions too.
enum ItemColumn {
    kItemID,
    kItemName,
    kItemCmd1,
    kItemCmd2,
    kItemValue,
    kItemCatalogID,
    kItemGroupID,
    kItemItemType,
    kItemType,
    kItemIndex,
    kItemDescInfo,
    kItemColumnCount
};
const char* const kItemColumns[kItemColumnCount] = {"ID",      "Name",     "ItemCmd1", "ItemCmd2",
                                                    "ItemValue", "CatalogID", "GroupID", "ItemType",
                                                    "Type",    "ItemIndex", "DescInfo"};

enum OptionColumn {
    kOptionID,
    kOptionName,
    kOptionCatalogID,
    kOptionGroupID,
    kOptionItemID,
    kOptionValue,
    kOptionType,
    kOptionDesc,
    kOptionColumnCount
};
const char* const kOptionColumns[kOptionColumnCount] = {"ID",     "Name",  "CatalogID", "GroupID",
                                                        "ItemID", "Value", "Type",      "Desc"};

// "t"."A", "t"."B", ... (the table prefix only when given).
template <size_t N>
std::string Columns(const char* const (&names)[N], const std::string& table = {}) {
    // Columns(kGroupColumns) gives "\"ID\", \"Name\", \"CatalogID\", \"Type\", \"Desc\"". With
    // table "ItemInfo" each name gets a prefix: ItemInfo."ID", ItemInfo."Name", and so on.
    std::string out;
    for (size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        if (!table.empty()) out += table + ".";
        out += std::string("\"") + names[i] + "\"";
    }
    return out;
}

// The string is built once, on the first call, as a function-local static. C++ makes that first
// initialisation thread-safe.
const std::string& NodeSelect() {
    static const std::string sql = "select " + Columns(kNodeColumns) + " from Catalog";
    return sql;
}
const std::string& GroupSelect() {
    static const std::string sql = "select " + Columns(kGroupColumns) + " from GroupInfo";
    return sql;
}
const std::string& ItemSelect() {
    static const std::string sql = "select " + Columns(kItemColumns) + " from ItemInfo";
    return sql;
}
const std::string& OptionSelect() {
    static const std::string sql = "select " + Columns(kOptionColumns) + " from OptionInfo";
    return sql;
}

// List readers pass cleanName true, so names come back without line ends. GetNode passes false and
// returns the name as stored.
CatalogNode ReadNode(const CppSQLite3Cursor& q, bool cleanName) {
    CatalogNode n;
    n.ID = q.FieldInt(kNodeID);
    n.Name = ColumnText(q, kNodeName, kCatalogNameCap, true);
    if (cleanName) n.Name = RemoveLineEnds(n.Name);
    n.ParentID = q.FieldInt(kNodeParentID);
    n.LeafNode = q.FieldInt(kNodeLeafNode);
    n.Type = q.FieldInt(kNodeType);
    n.Desc = ColumnText(q, kNodeDesc, kCatalogDescCap, true);
    return n;
}

GroupRecord ReadGroup(const CppSQLite3Cursor& q) {
    GroupRecord g;
    g.ID = q.FieldInt(kGroupID);
    g.Name = ColumnText(q, kGroupName, kCatalogNameCap, true);
    g.CatalogID = q.FieldInt(kGroupCatalogID);
    g.Type = q.FieldInt(kGroupType);
    g.Desc = ColumnText(q, kGroupDesc, kCatalogDescCap, true);
    return g;
}

// Companion readers cap the name, commands and value at kCompanionItemCap and DescInfo at
// kCatalogDescCap. Main-program readers pass 0 for every text column.
ItemRecord ReadItemAt(const CppSQLite3Cursor& q, bool companion) {
    const size_t cap = companion ? kCompanionItemCap : 0;
    ItemRecord r;
    r.ID = q.FieldInt(kItemID);
    r.Name = ColumnText(q, kItemName, cap, true);
    r.ItemCmd1 = ColumnText(q, kItemCmd1, cap, true);
    r.ItemCmd2 = ColumnText(q, kItemCmd2, cap, true);
    r.ItemValue = ColumnText(q, kItemValue, cap, true);
    r.CatalogID = q.FieldInt(kItemCatalogID);
    r.GroupID = q.FieldInt(kItemGroupID);
    r.ItemType = q.FieldInt(kItemItemType);
    r.Type = q.FieldInt(kItemType);
    r.ItemIndex = q.FieldInt(kItemIndex);
    r.DescInfo = ColumnText(q, kItemDescInfo, companion ? kCatalogDescCap : 0, true);
    return r;
}

OptionRecord ReadOption(const CppSQLite3Cursor& q) {
    OptionRecord o;
    o.ID = q.FieldInt(kOptionID);
    o.Name = ColumnText(q, kOptionName, kCatalogNameCap, true);
    o.CatalogID = q.FieldInt(kOptionCatalogID);
    o.GroupID = q.FieldInt(kOptionGroupID);
    o.ItemID = q.FieldInt(kOptionItemID);
    o.Value = ColumnText(q, kOptionValue, kCatalogNameCap, true);
    o.Type = q.FieldInt(kOptionType);
    o.Desc = ColumnText(q, kOptionDesc, kCatalogDescCap, true);
    return o;
}

// Advances the cursor to its end, so the cursor cannot be read again afterwards.
template <typename T, typename F>
std::vector<T> ReadAll(CppSQLite3Cursor& q, F read) {
    std::vector<T> out;
    for (; !q.AtEnd(); q.Next()) out.push_back(read(q));
    return out;
}

// A prepared command with integer and text parameters (texts bound as given).
struct Param {
    // The implicit constructors let a brace list such as {Esc(name), id} mix numbers and texts.
    // The const char* overload is needed for string literals, since a literal would otherwise need
    // two user-defined conversions to become a Param.
    bool isText;
    int number;
    std::string text;
    Param(int n) : isText(false), number(n) {}
    Param(std::string t) : isText(true), number(0), text(std::move(t)) {}
    Param(const char* t) : isText(true), number(0), text(t) {}
};

// Parameter i binds to placeholder i + 1 because SQLite numbers placeholders from 1. The list must
// give one value per '?', in the order the placeholders appear.
CppSQLite3Statement Bound(CppSQLite3DB& db, const std::string& sql, const std::vector<Param>& params) {
    CppSQLite3Statement st = db.Prepare(sql);
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].isText)
            st.BindText(static_cast<int>(i) + 1, params[i].text);
        else
            st.BindInt(static_cast<int>(i) + 1, params[i].number);
    }
    return st;
}

// Callers add this result up as the number of rows a statement changed.
int Run(const std::string& sql, const std::vector<Param>& params) {
    auto db = GetThreadDB();
    return Bound(*db, sql, params).Run();
}

// First column of the first row, if there is one.
std::optional<int> IntOf(const std::string& sql, const std::vector<Param>& params) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, sql, params);
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd()) return std::nullopt;
    return q.FieldInt(0);
}

std::optional<std::string> TextOf(const std::string& sql, const std::vector<Param>& params) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, sql, params);
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd()) return std::nullopt;
    return q.Field(0);
}

// A query that returns no row counts as 0.
int Count(const std::string& sql, const std::vector<Param>& params) { return IntOf(sql, params).value_or(0); }

template <typename T, typename F>
std::vector<T> Rows(const std::string& sql, const std::vector<Param>& params, F read) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, sql, params);
    CppSQLite3StatementQuery q = st.Select();
    return ReadAll<T>(q, read);
}

template <typename T, typename F>
std::optional<T> One(const std::string& sql, const std::vector<Param>& params, F read) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, sql, params);
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd()) return std::nullopt;
    return read(q);
}

// The new row's ID.
int Insert(const std::string& sql, const std::vector<Param>& params) {
    auto db = GetThreadDB();
    Bound(*db, sql, params).Run();
    return static_cast<int>(db->LastInsertId());
}

// Runs a multi-step change as one transaction (joining one already open):
// an exception undoes every step and still reaches the caller.
template <typename F>
auto Atomically(F body) -> decltype(body()) {
    decltype(body()) result{};
    const bool committed = RunTransaction([&](CppSQLite3DB&) {
        result = body();
        return true;
    });
    if (!committed) throw CppSQLite3Exception(CPPSQLITE_ERROR, "commit failed");
    return result;
}

// Ten placeholders in this column order; AddItem's parameter list follows the same order, with the
// computed index in ninth place.
const char* kItemInsert =
    "INSERT INTO ItemInfo (Name, ItemCmd1, ItemCmd2, ItemValue, CatalogID, GroupID, ItemType, Type, ItemIndex, "
    "DescInfo) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

ItemRecord ReadMainItem(const CppSQLite3Cursor& q) { return ReadItemAt(q, false); }
ItemRecord ReadCompanionItem(const CppSQLite3Cursor& q) { return ReadItemAt(q, true); }

}  // namespace

// ---- Main program ----

namespace CatalogTable {

std::vector<CatalogNode> ListChildNodes(int parentId) {
    return Rows<CatalogNode>(NodeSelect() + " where ParentID=?", {parentId},
                             [](const CppSQLite3Cursor& q) { return ReadNode(q, true); });
}

// An empty list returns at once; without that check the query would end in "where " with nothing
// after it.
std::vector<GroupRecord> ListGroups(const std::vector<int>& nodeIds) {
    if (nodeIds.empty()) return {};
    return Rows<GroupRecord>(GroupSelect() + " where " + JoinIds("CatalogID=%d", nodeIds), {}, ReadGroup);
}

int CountItems(int groupId) { return Count("select count(*) From ItemInfo where GroupID=?", {groupId}); }

// A limit of 0 returns every item of the group with no ordering. Otherwise "Limit ?,?" takes
// offset and then count: offset 20 with limit 10 gives the 21st to 30th items by ItemIndex.
std::vector<ItemRecord> ListItems(int groupId, int offset, int limit) {
    if (limit == 0) return Rows<ItemRecord>(ItemSelect() + " where GroupID=?", {groupId}, ReadMainItem);
    return Rows<ItemRecord>(ItemSelect() + " where GroupID=? order by ItemIndex ASC Limit ?,?",
                            {groupId, offset, limit}, ReadMainItem);
}

std::optional<ItemRecord> GetItem(int itemId) {
    return One<ItemRecord>(ItemSelect() + " where ID=?", {itemId}, ReadMainItem);
}

int UpdateItemValue(const std::string& value, int itemId) {
    // ID 0 is treated as no item: nothing is run and 0 is returned.
    if (itemId == 0) return 0;
    return Run("Update ItemInfo set ItemValue=? where ID=?", {Esc(value), itemId});
}

// The first item with ID 0 stops the loop and makes the body return false. RunInTransaction's
// result is returned unchanged.
bool UpdateItemValues(const std::vector<ItemRecord>& items) {
    return RunInTransaction([&](CppSQLite3DB&) {
        for (const ItemRecord& item : items) {
            if (item.ID == 0) return false;
            UpdateItemValue(item.ItemValue, item.ID);
        }
        return true;
    });
}

std::vector<OptionRecord> ListOptions(int itemId) {
    return Rows<OptionRecord>(OptionSelect() + " where ItemID=?", {itemId}, ReadOption);
}

}  // namespace CatalogTable

// ---- Companion: nodes ----

namespace CompanionCatalog {

std::vector<CatalogNode> ListChildNodes(int parentId) { return CatalogTable::ListChildNodes(parentId); }

// Unlike the listing, the name keeps any line ends it was stored with.
std::optional<CatalogNode> GetNode(int id) {
    return One<CatalogNode>(NodeSelect() + " where ID=?", {id},
                            [](const CppSQLite3Cursor& q) { return ReadNode(q, false); });
}

int RenameNode(const std::string& name, int id) {
    return Run("update Catalog set Name=? where ID=?", {Esc(name), id});
}

// Only the first ID that exists in Catalog decides the answer. For {99, 5} with no node 99, node 5
// decides. An empty list, or one where no ID exists, gives false.
bool IsRootNode(const std::vector<int>& ids) {
    for (int id : ids)
        if (std::optional<int> parent = IntOf("select ParentID from Catalog where ID=?", {id})) return *parent == 0;
    return false;
}

// Decided the same way as IsRootNode: by the first existing ID, and false when none exists.
bool IsLeafNode(const std::vector<int>& ids) {
    for (int id : ids)
        if (std::optional<int> leaf = IntOf("select LeafNode from Catalog where ID=?", {id})) return *leaf == 1;
    return false;
}

bool HasModelType(int type) { return Count("select count(*) from Catalog where Type=?", {type}) >= 1; }

// A missing node compares unequal to 0 and gives false. A root node gives true only while the
// table holds fewer than two roots of any type; two roots give false.
bool IsLastRoot(int id) {
    if (IntOf("select ParentID from Catalog where ID=?", {id}) != 0) return false;
    return Count("select count(*) from Catalog where ParentID=0", {}) < 2;
}

bool NodeNameExists(int type, const std::string& name, int parentId) {
    return Count("select count(*) from Catalog where Type=? and Name=? and ParentID=?", {type, Esc(name), parentId}) >=
           1;
}

// An empty name inserts nothing and returns no ID; otherwise the new node's ID is returned.
std::optional<int> AddNode(const std::string& name, int parentId, int leaf, int type) {
    if (name.empty()) return std::nullopt;
    return Insert("INSERT INTO Catalog (Name, ParentID, LeafNode, Type) values (?, ?, ?, ?);",
                  {Esc(name), parentId, leaf, type});
}

// Each node's groups, with their items and options, are removed before the node row.
// DeleteGroupsOfNode's own transaction joins this one, so a failure on any node undoes all of
// them. The count covers node rows only.
int DeleteNodes(const std::vector<int>& ids) {
    return Atomically([&] {
        int deleted = 0;
        for (int id : ids) {
            CGroupControl::DeleteGroupsOfNode(id);
            deleted += Run("Delete from Catalog where ID=?", {id});
        }
        return deleted;
    });
}

// ID 0 returns no type without running a query.
std::optional<int> GetNodeType(int id) {
    if (id == 0) return std::nullopt;
    return IntOf("select Type from Catalog where ID=?", {id});
}

// When several roots share the type, the first row returned wins.
std::optional<int> GetRootId(int type) { return IntOf("select ID from Catalog where Type=? and ParentID=0", {type}); }

std::optional<int> FindChildNode(const std::string& name, int parentId) {
    if (name.empty()) return std::nullopt;
    return IntOf("select ID from Catalog where Name=? and ParentID=?", {Esc(name), parentId});
}

}  // namespace CompanionCatalog

// ---- Companion: groups ----

namespace CGroupControl {

std::vector<GroupRecord> ListGroupsOfNode(int nodeId) {
    return Rows<GroupRecord>(GroupSelect() + " where CatalogID=?", {nodeId}, ReadGroup);
}

std::vector<GroupRecord> ListGroups(const std::vector<int>& nodeIds) { return CatalogTable::ListGroups(nodeIds); }

// An empty name inserts nothing and returns no ID.
std::optional<int> AddGroup(const std::string& name, int nodeId, int type) {
    if (name.empty()) return std::nullopt;
    return Insert("INSERT INTO GroupInfo (Name, CatalogID, Type) values (?, ?, ?);", {Esc(name), nodeId, type});
}

// Groups with empty names are skipped without stopping the rest, so the count can be lower than
// the list's size.
int AddGroups(const std::vector<GroupRecord>& groups) {
    return Atomically([&] {
        int added = 0;
        for (const GroupRecord& g : groups)
            if (AddGroup(g.Name, g.CatalogID, g.Type)) ++added;
        return added;
    });
}

int RenameGroups(const std::vector<GroupRecord>& groups) {
    return Atomically([&] {
        int renamed = 0;
        for (const GroupRecord& g : groups) renamed += Run("Update GroupInfo set Name=? where ID=?", {Esc(g.Name), g.ID});
        return renamed;
    });
}

// Node 0 deletes nothing. The group IDs are read first and then deleted through DeleteGroups, so
// each group's items and options go as well.
int DeleteGroupsOfNode(int nodeId) {
    if (nodeId == 0) return 0;
    std::vector<int> ids;
    for (const GroupRecord& g : ListGroupsOfNode(nodeId)) ids.push_back(g.ID);
    return DeleteGroups(ids);
}

// Each group's items and options are removed before its row, inside one transaction. The count
// covers group rows only.
int DeleteGroups(const std::vector<int>& groupIds) {
    return Atomically([&] {
        int deleted = 0;
        for (int id : groupIds) {
            CompanionItems::DeleteItemsOfGroup(id);
            deleted += Run("DELETE FROM GroupInfo where ID=?", {id});
        }
        return deleted;
    });
}

std::optional<GroupRecord> GetGroup(int id) { return One<GroupRecord>(GroupSelect() + " where ID=?", {id}, ReadGroup); }

// A negative node ID or an empty name returns no ID without running a query.
std::optional<int> FindGroup(const std::string& name, int nodeId) {
    if (nodeId < 0 || name.empty()) return std::nullopt;
    return IntOf("select ID from GroupInfo where Name=? and CatalogID=?", {Esc(name), nodeId});
}

// The stored escaped form is turned back into plain text here; the other readers in this file use
// ColumnText instead.
std::optional<std::string> GetGroupName(int id) {
    std::optional<std::string> name = TextOf("select Name from GroupInfo where ID=?", {id});
    if (name) *name = UnescapeStoredText(*name);
    return name;
}

}  // namespace CGroupControl

// ---- Companion: items ----

namespace CompanionItems {

int CountItems(int groupId) { return CatalogTable::CountItems(groupId); }

// firstIndex 0 means all items of the group. Any other value selects items whose ItemIndex is at
// least firstIndex, in no set order.
std::vector<ItemRecord> ListItemsFrom(int groupId, int firstIndex) {
    if (firstIndex == 0) return Rows<ItemRecord>(ItemSelect() + " where GroupID=?", {groupId}, ReadCompanionItem);
    return Rows<ItemRecord>(ItemSelect() + " where GroupID=? and ItemIndex>=?", {groupId, firstIndex},
                            ReadCompanionItem);
}

std::vector<ItemRecord> ListItemsPage(int groupId, int offset, int pageSize) {
    if (pageSize == 0) return Rows<ItemRecord>(ItemSelect() + " where GroupID=?", {groupId}, ReadCompanionItem);
    return Rows<ItemRecord>(ItemSelect() + " where GroupID=? order by ItemIndex ASC Limit ?,?",
                            {groupId, offset, pageSize}, ReadCompanionItem);
}

// The IDs go into the SQL text as "(ID=3) OR (ID=7)". An empty list returns at once.
std::vector<ItemRecord> ListItemsById(const std::vector<int>& ids) {
    if (ids.empty()) return {};
    return Rows<ItemRecord>(ItemSelect() + " where " + JoinIds("(ID=%d)", ids), {}, ReadCompanionItem);
}

// The four extra columns are numbered after the item columns, so kLeafName is 11 and kRootName is
// 14. The inner joins drop items whose group or leaf node is missing. The left joins keep items
// whose leaf has no parent, or whose parent has no parent, with those names left empty. Only items
// whose leaf node has the given Type are returned, ordered by item ID.
std::vector<CatalogueRow> ListCatalogueRows(int modelType) {
    // The item's columns, then the names of its leaf node, group, and the two nodes above the leaf.
    enum { kLeafName = kItemColumnCount, kGroupName, kPrimaryName, kRootName };
    std::vector<CatalogueRow> rows = Rows<CatalogueRow>(
        "SELECT " + Columns(kItemColumns, "ItemInfo") +
            ", Cat.Name, Grp.Name, Primary_.Name, Root.Name FROM ItemInfo "
            "JOIN GroupInfo Grp ON Grp.ID = ItemInfo.GroupID "
            "JOIN Catalog Cat ON Cat.ID = Grp.CatalogID "
            "LEFT JOIN Catalog Primary_ ON Primary_.ID = Cat.ParentID "
            "LEFT JOIN Catalog Root ON Root.ID = Primary_.ParentID "
            "WHERE Cat.Type = ? ORDER BY ItemInfo.ID ASC",
        {modelType}, [](const CppSQLite3Cursor& q) {
            CatalogueRow r;
            r.Item = ReadItemAt(q, true);
            r.LeafName = ColumnText(q, kLeafName, 0, true);
            r.GroupName = ColumnText(q, kGroupName, 0, true);
            r.PrimaryName = RemoveLineEnds(ColumnText(q, kPrimaryName, 0, true));
            r.RootName = RemoveLineEnds(ColumnText(q, kRootName, 0, true));
            return r;
        });
    // Each row costs one more query to fetch its options, kept as (Name, Value) pairs.
    for (CatalogueRow& r : rows)
        for (const OptionRecord& o : CatalogTable::ListOptions(r.Item.ID)) r.Options.emplace_back(o.Name, o.Value);
    return rows;
}

// A positive position shifts every item whose ItemIndex is at least that position up by one, and
// the new item takes the position. With indexes 1, 2, 3 and position 2, the old 2 and 3 become 3
// and 4, and the new item gets 2. Any other position appends: with a maximum of 3 the new index is
// 4, and in an empty group it is 1. The shift and the insert share one transaction. A null item
// returns no ID.
std::optional<int> AddItem(const ItemRecord* item, int position) {
    if (!item) return std::nullopt;
    return Atomically([&]() -> std::optional<int> {
        int index;
        if (position > 0) {
            for (const ItemRecord& later : ListItemsFrom(item->GroupID, position))
                SetItemIndex(later.ItemIndex + 1, later.ID);
            index = position;
        } else {
            index = MaxItemIndex(item->GroupID) + 1;
        }
        return Insert(kItemInsert, {Esc(item->Name), Esc(item->ItemCmd1), Esc(item->ItemCmd2), Esc(item->ItemValue),
                                    item->CatalogID, item->GroupID, item->ItemType, item->Type, index,
                                    Esc(item->DescInfo)});
    });
}

// keepValue leaves ItemValue as it is; neither form changes ItemIndex. A null item or ID 0 updates
// nothing and returns 0.
int UpdateItem(const ItemRecord* item, int id, bool keepValue) {
    if (!item || id == 0) return 0;
    if (keepValue)
        return Run("Update ItemInfo set Name=?, ItemCmd1=?, ItemCmd2=?, CatalogID=?, GroupID=?, ItemType=?, Type=?, "
                   "DescInfo=? where ID=?",
                   {Esc(item->Name), Esc(item->ItemCmd1), Esc(item->ItemCmd2), item->CatalogID, item->GroupID,
                    item->ItemType, item->Type, Esc(item->DescInfo), id});
    return Run("Update ItemInfo set Name=?, ItemCmd1=?, ItemCmd2=?, ItemValue=?, CatalogID=?, GroupID=?, ItemType=?, "
               "Type=?, DescInfo=? where ID=?",
               {Esc(item->Name), Esc(item->ItemCmd1), Esc(item->ItemCmd2), Esc(item->ItemValue), item->CatalogID,
                item->GroupID, item->ItemType, item->Type, Esc(item->DescInfo), id});
}

int UpdateItemValue(const std::string& value, int itemId) { return CatalogTable::UpdateItemValue(value, itemId); }

// ID 0 is skipped and returns 0.
int SetItemIndex(int index, int id) {
    if (id == 0) return 0;
    return Run("Update ItemInfo set ItemIndex=? where ID=?", {index, id});
}

std::optional<ItemRecord> GetItem(int id) {
    return One<ItemRecord>(ItemSelect() + " where ID=?", {id}, ReadCompanionItem);
}

// The first row in descending order is the highest index. A group with no items, or a negative
// group ID, gives 0.
int MaxItemIndex(int groupId) {
    if (groupId < 0) return 0;
    return IntOf("select ItemIndex from ItemInfo where GroupID=? order by ItemIndex DESC", {groupId}).value_or(0);
}

// All four fields must match; only the first matching ID is returned.
std::optional<int> FindItem(const ItemRecord& item) {
    return IntOf("select ID from ItemInfo where Name=? and CatalogID=? and GroupID=? and Type=?",
                 {Esc(item.Name), item.CatalogID, item.GroupID, item.Type});
}

// The item's options are removed before the item, inside one transaction.
int DeleteItem(int id) {
    return Atomically([&] {
        CompanionOptions::DeleteOptionsOfItem(id);
        return Run("DELETE FROM ItemInfo where ID=?", {id});
    });
}

// Group 0 is skipped. The item IDs are collected first so their options can be removed; then all
// the group's items go in one statement.
int DeleteItemsOfGroup(int groupId) {
    if (groupId == 0) return 0;
    return Atomically([&] {
        std::vector<int> ids;
        for (const ItemRecord& item : ListItemsFrom(groupId, 0)) ids.push_back(item.ID);
        CompanionOptions::DeleteOptionsOfItems(ids);
        return Run("DELETE FROM ItemInfo where GroupID=?", {groupId});
    });
}

}  // namespace CompanionItems

// ---- Companion: options ----

namespace CompanionOptions {

std::vector<OptionRecord> ListOptions(int itemId) { return CatalogTable::ListOptions(itemId); }

// ID 0 returns no value without running a query. The value comes back as stored, without
// GetGroupName's unescaping.
std::optional<std::string> GetOptionValue(int id) {
    if (id == 0) return std::nullopt;
    return TextOf("select Value from OptionInfo where ID=?", {id});
}

int AddOptions(const std::vector<OptionRecord>& options) {
    return Atomically([&] {
        int added = 0;
        for (const OptionRecord& o : options)
            added += Run(
                "INSERT INTO OptionInfo (Name, CatalogID, GroupID, ItemID, Value, Type, Desc) values (?, ?, ?, ?, ?, "
                "?, ?);",
                {Esc(o.Name), o.CatalogID, o.GroupID, o.ItemID, Esc(o.Value), o.Type, Esc(o.Desc)});
        return added;
    });
}

// Only Name and Value are written; an option's other fields stay as stored.
int UpdateOptions(const std::vector<OptionRecord>& options) {
    return Atomically([&] {
        int updated = 0;
        for (const OptionRecord& o : options)
            updated += Run("Update OptionInfo set Name=?, Value=? where ID=?", {Esc(o.Name), Esc(o.Value), o.ID});
        return updated;
    });
}

int DeleteOptions(const std::vector<int>& ids) {
    return Atomically([&] {
        int deleted = 0;
        for (int id : ids) deleted += Run("DELETE FROM OptionInfo where ID=?", {id});
        return deleted;
    });
}

// Item 0 is skipped. This is a single statement, so it runs inside whatever transaction the caller
// has open.
int DeleteOptionsOfItem(int itemId) {
    if (itemId == 0) return 0;
    return Run("DELETE FROM OptionInfo where ItemID=?", {itemId});
}

int DeleteOptionsOfItems(const std::vector<int>& itemIds) {
    return Atomically([&] {
        int deleted = 0;
        for (int id : itemIds) deleted += Run("DELETE FROM OptionInfo where ItemID=?", {id});
        return deleted;
    });
}

}  // namespace CompanionOptions
