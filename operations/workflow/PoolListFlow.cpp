/*
 * Checks, stores, imports and exports the pool dialog's rows. CheckPoolRows walks each row and
 * value column and stops at the first bad cell, and both Save and ReadImport refuse with its
 * filled-in text before the store is touched. Save and ApplyImport replace the whole pool through
 * the PoolTable singleton and then call Refresh, so rows_ shows what the store holds. Export
 * writes rows_ as they stand, without checking them.
 */
#include "operations/workflow/PoolListFlow.h"

#include <cstdio>

#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"

namespace {
bool InRange(const std::string& text, int low, int high) {
    // Only one to four decimal digits pass, so v is at most 9999 and cannot overflow; "0042" is
    // read as 42, while "-1", "" and "12345" fail.
    if (text.empty() || text.size() > 4) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v >= low && v <= high;
}

bool CellValid(const std::string& column, const std::string& value) {
    if (value.empty()) return true;
    // Columns not named in this function accept any value.
    if (column == "IPAddr" || column == "SubnetMask" || column == "Gateway" || column == "DNS1" || column == "DNS2")
        return IsValidIpText(value);
    if (column == "VlanId") return InRange(value, 1, 4094);
    if (column == "VlanPriority") return InRange(value, 0, 7);
    return true;
}

std::string Fill(std::string text, const std::string& place, const std::string& value) {
    // Only the first occurrence of place is replaced; a format without that place is returned
    // unchanged.
    const size_t at = text.find(place);
    return at == std::string::npos ? text : text.replace(at, place.size(), value);
}
}  // namespace

std::optional<PoolCellError> CheckPoolRows(const std::vector<PoolRecord>& rows) {
    for (size_t i = 0; i < rows.size(); ++i)
        for (const std::string& column : PoolValueColumns()) {
            const std::string& value = *PoolRecordField(rows[i], column);
            // Rows are reported 1-based, so a bad VlanId in the third row gives row 3.
            if (!CellValid(column, value)) return PoolCellError{static_cast<int>(i + 1), column, value};
        }
    return std::nullopt;
}

std::string PoolCellErrorText(const PoolCellError& error, const std::string& format) {
    return Fill(Fill(Fill(format, "$1$", std::to_string(error.row)), "$2$", error.column), "$3$", error.value);
}

bool CPoolListFlow::Refresh() {
    try {
        rows_ = PoolTable::Instance().ListPool();
        // Each row's kind cells are filled from its DeviceType, the reverse of what Save does
        // before storing.
        for (PoolRecord& r : rows_) PoolCellsFromDeviceType(r);
        return true;
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CPoolListDlg", e.what());
        if (onError_) onError_(e.what());
        return false;
    }
}

std::string CPoolListFlow::Save() {
    if (const auto bad = CheckPoolRows(rows_)) return PoolCellErrorText(*bad);
    std::vector<PoolRecord> records;
    for (const PoolRecord& row : rows_) {
        PoolRecord r;
        for (const std::string& column : PoolValueColumns()) {
            // The VLAN columns are cut to kPoolShortCap and every other value column to
            // kPoolValueCap.
            const size_t cap = (column == "VlanId" || column == "VlanPriority") ? kPoolShortCap : kPoolValueCap;
            *PoolRecordField(r, column) = FieldText(*PoolRecordField(row, column), cap);
        }
        r.Indoor = row.Indoor;
        r.Door = row.Door;
        r.VideoPhone = row.VideoPhone;
        r.AccessControl = row.AccessControl;
        // DeviceType is rebuilt from the kind cells just copied, so the cells edited in the dialog
        // decide it.
        r.DeviceType = PoolDeviceTypeFromCells(r);
        records.push_back(std::move(r));
    }
    // A nonzero result means failure; store exceptions are not caught here and reach the caller of
    // Save.
    if (PoolTable::Instance().ReplacePool(records) != 0) return kSavePoolFailedText;
    // Reading again makes rows_ hold the values as stored, including any text FieldText cut.
    Refresh();
    return kSavePoolDoneText;
}

std::string CPoolListFlow::Import(const std::string& path) {
    ReadResult read = ReadImport(path);
    // An empty refusal means the file was read whole and every cell passed.
    return read.refusal.empty() ? ApplyImport(read.records) : read.refusal;
}

CPoolListFlow::ReadResult CPoolListFlow::ReadImport(const std::string& path) {
    ReadResult out;
    const PoolCsvResult result = ReadPoolCsv(path, out.records);
    if (result != PoolCsvResult::Ok) {
        // Records are cleared on any refusal, so a partly read or invalid file can never be
        // applied.
        out.records.clear();
        out.refusal = PoolCsvText(result, false);
    } else if (const auto bad = CheckPoolRows(out.records)) {
        out.records.clear();
        out.badCell = bad;
        out.refusal = PoolCellErrorText(*bad);
    }
    return out;
}

std::string CPoolListFlow::ApplyImport(const std::vector<PoolRecord>& records) {
    PoolCsvResult result = PoolCsvResult::ImportFailed;
    try {
        // result stays ImportFailed on a nonzero return or an exception; the rows are read again
        // either way, so the dialog shows the store's actual state.
        if (PoolTable::Instance().ReplacePool(records) == 0) result = PoolCsvResult::Ok;
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CPoolListDlg", e.what());
    }
    Refresh();
    return PoolCsvText(result, false);
}

size_t CPoolListFlow::StoredCount() {
    try {
        return PoolTable::Instance().ListPool().size();
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CPoolListDlg", e.what());
        // 0 also stands for a store error, so a caller cannot tell an empty pool from a failed
        // read.
        return 0;
    }
}

std::string CPoolListFlow::Export(const std::string& path) {
    if (rows_.empty()) {
        // The header alone: WritePoolCsv writes nothing for no rows.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return PoolCsvText(PoolCsvResult::OpenFailed, true);
        const std::string header = PoolCsvHeader();
        const bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
        // fclose is checked too, because buffered bytes may fail to reach the file only at close;
        // any failure is reported as OpenFailed.
        return PoolCsvText(std::fclose(f) == 0 && ok ? PoolCsvResult::Ok : PoolCsvResult::OpenFailed, true);
    }
    return PoolCsvText(WritePoolCsv(path, rows_), true);
}
