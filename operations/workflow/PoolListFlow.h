#pragma once
// The pool dialog's rows and its three jobs (save, CSV import, CSV export).
// Each row is a PoolRecord whose four kind cells hold "1" or "0"; the dialog
// edits the cells in place and saving reads whatever they hold.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "store/Pool.h"

inline constexpr const char kSavePoolQuestion[] = "Do you want to save the address pool?";
inline constexpr const char kSavePoolFailedText[] = "Adding Pool List error!";
inline constexpr const char kSavePoolDoneText[] = "Save successfully!";
// $1$ stored records, $2$ records in the file, $3$ the file.
inline constexpr const char* kReplacePoolQuestion = UiText("Replace the $1$ stored records with the $2$ records of $3$?");
// $1$ the row (as numbered in the list), $2$ the column, $3$ the value.
inline constexpr const char* kBadPoolCellText = UiText("Row $1$, column $2$: \"$3$\" is not a valid value.");

// A cell the pool must not take: an address or mask that is not a dotted
// IPv4 address, a VLAN id outside 1-4094, a VLAN priority outside 0-7.
// Empty cells are allowed (the row has nothing to hand out there).
struct PoolCellError {
    int row = 0;  // 1-based
    std::string column;
    std::string value;
};
std::optional<PoolCellError> CheckPoolRows(const std::vector<PoolRecord>& rows);
// kBadPoolCellText (or its translation) with its places filled.
std::string PoolCellErrorText(const PoolCellError& error, const std::string& format = kBadPoolCellText);

class CPoolListFlow {
public:
    void SetErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }

    // Reads the pool again; false after a store error (reported).
    bool Refresh();
    const std::vector<PoolRecord>& Rows() const { return rows_; }
    std::vector<PoolRecord>& MutableRows() { return rows_; }

    // btn_save after the user said Yes: the pool is replaced by the rows in one
    // transaction (every value free again). The text to show.
    std::string Save();
    // btn_import with a chosen file: the text to show; the pool is replaced
    // only when the whole file reads and every cell passes CheckPoolRows, and
    // the rows are read again.
    std::string Import(const std::string& path);
    // Import in two steps, so the user can be asked in between: the file's
    // records, or the refusal to show (records empty then).
    struct ReadResult {
        std::string refusal;
        std::optional<PoolCellError> badCell;  // when a cell was the reason
        std::vector<PoolRecord> records;
    };
    static ReadResult ReadImport(const std::string& path);
    std::string ApplyImport(const std::vector<PoolRecord>& records);
    // Records the store holds now (0 after a store error).
    static size_t StoredCount();
    // btn_template with a chosen file: the text to show. An empty list writes
    // the header alone, a file to start a new pool from.
    std::string Export(const std::string& path);

private:
    std::function<void(const std::string&)> onError_;
    std::vector<PoolRecord> rows_;
};
