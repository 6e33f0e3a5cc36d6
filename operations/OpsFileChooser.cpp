/*
 * Keeps one chooser function for the whole process, and ChooseOpsFile calls it. At first it is the
 * system chooser: it takes the start folder for the choice's kind, opens the matching Qt dialog
 * and records the returned path as that kind's last folder. SetOpsFileChooser swaps in another
 * function, and a null one brings back the system chooser. The eight choices map onto four folder
 * kinds, so pool import and export share a start folder, and so do the three result exports.
 */
#include "operations/OpsFileChooser.h"

#include <QDir>
#include <QFileDialog>

#include "uikit/FileFolders.h"
#include "uikit/Translator.h"

namespace {

// Files of one kind share a start folder: the last one used for them.
const char* FolderKind(OpsFileChoice choice) {
    // A choice missing from this switch falls through to the empty kind returned below.
    switch (choice) {
        case OpsFileChoice::kImportPoolCsv:
        case OpsFileChoice::kExportPoolCsv: return "pool";
        case OpsFileChoice::kExportResultCsv:
        case OpsFileChoice::kExportUpgradeCsv:
        case OpsFileChoice::kExportHistoryCsv: return "results";
        case OpsFileChoice::kSelectFile:
        case OpsFileChoice::kImportAutoPFile: return "autop";
        case OpsFileChoice::kExportFolder: return "autop-export";
    }
    return "";
}

// Open dialogs start in the folder itself, while save dialogs start on a default file name inside
// it. For example, folder "/data" gives "/data/Result.csv" for a result export. A cancelled Qt
// dialog returns an empty string.
QString Ask(OpsFileChoice choice, QWidget* parent, const QString& folder) {
    const QDir in(folder);
    switch (choice) {
        case OpsFileChoice::kSelectFile:
            return QFileDialog::getOpenFileName(parent, Tr("Select File"), folder, "All Files (*)");
        case OpsFileChoice::kImportPoolCsv:
            return QFileDialog::getOpenFileName(parent, Tr("Import CSV file"), folder, "CSV Files (*.csv)");
        case OpsFileChoice::kExportPoolCsv:
            return QFileDialog::getSaveFileName(parent, Tr("Export"), in.filePath("Template.csv"),
                                                "CSV Files (*.csv);;All Files (*)");
        case OpsFileChoice::kExportResultCsv:
            return QFileDialog::getSaveFileName(parent, Tr("Export"), in.filePath("Result.csv"),
                                                "CSV Files (*.csv);;All Files (*)");
        case OpsFileChoice::kExportUpgradeCsv:
            return QFileDialog::getSaveFileName(parent, Tr("Export"), in.filePath("Upgrade.csv"),
                                                "CSV Files (*.csv);;All Files (*)");
        case OpsFileChoice::kExportHistoryCsv:
            return QFileDialog::getSaveFileName(parent, Tr("Export"), in.filePath("History.csv"),
                                                "CSV Files (*.csv);;All Files (*)");
        case OpsFileChoice::kImportAutoPFile:
            return QFileDialog::getOpenFileName(parent, Tr("Import"), folder, "All Files (*)");
        case OpsFileChoice::kExportFolder:
            // No owner window, as the folder chooser always had.
            return QFileDialog::getExistingDirectory(nullptr, Tr("Select Export Directory"), folder,
                                                     QFileDialog::ShowDirsOnly);
    }
    return {};
}

QString SystemChooser(OpsFileChoice choice, QWidget* parent) {
    const QString path = Ask(choice, parent, StartFolder(FolderKind(choice)));
    // This is called after every dialog, a cancelled one included, when the path passed is empty.
    RememberFolder(FolderKind(choice), path);
    return path;
}

OpsFileChooser& ChooserRef() {
    // A function-local static exists on first use, whatever order other statics start in.
    // Returning a reference lets SetOpsFileChooser replace it in place.
    static OpsFileChooser chooser = &SystemChooser;
    return chooser;
}
}  // namespace

// An empty std::function converts to false, so passing {} or nullptr restores the system dialogs.
// Storing an empty one instead would throw std::bad_function_call in ChooseOpsFile.
void SetOpsFileChooser(OpsFileChooser chooser) { ChooserRef() = chooser ? std::move(chooser) : &SystemChooser; }

QString ChooseOpsFile(OpsFileChoice choice, QWidget* parent) { return ChooserRef()(choice, parent); }
