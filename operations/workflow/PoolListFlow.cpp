#include "operations/workflow/PoolListFlow.h"

#include "common/Log.h"
#include "common/Text.h"

bool CPoolListFlow::Refresh() {
    try {
        rows_ = PoolTable::Instance().ListPool();
        for (PoolRecord& r : rows_) PoolCellsFromDeviceType(r);
        return true;
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CPoolListDlg", e.what());
        if (onError_) onError_(e.what());
        return false;
    }
}

std::string CPoolListFlow::Save() {
    std::vector<PoolRecord> records;
    for (const PoolRecord& row : rows_) {
        PoolRecord r;
        for (const std::string& column : PoolValueColumns()) {
            const size_t cap = (column == "VlanId" || column == "VlanPriority") ? kPoolShortCap : kPoolValueCap;
            *PoolRecordField(r, column) = FieldText(*PoolRecordField(row, column), cap);
        }
        r.Indoor = row.Indoor;
        r.Door = row.Door;
        r.VideoPhone = row.VideoPhone;
        r.AccessControl = row.AccessControl;
        r.DeviceType = PoolDeviceTypeFromCells(r);
        records.push_back(std::move(r));
    }
    if (PoolTable::Instance().ReplacePool(records) != 0) return kSavePoolFailedText;
    Refresh();
    return kSavePoolDoneText;
}

std::string CPoolListFlow::Import(const std::string& path) {
    PoolCsvResult result = PoolCsvResult::ImportFailed;
    try {
        result = ImportPoolCsv(path);
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CPoolListDlg", e.what());
    }
    Refresh();
    return PoolCsvText(result, false);
}

std::string CPoolListFlow::Export(const std::string& path) {
    return PoolCsvText(WritePoolCsv(path, rows_), true);
}
