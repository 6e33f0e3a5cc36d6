#include "store/Catalog.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "store/Database.h"
#include "store/StoreInternal.h"

namespace {

constexpr size_t kCompanionItemCap = 128;

std::string Esc(const std::string& text) { return EscapeStoredText(text); }

std::string RemoveLineEnds(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    return text;
}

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

CatalogNode ReadNode(const CppSQLite3Cursor& q, bool cleanName) {
    CatalogNode n;
    n.ID = q.FieldInt(0);
    n.Name = ColumnText(q, 1, kCatalogNameCap, true);
    if (cleanName) n.Name = RemoveLineEnds(n.Name);
    n.ParentID = q.FieldInt(2);
    n.LeafNode = q.FieldInt(3);
    n.Type = q.FieldInt(4);
    n.Desc = ColumnText(q, 5, kCatalogDescCap, true);
    return n;
}

GroupRecord ReadGroup(const CppSQLite3Cursor& q) {
    GroupRecord g;
    g.ID = q.FieldInt(0);
    g.Name = ColumnText(q, 1, kCatalogNameCap, true);
    g.CatalogID = q.FieldInt(2);
    g.Type = q.FieldInt(3);
    g.Desc = ColumnText(q, 4, kCatalogDescCap, true);
    return g;
}

ItemRecord ReadItemAt(const CppSQLite3Cursor& q, bool companion) {
    const size_t cap = companion ? kCompanionItemCap : 0;
    ItemRecord r;
    r.ID = q.FieldInt(0);
    r.Name = ColumnText(q, 1, cap, true);
    r.ItemCmd1 = ColumnText(q, 2, cap, true);
    r.ItemCmd2 = ColumnText(q, 3, cap, true);
    r.ItemValue = ColumnText(q, 4, cap, true);
    r.CatalogID = q.FieldInt(5);
    r.GroupID = q.FieldInt(6);
    r.ItemType = q.FieldInt(7);
    r.Type = q.FieldInt(8);
    r.ItemIndex = q.FieldInt(9);
    r.DescInfo = ColumnText(q, 10, companion ? kCatalogDescCap : 0, true);
    return r;
}

OptionRecord ReadOption(const CppSQLite3Cursor& q) {
    OptionRecord o;
    o.ID = q.FieldInt(0);
    o.Name = ColumnText(q, 1, kCatalogNameCap, true);
    o.CatalogID = q.FieldInt(2);
    o.GroupID = q.FieldInt(3);
    o.ItemID = q.FieldInt(4);
    o.Value = ColumnText(q, 5, kCatalogNameCap, true);
    o.Type = q.FieldInt(6);
    o.Desc = ColumnText(q, 7, kCatalogDescCap, true);
    return o;
}

template <typename T, typename F>
std::vector<T> ReadAll(CppSQLite3Cursor& q, F read) {
    std::vector<T> out;
    for (; !q.AtEnd(); q.Next()) out.push_back(read(q));
    return out;
}

// A prepared command with integer and text parameters (texts bound as given).
struct Param {
    bool isText;
    int number;
    std::string text;
    Param(int n) : isText(false), number(n) {}
    Param(std::string t) : isText(true), number(0), text(std::move(t)) {}
    Param(const char* t) : isText(true), number(0), text(t) {}
};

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

int Run(const std::string& sql, const std::vector<Param>& params) {
    auto db = GetThreadDB();
    return Bound(*db, sql, params).Run();
}

// First column of the first row; `none` when there is no row.
int IntOf(const std::string& sql, const std::vector<Param>& params, int none) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, sql, params);
    CppSQLite3StatementQuery q = st.Select();
    return q.AtEnd() ? none : q.FieldInt(0);
}

template <typename T, typename F>
std::vector<T> Rows(const std::string& sql, const std::vector<Param>& params, F read) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, sql, params);
    CppSQLite3StatementQuery q = st.Select();
    return ReadAll<T>(q, read);
}

// Runs a multi-step change as one transaction (joining one already open):
// a negative result or an exception undoes every step; the exception still
// reaches the caller.
int Atomically(const std::function<int()>& body) {
    int result = -1;
    bool done = RunTransaction([&](CppSQLite3DB&) {
        result = body();
        return result >= 0;
    });
    return done ? result : -1;
}

const char* kItemInsert =
    "INSERT INTO ItemInfo (Name, ItemCmd1, ItemCmd2, ItemValue, CatalogID, GroupID, ItemType, Type, ItemIndex, "
    "DescInfo) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

}  // namespace

// ---- Main program ----

CatalogTable& CatalogTable::Instance() {
    static CatalogTable instance;
    return instance;
}

std::vector<CatalogNode> CatalogTable::ListChildNodes(int parentId) {
    return Rows<CatalogNode>("select * from Catalog where ParentID=?", {parentId},
                             [](const CppSQLite3Cursor& q) { return ReadNode(q, true); });
}

std::vector<GroupRecord> CatalogTable::ListGroups(const std::vector<int>& nodeIds) {
    if (nodeIds.empty()) return {};
    return Rows<GroupRecord>("select * from GroupInfo where " + JoinIds("CatalogID=%d", nodeIds), {}, ReadGroup);
}

int CatalogTable::CountItems(int groupId) {
    return IntOf("select count(*) From ItemInfo where GroupID=?", {groupId}, 0);
}

std::vector<ItemRecord> CatalogTable::ListItems(int groupId, int offset, int limit) {
    auto read = [](const CppSQLite3Cursor& q) { return ReadItemAt(q, false); };
    if (limit == 0) return Rows<ItemRecord>("select * from ItemInfo where GroupID=?", {groupId}, read);
    return Rows<ItemRecord>("select * from ItemInfo where GroupID=? order by ItemIndex ASC Limit ?,?",
                            {groupId, offset, limit}, read);
}

std::vector<ItemRecord> CatalogTable::GetItem(int itemId) {
    return Rows<ItemRecord>("select * from ItemInfo where ID=?", {itemId},
                            [](const CppSQLite3Cursor& q) { return ReadItemAt(q, false); });
}

int CatalogTable::UpdateItemValue(const std::string& value, int itemId) {
    if (itemId == 0) return -1;
    Run("Update ItemInfo set ItemValue=? where ID=?", {Esc(value), itemId});
    return 0;
}

bool CatalogTable::UpdateItemValues(const std::vector<ItemRecord>& items) {
    return RunInTransaction([&](CppSQLite3DB&) {
        for (const ItemRecord& item : items)
            if (UpdateItemValue(item.ItemValue, item.ID) != 0) return false;
        return true;
    });
}

std::vector<OptionRecord> CatalogTable::ListOptions(int itemId) {
    return Rows<OptionRecord>("select * from OptionInfo where ItemID=?", {itemId}, ReadOption);
}

// ---- Companion: nodes ----

CompanionCatalog& CompanionCatalog::Instance() {
    static CompanionCatalog instance;
    return instance;
}

std::vector<CatalogNode> CompanionCatalog::ListChildNodes(int parentId) {
    return CatalogTable::Instance().ListChildNodes(parentId);
}

std::vector<CatalogNode> CompanionCatalog::GetNode(int id) {
    return Rows<CatalogNode>("select * from Catalog where ID=?", {id},
                             [](const CppSQLite3Cursor& q) { return ReadNode(q, false); });
}

int CompanionCatalog::RenameNode(const std::string& name, int id) {
    Run("update Catalog set Name=? where ID=?", {Esc(name), id});
    return 0;
}

bool CompanionCatalog::IsRootNode(const std::vector<int>& ids) {
    for (int id : ids) {
        int parent = IntOf("select ParentID from Catalog where ID=?", {id}, -1);
        if (parent != -1) return parent == 0;
    }
    return false;
}

bool CompanionCatalog::IsLeafNode(const std::vector<int>& ids) {
    for (int id : ids) {
        auto db = GetThreadDB();
        CppSQLite3Statement st = Bound(*db, "select LeafNode from Catalog where ID=?", {id});
        CppSQLite3StatementQuery q = st.Select();
        if (!q.AtEnd()) return q.FieldInt(0) == 1;
    }
    return false;
}

bool CompanionCatalog::HasModelType(int type) {
    return IntOf("select count(*) from Catalog where Type=?", {type}, 0) >= 1;
}

bool CompanionCatalog::IsLastRoot(int id) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, "select ParentID from Catalog where ID=?", {id});
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd() || q.FieldInt(0) != 0) return false;
    return IntOf("select count(*) from Catalog where ParentID=0", {}, 0) < 2;
}

bool CompanionCatalog::NodeNameExists(int type, const std::string& name, int parentId) {
    return IntOf("select count(*) from Catalog where Type=? and Name=? and ParentID=?", {type, Esc(name), parentId},
                 0) >= 1;
}

int CompanionCatalog::AddNode(const std::string& name, int parentId, int leaf, int type) {
    if (name.empty()) return -1;
    auto db = GetThreadDB();
    Bound(*db, "INSERT INTO Catalog (Name, ParentID, LeafNode, Type) values (?, ?, ?, ?);",
          {Esc(name), parentId, leaf, type})
        .Run();
    return static_cast<int>(db->LastInsertId());
}

int CompanionCatalog::DeleteNodes(const std::vector<int>& ids) {
    return Atomically([&] {
        for (int id : ids) {
            CGroupControl::Instance().DeleteGroupsOfNode(id);
            Run("Delete from Catalog where ID=?", {id});
        }
        return 0;
    });
}

int CompanionCatalog::GetNodeType(int id) {
    if (id == 0) return -1;
    return IntOf("select Type from Catalog where ID=?", {id}, -1);
}

int CompanionCatalog::GetRootId(int type) {
    return IntOf("select ID from Catalog where Type=? and ParentID=0", {type}, -1);
}

int CompanionCatalog::FindChildNode(const std::string& name, int parentId) {
    if (name.empty()) return -1;
    return IntOf("select ID from Catalog where Name=? and ParentID=?", {Esc(name), parentId}, -1);
}

// ---- Companion: groups ----

CGroupControl& CGroupControl::Instance() {
    static CGroupControl instance;
    return instance;
}

std::vector<GroupRecord> CGroupControl::ListGroupsOfNode(int nodeId) {
    return Rows<GroupRecord>("select * from GroupInfo where CatalogID=?", {nodeId}, ReadGroup);
}

std::vector<GroupRecord> CGroupControl::ListGroups(const std::vector<int>& nodeIds) {
    return CatalogTable::Instance().ListGroups(nodeIds);
}

int CGroupControl::AddGroup(const std::string& name, int nodeId, int type) {
    if (name.empty()) return -1;
    auto db = GetThreadDB();
    Bound(*db, "INSERT INTO GroupInfo (Name, CatalogID, Type) values (?, ?, ?);", {Esc(name), nodeId, type}).Run();
    return static_cast<int>(db->LastInsertId());
}

int CGroupControl::AddGroups(const std::vector<GroupRecord>& groups) {
    return Atomically([&] {
        for (const GroupRecord& g : groups)
            if (AddGroup(g.Name, g.CatalogID, g.Type) < 0) return -1;
        return 0;
    });
}

int CGroupControl::RenameGroups(const std::vector<GroupRecord>& groups) {
    return Atomically([&] {
        for (const GroupRecord& g : groups) Run("Update GroupInfo set Name=? where ID=?", {Esc(g.Name), g.ID});
        return 0;
    });
}

int CGroupControl::DeleteGroupsOfNode(int nodeId) {
    if (nodeId == 0) return -1;
    std::vector<int> ids;
    for (const GroupRecord& g : ListGroupsOfNode(nodeId)) ids.push_back(g.ID);
    return DeleteGroups(ids) < 0 ? -1 : 0;
}

int CGroupControl::DeleteGroups(const std::vector<int>& groupIds) {
    return Atomically([&] {
        for (int id : groupIds) {
            if (CompanionItems::Instance().DeleteItemsOfGroup(id) < 0) return -1;
            Run("DELETE FROM GroupInfo where ID=?", {id});
        }
        return 0;
    });
}

GroupRecord CGroupControl::GetGroup(int id) {
    auto rows = Rows<GroupRecord>("select * from GroupInfo where ID=?", {id}, ReadGroup);
    return rows.empty() ? GroupRecord{} : rows.front();
}

int CGroupControl::FindGroup(const std::string& name, int nodeId) {
    if (nodeId < 0 || name.empty()) return -1;
    return IntOf("select ID from GroupInfo where Name=? and CatalogID=?", {Esc(name), nodeId}, -1);
}

std::string CGroupControl::GetGroupName(int id) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, "select Name from GroupInfo where ID=?", {id});
    CppSQLite3StatementQuery q = st.Select();
    return q.AtEnd() ? std::string() : UnescapeStoredText(q.Field(0));
}

// ---- Companion: items ----

CompanionItems& CompanionItems::Instance() {
    static CompanionItems instance;
    return instance;
}

namespace {
ItemRecord ReadCompanionItem(const CppSQLite3Cursor& q) { return ReadItemAt(q, true); }
}  // namespace

int CompanionItems::CountItems(int groupId) { return CatalogTable::Instance().CountItems(groupId); }

std::vector<ItemRecord> CompanionItems::ListItemsFrom(int groupId, int firstIndex) {
    if (firstIndex == 0)
        return Rows<ItemRecord>("select * from ItemInfo where GroupID=?", {groupId}, ReadCompanionItem);
    return Rows<ItemRecord>("select * from ItemInfo where GroupID=? and ItemIndex>=?", {groupId, firstIndex},
                            ReadCompanionItem);
}

std::vector<ItemRecord> CompanionItems::ListItemsPage(int groupId, int offset, int limit) {
    limit = std::min(limit, 11);
    if (limit == 0) return Rows<ItemRecord>("select * from ItemInfo where GroupID=?", {groupId}, ReadCompanionItem);
    return Rows<ItemRecord>("select * from ItemInfo where GroupID=? order by ItemIndex ASC Limit ?,?",
                            {groupId, offset, limit}, ReadCompanionItem);
}

std::vector<ItemRecord> CompanionItems::ListItemsById(const std::vector<int>& ids) {
    if (ids.empty()) return {};
    return Rows<ItemRecord>("select * from ItemInfo where " + JoinIds("(ID=%d)", ids), {}, ReadCompanionItem);
}

std::vector<CatalogueRow> CompanionItems::ListCatalogueRows(int modelType) {
    std::vector<CatalogueRow> rows = Rows<CatalogueRow>(
        "SELECT ItemInfo.*, Cat.Name, Grp.Name, Primary_.Name, Root.Name FROM ItemInfo "
        "JOIN GroupInfo Grp ON Grp.ID = ItemInfo.GroupID "
        "JOIN Catalog Cat ON Cat.ID = Grp.CatalogID "
        "LEFT JOIN Catalog Primary_ ON Primary_.ID = Cat.ParentID "
        "LEFT JOIN Catalog Root ON Root.ID = Primary_.ParentID "
        "WHERE Cat.Type = ? ORDER BY ItemInfo.ID ASC",
        {modelType}, [](const CppSQLite3Cursor& q) {
            CatalogueRow r;
            r.Item = ReadItemAt(q, true);
            r.LeafName = ColumnText(q, 11, 0, true);
            r.GroupName = ColumnText(q, 12, 0, true);
            r.PrimaryName = RemoveLineEnds(ColumnText(q, 13, 0, true));
            r.RootName = RemoveLineEnds(ColumnText(q, 14, 0, true));
            return r;
        });
    for (CatalogueRow& r : rows)
        for (const OptionRecord& o : CatalogTable::Instance().ListOptions(r.Item.ID))
            r.Options.emplace_back(o.Name, o.Value);
    return rows;
}

int CompanionItems::AddItem(const ItemRecord* item, int position) {
    if (!item) return -1;
    return Atomically([&] {
        int index;
        if (position > 0) {
            for (const ItemRecord& later : ListItemsFrom(item->GroupID, position))
                if (SetItemIndex(later.ItemIndex + 1, later.ID) < 0) return -1;
            index = position;
        } else {
            index = MaxItemIndex(item->GroupID) + 1;
        }
        auto db = GetThreadDB();
        Bound(*db, kItemInsert,
              {Esc(item->Name), Esc(item->ItemCmd1), Esc(item->ItemCmd2), Esc(item->ItemValue), item->CatalogID,
               item->GroupID, item->ItemType, item->Type, index, Esc(item->DescInfo)})
            .Run();
        return static_cast<int>(db->LastInsertId());
    });
}

int CompanionItems::UpdateItem(const ItemRecord* item, int id, bool keepValue) {
    if (!item || id == 0) return -1;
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

int CompanionItems::UpdateItemValue(const std::string& value, int itemId) {
    return CatalogTable::Instance().UpdateItemValue(value, itemId);
}

int CompanionItems::SetItemIndex(int index, int id) {
    if (id == 0) return -1;
    Run("Update ItemInfo set ItemIndex=? where ID=?", {index, id});
    return 0;
}

std::vector<ItemRecord> CompanionItems::GetItem(int id) {
    return Rows<ItemRecord>("select * from ItemInfo where ID=?", {id}, ReadCompanionItem);
}

int CompanionItems::MaxItemIndex(int groupId) {
    if (groupId < 0) return 0;
    return IntOf("select ItemIndex from ItemInfo where GroupID=? order by ItemIndex DESC", {groupId}, 0);
}

int CompanionItems::FindItem(const ItemRecord& item) {
    return IntOf("select ID from ItemInfo where Name=? and CatalogID=? and GroupID=? and Type=?",
                 {Esc(item.Name), item.CatalogID, item.GroupID, item.Type}, -1);
}

int CompanionItems::DeleteItem(int id) {
    return Atomically([&] {
        if (CompanionOptions::Instance().DeleteOptionsOfItem(id) < 0) return -1;
        Run("DELETE FROM ItemInfo where ID=?", {id});
        return 0;
    });
}

int CompanionItems::DeleteItemsOfGroup(int groupId) {
    if (groupId == 0) return -1;
    return Atomically([&] {
        std::vector<int> ids;
        for (const ItemRecord& item : ListItemsFrom(groupId, 0)) ids.push_back(item.ID);
        if (CompanionOptions::Instance().DeleteOptionsOfItems(ids) < 0) return -1;
        Run("DELETE FROM ItemInfo where GroupID=?", {groupId});
        return 0;
    });
}

// ---- Companion: options ----

CompanionOptions& CompanionOptions::Instance() {
    static CompanionOptions instance;
    return instance;
}

std::vector<OptionRecord> CompanionOptions::ListOptions(int itemId) {
    return CatalogTable::Instance().ListOptions(itemId);
}

std::string CompanionOptions::GetOptionValue(int id) {
    if (id == 0) return {};
    auto db = GetThreadDB();
    CppSQLite3Statement st = Bound(*db, "select Value from OptionInfo where ID=?", {id});
    CppSQLite3StatementQuery q = st.Select();
    return q.AtEnd() ? std::string() : q.Field(0);
}

int CompanionOptions::AddOptions(const std::vector<OptionRecord>& options) {
    return Atomically([&] {
        for (const OptionRecord& o : options)
            Run("INSERT INTO OptionInfo (Name, CatalogID, GroupID, ItemID, Value, Type, Desc) values (?, ?, ?, ?, ?, "
                "?, ?);",
                {Esc(o.Name), o.CatalogID, o.GroupID, o.ItemID, Esc(o.Value), o.Type, Esc(o.Desc)});
        return 0;
    });
}

int CompanionOptions::UpdateOptions(const std::vector<OptionRecord>& options) {
    return Atomically([&] {
        for (const OptionRecord& o : options)
            Run("Update OptionInfo set Name=?, Value=? where ID=?", {Esc(o.Name), Esc(o.Value), o.ID});
        return 0;
    });
}

int CompanionOptions::DeleteOptions(const std::vector<int>& ids) {
    return Atomically([&] {
        for (int id : ids) Run("DELETE FROM OptionInfo where ID=?", {id});
        return 0;
    });
}

int CompanionOptions::DeleteOptionsOfItem(int itemId) {
    if (itemId == 0) return -1;
    Run("DELETE FROM OptionInfo where ItemID=?", {itemId});
    return 0;
}

int CompanionOptions::DeleteOptionsOfItems(const std::vector<int>& itemIds) {
    return Atomically([&] {
        for (int id : itemIds) Run("DELETE FROM OptionInfo where ItemID=?", {id});
        return 0;
    });
}
