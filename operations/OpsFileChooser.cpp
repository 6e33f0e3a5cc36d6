#include "operations/OpsFileChooser.h"

#include <QDir>
#include <QFileDialog>

#include "uikit/Translator.h"

namespace {

QString SystemChooser(OpsFileChoice choice, QWidget* parent) {
    switch (choice) {
        case OpsFileChoice::kSelectFile:
            return QFileDialog::getOpenFileName(parent, Tr("Select File"), QDir::currentPath(), "All Files (*)");
        case OpsFileChoice::kImportPoolCsv:
            return QFileDialog::getOpenFileName(parent, Tr("Import CSV file"), QDir::currentPath(),
                                                "CSV Files (*.csv)");
        case OpsFileChoice::kExportPoolCsv:
            return QFileDialog::getSaveFileName(parent, Tr("Export"), QDir::current().filePath("Template.csv"),
                                                "CSV Files (*.csv);;All Files (*)");
        case OpsFileChoice::kExportResultCsv:
            return QFileDialog::getSaveFileName(parent, Tr("Export"), QDir::current().filePath("Result.csv"),
                                                "CSV Files (*.csv);;All Files (*)");
        case OpsFileChoice::kExportUpgradeCsv:
            return QFileDialog::getSaveFileName(parent, Tr("Export"), QDir::current().filePath("Upgrade.csv"),
                                                "CSV Files (*.csv);;All Files (*)");
        case OpsFileChoice::kImportAutoPFile:
            return QFileDialog::getOpenFileName(parent, Tr("Import"), QDir::currentPath(), "All Files (*)");
        case OpsFileChoice::kExportFolder:
            // No owner window, as the folder chooser always had.
            return QFileDialog::getExistingDirectory(nullptr, Tr("Select Export Directory"), QDir::currentPath(),
                                                     QFileDialog::ShowDirsOnly);
    }
    return {};
}

OpsFileChooser& ChooserRef() {
    static OpsFileChooser chooser = &SystemChooser;
    return chooser;
}
}  // namespace

void SetOpsFileChooser(OpsFileChooser chooser) { ChooserRef() = chooser ? std::move(chooser) : &SystemChooser; }

QString ChooseOpsFile(OpsFileChoice choice, QWidget* parent) { return ChooserRef()(choice, parent); }
