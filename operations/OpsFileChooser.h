#pragma once
// The file dialogs of the AutoP windows and the result window, behind one
// replaceable function so that tests choose files without a dialog.
#include <QString>
#include <QWidget>

#include <functional>

enum class OpsFileChoice {
    kSelectFile,       // a file for a File item ("Select File")
    kImportPoolCsv,    // "Import CSV file"
    kExportPoolCsv,    // "Export", Template.csv
    kExportResultCsv,  // "Export", the result CSV
    kExportUpgradeCsv, // "Export", the upgrade's result CSV
    kExportHistoryCsv, // "Export", the job history CSV
    kImportAutoPFile,  // "Import", any file
    kExportFolder,     // "Select Export Directory", a folder
};

using OpsFileChooser = std::function<QString(OpsFileChoice choice, QWidget* parent)>;
// null restores the system dialogs.
void SetOpsFileChooser(OpsFileChooser chooser);
// The chosen path, empty when the user cancelled.
QString ChooseOpsFile(OpsFileChoice choice, QWidget* parent);
