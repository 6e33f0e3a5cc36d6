/*
 * The database page of the settings dialog keeps one path, m_path, which both the choose button
 * and the export button set. OK then asks for confirmation and passes m_path to ImportDatabase.
 * Export picks a target, asks before covering an existing file, and passes it to ExportDatabase.
 * Both file dialogs go through one replaceable chooser held in a function-local static, shared by
 * every page, so SetFileChooser can swap them all at once. After a successful import or export,
 * and on cancel, the page asks its owner to close.
 */
#include "shell/SystemDBView.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "shell/SettingDlg.h"
#include "common/Log.h"
#include "common/Utilities.h"
#include "store/Accounts.h"
#include "ui_SystemDBView.h"
#include "uikit/FileFolders.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

namespace {
// Qt filter syntax: ";;" separates the entries, and the first entry is the one selected when the
// dialog opens.
const char* const kFilter = "db Files (*.db);;All Files (*)";

// Returns an empty string when the user cancels the dialog, which every caller treats as "nothing
// chosen".
QString RealChooser(CSystemDBView::Chooser kind, QWidget* parent) {
    // Both start where a database file was last chosen; the import first in
    // the program's own database folder, the export first in the home folder.
    const QString folder =
        StartFolder("database", kind == CSystemDBView::Chooser::Import ? QString::fromStdString(ProgramPath("DB"))
                                                                       : QString());
    QString path;
    if (kind == CSystemDBView::Chooser::Import)
        path = QFileDialog::getOpenFileName(parent, Tr("Import SQL file"), folder, kFilter);
    else  // the overwrite question is the page's own
        path = QFileDialog::getSaveFileName(parent, Tr("DB File"), QDir(folder).filePath("Torvane.db"), kFilter,
                                            nullptr, QFileDialog::DontConfirmOverwrite);
    RememberFolder("database", path);
    return path;
}

// A function-local static is set to the real dialogs on first use, and the returned reference lets
// SetFileChooser replace it in place for every page.
CSystemDBView::FileChooser& ChooserRef() {
    static CSystemDBView::FileChooser chooser = &RealChooser;
    return chooser;
}
}  // namespace

// Calling an empty std::function would throw, so an empty argument restores RealChooser and the
// stored chooser is never empty.
void CSystemDBView::SetFileChooser(FileChooser chooser) { ChooserRef() = chooser ? std::move(chooser) : &RealChooser; }

CSystemDBView::CSystemDBView(CSettingDlg* owner) : QWidget(owner), m_ui(new Ui::SystemDBView), m_owner(owner) {
    m_ui->setupUi(this);
    setObjectName("SystemDBView");
    connect(m_ui->btn_import, &QPushButton::clicked, this, &CSystemDBView::OnChoose);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &CSystemDBView::OnImport);
    connect(m_ui->btn_export, &QPushButton::clicked, this, &CSystemDBView::OnExport);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { m_owner->PostClose(); });
}

// m_ui is allocated in the constructor and owned only by this page.
CSystemDBView::~CSystemDBView() { delete m_ui; }

void CSystemDBView::OnChoose() {
    const QString path = ChooserRef()(Chooser::Import, m_owner);
    // A cancelled choice keeps the previous path and the text already shown.
    if (path.isEmpty()) return;
    m_path = path;
    m_ui->edit_name->setText(path);
}

void CSystemDBView::OnImport() {
    // m_path is empty until OnChoose or OnExport has set it.
    if (m_path.isEmpty()) {
        ShowMessageBox(m_owner, kMessageTitle, "Please select correct file!", MB_TYPE_OK);
        return;
    }
    if (AskBeforeUndoable(m_owner, Tr("Are you sure you want to import it?"), m_path) != MB_RESULT_YES)
        return;
    // Every result is shown to the user, but only Ok closes the page, so after a failure another
    // file can be chosen.
    const DbExchangeResult result = ImportDatabase(m_path.toStdString());
    if (result == DbExchangeResult::IncorrectDatabase)
        GetLogger()->Info("%s:Incorrect database.", "CSystemDBView::OnBtnOkClicked");
    if (result == DbExchangeResult::Ok) GetLogger()->Info("Database update successs.");
    ShowMessageBox(m_owner, kMessageTitle, DatabaseExchangeText(result), MB_TYPE_OK);
    if (result == DbExchangeResult::Ok) m_owner->PostClose();
}

void CSystemDBView::OnExport() {
    const QString path = ChooserRef()(Chooser::Export, m_owner);
    if (path.isEmpty()) return;
    m_path = path;
    // The existence check happens here because the save dialog was told not to confirm overwrites.
    // Declining still leaves m_path set to the new path.
    if (QFileInfo::exists(path) &&
        AskBeforeUndoable(m_owner, Tr("This file has already existed, are you sure you want to cover it?"), path) !=
            MB_RESULT_YES)
        return;
    GetLogger()->Info("Killing sqlite3");
    const DbExchangeResult result = ExportDatabase(path.toStdString());
    // Any result other than Ok gets the same message, and the page stays open.
    if (result != DbExchangeResult::Ok) {
        ShowMessageBox(m_owner, kMessageTitle, "Copy file failed.", MB_TYPE_OK);
        return;
    }
    GetLogger()->Info("Database Export successs.");
    ShowMessageBox(m_owner, kMessageTitle, "Operation completed.", MB_TYPE_OK);
    m_owner->PostClose();
}
