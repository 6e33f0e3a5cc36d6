#pragma once
// The pool dialog's rows and its three jobs (save, CSV import, CSV export).
// Each row is a PoolRecord whose four kind cells hold "1" or "0"; the dialog
// edits the cells in place and saving reads whatever they hold.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/Pool.h"

inline constexpr const char kSavePoolQuestion[] = "Do you want to save the address pool?";
inline constexpr const char kSavePoolFailedText[] = "Adding Pool List error!";
inline constexpr const char kSavePoolDoneText[] = "Save successfully!";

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
    // only when the whole file reads, and the rows are read again.
    std::string Import(const std::string& path);
    // btn_template with a chosen file: the text to show.
    std::string Export(const std::string& path);

private:
    std::function<void(const std::string&)> onError_;
    std::vector<PoolRecord> rows_;
};
