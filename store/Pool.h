#pragma once
// The address pool (PoolList): per-device network and SIP account values
// handed out one device at a time, and its CSV exchange format.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kPoolValueCap = 64;  // IPAddr ... Password (except the two VLAN fields)
constexpr size_t kPoolShortCap = 32;  // VlanId, VlanPriority and the four kind cells

// Value flags: 1 free (default), 2 handed out. UsedFlag: 0 available, 1 consumed.
constexpr int kPoolValueFree = 1;
constexpr int kPoolValueTaken = 2;

// DeviceType bits and the model type codes they stand for.
constexpr int kPoolBitIndoor = 1;         // type 2
constexpr int kPoolBitDoor = 2;           // type 0
constexpr int kPoolBitVideoPhone = 4;     // type 3
constexpr int kPoolBitAccessControl = 8;  // type 50

struct PoolRecord {
    int32_t ID = 0;
    std::string IPAddr;
    std::string SubnetMask;
    std::string Gateway;
    std::string DNS1;
    std::string DNS2;
    std::string VlanId;
    std::string VlanPriority;
    std::string DisplayName;
    std::string UserName;
    std::string DisplayLabel;
    std::string RegisterName;
    std::string Password;
    // "1" when the row serves that kind; used while importing and saving.
    std::string Indoor;
    std::string Door;
    std::string VideoPhone;
    std::string AccessControl;
    int32_t DeviceType = 0;
};

// The twelve value columns, in table order.
const std::vector<std::string>& PoolValueColumns();
bool IsPoolColumn(std::string_view name);
// The record's field for a value column name, or null for any other name.
std::string* PoolRecordField(PoolRecord& record, std::string_view column);
const std::string* PoolRecordField(const PoolRecord& record, std::string_view column);
// The DeviceType bit of a model type code, 0 for types that never use the pool.
int PoolBitOfModelType(int modelType);
// DeviceType from the four kind cells (each exactly "1" sets its bit), and back.
int PoolDeviceTypeFromCells(const PoolRecord& record);
void PoolCellsFromDeviceType(PoolRecord& record);

class PoolTable {
public:
    static PoolTable& Instance();
    // These let store errors reach the caller.
    std::vector<PoolRecord> ListPool();
    int ClearPool();
    int AddPoolRows(const std::vector<PoolRecord>& records);
    // Clears the pool and adds the rows in one transaction; on failure the old
    // pool stays. 0, or -1.
    int ReplacePool(const std::vector<PoolRecord>& records);
    // The value when its flag equals `flag` and the row is not used; else empty.
    // A column name that is not one of the twelve gives empty.
    std::string GetPoolValue(const std::string& column, int flag, int rowId);
    int SetPoolValueFlag(int flag, int rowId, const std::string& column);
    int MarkPoolRowsUsed(const std::vector<int>& rowIds);
};

// Allocation for one Pool item: the first row of `pool` (in list order) that
// serves `modelType` and still has a free `column` value gives it; its flag is
// set to handed out. False (value empty) when no row gives one.
bool AllocatePoolValue(const std::vector<PoolRecord>& pool, const std::string& column,
                       int modelType, std::string& value, int& rowId);

// ---- CSV ----
// Parses CSV text: "," separates cells, a cell starting with '"' runs to the
// next lone '"' (doubled quotes stand for one; line breaks may be inside),
// "\r\n" and "\n" end a row, a trailing comma starts no cell, empty lines have
// no cells and are dropped.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);
// One CSV cell: quoted (with doubled quotes) when it holds ',', '"', CR or LF.
// A cell a spreadsheet would take as a formula (starting with '=', '+', '-',
// '@', tab or CR) is written with an apostrophe first, so that it stays text;
// so is one starting with an apostrophe that CsvTextCell would take off.
std::string CsvCell(std::string_view value);
// A cell as read back: without the apostrophe CsvCell put before it.
std::string CsvTextCell(std::string_view cell);

enum class PoolCsvResult {
    Ok,            // "Import is ok!" / "Export succeeded!"
    InvalidFile,   // "Invalid File."
    BadHeader,     // "Please check the file is correct."
    ImportFailed,  // "Import failed."
    OpenFailed,    // "File format error!Opening file failed."
    NoData,        // "No data in the pool list!"
};
const char* PoolCsvText(PoolCsvResult result, bool exporting);

// Reads a pool CSV file into records (DeviceType from the kind cells).
PoolCsvResult ReadPoolCsv(const std::string& path, std::vector<PoolRecord>& records);
// The same for the file's text: Ok or BadHeader.
PoolCsvResult ParsePoolCsv(std::string_view text, std::vector<PoolRecord>& records);
// The header line (no line end), as WritePoolCsv writes it.
const char* PoolCsvHeader();
// Writes the header and one line per record (kind cells from DeviceType when
// they are empty). An empty list writes nothing and gives NoData.
PoolCsvResult WritePoolCsv(const std::string& path, const std::vector<PoolRecord>& records);
// ReadPoolCsv, then ReplacePool; the pool is unchanged unless it gives Ok.
PoolCsvResult ImportPoolCsv(const std::string& path);
