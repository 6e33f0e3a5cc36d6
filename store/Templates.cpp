#include "store/Templates.h"

#include "common/Log.h"
#include "store/Database.h"
#include "store/StoreInternal.h"

namespace {

// The catalogue template's text is computed from the catalogue at every read.
constexpr const char* kUITemplateSelect =
    "WITH TemplateItemInfo(ID, TemplateID, AutoP1, AutoP2) AS (\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tSELECT AutoPUITemplateItem.ID, AutoPUITemplate.ID,\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t(CASE WHEN ItemCmd1 != '' THEN(ItemCmd1 || '=' || AutoPUITemplateItem.Value) ELSE '' END) AutoP1,\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t(CASE WHEN ItemCmd2 != '' THEN(ItemCmd2 || '=' || AutoPUITemplateItem.Value) ELSE '' END) AutoP2\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tFROM AutoPUITemplateItem, ItemInfo, AutoPUITemplate WHERE ItemInfoID = ItemInfo.ID AND AutoPUITemplate.ID = AutoPUITemplateItem.TemplateID),\t\t\t\tTemplateItem(ID, TemplateID, AutoP) AS(\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tSELECT ID, TemplateID, (CASE WHEN AutoP1 != '' AND AutoP2 != '' THEN AutoP1 || X'0A' || AutoP2 ELSE AutoP1 || AutoP2 END) AutoP FROM TemplateItemInfo)\t\t\t\t\tSELECT ID, Name, (SELECT GROUP_CONCAT(AutoP, X'0A') FROM TemplateItem WHERE TemplateItem.TemplateID = AutoPUITemplate.ID) AutoP, CreateTime\t\t\t\t\t";
// Rows of one millisecond keep their insertion order, newest first.
constexpr const char* kUITemplateAll = "FROM AutoPUITemplate ORDER BY CreateTime DESC, ID DESC;";
constexpr const char* kUITemplateOne = "FROM AutoPUITemplate WHERE ID = ? ORDER BY CreateTime DESC;";

constexpr const char* kStoredTftpValues =
    "WITH [AutoPValue]([Value])\t\t\tAS(SELECT URL FROM ImportFile UNION SELECT AutoP FROM AutoPManualTemplate \t\tUNION SELECT Value FROM AutoPUITemplateItem UNION SELECT ItemValue FROM ItemInfo) \t\tSELECT * FROM AutoPValue WHERE Value LIKE '%%tftp://%%';";

TemplateRecord ReadTemplate(const CppSQLite3Cursor& q) {
    TemplateRecord r;
    r.ID = static_cast<uint32_t>(q.FieldInt64(0));
    r.Name = q.Field(1);
    r.AutoP = q.Field(2);
    r.CreateTime = q.Field(3);
    return r;
}

ImportFileRecord ReadImportFile(const CppSQLite3Cursor& q) {
    ImportFileRecord r;
    r.ID = static_cast<uint32_t>(q.FieldInt64(0));
    r.Name = q.Field(1);
    r.URL = q.Field(2);
    r.Path = q.Field(3);
    r.CreateTime = q.Field(4);
    return r;
}

// One template by ID (false when there is none) and every template, read with `sql`.
bool GetTemplate(const std::string& sql, uint32_t id, TemplateRecord* record) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare(sql);
    st.BindInt64(1, id);
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd()) return false;
    if (record) *record = ReadTemplate(q);
    return true;
}

std::vector<TemplateRecord> ListTemplates(const std::string& sql) {
    auto db = GetThreadDB();
    CppSQLite3Query q = db->Query(sql);
    std::vector<TemplateRecord> out;
    for (; !q.AtEnd(); q.Next()) out.push_back(ReadTemplate(q));
    return out;
}

bool NameExists(const char* sql, const std::string& name) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare(sql);
    st.BindText(1, name);
    CppSQLite3StatementQuery q = st.Select();
    return !q.AtEnd() && q.FieldInt64(0) >= 1;
}

// Rows of one catalogue template; each step throws on failure, so the
// transaction around it rolls back.
int64_t InsertTemplateRow(CppSQLite3DB& db, const std::string& name) {
    CppSQLite3Statement st = db.Prepare("INSERT INTO AutoPUITemplate(Name) VALUES(?);");
    st.BindText(1, name);
    st.Run();
    return db.LastInsertId();
}

bool RenameTemplateRow(CppSQLite3DB& db, uint32_t id, const std::string& name) {
    CppSQLite3Statement st = db.Prepare("UPDATE AutoPUITemplate SET Name = ? WHERE ID = ?");
    st.BindText(1, name);
    st.BindInt64(2, id);
    return st.Run() >= 1;
}

void DeleteTemplateRow(CppSQLite3DB& db, uint32_t id) {
    CppSQLite3Statement st = db.Prepare("DELETE FROM AutoPUITemplate WHERE ID = ?");
    st.BindInt64(1, id);
    st.Run();
}

void DeleteTemplateItems(CppSQLite3DB& db, uint32_t id) {
    CppSQLite3Statement st = db.Prepare("DELETE FROM AutoPUITemplateItem WHERE TemplateID = ?");
    st.BindInt64(1, id);
    st.Run();
}

bool InsertTemplateItems(CppSQLite3DB& db, uint32_t templateId, std::vector<TemplateItemRecord>& items) {
    if (items.empty()) return true;
    CppSQLite3Statement st =
        db.Prepare("INSERT INTO AutoPUITemplateItem(TemplateID, ItemInfoID, Value) VALUES(?, ?, ?);");
    for (TemplateItemRecord& item : items) {
        item.TemplateID = templateId;
        st.BindInt64(1, item.TemplateID);
        st.BindInt64(2, item.ItemInfoID);
        st.BindText(3, item.Value);
        if (st.Run() < 1) return false;
    }
    return true;
}

}  // namespace

TemplateTable& TemplateTable::Instance() {
    static TemplateTable instance;
    return instance;
}

// ---- Manual templates ----

int TemplateTable::AddManualTemplate(const std::string& name, const std::string& text) {
    try {
        auto db = GetThreadDB();
        CppSQLite3Statement st = db->Prepare("INSERT INTO AutoPManualTemplate(Name, AutoP) VALUES(?, ?)");
        st.BindText(1, name);
        st.BindText(2, text);
        return st.Run() >= 1 ? 1 : 0;
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Get error:%s", e.Message().c_str());
        return 0;
    }
}

bool TemplateTable::ManualTemplateNameExists(const std::string& name) {
    return NameExists("SELECT COUNT(*) FROM AutoPManualTemplate WHERE Name = ?", name);
}

bool TemplateTable::DeleteManualTemplate(uint32_t id) {
    try {
        auto db = GetThreadDB();
        CppSQLite3Statement st = db->Prepare("DELETE FROM AutoPManualTemplate WHERE ID = ?");
        st.BindInt64(1, id);
        st.Run();
        return true;
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Get error:%s", e.Message().c_str());
        return false;
    }
}

bool TemplateTable::UpdateManualTemplate(uint32_t id, const std::string& name, const std::string& text) {
    try {
        auto db = GetThreadDB();
        CppSQLite3Statement st = db->Prepare("UPDATE AutoPManualTemplate SET Name=?, AutoP=? WHERE ID = ?");
        st.BindText(1, name);
        st.BindText(2, text);
        st.BindInt64(3, id);
        return st.Run() >= 1;
    } catch (const CppSQLite3Exception& e) {
        GetLogger()->Error("Get error:%s", e.Message().c_str());
        return false;
    }
}

bool TemplateTable::GetManualTemplate(uint32_t id, TemplateRecord* record) {
    return GetTemplate("SELECT ID, Name, AutoP, CreateTime FROM AutoPManualTemplate WHERE ID = ?", id, record);
}

std::vector<TemplateRecord> TemplateTable::ListManualTemplates() {
    return ListTemplates("SELECT ID, Name, AutoP, CreateTime FROM AutoPManualTemplate");
}

// ---- Catalogue templates ----

bool TemplateTable::AddUITemplate(const std::string& name, std::vector<TemplateItemRecord> items) {
    return RunInTransaction([&](CppSQLite3DB& db) {
        int64_t id = InsertTemplateRow(db, name);
        if (id < 1) return false;
        return InsertTemplateItems(db, static_cast<uint32_t>(id), items);
    });
}

bool TemplateTable::UpdateUITemplate(uint32_t id, const std::string& name, std::vector<TemplateItemRecord> items) {
    return RunInTransaction([&](CppSQLite3DB& db) {
        if (!RenameTemplateRow(db, id, name)) return false;
        DeleteTemplateItems(db, id);
        return InsertTemplateItems(db, id, items);
    });
}

bool TemplateTable::DeleteUITemplate(uint32_t id) {
    return RunInTransaction([&](CppSQLite3DB& db) {
        DeleteTemplateRow(db, id);
        DeleteTemplateItems(db, id);
        return true;
    });
}

bool TemplateTable::UITemplateNameExists(const std::string& name) {
    return NameExists("SELECT COUNT(*) FROM AutoPUITemplate WHERE Name = ?", name);
}

bool TemplateTable::GetUITemplate(uint32_t id, TemplateRecord* record) {
    return GetTemplate(std::string(kUITemplateSelect) + kUITemplateOne, id, record);
}

std::vector<TemplateRecord> TemplateTable::ListUITemplates() {
    return ListTemplates(std::string(kUITemplateSelect) + kUITemplateAll);
}

std::vector<TemplateItemRecord> TemplateTable::ListUITemplateItems(uint32_t id) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare(
        "SELECT * FROM ItemInfo, AutoPUITemplateItem WHERE ItemInfo.ID = AutoPUITemplateItem.ItemInfoID AND "
        "AutoPUITemplateItem.TemplateID = ?");
    st.BindInt64(1, id);
    CppSQLite3StatementQuery q = st.Select();
    std::vector<TemplateItemRecord> out;
    for (; !q.AtEnd(); q.Next()) {
        TemplateItemRecord r;
        r.Item.ID = q.FieldInt(0);
        r.Item.Name = ColumnText(q, 1, 0, true);
        r.Item.ItemCmd1 = ColumnText(q, 2, 0, true);
        r.Item.ItemCmd2 = ColumnText(q, 3, 0, true);
        r.Item.ItemValue = ColumnText(q, 4, 0, true);
        r.Item.CatalogID = q.FieldInt(5);
        r.Item.GroupID = q.FieldInt(6);
        r.Item.ItemType = q.FieldInt(7);
        r.Item.Type = q.FieldInt(8);
        r.Item.ItemIndex = q.FieldInt(9);
        r.Item.DescInfo = ColumnText(q, 10, 0, true);
        r.ID = static_cast<uint32_t>(q.FieldInt64(11));
        r.TemplateID = static_cast<uint32_t>(q.FieldInt64(12));
        r.ItemInfoID = static_cast<uint32_t>(q.FieldInt64(13));
        r.Value = q.Field(14);
        out.push_back(std::move(r));
    }
    return out;
}

std::set<std::string> TemplateTable::ListStoredTftpValues() {
    auto db = GetThreadDB();
    CppSQLite3Query q = db->Query(kStoredTftpValues);
    std::set<std::string> out;
    for (; !q.AtEnd(); q.Next()) {
        std::string v = q.Field(0);
        if (!v.empty()) out.insert(std::move(v));
    }
    return out;
}

// ---- Imported files ----

CImportFileControl& CImportFileControl::Instance() {
    static CImportFileControl instance;
    return instance;
}

uint32_t CImportFileControl::AddImportFile(const ImportFileRecord& record) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare("INSERT INTO ImportFile (Name, URL, Path) values (?, ?, ?);");
    st.BindText(1, record.Name);
    st.BindText(2, record.URL);
    st.BindText(3, record.Path);
    st.Run();
    return static_cast<uint32_t>(db->LastInsertId());
}

std::vector<ImportFileRecord> CImportFileControl::ListImportFiles(unsigned offset, unsigned limit) {
    std::string sql = "SELECT * FROM ImportFile ORDER BY ID DESC";
    if (limit != 0) sql += " LIMIT " + std::to_string(offset) + "," + std::to_string(limit);
    auto db = GetThreadDB();
    CppSQLite3Query q = db->Query(sql);
    std::vector<ImportFileRecord> out;
    for (; !q.AtEnd(); q.Next()) out.push_back(ReadImportFile(q));
    return out;
}

int CImportFileControl::CountImportFiles() {
    auto db = GetThreadDB();
    CppSQLite3Query q = db->Query("SELECT COUNT(*) FROM ImportFile");
    return q.AtEnd() ? -1 : q.FieldInt(0);
}

int CImportFileControl::DeleteImportFile(int id) {
    if (id <= 0) return -1;
    auto db = GetThreadDB();
    return db->Execute("DELETE FROM ImportFile WHERE ID = " + std::to_string(id) + ";") == 0 ? 0 : -1;
}
