/*
 * Keeps one row per discovered device and serves the filtered, sorted and paged reads of the
 * device lists. Each list read is assembled from FilteredSelect (or its own WHERE text), then
 * AppendOrder, then BindFilter, and the placeholders BindFilter fills must appear in exactly the
 * order the SQL names them. Writes go through Insert and Update, or through UpsertDevices, which
 * runs a whole batch as one transaction and falls back to UpsertDevice per record when that fails.
 * Every stored or compared text passes through EscapeStoredText first. The row cap from MaxRows is
 * read once per process, and g_droppedDevices is shared by all callers.
 */
#include "store/DeviceTable.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/Log.h"
#include "common/SafeText.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/StoreInternal.h"

namespace {

constexpr const char* kTable = "Devices";

// Column names a caller may sort by; anything else is never pasted into SQL.
bool IsDeviceColumn(const std::string& name) {
    // A sort column cannot be bound as a parameter, so AppendOrder pastes it only when it is one
    // of these exact names; a text such as "MAC; drop" is simply ignored.
    static const char* const kColumns[] = {"ID",       "Type",     "IPAddress", "SubnetMask", "Gateway",
                                           "DNS1",     "DNS2",     "DisplayName", "MAC",      "Firmware",
                                           "Reserve1", "Reserve2", "Reserve3",  "Status",     "DescInfo"};
    for (const char* c : kColumns)
        if (name == c) return true;
    return false;
}

// Columns holding address texts: sorted by value, not as text.
bool IsAddressColumn(const std::string& name) {
    return name == "IPAddress" || name == "SubnetMask" || name == "Gateway" || name == "DNS1" || name == "DNS2";
}

// The printf attribute lets GCC and Clang check each call's arguments against its format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full output would have; a 600-character result is cut to
    // the 511 that fit with the terminator, and an encoding error (negative n) yields an empty
    // string.
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Types are ORed together, and parentheses are added only for two or more so the list binds as one
// term after "and": {1,3} gives " ( Type=1 OR Type=3 )", {1} gives " Type=1". Callers skip empty
// lists.
void AppendTypeCondition(std::string& sql, const std::vector<int>& types) {
    if (types.size() > 1) sql += " (";
    for (size_t i = 0; i < types.size(); ++i) sql += Format(i == 0 ? " Type=%d" : " OR Type=%d", types[i]);
    if (types.size() > 1) sql += " )";
}

void AppendOrder(std::string& sql, const std::string& sortColumn, bool ascending) {
    // Rows are always ordered by Status first; the chosen column only breaks ties within one
    // Status.
    sql += " ORDER BY Status desc";
    if (!sortColumn.empty() && IsDeviceColumn(sortColumn)) {
        sql += ", ";
        sql += sortColumn;
        if (IsAddressColumn(sortColumn)) sql += std::string(" COLLATE ") + kIpCollation;
        if (!ascending) sql += " desc";
    }
}

// The pattern matches the stored (escaped) form of the search text.
std::string SearchPattern(const std::string& search) { return "%" + EscapeStoredText(search) + "%"; }

// A search text spelled as a MAC (colons, dashes, Cisco dots, bare; any case)
// also matches the stored MAC by its twelve digits, however that is spelled.
constexpr const char* kBareMacMatch =
    " OR upper(replace(replace(replace(replace(MAC,':',''),'-',''),'.',''),' ',''))=?";

// Reads by position, so it depends on "select *" returning the columns in this order. DisplayName
// and DescInfo are always unescaped; the other texts only when unescapeAll is set.
DeviceRecord ReadDevice(const CppSQLite3Cursor& row, bool unescapeAll) {
    DeviceRecord r;
    r.ID = row.FieldInt(0);
    r.Type = row.FieldInt(1);
    r.IPAddress = ColumnText(row, 2, kDeviceTextCap, unescapeAll);
    r.SubnetMask = ColumnText(row, 3, kDeviceTextCap, unescapeAll);
    r.Gateway = ColumnText(row, 4, kDeviceTextCap, unescapeAll);
    r.DNS1 = ColumnText(row, 5, kDeviceTextCap, unescapeAll);
    r.DNS2 = ColumnText(row, 6, kDeviceTextCap, unescapeAll);
    r.DisplayName = ColumnText(row, 7, kDeviceNameCap, true);
    r.MAC = ColumnText(row, 8, kDeviceTextCap, unescapeAll);
    r.Firmware = ColumnText(row, 9, kDeviceTextCap, unescapeAll);
    r.Reserve1 = ColumnText(row, 10, kDeviceTextCap, unescapeAll);
    r.Reserve2 = ColumnText(row, 11, kDeviceTextCap, unescapeAll);
    r.Reserve3 = ColumnText(row, 12, kDeviceTextCap, unescapeAll);
    r.Status = row.FieldInt(13);
    r.DescInfo = ColumnText(row, 14, kDeviceDescCap, true);
    return r;
}

std::vector<DeviceRecord> ReadDevices(CppSQLite3Cursor& cursor, bool unescapeAll) {
    std::vector<DeviceRecord> out;
    for (; !cursor.AtEnd(); cursor.Next()) out.push_back(ReadDevice(cursor, unescapeAll));
    return out;
}

// The device lists' filter: status (4: any), types, model and a search in
// the address, MAC and name. The count and the pages share it, so the page
// count and the pages agree.
constexpr int kListSearchColumns = 3;
// With status 2 and types {1}, this gives "select COUNT(*) from Devices where Status=2 and
// Type=1", and then the optional AND terms for the model and the search.
std::string FilteredSelect(const char* columns, const std::vector<int>& types, const std::string& model,
                           const std::string& search, int status) {
    std::string sql = status < 4 ? Format("select %s from %s where Status=%d and", columns, kTable, status)
                                 : Format("select %s from %s where", columns, kTable);
    AppendTypeCondition(sql, types);
    if (!model.empty()) sql += " AND DisplayName = ?";
    if (!search.empty()) {
        sql += " AND (IPAddress like ? OR MAC like ? OR DisplayName like ?";
        // The extra "=?" is added only when the search parses as a MAC. BindFilter repeats the
        // same NormalizeMac test, so the SQL and its bindings stay in step.
        if (!NormalizeMac(search).empty()) sql += kBareMacMatch;
        sql += ")";
    }
    return sql;
}

// Binds the model and the search pattern (once per searched column) in the
// order the filter names them.
void BindFilter(CppSQLite3Statement& st, const std::string& model, const std::string& search, int searchColumns) {
    // SQLite parameters are numbered from 1.
    int index = 1;
    if (!model.empty()) st.BindText(index++, EscapeStoredText(model));
    if (search.empty()) return;
    const std::string pattern = SearchPattern(search);
    // searchColumns must equal the number of "like ?" terms in the SQL: 3 for FilteredSelect and 4
    // for ListDevices. Any other count shifts the bare-MAC binding onto the wrong placeholder.
    for (int i = 0; i < searchColumns; ++i) st.BindText(index++, pattern);
    const std::string bare = NormalizeMac(search);
    if (!bare.empty()) st.BindText(index++, bare);
}

// Returns -1 only when the count query yields no row.
int CountByMac(CppSQLite3DB& db, const std::string& mac) {
    // Compared in the escaped form the insert and the update store.
    CppSQLite3Statement st = db.Prepare("select count(*) from Devices where MAC=?");
    st.BindText(1, EscapeStoredText(mac));
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd()) return -1;
    return q.FieldInt(0);
}


// The row cap: the setting when it holds a whole number of at least 1, read
// once per process; otherwise kDeviceTableMaxRows.
unsigned MaxRows() {
    // A function-local static is initialised once, even with several threads, so a setting that is
    // unreadable or changed later is not read again in this process.
    static const unsigned cap = [] {
        try {
            const std::string text = ReadSetting(kDeviceTableMaxRowsKey).value_or(std::string());
            char* end = nullptr;
            const unsigned long n = std::strtoul(text.c_str(), &end, 10);
            // strtoul also accepts leading spaces and a sign, so the first character must be a
            // digit and the whole text must be consumed. "500" gives 500; "0", "-1", " 5" and
            // "12abc" all fall back to kDeviceTableMaxRows.
            if (!text.empty() && text[0] >= '0' && text[0] <= '9' && *end == 0 && n >= 1 && n <= UINT32_MAX)
                return static_cast<unsigned>(n);
        } catch (const CppSQLite3Exception& e) {
            GetLogger()->Warning("Devices: setting %s unreadable: %s", kDeviceTableMaxRowsKey, e.Message().c_str());
        }
        return kDeviceTableMaxRows;
    }();
    return cap;
}

// Counts each new device refused because the table was full; it is incremented only through
// WarnFull.
std::atomic<uint64_t> g_droppedDevices{0};

// Columns this insert does not name (SubnetMask, Gateway, the DNS columns, the Reserve columns,
// Status) get whatever the table gives unnamed columns.
void Insert(CppSQLite3DB& db, const DeviceRecord& r) {
    CppSQLite3Statement st = db.Prepare(
        "insert into Devices(Type, IPAddress, DisplayName, MAC, Firmware, DescInfo) "
        "values(?, ?, ?, ?, ?, ?)");
    st.BindInt(1, r.Type);
    st.BindText(2, EscapeStoredText(r.IPAddress));
    st.BindText(3, EscapeStoredText(r.DisplayName));
    st.BindText(4, EscapeStoredText(r.MAC));
    st.BindText(5, EscapeStoredText(r.Firmware));
    st.BindText(6, EscapeStoredText(r.DescInfo));
    st.Run();
}

// Matches the escaped MAC. When no row has that MAC, nothing changes and no error is raised.
// DescInfo is left as it is.
void Update(CppSQLite3DB& db, const DeviceRecord& r) {
    CppSQLite3Statement st = db.Prepare(
        "update Devices set Type=?, IPAddress=?, DisplayName=?, Firmware=?, Status=0 where MAC=?");
    st.BindInt(1, r.Type);
    st.BindText(2, EscapeStoredText(r.IPAddress));
    st.BindText(3, EscapeStoredText(r.DisplayName));
    st.BindText(4, EscapeStoredText(r.Firmware));
    st.BindText(5, EscapeStoredText(r.MAC));
    st.Run();
}

// The operation's result, or -1 when the database refused it (reported).
int Reported(const std::function<int()>& operation) {
    try {
        return operation();
    } catch (const CppSQLite3Exception& e) {
        ReportStoreError(e.Message());
        return -1;
    }
}

}  // namespace

DeviceTable& DeviceTable::Instance() {
    static DeviceTable instance;
    return instance;
}

unsigned DeviceTable::CountDevices(const std::vector<int>& types, const std::string& model,
                                   const std::string& search, int status) {
    // With an empty type list FilteredSelect would end on a bare "where", so no query runs.
    if (types.empty()) return 0;
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare(FilteredSelect("COUNT(*)", types, model, search, status));
    BindFilter(st, model, search, kListSearchColumns);
    CppSQLite3StatementQuery q = st.Select();
    if (q.AtEnd()) return 0;
    int64_t n = q.FieldInt64(0);
    return n < 0 ? 0u : static_cast<unsigned>(n);
}

std::vector<DeviceRecord> DeviceTable::ListDevicesPage(const std::vector<int>& types, unsigned offset,
                                                       unsigned limit, const std::string& model,
                                                       const std::string& search, int status,
                                                       const std::string& sortColumn, bool ascending) {
    if (types.empty()) return {};
    std::string sql = FilteredSelect("*", types, model, search, status);
    AppendOrder(sql, sortColumn, ascending);
    // SQLite's "LIMIT offset,count" form: offset 40, limit 20 returns rows 41 to 60 of the
    // filtered order.
    if (limit != 0) sql += Format(" LIMIT %u,%u", offset, limit);
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare(sql);
    BindFilter(st, model, search, kListSearchColumns);
    CppSQLite3StatementQuery q = st.Select();
    return ReadDevices(q, true);
}

std::vector<DeviceRecord> DeviceTable::ListDevices(const std::string& model, const std::string& search,
                                                   const std::string& sortColumn, bool ascending) {
    // "where 1=1" lets every optional condition start with AND. No Status or Type filter applies
    // here.
    std::string sql = Format("select *from %s where 1=1", kTable);
    if (!model.empty()) sql += " AND DisplayName = ?";
    if (!search.empty())
        sql += std::string(" AND (IPAddress like ? OR MAC like ? OR DisplayName like ? OR Firmware like ?") +
               (NormalizeMac(search).empty() ? "" : kBareMacMatch) + ")";
    AppendOrder(sql, sortColumn, ascending);
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->Prepare(sql);
    BindFilter(st, model, search, 4);
    CppSQLite3StatementQuery q = st.Select();
    return ReadDevices(q, true);
}

std::vector<DeviceRecord> DeviceTable::ListAllDevices() {
    auto db = GetThreadDB();
    // Passes false, so only DisplayName and DescInfo are unescaped.
    CppSQLite3Query q = db->Query(Format("select *from %s", kTable) + " order by Status desc");
    return ReadDevices(q, false);
}

int DeviceTable::AddDevice(const DeviceRecord* record) {
    if (!record) return -1;
    return Reported([&] {
        Insert(*GetThreadDB(), *record);
        return 0;
    });
}

int DeviceTable::UpdateDevice(const DeviceRecord* record) {
    if (!record) return -1;
    return Reported([&] {
        Update(*GetThreadDB(), *record);
        return 0;
    });
}

int DeviceTable::CountDevicesByMac(const DeviceRecord* record) {
    if (!record) return -1;
    return Reported([&] { return CountByMac(*GetThreadDB(), record->MAC); });
}

uint64_t DeviceTable::DroppedDevices() const { return g_droppedDevices; }

int DeviceTable::DeleteAllDevices() {
    return Reported([] { return GetThreadDB()->Execute(Format("delete from %s", kTable)) != 0 ? -1 : 0; });
}

namespace {

// Anyone on the LAN can answer discovery: a model or firmware text is stored
// with its control and direction-changing characters replaced, so that no row
// reads as another in a list or a report.
DeviceRecord Sanitized(const DeviceRecord& answer) {
    DeviceRecord record = answer;
    record.DisplayName = ReplaceDeceptiveCharacters(answer.DisplayName);
    record.Firmware = ReplaceDeceptiveCharacters(answer.Firmware);
    return record;
}

void WarnFull(unsigned maxRows) {
    // The post-increment means only the first refusal in the process is logged, while every call
    // still adds to the counter.
    if (g_droppedDevices++ == 0)
        GetLogger()->Warning("Devices: %u rows stored, answers from new devices are dropped.", maxRows);
}

}  // namespace

std::vector<DeviceTable::Upsert> DeviceTable::UpsertDevices(const std::vector<DeviceRecord>& answers) {
    // Every outcome starts as Failed, and an empty batch returns without opening a transaction.
    std::vector<Upsert> out(answers.size(), Upsert::Failed);
    if (answers.empty()) return out;
    const unsigned maxRows = MaxRows();
    std::string error;
    const bool ok = RunInTransaction([&](CppSQLite3DB& db) {
        try {
            // One statement of each kind serves the whole batch.
            CppSQLite3Statement find =
                db.Prepare("select Type, IPAddress, DisplayName, Firmware, Status from Devices where MAC=?");
            CppSQLite3Statement insert = db.Prepare(
                "insert into Devices(Type, IPAddress, DisplayName, MAC, Firmware, DescInfo) values(?, ?, ?, ?, ?, ?)");
            CppSQLite3Statement update = db.Prepare(
                "update Devices set Type=?, IPAddress=?, DisplayName=?, Firmware=?, Status=0 where MAC=?");
            // The table is counted lazily, at the first new MAC, and then advanced by each insert.
            // With a cap of 10 and 9 rows stored, the first new MAC is Added (rows becomes 10) and
            // the next one comes back as Full.
            int64_t rows = -1;  // counted once, when the first new MAC comes
            for (size_t i = 0; i < answers.size(); ++i) {
                const DeviceRecord record = Sanitized(answers[i]);
                const std::string mac = EscapeStoredText(record.MAC);
                const std::string ip = EscapeStoredText(record.IPAddress);
                const std::string name = EscapeStoredText(record.DisplayName);
                const std::string firmware = EscapeStoredText(record.Firmware);
                find.Reset();
                find.BindText(1, mac);
                bool known = false, same = false;
                {
                    CppSQLite3StatementQuery q = find.Select();
                    if (!q.AtEnd()) {
                        known = true;
                        // Counts as unchanged only when the row already has Status 0 and every
                        // field matches in its escaped form. Any difference, including a nonzero
                        // Status, leads to an update that resets Status to 0.
                        same = q.FieldInt(0) == record.Type && q.FieldInt(4) == 0 && q.Field(1) == ip &&
                               q.Field(2) == name && q.Field(3) == firmware;
                    }
                }
                // The cursor's scope has ended, and this Reset leaves the find statement with no
                // pending step while update or insert runs.
                find.Reset();
                if (same) {
                    out[i] = Upsert::Unchanged;
                } else if (known) {
                    update.BindInt(1, record.Type);
                    update.BindText(2, ip);
                    update.BindText(3, name);
                    update.BindText(4, firmware);
                    update.BindText(5, mac);
                    update.Run();
                    out[i] = Upsert::Updated;
                } else {
                    if (rows < 0) {
                        CppSQLite3Query q = db.Query("select count(*) from Devices");
                        rows = q.AtEnd() ? 0 : q.FieldInt64(0);
                    }
                    // A flood of forged answers must not grow the table without end.
                    if (rows >= static_cast<int64_t>(maxRows)) {
                        out[i] = Upsert::Full;
                        continue;
                    }
                    insert.BindInt(1, record.Type);
                    insert.BindText(2, ip);
                    insert.BindText(3, name);
                    insert.BindText(4, mac);
                    insert.BindText(5, firmware);
                    insert.BindText(6, EscapeStoredText(record.DescInfo));
                    insert.Run();
                    ++rows;
                    out[i] = Upsert::Added;
                }
            }
            return true;
        } catch (const CppSQLite3Exception& e) {
            error = e.Message();
            return false;
        }
    });
    // Each record is retried in its own UpsertDevice transaction, which reports and counts drops
    // itself. Unchanged cannot occur here because UpsertDevice always updates a known MAC, and
    // AddFailed marks a record whose insert was attempted but failed.
    if (!ok) {
        GetLogger()->Warning("Devices: %zu answers not stored together (%s); storing each on its own.",
                             answers.size(), error.empty() ? "transaction failed" : error.c_str());
        for (size_t i = 0; i < answers.size(); ++i) {
            bool added = false;
            const int r = UpsertDevice(answers[i], &added);
            out[i] = r == 0   ? (added ? Upsert::Added : Upsert::Updated)
                     : r == 1 ? Upsert::Full
                              : (added ? Upsert::AddFailed : Upsert::Failed);
        }
        return out;
    }
    // WarnFull runs once per Full outcome, so DroppedDevices counts each refused record and not
    // each batch.
    for (Upsert u : out)
        if (u == Upsert::Full) WarnFull(maxRows);
    return out;
}

int DeviceTable::UpsertDevice(const DeviceRecord& answer, bool* added) {
    // Sanitised before the lookup, so the stored and compared texts are the cleaned ones.
    const DeviceRecord record = Sanitized(answer);
    const unsigned maxRows = MaxRows();
    std::string error;
    bool inserted = false;
    bool full = false;
    bool ok = RunInTransaction([&](CppSQLite3DB& db) {
        try {
            // A failed count (-1) is treated as "not stored", so the record is inserted.
            inserted = CountByMac(db, record.MAC) < 1;
            if (inserted) {
                // A flood of forged answers must not grow the table without end.
                CppSQLite3Query q = db.Query("select count(*) from Devices");
                // inserted stays true even when the table is full, so *added reports that an
                // insert was attempted and the call returns 1.
                full = !q.AtEnd() && q.FieldInt64(0) >= static_cast<int64_t>(maxRows);
                if (!full) Insert(db, record);
            } else {
                Update(db, record);
            }
            return true;
        } catch (const CppSQLite3Exception& e) {
            error = e.Message();
            return false;
        }
    });
    if (added) *added = inserted;
    if (ok && full) {
        WarnFull(maxRows);
        return 1;
    }
    if (ok) return 0;
    // The transaction can fail without an exception message, for example when COMMIT fails, so a
    // fixed text is reported in that case.
    ReportStoreError(error.empty() ? std::string("CPPSQLITE_ERROR[1000]: Device not stored") : error);
    return -1;
}
