/*
 * Keeps the PoolList table of per-device values, maps its twelve value columns to PoolRecord
 * fields by name, hands values out one at a time, and reads and writes the pool as CSV.
 * PoolValueColumns fixes one column order that several paths rely on: bind positions 1 to 12 on
 * insert, select positions 1 to 12 with DeviceType at 13, and CSV cells 1 to 12 with the four kind
 * cells at 13 to 16. Each value column has a matching Flag column saying whether it is free or
 * handed out, and UsedFlag retires a whole row. Import goes through ParseCsv, ParsePoolCsv and
 * then ReplacePool in one transaction; export goes through CsvCell.
 */
#include "store/Pool.h"

#include <cstdio>

#include "common/Log.h"
#include "common/OwnerOnlyFile.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "store/StoreInternal.h"

namespace {

// The ID cell is unquoted; ParseCsv strips the quotes from the others, so the header read back
// matches the column and kind names ParsePoolCsv checks.
constexpr const char* kCsvHeader =
    "ID,\"IPAddr\",\"SubnetMask\",\"Gateway\",\"DNS1\",\"DNS2\",\"VlanId\",\"VlanPriority\",\"DisplayName\","
    "\"UserName\",\"DisplayLabel\",\"RegisterName\",\"Password\",\"Indoor\",\"Door\",\"Video Phone\","
    "\"Access Control\"";

// These two arrays and KindCell share one index: 0 Indoor, 1 Door, 2 Video Phone, 3 Access
// Control.
const char* const kKindNames[] = {"Indoor", "Door", "Video Phone", "Access Control"};
const int kKindBits[] = {kPoolBitIndoor, kPoolBitDoor, kPoolBitVideoPhone, kPoolBitAccessControl};

size_t CapacityOf(std::string_view column) {
    // Only the two VLAN columns get the short capacity; each other value column gets the long one.
    return column == "VlanId" || column == "VlanPriority" ? kPoolShortCap : kPoolValueCap;
}

std::string* KindCell(PoolRecord& r, int i) {
    // Any index other than 0 to 2 lands on AccessControl, so callers keep to 0 to 3.
    switch (i) {
    case 0: return &r.Indoor;
    case 1: return &r.Door;
    case 2: return &r.VideoPhone;
    default: return &r.AccessControl;
    }
}

}  // namespace

const std::vector<std::string>& PoolValueColumns() {
    static const std::vector<std::string> columns = {
        "IPAddr",   "SubnetMask",   "Gateway",      "DNS1",    "DNS2",     "VlanId", "VlanPriority",
        "DisplayName", "UserName", "DisplayLabel", "RegisterName", "Password"};
    return columns;
}

bool IsPoolColumn(std::string_view name) {
    for (const std::string& c : PoolValueColumns())
        if (name == c) return true;
    return false;
}

// A pointer into the record lets one loop over PoolValueColumns read or fill each field; an
// unknown name gives null.
std::string* PoolRecordField(PoolRecord& r, std::string_view column) {
    if (column == "IPAddr") return &r.IPAddr;
    if (column == "SubnetMask") return &r.SubnetMask;
    if (column == "Gateway") return &r.Gateway;
    if (column == "DNS1") return &r.DNS1;
    if (column == "DNS2") return &r.DNS2;
    if (column == "VlanId") return &r.VlanId;
    if (column == "VlanPriority") return &r.VlanPriority;
    if (column == "DisplayName") return &r.DisplayName;
    if (column == "UserName") return &r.UserName;
    if (column == "DisplayLabel") return &r.DisplayLabel;
    if (column == "RegisterName") return &r.RegisterName;
    if (column == "Password") return &r.Password;
    return nullptr;
}

const std::string* PoolRecordField(const PoolRecord& r, std::string_view column) {
    return PoolRecordField(const_cast<PoolRecord&>(r), column);
}

int PoolBitOfModelType(int modelType) {
    // Model code 2 maps to Indoor, 0 to Door, 3 to Video Phone and 50 to Access Control; any other
    // code gives 0, which AllocatePoolValue rejects.
    switch (modelType) {
    case 2: return kPoolBitIndoor;
    case 0: return kPoolBitDoor;
    case 3: return kPoolBitVideoPhone;
    case 50: return kPoolBitAccessControl;
    default: return 0;
    }
}

int PoolDeviceTypeFromCells(const PoolRecord& record) {
    PoolRecord& r = const_cast<PoolRecord&>(record);
    int type = 0;
    // Only a cell that is exactly "1" sets its bit: Indoor "1", Door "yes" and Video Phone "1"
    // give 1 | 4 = 5.
    for (int i = 0; i < 4; ++i)
        if (*KindCell(r, i) == "1") type |= kKindBits[i];
    return type;
}

void PoolCellsFromDeviceType(PoolRecord& record) {
    // The reverse: DeviceType 5 writes Indoor "1", Door "0", Video Phone "1" and Access Control
    // "0".
    for (int i = 0; i < 4; ++i) *KindCell(record, i) = (record.DeviceType & kKindBits[i]) ? "1" : "0";
}

// ---- Table ----

PoolTable& PoolTable::Instance() {
    static PoolTable instance;
    return instance;
}

std::vector<PoolRecord> PoolTable::ListPool() {
    auto db = GetThreadDB();
    // Reads by position, so it relies on PoolList's columns being ID, the twelve values in
    // PoolValueColumns order, then DeviceType; the kind cells of the records stay empty.
    CppSQLite3Query q = db->Query("select *from PoolList");
    std::vector<PoolRecord> out;
    const auto& columns = PoolValueColumns();
    for (; !q.AtEnd(); q.Next()) {
        PoolRecord r;
        r.ID = q.FieldInt(0);
        for (size_t i = 0; i < columns.size(); ++i)
            *PoolRecordField(r, columns[i]) = ColumnText(q, static_cast<int>(i) + 1, CapacityOf(columns[i]), true);
        r.DeviceType = q.FieldInt(13);
        out.push_back(std::move(r));
    }
    return out;
}

int PoolTable::ClearPool() { return GetThreadDB()->Execute("Delete from PoolList") == 0 ? 0 : -1; }

int PoolTable::AddPoolRows(const std::vector<PoolRecord>& records) {
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare(
        "insert into PoolList(IPAddr, SubnetMask, Gateway, DNS1, DNS2, VlanId, VlanPriority, DisplayName, "
        "UserName, DisplayLabel, RegisterName, Password, DeviceType) "
        "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const auto& columns = PoolValueColumns();
    for (const PoolRecord& r : records) {
        // Each value is escaped before storing, and GetPoolValue unescapes what it reads back; ID
        // is not bound, so the table assigns it.
        for (size_t i = 0; i < columns.size(); ++i)
            st.BindText(static_cast<int>(i) + 1, EscapeStoredText(*PoolRecordField(r, columns[i])));
        st.BindInt(13, r.DeviceType);
        // The first row that does not insert exactly one row stops the loop with -1, leaving
        // earlier rows inserted unless the caller rolls back, as ReplacePool does.
        if (st.Run() != 1) return -1;
    }
    return 0;
}

int PoolTable::ReplacePool(const std::vector<PoolRecord>& records) {
    // A false from either step makes the lambda fail, and the result is -1.
    bool ok = RunInTransaction([&](CppSQLite3DB&) { return ClearPool() == 0 && AddPoolRows(records) == 0; });
    return ok ? 0 : -1;
}

std::string PoolTable::GetPoolValue(const std::string& column, int flag, int rowId) {
    // The name is pasted as a column name: only the twelve pool columns pass.
    if (column.empty() || !IsPoolColumn(column)) return {};
    auto db = GetThreadDB();
    CppSQLite3Statement st =
        db->Prepare("select " + column + " from PoolList where " + column + "Flag=? and ID=? and UsedFlag=0");
    st.BindInt(1, flag);
    st.BindInt(2, rowId);
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd()) return {};
    return UnescapeStoredText(q.Field(0));
}

int PoolTable::SetPoolValueFlag(int flag, int rowId, const std::string& column) {
    // Row 0 is refused; it is the rowId AllocatePoolValue reports when it gave nothing.
    if (rowId == 0 || column.empty() || !IsPoolColumn(column)) return -1;
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare("update PoolList set " + column + "Flag=? where ID=?");
    st.BindInt(1, flag);
    st.BindInt(2, rowId);
    st.Run();
    // Returns 0 whatever the update changed, also when no row has that ID.
    return 0;
}

int PoolTable::MarkPoolRowsUsed(const std::vector<int>& rowIds) {
    auto db = GetThreadDB();
    // A used row stops yielding values from GetPoolValue, whatever its flags.
    CppSQLite3Statement st = db->Prepare("update PoolList set UsedFlag=1 where ID=?");
    for (int id : rowIds) {
        st.BindInt(1, id);
        st.Run();
    }
    return 0;
}

bool AllocatePoolValue(const std::vector<PoolRecord>& pool, const std::string& column, int modelType,
                       std::string& value, int& rowId) {
    // The outputs are reset first, so each false leaves an empty value and a row ID of 0.
    value.clear();
    rowId = 0;
    int bit = PoolBitOfModelType(modelType);
    if (bit == 0 || !IsPoolColumn(column)) return false;
    PoolTable& table = PoolTable::Instance();
    // With modelType 3 the bit is 4: a row with DeviceType 5 serves it, one with DeviceType 2 is
    // skipped. Rows whose value is empty, handed out or in a used row are skipped as well.
    for (const PoolRecord& r : pool) {
        if (!(r.DeviceType & bit)) continue;
        std::string v = table.GetPoolValue(column, kPoolValueFree, r.ID);
        if (v.empty()) continue;
        // The value is returned only after its flag is set to handed out, so a later call for the
        // same column passes this row by.
        if (table.SetPoolValueFlag(kPoolValueTaken, r.ID, column) != 0) return false;
        value = std::move(v);
        rowId = r.ID;
        return true;
    }
    return false;
}

// ---- CSV ----

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    const size_t n = text.size();
    size_t i = 0;
    // A lone CR not followed by LF is no line end and stays in the cell.
    auto lineEndAt = [&](size_t k) {
        return k < n && (text[k] == '\n' || (text[k] == '\r' && k + 1 < n && text[k + 1] == '\n'));
    };
    auto endRow = [&] {
        // A row with no cells, as from an empty line, is dropped.
        if (!row.empty()) rows.push_back(std::move(row));
        row.clear();
    };
    while (i < n) {
        if (lineEndAt(i)) {
            i += text[i] == '\r' ? 2 : 1;
            endRow();
            continue;
        }
        std::string cell;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    // For the quoted text b,""c""" the loop gives b,"c": each doubled quote adds
                    // one quote, and the first lone quote closes the cell.
                    if (i + 1 < n && text[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // A quoted cell with no closing quote runs to the end of the text.
                cell += text[i++];
            }
            // The character after the closing quote is the separator.
            if (i < n && !lineEndAt(i)) ++i;
        } else {
            while (i < n && text[i] != ',' && !lineEndAt(i)) cell += text[i++];
            // A trailing comma is consumed and, with the text or line ending right after, starts
            // no cell: "a," gives {"a"}.
            if (i < n && text[i] == ',') ++i;
        }
        row.push_back(std::move(cell));
    }
    endRow();
    return rows;
}

namespace {

// A spreadsheet takes a cell starting with one of these as a formula.
bool StartsFormula(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// Whether the cell, as read, carries the apostrophe CsvCell put before it:
// one before a formula character or before another apostrophe.
bool HasTextApostrophe(std::string_view cell) {
    return cell.size() > 1 && cell[0] == '\'' && (StartsFormula(cell[1]) || cell[1] == '\'');
}

}  // namespace

std::string CsvTextCell(std::string_view cell) {
    // "'=1" gives "=1", while "'abc" is kept whole, since CsvCell never adds an apostrophe before
    // a plain letter.
    return HasTextApostrophe(cell) ? std::string(cell.substr(1)) : std::string(cell);
}

std::string CsvCell(std::string_view cell) {
    // Written as text: an apostrophe first (doubled before one already there,
    // so that CsvTextCell gives back exactly the value).
    std::string guarded;
    // "=1" is written as "'=1", and "'=1" as "''=1", which CsvTextCell reads back as "'=1".
    if (!cell.empty() && (StartsFormula(cell[0]) || HasTextApostrophe(cell))) {
        guarded = "'" + std::string(cell);
        // guarded is declared outside the if because cell becomes a view into it and must stay
        // valid to the end.
        cell = guarded;
    }
    const std::string_view value = cell;
    // A value with no comma, quote, CR or LF is written bare; otherwise it is quoted with its
    // quotes doubled, so a,"b" becomes "a,""b""".
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

const char* PoolCsvText(PoolCsvResult result, bool exporting) {
    switch (result) {
    case PoolCsvResult::Ok: return exporting ? UiText("Export succeeded!") : UiText("Import is ok!");
    case PoolCsvResult::InvalidFile: return UiText("Invalid File.");
    case PoolCsvResult::BadHeader: return UiText("Please check the file is correct.");
    case PoolCsvResult::ImportFailed: return UiText("Import failed.");
    case PoolCsvResult::OpenFailed: return UiText("File format error!Opening file failed.");
    case PoolCsvResult::NoData: return UiText("No data in the pool list!");
    }
    // Reached only for a value outside the enumerators, which gives an empty text.
    return "";
}

PoolCsvResult ReadPoolCsv(const std::string& path, std::vector<PoolRecord>& records) {
    records.clear();
    if (!FileExists(path)) return PoolCsvResult::InvalidFile;
    // The file is opened only to check that it can be read, then closed before ReadTextFile reads
    // it.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return PoolCsvResult::InvalidFile;
    std::fclose(f);
    std::string text = ReadTextFile(path);
    GetLogger()->Info("Import %s succeeded.", path.c_str());
    return ParsePoolCsv(text, records);
}

PoolCsvResult ParsePoolCsv(std::string_view text, std::vector<PoolRecord>& records) {
    records.clear();
    auto rows = ParseCsv(text);
    const auto& columns = PoolValueColumns();
    // The header needs at least 17 cells; cell 0 is not checked, cells 1 to 12 must name the value
    // columns and 13 to 16 the kinds.
    if (rows.empty() || rows[0].size() < 17) return PoolCsvResult::BadHeader;
    for (size_t i = 0; i < columns.size(); ++i)
        if (rows[0][i + 1] != columns[i]) return PoolCsvResult::BadHeader;
    for (int k = 0; k < 4; ++k)
        if (rows[0][13 + k] != kKindNames[k]) return PoolCsvResult::BadHeader;
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto& cells = rows[r];
        if (cells.size() < 17) continue;  // a short row is skipped
        PoolRecord rec;
        // The file's ID cell is ignored: rec.ID stays 0, and the table assigns IDs when the rows
        // are inserted.
        for (size_t i = 0; i < columns.size(); ++i)
            *PoolRecordField(rec, columns[i]) = FieldText(CsvTextCell(cells[i + 1]), CapacityOf(columns[i]));
        for (int k = 0; k < 4; ++k) *KindCell(rec, k) = FieldText(CsvTextCell(cells[13 + k]), kPoolShortCap);
        // DeviceType comes only from the kind cells, read with the same apostrophe removal as the
        // values and the short capacity.
        rec.DeviceType = PoolDeviceTypeFromCells(rec);
        records.push_back(std::move(rec));
    }
    // A header with no data rows still gives Ok with no records, and ImportPoolCsv then empties
    // the pool.
    return PoolCsvResult::Ok;
}

const char* PoolCsvHeader() { return kCsvHeader; }

PoolCsvResult WritePoolCsv(const std::string& path, const std::vector<PoolRecord>& records) {
    if (records.empty()) return PoolCsvResult::NoData;
    std::string out = kCsvHeader;
    const auto& columns = PoolValueColumns();
    for (size_t i = 0; i < records.size(); ++i) {
        PoolRecord r = records[i];
        // The ID cell is the row's 1-based position, not the record's ID; rows are separated by
        // CRLF with none after the last.
        out += "\r\n" + std::to_string(i + 1);
        for (const std::string& c : columns) out += "," + CsvCell(*PoolRecordField(r, c));
        for (int k = 0; k < 4; ++k) {
            std::string cell = *KindCell(r, k);
            // An empty kind cell is filled from DeviceType, so records from ListPool, whose kind
            // cells are empty, still export their kinds.
            if (cell.empty()) cell = (r.DeviceType & kKindBits[k]) ? "1" : "0";
            out += "," + CsvCell(cell);
        }
    }
    // Owner-only: the file holds the accounts' passwords.
    return WriteOwnerOnlyFile(path, out) ? PoolCsvResult::Ok : PoolCsvResult::OpenFailed;
}

PoolCsvResult ImportPoolCsv(const std::string& path) {
    std::vector<PoolRecord> records;
    PoolCsvResult r = ReadPoolCsv(path, records);
    if (r != PoolCsvResult::Ok) return r;
    // The table is touched only when the file parses to Ok.
    return PoolTable::Instance().ReplacePool(records) == 0 ? PoolCsvResult::Ok : PoolCsvResult::ImportFailed;
}
