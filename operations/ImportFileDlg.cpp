/*
 * Shows a table of the import-file records that m_flow holds, one row each with label cells and
 * Copy URL, Export and Delete buttons, plus the page buttons. The constructor sets up the table,
 * loads the flow and fills it. A button click reads its row's record back from that row's labels
 * through RowRecord, lets a CImportFileFlow call decide and do the work, and shows the returned
 * text. Import and Delete refill the table afterwards.
 */
#include "operations/ImportFileDlg.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "operations/OpsFileChooser.h"
#include "operations/PageButtons.h"
#include "operations/RowCells.h"
#include "ui_ImportFileDlg.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

namespace {
// Turns a std::string into a QString for the label cells.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// kFileColumns is the column count, and the columns must stay in the order of the header labels
// set in the constructor.
enum FileColumn { kColIndex = 0, kColId, kColName, kColUrl, kColPath, kColTime, kColButtons, kFileColumns };
}  // namespace

CImportFileDlg::CImportFileDlg(QWidget* parent)
    : CBaseDlg(QString(), parent, true), m_ui(std::make_unique<Ui::ImportFileDlg>()) {
    m_ui->setupUi(this);
    setObjectName("ImportFileDlg");
    setMinimumSize(1060, 520);
    FinishSetup();
    QTableWidget* list = m_ui->list_file_list;
    list->setColumnCount(kFileColumns);
    list->setHorizontalHeaderLabels(
        {Tr("No."), Tr("ID"), Tr("Name"), Tr("URL"), Tr("Path"), Tr("Time"), Tr("Operation")});
    list->verticalHeader()->hide();
    // Only the URL column stretches with the dialog; the others get the fixed widths below.
    list->horizontalHeader()->setSectionResizeMode(kColUrl, QHeaderView::Stretch);
    list->setColumnWidth(kColIndex, 40);
    list->setColumnWidth(kColId, 50);
    list->setColumnWidth(kColName, 150);
    list->setColumnWidth(kColPath, 200);
    list->setColumnWidth(kColTime, 150);
    list->setColumnWidth(kColButtons, 240);
    // Errors reported by the flow are shown as message boxes over this dialog.
    m_flow.SetErrorHandler([this](const std::string& e) { Tell(e); });
    connect(m_ui->btn_import, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    // After the page buttons move the flow to another page, the table is refilled.
    ConnectPageButtons(this, m_ui.get(), m_flow, [this] { Fill(); });
    // The flow loads its records before the first Fill; otherwise the table would start empty.
    m_flow.Load();
    Fill();
}

CImportFileDlg::~CImportFileDlg() = default;

void CImportFileDlg::Tell(const std::string& text, int timeoutSeconds) {
    ShowMessageBox(this, kMessageTitle, Tr(text.c_str()), MB_TYPE_OK, timeoutSeconds);
}

void CImportFileDlg::Fill() {
    QTableWidget* list = m_ui->list_file_list;
    // Dropping every row first also deletes the old cell widgets and their button connections, so
    // rows from the last fill cannot fire.
    list->setRowCount(0);
    const auto& rows = m_flow.Rows();
    list->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const ImportFileRecord& f = rows[static_cast<size_t>(r)];
        // Rows are numbered from 1 in the order of m_flow.Rows().
        SetLabelCell(list, r, kColIndex, "lab_index", QString::number(r + 1));
        // The ID is also stored as the label's "tag" property, which RowRecord reads back as an
        // unsigned number.
        SetLabelCell(list, r, kColId, "lab_id", QString::number(f.ID))->setProperty("tag", f.ID);
        SetLabelCell(list, r, kColName, "lab_name", Q(f.Name));
        SetLabelCell(list, r, kColUrl, "lab_url", Q(f.URL));
        SetLabelCell(list, r, kColPath, "lab_path", Q(f.Path));
        SetLabelCell(list, r, kColTime, "lab_time", Q(f.CreateTime));
        // The buttons come back in the order given here, so 0 is Copy URL, 1 is Export and 2 is
        // Delete.
        auto buttons = SetButtonCell(list, r, kColButtons,
                                     {{"btn_url_copy", Tr("Copy URL")},
                                      {"btn_item_download", Tr("Export")},
                                      {"btn_item_delete", Tr("Delete")}});
        connect(buttons[0], &QPushButton::clicked, this, [this, r] { OnCopyUrl(r); });
        connect(buttons[1], &QPushButton::clicked, this, [this, r] { OnExport(r); });
        // Deleting rebuilds the rows: after this click has finished.
        connect(buttons[2], &QPushButton::clicked, this,
                [this, r] { QMetaObject::invokeMethod(this, [this, r] { OnDelete(r); }, Qt::QueuedConnection); });
    }
    // Updates the page controls from the flow's paging state.
    ShowPaging(m_ui.get(), m_flow.Paging());
}

// Rebuilds the record from the labels shown in the row, not from m_flow. A missing label gives an
// empty string, or ID 0 for the ID column.
ImportFileRecord CImportFileDlg::RowRecord(int row) const {
    ImportFileRecord r;
    QTableWidget* list = m_ui->list_file_list;
    auto text = [&](int column) {
        auto* label = qobject_cast<QLabel*>(list->cellWidget(row, column));
        return label ? label->text().toStdString() : std::string();
    };
    auto* id = qobject_cast<QLabel*>(list->cellWidget(row, kColId));
    r.ID = id ? id->property("tag").toUInt() : 0;
    r.Name = text(kColName);
    r.URL = text(kColUrl);
    r.Path = text(kColPath);
    r.CreateTime = text(kColTime);
    return r;
}

void CImportFileDlg::OnImport() {
    const QString path = ChooseOpsFile(OpsFileChoice::kImportAutoPFile, this);
    // An empty path means the chooser was cancelled.
    if (path.isEmpty()) return;
    const ImportOutcome outcome = m_flow.Import(path.toStdString());
    // Fill comes before the message because the outcome text shows after the table is refreshed.
    Fill();  // the new file shows behind the message
    Tell(outcome.text);
}

void CImportFileDlg::OnCopyUrl(int row) {
    const ImportFileRecord r = RowRecord(row);
    // The clipboard callback counts as a success only when there is a clipboard and reading it
    // back gives the same text.
    const bool copied = CImportFileFlow::CopyUrl(r.URL, [](const std::string& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return false;
        clipboard->setText(QString::fromStdString(text));
        return clipboard->text() == QString::fromStdString(text);
    });
    // The confirmation closes by itself after 3 seconds, and nothing is shown when the copy
    // failed.
    if (copied) Tell(kUrlCopiedText, 3);
}

void CImportFileDlg::OnExport(int row) {
    const ImportFileRecord r = RowRecord(row);
    // A row with an empty name label is not exported.
    if (r.Name.empty()) return;
    const QString folder = ChooseOpsFile(OpsFileChoice::kExportFolder, this);
    if (folder.isEmpty()) return;
    const ExportPlan plan = CImportFileFlow::PlanExport(r, folder.toStdString());
    // The plan gives the destination path and whether a file is already there; the replace
    // question is asked only then, and any answer but yes stops the export.
    if (plan.exists &&
        AskBeforeUndoable(this, Tr(kExportReplaceQuestion), QString::fromStdString(plan.destination)) != MB_RESULT_YES)
        return;
    Tell(CImportFileFlow::Export(plan));
}

void CImportFileDlg::OnDelete(int row) {
    const ImportFileRecord r = RowRecord(row);
    // An ID of 0, from a zero value or a missing label, is passed on as -1.
    const int id = r.ID > 0 ? static_cast<int>(r.ID) : -1;
    // Whether to ask is decided by DeleteAsks(id); when it says no, the delete goes ahead without
    // a question.
    if (CImportFileFlow::DeleteAsks(id) &&
        AskBeforeUndoable(this, Tr(kDeleteFileQuestion), QString::fromStdString(r.Name)) != MB_RESULT_YES)
        return;
    const std::string message = m_flow.Delete(id, r.Path);
    // An empty message means there is nothing to tell.
    if (!message.empty()) Tell(message);
    Fill();
}
