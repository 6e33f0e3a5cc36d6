/*
 * Lets the user pick a workbook and run a catalogue import or export. The mode fixed at
 * construction sets the labels. For export only, it also shows a combo of the root catalogue
 * nodes, each carrying its node type. OnSelect fills the path through a file chooser and SetPath,
 * and Path turns the edit field's text into the final path. OnStart passes that path to
 * StartImport or StartExport, which run the job through RunWithWaitDialog, report the outcome and
 * close with kConfirmed. The folder opener is one static shared by all instances.
 */
#include "companion/UserSelectFileDlg.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include "common/Log.h"
#include "common/Utilities.h"
#include "companion/CompanionMessages.h"
#include "companion/WaitDlg.h"
#include "companion/model/CatalogueExchange.h"
#include "store/Catalog.h"
#include "ui_UserSelectFileDlg.h"
#include "uikit/FileFolders.h"
#include "uikit/Translator.h"

namespace {
// SetFolderOpener replaces this for every dialog; the default hands the folder to the desktop as a
// local-file URL.
std::function<bool(const QString&)>& FolderOpener() {
    static std::function<bool(const QString&)> opener = [](const QString& folder) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    return opener;
}
}  // namespace

QString ImportCountsText(const ImportResult& result) {
    // The placeholders are replaced after translation, so a translation must keep $1$ and $2$.
    // With 12 stored and 3 rejected, the English text reads "Imported: 12 row(s). Rejected: 3
    // row(s)."
    QString text = Tr("Imported: $1$ row(s). Rejected: $2$ row(s).")
                       .replace("$1$", QString::number(result.stored))
                       .replace("$2$", QString::number(result.rejected.size()));
    if (!result.errorWorkbook.empty())
        text += "\n" + Tr("The rejected rows and their reasons are in:") + "\n" +
                QString::fromStdString(result.errorWorkbook);
    return text;
}

void CUserSelectFileDlg::SetFolderOpener(std::function<bool(const QString&)> opener) {
    FolderOpener() = std::move(opener);
}

CUserSelectFileDlg::CUserSelectFileDlg(QWidget* parent, Mode mode)
    : CBaseDlg(QString(), parent, true), m_ui(new Ui::UserSelectFileDlg), m_mode(mode) {
    m_ui->setupUi(this);
    setObjectName("UserSelectFileDlg");
    const bool exporting = mode == kExport;
    m_ui->lab_title->setText(exporting ? Tr("Export File") : Tr("Import File"));
    m_ui->btn_select->setText(exporting ? Tr("Select Path") : Tr("Select File"));
    m_ui->btn_ok->setText(exporting ? Tr("Export") : Tr("Import"));
    m_ui->lab_model->setVisible(exporting);
    m_ui->combo_model->setVisible(exporting);
    // Each item's data is the root node's Type, which StartExport passes to the export job.
    if (exporting)
        for (const CatalogNode& root : CompanionCatalog::ListChildNodes(0))
            m_ui->combo_model->addItem(QString::fromStdString(root.Name), root.Type);
    if (!exporting) m_ui->edit_path->setPlaceholderText(Tr("Type the workbook's path or choose it"));
    connect(m_ui->btn_select, &QPushButton::clicked, this, &CUserSelectFileDlg::OnSelect);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &CUserSelectFileDlg::OnStart);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    FinishSetup();
}

CUserSelectFileDlg::~CUserSelectFileDlg() { delete m_ui; }

void CUserSelectFileDlg::SetPath(const QString& path) {
    // m_path keeps the full chosen path even when the field shows only the name; Path() uses it to
    // rebuild the folder.
    m_path = path;
    // An import shows the whole path: it is what is read, and it can be typed.
    m_ui->edit_path->setText(m_mode == kImport ? path : QFileInfo(path).fileName());
}

QString CUserSelectFileDlg::Path() const {
    const QString shown = m_ui->edit_path->text().trimmed();
    if (shown.isEmpty()) return QString();
    if (m_mode == kImport) {
        // The path as typed; "~" and a bare name are the user's home.
        QString path = shown;
        // For example, "~/in.xlsx" becomes the home folder plus "/in.xlsx", and a bare "in.xlsx"
        // is also resolved against the home folder.
        if (path == "~" || path.startsWith("~/")) path = QDir::homePath() + path.mid(1);
        return QFileInfo(path).isRelative() ? QDir::home().absoluteFilePath(path) : path;
    }
    // An edited name replaces the chosen one, in the chosen folder.
    QString path = shown;
    // With a chosen "/a/b/x.xlsx", an unchanged "x.xlsx" returns that path and an edited "y"
    // becomes "/a/b/y". Any folder typed into the field is dropped by fileName().
    if (!m_path.isEmpty())
        path = shown == QFileInfo(m_path).fileName() ? m_path
                                                     : QFileInfo(m_path).absolutePath() + "/" + QFileInfo(shown).fileName();
    if (m_mode != kExport) return path;
    // A name typed without choosing a folder goes where exports go by default,
    // not into whatever folder the program was started from; an existing
    // workbook is kept, as when the folder is chosen.
    if (QFileInfo(path).isRelative()) path = QString::fromStdString(ProgramPath("Download/AutoP")) + "/" + path;
    // Only a name with no suffix gets ".xlsx": "y" becomes "y.xlsx", while "y.csv" is kept.
    if (QFileInfo(path).suffix().isEmpty()) path += ".xlsx";
    return QString::fromStdString(FreeWorkbookPath(path.toStdString()));
}

void CUserSelectFileDlg::OnSelect() {
    const QString filter = "xlsx Files(*.xlsx);;All Files(*.*)";
    if (m_mode == kImport) {
        // Older .xls workbooks are read too; export writes .xlsx only.
        const QString path = QFileDialog::getOpenFileName(this, Tr("Import Command"), StartFolder("catalogue-import"),
                                                          "xlsx Files(*.xlsx *.xls);;All Files(*.*)");
        if (path.isEmpty()) return;
        // Stores the chosen file's folder under the same key StartFolder reads, so the next
        // chooser opens there.
        RememberFolder("catalogue-import", path);
        SetPath(path);
        return;
    }
    const std::string folder = ProgramPath("Download/AutoP");
    // The default export folder is created before it is proposed, so the chooser can open it.
    MakeFolders(folder);
    const QString proposal =
        QString::fromStdString(folder) + "/" + m_ui->combo_model->currentText() + ".xlsx";
    QString path = QFileDialog::getSaveFileName(this, Tr("Export Command"), proposal, filter, nullptr,
                                                QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return;
    if (!path.endsWith(".xlsx", Qt::CaseInsensitive) && QFileInfo(path).suffix().isEmpty()) path += ".xlsx";
    SetPath(QString::fromStdString(FreeWorkbookPath(path.toStdString())));
}

void CUserSelectFileDlg::OnStart() {
    const std::string path = Path().toStdString();
    // An empty or all-blank field stops here, before any job runs.
    if (path.empty()) {
        ShowMessage("Please select path!", kCompanionTitle, MB_TYPE_OK);
        return;
    }
    if (m_mode == kImport)
        StartImport(path);
    else
        StartExport(path);
}

void CUserSelectFileDlg::StartImport(const std::string& path) {
    // The checks run in this order: existence, then the user's confirmation, then the extension.
    // So a wrong format is reported only after the user has agreed.
    if (!FileExists(path)) {
        ShowMessage("File does not exist.", kCompanionTitle, MB_TYPE_OK);
        return;
    }
    if (ShowMessage(Tr("Are you sure you want to import it?") + "\n\n" + QString::fromStdString(path),
                    kConfirmCaption, MB_TYPE_YESNO) != CBaseDlg::kConfirmed)
        return;
    if (!HasWorkbookExtension(path)) {
        ShowMessage("File format error! Please check the file.", kConfirmCaption, MB_TYPE_OK);
        return;
    }
    ImportResult result;
    RunWithWaitDialog(this, [&] { result = ImportCatalogue(path); });
    // Each rejected row is logged with its ID text and reason, whatever the status.
    for (const ImportRow& row : result.rejected)
        GetLogger()->Info("%s: row %s rejected: %s", "FileOperationThread", row.IdText.c_str(), row.Reason.c_str());
    QString summary = Tr(ExchangeMessage(result.status, false));
    // Counts are added only for statuses in which rows were processed: Finished and RowsRejected.
    if (result.status == ExchangeStatus::Finished || result.status == ExchangeStatus::RowsRejected)
        summary += "\n\n" + ImportCountsText(result);
    // The error folder is opened only for RowsRejected with an error workbook. If the opener
    // returns false, the summary says where the file is.
    const bool opened = result.status == ExchangeStatus::RowsRejected && !result.errorWorkbook.empty() &&
                        FolderOpener()(QFileInfo(QString::fromStdString(result.errorWorkbook)).absolutePath());
    if (result.status == ExchangeStatus::RowsRejected && !result.errorWorkbook.empty() && !opened)
        summary += "\n" + Tr("No file manager could open its folder; the workbook is at the path above.");
    ShowMessage(summary, ExchangeCaption(result.status), MB_TYPE_OK);
    // Closes with kConfirmed whatever the job's status, once it has run.
    Close(kConfirmed);
}

void CUserSelectFileDlg::StartExport(const std::string& path) {
    GetLogger()->Info("Export %s", path.c_str());
    // With no model selected, as with an empty combo, this returns without a message and leaves
    // the dialog open.
    if (m_ui->combo_model->currentIndex() < 0) return;
    const int type = m_ui->combo_model->currentData().toInt();
    GetLogger()->Info("Export %d", type);
    GetLogger()->Info("Export type:%d, Name:%s", type, m_ui->combo_model->currentText().toUtf8().constData());
    ExportResult result;
    RunWithWaitDialog(this, [&] { result = ExportCatalogue(type, path); });
    ShowMessage(ExchangeMessage(result.status, true), ExchangeCaption(result.status), MB_TYPE_OK);
    Close(kConfirmed);
}
