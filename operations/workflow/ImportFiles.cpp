/*
 * Backs the imported-files page. It lists import records a page at a time from CImportFileControl,
 * imports a file by staging a copy and storing its record, exports a copy to a chosen folder, and
 * deletes a record together with its staged folder. Store calls run inside GuardStore under kTag.
 * Each page move, and each import or delete that succeeds, ends in Reread, which recounts the
 * records before loading, so the page index is pulled back within the pages.
 */
#include "operations/workflow/ImportFiles.h"

#include <filesystem>
#include <system_error>

#include "common/Log.h"
#include "common/Utilities.h"
#include "fileservices/Staging.h"
#include "operations/workflow/AutoPTemplates.h"  // GuardStore

namespace fs = std::filesystem;

namespace {
constexpr const char kTag[] = "CImportFileDlg";
}

// Resolves both paths, then walks the staging root's components against the folder's. For a root
// /s: /s/x passes, while /s itself, /sx, and /s/../t after resolution give nothing.
std::optional<std::string> OwnStagingFolder(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(ConfigUrlFolder(), ec);
    if (ec) return std::nullopt;
    const fs::path folder = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    // Strictly below the staging root: never the root itself, never beside it.
    auto r = root.begin(), f = folder.begin();
    for (; r != root.end(); ++r, ++f) {
        if (r->empty()) continue;  // the trailing "/" of the root
        if (f == folder.end() || *r != *f) return std::nullopt;
    }
    // Only a non-empty component past the root makes the folder count as below it.
    for (; f != folder.end(); ++f)
        if (!f->empty()) return folder.string();
    return std::nullopt;
}

void CImportFileFlow::Load() {
    GuardStore(kTag, onError_, [&] {
        const int count = CImportFileControl::Instance().CountImportFiles();
        // A negative count is taken as 0. SetPagingCount pulls a page past the end back to the
        // last page before the offset kFilesPerPage * page is worked out.
        SetPagingCount(paging_, static_cast<unsigned>(std::max(count, 0)), kFilesPerPage);
        rows_ = CImportFileControl::Instance().ListImportFiles(static_cast<unsigned>(kFilesPerPage * paging_.page),
                                                               kFilesPerPage);
    });
}

void CImportFileFlow::Reread() { Load(); }

void CImportFileFlow::FirstPage() {
    paging_.page = 0;
    Reread();
}

void CImportFileFlow::PrevPage() {
    // Keeps the page within 0..pages-1; the page is read again even when it did not move.
    if (paging_.page > 0) --paging_.page;
    Reread();
}

void CImportFileFlow::NextPage() {
    if (paging_.page + 1 < paging_.pages) ++paging_.page;
    Reread();
}

void CImportFileFlow::LastPage() {
    // pages is kept at least 1, so the last index is never negative.
    paging_.page = paging_.pages - 1;
    Reread();
}

std::optional<std::string> CImportFileFlow::PageGo(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // PageGoIndex keeps the typed page within range; the text returned is the 1-based page now
    // shown.
    paging_.page = PageGoIndex(paging_, text);
    Reread();
    return std::to_string(paging_.page + 1);
}

ImportOutcome CImportFileFlow::Import(const std::string& path) {
    ImportOutcome outcome;
    std::string folder;
    const std::optional<std::string> url = StageImportConfigFile(path, &folder);
    if (!url) {
        outcome.text = kImportCopyFailedText;
        return outcome;
    }
    ImportFileRecord& r = outcome.record;
    r.Name = FileNameOf(path);
    r.URL = *url;
    r.Path = folder;
    uint32_t id = 0;
    // The empty handler keeps a store error from reaching the window; the outcome text reports the
    // failure instead. An id of 0 also counts as failure.
    const bool stored = GuardStore(kTag, {}, [&] { id = CImportFileControl::Instance().AddImportFile(r); });
    if (!stored || id == 0) {
        // The staged copy stays without a record; the clean-up at the end of
        // the run removes it.
        outcome.text = kImportRecordFailedText;
        return outcome;
    }
    r.ID = id;
    outcome.ok = true;
    outcome.text = kImportDoneText;
    Reread();
    return outcome;
}

bool CImportFileFlow::CopyUrl(const std::string& url, const std::function<bool(const std::string&)>& setClipboard) {
    // When no clipboard setter is given, the copy counts as failed.
    const bool copied = setClipboard && setClipboard(url);
    GetLogger()->Error("%s", copied ? "The text has been copied to the clipboard!" : "Text copying to clipboard failed!");
    return copied;
}

ExportPlan CImportFileFlow::PlanExport(const ImportFileRecord& record, const std::string& folder) {
    ExportPlan plan;
    // A slash is inserted only when the folder lacks one, so "dir/" and "dir" both give
    // "dir/name".
    plan.source = record.Path + (record.Path.empty() || record.Path.back() == '/' ? "" : "/") + record.Name;
    GetLogger()->Error("FullName:%s", plan.source.c_str());
    plan.destination = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + record.Name;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as an
    // existing destination.
    plan.exists = fs::exists(fs::symlink_status(plan.destination, ec));
    return plan;
}

std::string CImportFileFlow::Export(const ExportPlan& plan) {
    if (const int err = CopyFileIntoPlace(plan.source, plan.destination); err != 0) {
        GetLogger()->Error("Copy file faild, src:%s, dest:%s, error code:%d.", plan.source.c_str(),
                           plan.destination.c_str(), err);
        return kExportFailedText;
    }
    return kExportDoneText;
}

std::string CImportFileFlow::Delete(int id, const std::string& path) {
    int result = -1;
    std::string storeError;
    // A store error is caught through the handler and returned as the message. An empty return
    // means the record was deleted.
    GuardStore(kTag, [&](const std::string& e) { storeError = e; },
               [&] { result = CImportFileControl::Instance().DeleteImportFile(id); });
    if (!storeError.empty()) return storeError;
    if (result < 0) return kDeleteFileFailedText;
    // The folder is removed only when it lies strictly below the staging root; otherwise only the
    // record goes.
    if (auto folder = OwnStagingFolder(path)) {
        DeleteFolderTree(*folder);
    } else {
        GetLogger()->Warning("%s: the folder %s of imported file %d lies outside %s; the record is deleted, "
                             "the disk left as it is.",
                             kTag, path.c_str(), id, ConfigUrlFolder().c_str());
    }
    Reread();
    return {};
}
