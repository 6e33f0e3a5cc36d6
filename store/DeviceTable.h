#pragma once
// The Devices table: one row per device that answered discovery. The control
// core upserts rows by MAC; the device lists read counts and pages.
#include <cstdint>
#include <string>
#include <vector>

// Field capacities in UTF-16 units including the terminator. A stored text
// that does not fit reads back empty.
constexpr size_t kDeviceTextCap = 32;
constexpr size_t kDeviceNameCap = 128;
constexpr size_t kDeviceDescCap = 256;
// Rows the table holds at most unless the setting kDeviceTableMaxRowsKey says otherwise.
constexpr unsigned kDeviceTableMaxRows = 65536;

struct DeviceRecord {
    int32_t ID = 0;
    int32_t Type = 0;    // device type code
    int32_t Status = 0;  // 0 after every update from discovery
    std::string IPAddress;
    std::string SubnetMask;
    std::string Gateway;
    std::string DNS1;
    std::string DNS2;
    std::string DisplayName;  // model name
    std::string MAC;          // twelve upper-case hex digits
    std::string Firmware;
    std::string Reserve1;  // columns 10..12: read, never written
    std::string Reserve2;
    std::string Reserve3;
    std::string DescInfo;
};

class DeviceTable {
public:
    static DeviceTable& Instance();

    // status below 4 selects that Status; 4 or more selects all. An empty type
    // list matches nothing (no query runs). search matches IPAddress, MAC or
    // DisplayName (the same columns in the count and the page); a search spelled
    // as a whole MAC (0A:D0:.., 0a-d0-.., 0AD0.0000.1001, bare) matches the MAC
    // by its digits.
    // These let a CppSQLite3Exception reach the caller.
    unsigned CountDevices(const std::vector<int>& types, const std::string& model,
                          const std::string& search, int status);
    // limit 0: no limit. sortColumn is one of the table's column names
    // ("IPAddress", "MAC", "DisplayName", "Firmware", ...) or empty; any other
    // text is ignored. Order: Status desc, then the sort column.
    std::vector<DeviceRecord> ListDevicesPage(const std::vector<int>& types, unsigned offset,
                                              unsigned limit, const std::string& model,
                                              const std::string& search, int status,
                                              const std::string& sortColumn, bool ascending);
    // search matches IPAddress, MAC, DisplayName or Firmware (MAC spellings as above).
    std::vector<DeviceRecord> ListDevices(const std::string& model, const std::string& search,
                                          const std::string& sortColumn, bool ascending);
    // Every row, Status desc; only DisplayName and DescInfo are unescaped.
    std::vector<DeviceRecord> ListAllDevices();

    // These report a store error through ReportStoreError and return -1.
    int AddDevice(const DeviceRecord* record);
    // Updates Type, IPAddress, DisplayName, Firmware and sets Status 0, by MAC.
    int UpdateDevice(const DeviceRecord* record);
    // Rows with the record's MAC, or -1.
    int CountDevicesByMac(const DeviceRecord* record);
    int DeleteAllDevices();

    // Count by MAC, then add or update, as one transaction, so two answers of
    // one device never make two rows. 0, or -1 (reported) on failure; *added
    // tells whether adding a row (rather than updating one) was attempted.
    // A new MAC while the table holds its cap of rows is not stored: 1, and
    // counted in DroppedDevices (known devices still update). Model and
    // firmware texts are stored with deceptive characters replaced (AddDevice
    // and UpdateDevice store them as given).
    int UpsertDevice(const DeviceRecord& record, bool* added = nullptr);
    // What became of one record of UpsertDevices.
    enum class Upsert : uint8_t { Added, Updated, Unchanged, Full, AddFailed, Failed };
    // The records of one batch as one transaction, in order: a MAC not yet
    // stored is added (unless the table is full, as above), a stored one is
    // updated only where a field or its Status differs. When the transaction
    // as a whole fails, each record is tried again on its own, so one record
    // the database refuses costs only itself. One outcome per record.
    std::vector<Upsert> UpsertDevices(const std::vector<DeviceRecord>& records);
    // New devices not stored because the table was full, in this process.
    uint64_t DroppedDevices() const;
};
