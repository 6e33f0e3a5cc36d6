#pragma once
// The catalogue's workbook exchange: export of one model type to a workbook,
// import of a workbook into the catalogue (creating missing directories, groups
// and items, replacing the commands, value and options of existing items), and
// the error workbook of the rows an import could not take. Shared by the
// companion's windows and torvane-cli; no Qt.
#include <functional>
#include <string>
#include <vector>

#include "companion/model/Workbook.h"

// The twelve columns of the catalogue workbook, "ID" to "DescInfo".
const std::vector<std::string>& CatalogueHeaders();
// The notes of the header cells (column, text).
const std::vector<SheetComment>& CatalogueHeaderNotes();

inline constexpr const char* kInputPlaceholder = "Please input value.";
inline constexpr const char* kPoolPlaceholder = "Configured by the Pool function module.";

// One data row of an import workbook, cells as read (capacity rule applied).
struct ImportRow {
    int ID = 0;
    std::string IdText;  // cell A as written
    int ItemType = 3;    // an empty cell means File
    std::string ItemTypeText;
    std::string Type;
    std::string PrimaryDirectory;
    std::string SecondaryDirectory;
    std::string GroupName;
    std::string ItemName;
    std::string ItemCmd1;
    std::string ItemCmd2;
    std::string ItemValue;
    std::string Option;
    std::string DescInfo;
    std::string Reason;  // why it was rejected
};

// The options of an Option cell: pieces before each ";" (text after the last
// ";" is ignored); a piece whose first ":" is past its start gives Name (before
// it) and Value (after it, trailing ":" removed); other pieces are skipped.
std::vector<std::pair<std::string, std::string>> ParseOptionCell(const std::string& cell);

// The first of path, then <folder>/<stem>(1).xlsx, (2), ... that does not exist.
std::string FreeWorkbookPath(const std::string& path);
// True when the text after the path's last "." is "XLSX", "xlsx" or "xls".
bool HasWorkbookExtension(const std::string& path);

enum class ExchangeStatus {
    Finished,       // "Import finished." / "Export finished."
    RowsRejected,   // import: some rows went to the error workbook
    FormatError,    // "File format error! Please check the file."
    Unreadable,     // the file cannot be opened
    NoSheet,        // no sheet "Sheet1"
    SaveFailed,     // a workbook could not be written
    NoModelType,    // export: the model type has no root
};
// The message the windows show for a status (the error workbook's is separate).
const char* ExchangeMessage(ExchangeStatus status, bool exporting);
// The caption that goes with it.
const char* ExchangeCaption(ExchangeStatus status);

struct ExportResult {
    ExchangeStatus status = ExchangeStatus::Finished;
    int rows = 0;
};
// Writes every item of the model type (by item ID) to path.
ExportResult ExportCatalogue(int modelType, const std::string& path);
// The model type number of a root node name (the root's Type), or -1.
int ModelTypeOfRootName(const std::string& name);

struct ImportResult {
    ExchangeStatus status = ExchangeStatus::Finished;
    int stored = 0;
    std::vector<ImportRow> rejected;
    std::string errorWorkbook;  // where the rejected rows were written, empty when none
};
// Imports path into the catalogue. Each row is stored in one transaction: a
// row that fails part-way leaves nothing of itself. Rejected rows are written
// to errorFolder/ErrorCommand.xlsx (or ErrorCommand(n).xlsx), the folder made
// when missing. An empty errorFolder means ProgramPath("Download/ErrorCommand").
// onRow, when given, hears after each row how many of the sheet's rows are done.
using ImportRowReport = std::function<void(size_t done, size_t total)>;
ImportResult ImportCatalogue(const std::string& path, const std::string& errorFolder = {},
                             const WorkbookLimits& limits = {}, const ImportRowReport& onRow = {});

// Writes the rejected rows as an error workbook; false when it cannot be saved.
bool SaveErrorWorkbook(const std::vector<ImportRow>& rows, const std::string& path);
