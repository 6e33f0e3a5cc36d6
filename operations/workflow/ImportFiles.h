#pragma once
// Imported AutoP files: pages of 10 recorded files (newest first), importing a
// file into its own Download/ConfigUrl/<GUID>/ folder with its TFTP URL,
// exporting a copy, and deleting a file with its folder. The import dialog
// shows this class; torvane-cli files runs it too. Store errors are caught
// and handed to the error handler.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations/workflow/DeviceListFlow.h"  // PagingState
#include "store/Templates.h"

inline constexpr const char kImportCopyFailedText[] = "Copy AutoP file failed!";
inline constexpr const char kImportRecordFailedText[] = "Importing AutoP file to database failed!";
inline constexpr const char kImportDoneText[] = "Import AutoP file successfully!";
inline constexpr const char kUrlCopiedText[] = "Copied successfully";
inline constexpr const char kExportReplaceQuestion[] = "This file already exists, would you like to replace it?";
inline constexpr const char kExportFailedText[] = "Export AutoP file failed!";
inline constexpr const char kExportDoneText[] = "Export AutoP file successfully!";
inline constexpr const char kDeleteFileQuestion[] = "Are you sure you want to delete this AutoP file?";
inline constexpr const char kDeleteFileFailedText[] = "Failed to delete AutoP file from database!";

struct ImportOutcome {
    bool ok = false;
    std::string text;  // the message to show
    ImportFileRecord record;  // the new record when ok (ID, Name, URL, Path)
};

struct ExportPlan {
    std::string source;       // Path + Name
    std::string destination;  // the chosen folder + "/" + Name
    bool exists = false;      // something is there already: ask first
};

class CImportFileFlow {
public:
    static constexpr int kFilesPerPage = 10;

    void SetErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }

    // The page shown: at initialisation and after every change. A page beyond
    // the last (its rows deleted) becomes the last one.
    void Load();
    const std::vector<ImportFileRecord>& Rows() const { return rows_; }
    const PagingState& Paging() const { return paging_; }
    void FirstPage();
    void PrevPage();
    void NextPage();
    void LastPage();
    // Nothing for an empty text; else the text the page box shows afterwards.
    std::optional<std::string> PageGo(const std::string& text);

    // btn_import with a chosen file: staged into a new GUID folder and
    // recorded; the page is read again (its index unchanged).
    ImportOutcome Import(const std::string& path);
    // btn_url_copy: `setClipboard` puts the text there; the outcome is logged.
    // True when the text is on the clipboard.
    static bool CopyUrl(const std::string& url, const std::function<bool(const std::string&)>& setClipboard);
    // btn_item_download with a chosen folder.
    static ExportPlan PlanExport(const ImportFileRecord& record, const std::string& folder);
    // After the question (when asked) was answered Yes: the text to show. The
    // copy is written under a temporary name and renamed into place, so a
    // link at the destination is replaced, never written through, and no
    // half-written file carries the name.
    static std::string Export(const ExportPlan& plan);
    // Whether deleting asks first (a row with an ID).
    static bool DeleteAsks(int id) { return id > 0; }
    // After Yes: the record goes, then its folder when that folder lies inside
    // Download/ConfigUrl/ (links resolved); the page is read again. The text
    // to show, or empty.
    std::string Delete(int id, const std::string& path);

private:
    void Reread();

    std::function<void(const std::string&)> onError_;
    std::vector<ImportFileRecord> rows_;
    PagingState paging_;
};

// A record's staging folder when it is one the program may delete: strictly
// inside Download/ConfigUrl/ once links are resolved. nullopt otherwise.
std::optional<std::string> OwnStagingFolder(const std::string& path);
