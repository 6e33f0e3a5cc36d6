/*
 * Moves the catalogue between the store and a twelve-column workbook in both directions. Export
 * lists the rows of one model type, joins each item's options into one cell and writes them under
 * the header notes through WriteTextSheet. Import reads "Sheet1" through ReadSheet and checks the
 * header row cell by cell. Then, for each data row up to the first empty ID cell, ReadImportRow
 * turns the cells into fields, StoreRow checks them and finds how much of the row's path already
 * exists, and UpdateOrAdd creates the missing levels inside one transaction. Rejected rows keep
 * their reason and go to an error workbook whose name is not yet taken.
 */
#include "companion/model/CatalogueExchange.h"

#include <filesystem>

#include "common/DeviceModelCatalog.h"
#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/Catalog.h"
#include "store/CppSQLite3.h"
#include "store/Database.h"

namespace {

// The column count used both ways: ImportCatalogue checks exactly this many header cells, and
// WriteTextSheet formats columns 0 to 11 as text.
constexpr int kColumns = 12;
// Capacities passed to FieldText per kind of field; the Option and DescInfo cells get their own
// larger caps.
constexpr size_t kNameCap = 128;
constexpr size_t kOptionCap = 1024;
constexpr size_t kDescCap = 512;
// Log prefixes that name the stage writing the line; the import path uses both.
constexpr const char* kWorkerTag = "FileOperationThread";
constexpr const char* kUpdateTag = "CUserSelectFileDlg::UpdateOrAdd";

// The error_code overload makes a path that cannot be inspected read as absent instead of
// throwing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A row with fewer cells than columns gives empty text for the missing columns, so a short row
// reads as empty fields rather than going out of range.
std::string Cell(const std::vector<std::string>& row, size_t column) {
    return column < row.size() ? row[column] : std::string();
}

// Maps columns 0 to 11 onto the fields in header order. IdText and ItemTypeText keep the cells as
// written, so the error workbook can reproduce them.
ImportRow ReadImportRow(const std::vector<std::string>& cells) {
    ImportRow r;
    r.IdText = Cell(cells, 0);
    r.ID = TextToInt(r.IdText);
    r.Type = FieldText(Cell(cells, 1), kNameCap);
    r.PrimaryDirectory = FieldText(Cell(cells, 2), kNameCap);
    r.SecondaryDirectory = FieldText(Cell(cells, 3), kNameCap);
    r.GroupName = FieldText(Cell(cells, 4), kNameCap);
    r.ItemName = FieldText(Cell(cells, 5), kNameCap);
    r.ItemTypeText = Cell(cells, 6);
    // An empty ItemType cell means a File item. Any other text goes through TextToInt, and
    // StoreRow rejects results outside Selection..File.
    r.ItemType = r.ItemTypeText.empty() ? kItemFile : TextToInt(r.ItemTypeText);
    r.ItemCmd1 = FieldText(Cell(cells, 7), kNameCap);
    r.ItemCmd2 = FieldText(Cell(cells, 8), kNameCap);
    r.ItemValue = FieldText(Cell(cells, 9), kNameCap);
    r.Option = FieldText(Cell(cells, 10), kOptionCap);
    r.DescInfo = FieldText(Cell(cells, 11), kDescCap);
    return r;
}

// Stores the item and, for a Selection item, its options.
int AddItemAndOptions(const ImportRow& row, int modelType, int secondary, int group, int existing) {
    ItemRecord item;
    item.Name = row.ItemName;
    item.CatalogID = secondary;
    item.GroupID = group;
    item.Type = modelType;
    item.ItemType = row.ItemType;
    item.ItemCmd1 = row.ItemCmd1;
    item.ItemCmd2 = row.ItemCmd2;
    item.ItemValue = row.ItemValue;
    item.DescInfo = row.DescInfo;
    // An existing value below 1 means no item matched, so a new one is added and its ID is used
    // for the options. Returns -1 only when that add fails, which makes StoreRow's transaction
    // lambda report failure; otherwise 0.
    int id = existing;
    if (existing < 1) {
        id = CompanionItems::AddItem(&item, 0).value_or(-1);
        GetLogger()->Info(id < 0 ? "%s:add item failed Get cur Name:%s, type:%d, GROUP ID:%d"
                                 : "%s:add item succeed Get cur Name:%s, type:%d, GROUP ID:%d",
                          kUpdateTag, row.ItemName.c_str(), modelType, group);
        if (id < 0) return -1;
    } else {
        // Store failures throw and undo the row.
        CompanionOptions::DeleteOptionsOfItem(existing);
        CompanionItems::UpdateItem(&item, existing, false);
    }
    // Only Selection items carry options. An updated item had its old options deleted above, so an
    // update that changes it to another kind ends with none.
    if (row.ItemType != kItemSelection) return 0;
    std::vector<OptionRecord> options;
    // Each name:value pair of the cell becomes one option tied to the item's ID, leaf directory,
    // group and model type; for example "A:1;B:2;" gives two options.
    for (const auto& [name, value] : ParseOptionCell(row.Option)) {
        OptionRecord o;
        o.Name = FieldText(name, kNameCap);
        o.Value = FieldText(value, kNameCap);
        o.CatalogID = secondary;
        o.GroupID = group;
        o.ItemID = id;
        o.Type = modelType;
        options.push_back(o);
    }
    // All options of the row are stored in one call after they are built.
    CompanionOptions::AddOptions(options);
    GetLogger()->Info("%s:add OPTION succeed", kUpdateTag);
    return 0;
}

// Creates what the row's level lacks, then adds or updates the item.
int UpdateOrAdd(const ImportRow& row, int level, int modelType, int root, int primary, int secondary, int group) {
    // level is how many of primary, secondary and group already exist (0 to 3). Each branch
    // creates the next node under the one found or just made. For example, level 1 means the
    // primary exists, so a secondary, a group and the item are created.
    if (level <= 0) {
        // AddNode gets 0 here and 1 for the secondary; the new ID feeds the next level's parent.
        primary = CompanionCatalog::AddNode(row.PrimaryDirectory, root, 0, modelType).value_or(-1);
        GetLogger()->Info(primary < 0 ? "%s:add parmary failed Get cur Name:%s, type:%d, par ID:%d"
                                      : "%s:add parmary succeed Get cur Name:%s, type:%d, par ID:%d",
                          kUpdateTag, row.PrimaryDirectory.c_str(), modelType, root);
        // -1 travels back to StoreRow, where the transaction lambda returns false.
        if (primary < 0) return -1;
    }
    if (level <= 1) {
        secondary = CompanionCatalog::AddNode(row.SecondaryDirectory, primary, 1, modelType).value_or(-1);
        GetLogger()->Info(secondary < 0 ? "%s:add secondary failed Get cur Name:%s, type:%d, par ID:%d"
                                        : "%s:add secondary succeed Get cur Name:%s, type:%d, par ID:%d",
                          kUpdateTag, row.SecondaryDirectory.c_str(), modelType, primary);
        if (secondary < 0) return -1;
    }
    if (level <= 2) {
        group = CGroupControl::AddGroup(row.GroupName, secondary, modelType).value_or(-1);
        GetLogger()->Info(group < 0 ? "%s:add group failed Get cur Name:%s, type:%d, catalog:%d"
                                    : "%s:add group succeed Get cur Name:%s, type:%d, catalog:%d",
                          kUpdateTag, row.GroupName.c_str(), modelType, secondary);
        if (group < 0) return -1;
        // A group made just now has no items, so -1 as the existing ID forces an add.
        return AddItemAndOptions(row, modelType, secondary, group, -1);
    }
    // Level 3: the whole path exists, so an item with the same name, leaf, group and model type is
    // looked up. A found ID makes AddItemAndOptions update it; no match gives -1 and an add.
    ItemRecord probe;
    probe.Name = row.ItemName;
    probe.CatalogID = secondary;
    probe.GroupID = group;
    probe.Type = modelType;
    return AddItemAndOptions(row, modelType, secondary, group, CompanionItems::FindItem(probe).value_or(-1));
}

// Looks the row's nodes up and stores it in one transaction. An empty result
// means stored; otherwise the reason it was not.
std::string StoreRow(ImportRow& row, const std::vector<std::pair<std::string, int>>& types) {
    // The Type cell is matched by name against the device types, and the first match's number
    // gives the root through GetRootId. No match, or a root ID of 0 or less, rejects the row.
    int root = -1;
    if (!row.Type.empty())
        for (const auto& [name, number] : types)
            if (name == row.Type) {
                root = CompanionCatalog::GetRootId(number).value_or(-1);
                break;
            }
    // Every check runs before any store access, so a row rejected here touches nothing. The
    // returned text ends up in row.Reason.
    if (root <= 0) return row.Type.empty() ? "missing Type" : "unknown Type or no root node for it";
    if (row.PrimaryDirectory.empty() || row.SecondaryDirectory.empty() || row.GroupName.empty() ||
        row.ItemName.empty())
        return "missing or too long directory, group or item name";
    if (row.ItemType < kItemSelection || row.ItemType > kItemFile) return "ItemType must be 0, 1, 2 or 3";
    GetLogger()->Info("%s:info.szType:%s exist.id:%d", kWorkerTag, row.Type.c_str(), root);
    // The model type comes from the root node's own Type, not from the number in the types list.
    const int modelType = CompanionCatalog::GetNodeType(root).value_or(-1);
    // Empty values of Input and Pool items get the placeholder texts. ExportCatalogue turns these
    // back into empty cells, so an export then import keeps the cell empty.
    if (row.ItemValue.empty() && row.ItemType == kItemInput) row.ItemValue = kInputPlaceholder;
    if (row.ItemValue.empty() && row.ItemType == kItemPool) row.ItemValue = kPoolPlaceholder;

    // Stays -1 unless UpdateOrAdd ran, so the final check reports a failure in that case.
    int result = -1;
    try {
        // Lookups and writes share one transaction; the lambda returns false when UpdateOrAdd
        // failed.
        RunTransaction([&](CppSQLite3DB&) {
            // Each node found raises level by one and allows the next lookup. A missing node stops
            // the walk: a found primary with no secondary gives level 1, with secondary holding
            // the failed lookup's value.
            int level = 0, primary = 0, secondary = 0, group = 0;
            primary = CompanionCatalog::FindChildNode(row.PrimaryDirectory, root).value_or(-1);
            if (primary <= 0) {
                GetLogger()->Info("%s:info.szPrimary:%s not exist.", kWorkerTag, row.PrimaryDirectory.c_str());
            } else {
                GetLogger()->Info("%s:info.szPrimary:%s exist.id:%d", kWorkerTag, row.PrimaryDirectory.c_str(),
                                  primary);
                level = 1;
                secondary = CompanionCatalog::FindChildNode(row.SecondaryDirectory, primary).value_or(-1);
                if (secondary <= 0) {
                    GetLogger()->Info("%s:info.szSecondary:%s not exist.", kWorkerTag,
                                      row.SecondaryDirectory.c_str());
                } else {
                    GetLogger()->Info("%s:info.szSecondary:%s exist.id:%d", kWorkerTag,
                                      row.SecondaryDirectory.c_str(), secondary);
                    level = 2;
                    group = CGroupControl::FindGroup(row.GroupName, secondary).value_or(-1);
                    if (group <= 0) {
                        GetLogger()->Info("%s:info.szGroupName:%s not exist.", kWorkerTag, row.GroupName.c_str());
                    } else {
                        GetLogger()->Info("%s:info.szGroupName:%s exist.id:%d", kWorkerTag,
                                          row.GroupName.c_str(), group);
                        level = 3;
                    }
                }
            }
            result = UpdateOrAdd(row, level, modelType, root, primary, secondary, group);
            return result >= 0;
        });
    } catch (const CppSQLite3Exception& e) {
        // Store exceptions are logged and turned into a rejection reason, so one bad row does not
        // end the import.
        GetLogger()->Error("%s:%s", kUpdateTag, e.Message().c_str());
        return "store error: " + e.Message();
    }
    return result < 0 ? "the catalogue could not store it" : "";
}

// Maps reader results to statuses; a file that is no workbook and one over the limits both show as
// FormatError.
ExchangeStatus StatusOf(WorkbookReadResult r) {
    switch (r) {
        case WorkbookReadResult::Ok: return ExchangeStatus::Finished;
        case WorkbookReadResult::Unreadable: return ExchangeStatus::Unreadable;
        case WorkbookReadResult::NoSheet: return ExchangeStatus::NoSheet;
        case WorkbookReadResult::NotWorkbook:
        case WorkbookReadResult::TooLarge: return ExchangeStatus::FormatError;
    }
    // Reached only for a value outside the listed enumerators.
    return ExchangeStatus::FormatError;
}

// The header row alone, the start of both the export sheet and the error sheet.
std::vector<std::vector<std::string>> HeaderSheet() { return {CatalogueHeaders()}; }

}  // namespace

// Built once on first call and returned by reference.
const std::vector<std::string>& CatalogueHeaders() {
    static const std::vector<std::string> headers = {
        "ID",       "Type",     "PrimaryDirectory", "SecondaryDirectory", "GroupName", "ItemName",
        "ItemType", "ItemCmd1", "ItemCmd2",         "ItemValue",          "Option",    "DescInfo"};
    return headers;
}

// Every note sits on row 0, the header, in columns 1 to 7; the ID column and columns 8 to 11 get
// none.
const std::vector<SheetComment>& CatalogueHeaderNotes() {
    static const std::string required = "Required field with 63 characters maximum.";
    static const std::vector<SheetComment> notes = {
        {0, 1, "Fill in as follows:\nIndoor\nDoor\nVideo Phone\nAccess Control"},
        {0, 2, required},
        {0, 3, required},
        {0, 4, required},
        {0, 5, required},
        {0, 6, "Fill in as follows:\n0\xEF\xBC\x9ASelection\n1\xEF\xBC\x9AInput\n2\xEF\xBC\x9APool"},
        {0, 7, "Required field with a valid command."},
    };
    return notes;
}

// Example: "a:1;b:x:2::;:z;c" gives ("a","1") and ("b","x:2"). Inner colons stay in the value and
// trailing ones are dropped, ":z" is skipped because its colon is at the start, and "c" after the
// last ";" is ignored.
std::vector<std::pair<std::string, std::string>> ParseOptionCell(const std::string& cell) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // The next search starts after the previous ";"; npos ends the loop, so text with no ";" gives
    // nothing.
    for (size_t semi = cell.find(';'); semi != std::string::npos; semi = cell.find(';', start)) {
        const std::string piece = cell.substr(start, semi - start);
        start = semi + 1;
        const size_t colon = piece.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        std::string value = piece.substr(colon + 1);
        while (!value.empty() && value.back() == ':') value.pop_back();
        out.emplace_back(piece.substr(0, colon), value);
    }
    return out;
}

// A path that does not exist is returned as is. Otherwise the stem loses its extension and gets
// "(n)" with n counting from 1, always with ".xlsx". For example, if ErrorCommand.xlsx and
// ErrorCommand(1).xlsx exist, the result is ErrorCommand(2).xlsx. The loop ends only when a
// candidate is free.
std::string FreeWorkbookPath(const std::string& path) {
    if (!Exists(path)) return path;
    const std::string folder = FolderOf(path);
    std::string name = FileNameOf(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    for (int n = 1;; ++n) {
        const std::string candidate = folder + name + "(" + std::to_string(n) + ").xlsx";
        if (!Exists(candidate)) return candidate;
    }
}

// The comparison is case-sensitive: "a.Xlsx" and "a.XLS" give false.
bool HasWorkbookExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = path.substr(dot + 1);
    return ext == "XLSX" || ext == "xlsx" || ext == "xls";
}

// RowsRejected and NoModelType have one message each whatever exporting is; SaveFailed names the
// error workbook only on import.
const char* ExchangeMessage(ExchangeStatus status, bool exporting) {
    switch (status) {
        case ExchangeStatus::Finished: return exporting ? UiText("Export finished.") : UiText("Import finished.");
        case ExchangeStatus::RowsRejected:
            return UiText("Import Finished.There are some wrong commands\n in the imported file, please check.");
        case ExchangeStatus::FormatError: return UiText("File format error! Please check the file.");
        case ExchangeStatus::Unreadable: return UiText("The file cannot be opened. Please check that it is readable.");
        case ExchangeStatus::NoSheet: return UiText("The workbook has no sheet named \"Sheet1\".");
        case ExchangeStatus::SaveFailed:
            return exporting ? UiText("Saving the workbook failed. Please check the folder.")
                             : UiText("Saving the error workbook failed. Please check the folder.");
        case ExchangeStatus::NoModelType: return UiText("Export failed.");
    }
    return "";
}

// Finished and RowsRejected are shown under the system caption; every other status gets
// "Confirmation".
const char* ExchangeCaption(ExchangeStatus status) {
    return status == ExchangeStatus::Finished || status == ExchangeStatus::RowsRejected ? "Torvane System"
                                                                                          : "Confirmation";
}

// Searches the children of node 0, the roots, and takes the first root with that name.
int ModelTypeOfRootName(const std::string& name) {
    for (const CatalogNode& root : CompanionCatalog::ListChildNodes(0))
        if (root.Name == name) return root.Type;
    return -1;
}

// The ID column holds the row's position counted from 1 (the sheet's size before the push, with
// the header as 0), not the item's stored ID.
ExportResult ExportCatalogue(int modelType, const std::string& path) {
    ExportResult result;
    std::vector<std::vector<std::string>> sheet = HeaderSheet();
    for (const CatalogueRow& row : CompanionItems::ListCatalogueRows(modelType)) {
        const ItemRecord& item = row.Item;
        std::string options;
        for (const auto& [name, value] : row.Options) {
            GetLogger()->Info("Export name:%s, value:%s", name.c_str(), value.c_str());
            // Each pair ends in ";", so ParseOptionCell reads every option back, the last one
            // included.
            options += name + ":" + value + ";";
        }
        // Placeholder values are written as empty cells; StoreRow puts them back on import.
        const bool placeholder = item.ItemValue == kInputPlaceholder || item.ItemValue == kPoolPlaceholder;
        sheet.push_back({std::to_string(sheet.size()), row.RootName, row.PrimaryName, row.LeafName, row.GroupName,
                         item.Name, std::to_string(item.ItemType), item.ItemCmd1, item.ItemCmd2,
                         placeholder ? std::string() : item.ItemValue, options, item.DescInfo});
    }
    // The header row is not counted.
    result.rows = static_cast<int>(sheet.size()) - 1;
    GetLogger()->Info("%s:Get SaveName:%s", kWorkerTag, path.c_str());
    // The folder is made first; the status stays Finished unless the write fails.
    MakeFolders(FolderOf(path));
    if (!WriteTextSheet(path, sheet, CatalogueHeaderNotes(), kColumns)) result.status = ExchangeStatus::SaveFailed;
    return result;
}

// The cells are written as they were read. A File item's ItemType is written empty, mirroring
// ReadImportRow, which reads an empty cell as File. The reason is not written.
bool SaveErrorWorkbook(const std::vector<ImportRow>& rows, const std::string& path) {
    std::vector<std::vector<std::string>> sheet = HeaderSheet();
    for (const ImportRow& r : rows)
        sheet.push_back({r.IdText, r.Type, r.PrimaryDirectory, r.SecondaryDirectory, r.GroupName, r.ItemName,
                         r.ItemType == kItemFile ? std::string() : std::to_string(r.ItemType), r.ItemCmd1,
                         r.ItemCmd2, r.ItemValue, r.Option, r.DescInfo});
    return WriteTextSheet(path, sheet, CatalogueHeaderNotes(), kColumns);
}

ImportResult ImportCatalogue(const std::string& path, const std::string& errorFolder, const WorkbookLimits& limits,
                             const ImportRowReport& onRow) {
    ImportResult result;
    GetLogger()->Info("Import %s", path.c_str());
    std::vector<std::vector<std::string>> sheet;
    // Any read result other than Ok returns at once with the mapped status.
    result.status = StatusOf(ReadSheet(path, "Sheet1", sheet, limits));
    if (result.status != ExchangeStatus::Finished) return result;
    const std::vector<std::string>& headers = CatalogueHeaders();
    // All twelve header cells must match exactly; an empty sheet fails here too.
    for (int c = 0; c < kColumns; ++c)
        if (sheet.empty() || Cell(sheet[0], c) != headers[c]) {
            result.status = ExchangeStatus::FormatError;
            return result;
        }

    // In file order, so when two types share a name, StoreRow uses the first.
    const auto types = CDeviceModelCatalog::Instance().DeviceTypesInFileOrder();
    // Data rows end at the first row with an empty ID cell, and rows after such a gap are not
    // read. For example, IDs in rows 2 to 5 with row 6 empty give rows = 6 and a total of 5 data
    // rows.
    size_t rows = 1;
    while (rows < sheet.size() && !Cell(sheet[rows], 0).empty()) ++rows;
    for (size_t r = 1; r < rows; ++r) {
        ImportRow row = ReadImportRow(sheet[r]);
        row.Reason = StoreRow(row, types);
        if (row.Reason.empty())
            ++result.stored;
        else
            result.rejected.push_back(std::move(row));
        // done counts from 1 up to total, once per data row.
        if (onRow) onRow(r, rows - 1);
    }
    // When every row was stored, the status stays Finished and no error workbook is written.
    if (result.rejected.empty()) return result;

    const std::string folder = errorFolder.empty() ? ProgramPath("Download/ErrorCommand") : errorFolder;
    std::string file = folder + "/ErrorCommand.xlsx";
    GetLogger()->Info("%s:Get strNewErrorFile:%s", "CUserSelectFileDlg::SaveErrorImportInfo", file.c_str());
    MakeFolders(folder);
    // An existing error workbook is never overwritten; a numbered name is chosen instead.
    file = FreeWorkbookPath(file);
    GetLogger()->Info("%s:Get Path:%s", "CUserSelectFileDlg::SaveErrorImportInfo", file.c_str());
    // Rows stored earlier stay stored; only the status reports that the rejected ones could not be
    // saved.
    if (!SaveErrorWorkbook(result.rejected, file)) {
        result.status = ExchangeStatus::SaveFailed;
        return result;
    }
    result.errorWorkbook = file;
    result.status = ExchangeStatus::RowsRejected;
    return result;
}
