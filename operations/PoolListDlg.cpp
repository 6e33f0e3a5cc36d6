/*
 * Shows the rows held by a CPoolListFlow in a table. Column 0 is a read-only position, then comes
 * one column per name from PoolValueColumns, then four kind columns. Fill copies the flow's rows
 * into the cells and ReadCells copies the cells back, so save and export call ReadCells first and
 * then hand over to the flow. Added or deleted rows change only the table until then. Flow errors,
 * and refusals from CheckPoolRows or an import, are shown in a message box, and a bad cell that is
 * in the list is made current.
 */
#include "operations/PoolListDlg.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>
#include <set>

#include "operations/OpsFileChooser.h"
#include "ui_PoolListDlg.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

namespace {

// The kind columns follow the value columns in this order, and KindField uses the same indices 0
// to 3.
const char* const kKindHeads[4] = {"Indoor", "Door", "Video Phone", "Access Control"};

// Every index other than 0, 1 and 2 maps to AccessControl, so callers pass only 0 to 3.
std::string* KindField(PoolRecord& r, int k) {
    switch (k) {
        case 0: return &r.Indoor;
        case 1: return &r.Door;
        case 2: return &r.VideoPhone;
        default: return &r.AccessControl;
    }
}

// Shows a password as a fixed row of dots (neither value nor length shows);
// its editor still edits the real value.
class CMaskedDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Any non-empty value shows as eight bullets (U+2022), so a one-letter password and a long one
    // look alike. An empty value shows blank.
    QString displayText(const QVariant& value, const QLocale&) const override {
        return value.toString().isEmpty() ? QString() : QString(8, QChar(0x2022));
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Only a line-edit editor is switched to password echo; any other editor is returned
        // unchanged.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setEchoMode(QLineEdit::Password);
        return editor;
    }
};
}  // namespace

CPoolListDlg::CPoolListDlg(QWidget* parent)
    : CBaseDlg(QString(), parent, true), m_ui(std::make_unique<Ui::PoolListDlg>()) {
    m_ui->setupUi(this);
    setObjectName("PoolListDlg");
    setMinimumSize(1000, 520);  // the base dialog shrinks to its content when shown
    FinishSetup();
    QTableWidget* list = m_ui->list_pool;
    list->setColumnCount(kColumns);
    QStringList heads{Tr("No.")};
    for (const std::string& c : PoolValueColumns()) heads << QString::fromStdString(c);
    for (const char* k : kKindHeads) heads << Tr(k);
    list->setHorizontalHeaderLabels(heads);
    list->verticalHeader()->hide();
    // The mask follows a fixed column index, so it covers the password only while the password
    // sits at that place after the position column.
    list->setItemDelegateForColumn(kPasswordColumn, new CMaskedDelegate(list));
    // Flow errors go through Tell, so they are translated and shown over this dialog.
    m_flow.SetErrorHandler([this](const std::string& e) { Tell(e); });
    connect(m_ui->btn_save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_ui->btn_import, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_ui->btn_template, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(m_ui->btn_add_row, &QPushButton::clicked, this, [this] { OnAddRow(); });
    connect(m_ui->btn_delete_row, &QPushButton::clicked, this, [this] { OnDeleteRows(); });
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    // Return in the list edits or commits a cell; the list is not a question to answer.
    SetDefaultButton(nullptr);
    // Refresh loads the rows before Fill draws them, because Fill reads only m_flow.Rows().
    m_flow.Refresh();
    Fill();
}

CPoolListDlg::~CPoolListDlg() = default;

QTableWidget* CPoolListDlg::List() const { return m_ui->list_pool; }

void CPoolListDlg::Tell(const std::string& text) {
    ShowMessageBox(this, kMessageTitle, Tr(text.c_str()), MB_TYPE_OK);
}

std::string CPoolListDlg::BadCellText(const PoolCellError& error, bool inList) {
    // A cell of the list is also made current, so the person lands on what to mend.
    QTableWidget* list = m_ui->list_pool;
    const auto& columns = PoolValueColumns();
    // error.column is a column name. Its index in PoolValueColumns plus one skips the position
    // column, so the third name gives table column 3. A name that is not found gives the size plus
    // one, which is the first kind column.
    const int column = static_cast<int>(std::find(columns.begin(), columns.end(), error.column) - columns.begin()) + 1;
    // error.row is one-based, so row 1 is table row 0. Rows past the end of the table are not
    // selected, and import errors (inList false) point into the file rather than the table.
    if (inList && error.row - 1 < list->rowCount()) list->setCurrentCell(error.row - 1, column);
    return PoolCellErrorText(error, Tr(kBadPoolCellText).toStdString());
}

void CPoolListDlg::Fill() {
    QTableWidget* list = m_ui->list_pool;
    const auto& rows = m_flow.Rows();
    list->setRowCount(0);
    // Clearing to zero first discards every old item, so no stale cell survives even when the row
    // count is unchanged.
    list->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        // The row is copied, so the field pointers taken below never reach the flow's own rows.
        PoolRecord rec = rows[static_cast<size_t>(r)];
        auto* pos = new QTableWidgetItem(QString::number(r + 1));
        pos->setFlags(pos->flags() & ~Qt::ItemIsEditable);
        list->setItem(r, 0, pos);
        int c = 1;
        for (const std::string& column : PoolValueColumns())
            list->setItem(r, c++, new QTableWidgetItem(QString::fromStdString(*PoolRecordField(rec, column))));
        for (int k = 0; k < 4; ++k) list->setItem(r, c++, new QTableWidgetItem(QString::fromStdString(*KindField(rec, k))));
    }
    list->resizeColumnsToContents();
}

void CPoolListDlg::ReadCells() {
    QTableWidget* list = m_ui->list_pool;
    auto& rows = m_flow.MutableRows();
    // Resizing drops the rows deleted in the table and adds default records for added ones. Every
    // cell then overwrites its field, so the record order follows the table.
    rows.resize(static_cast<size_t>(list->rowCount()));
    for (int r = 0; r < list->rowCount(); ++r) {
        PoolRecord& rec = rows[static_cast<size_t>(r)];
        // A cell without an item reads as empty text.
        auto text = [&](int c) { return list->item(r, c) ? list->item(r, c)->text().toStdString() : std::string(); };
        int c = 1;
        for (const std::string& column : PoolValueColumns()) *PoolRecordField(rec, column) = text(c++);
        for (int k = 0; k < 4; ++k) *KindField(rec, k) = text(c++);
        // DeviceType has no column of its own; it is worked out again from the cells on every
        // read.
        rec.DeviceType = PoolDeviceTypeFromCells(rec);
    }
}

void CPoolListDlg::OnSave() {
    // An emptied list still saves (it clears the pool); a list that was
    // empty and stays empty has nothing to save.
    if (m_ui->list_pool->rowCount() == 0 && m_flow.Rows().empty()) return;
    ReadCells();
    // The check runs after ReadCells, so what is checked is exactly what would be saved. The first
    // bad cell stops the save before the question is asked.
    if (const auto bad = CheckPoolRows(m_flow.Rows())) {
        Tell(BadCellText(*bad, true));
        return;
    }
    if (ShowMessageBox(this, kMessageTitle, Tr(kSavePoolQuestion), MB_TYPE_YESNO) != MB_RESULT_YES) return;
    // Whatever Save returns is shown, and Fill then redraws the table from the flow's rows.
    Tell(m_flow.Save());
    Fill();
}

void CPoolListDlg::OnImport() {
    const QString path = ChooseOpsFile(OpsFileChoice::kImportPoolCsv, this);
    if (path.isEmpty()) return;
    // ReadImport is static: the file is read and checked before m_flow or the table changes.
    const CPoolListFlow::ReadResult read = CPoolListFlow::ReadImport(path.toStdString());
    if (!read.refusal.empty()) {
        Tell(read.badCell ? BadCellText(*read.badCell, false) : read.refusal);
        return;
    }
    // Replacing is asked about only when the stored pool is not empty. In the question, $1$
    // becomes the stored count, $2$ the imported count and $3$ the path.
    if (const size_t stored = CPoolListFlow::StoredCount(); stored > 0) {
        const QString question = Tr(kReplacePoolQuestion)
                                     .replace("$1$", QString::number(stored))
                                     .replace("$2$", QString::number(read.records.size()))
                                     .replace("$3$", path);
        if (AskBeforeUndoable(this, question, QString()) != MB_RESULT_YES) return;
    }
    Tell(m_flow.ApplyImport(read.records));
    // Fill rebuilds from the flow, so table edits that were not saved are replaced by the imported
    // rows.
    Fill();
}

void CPoolListDlg::OnExport() {
    const QString path = ChooseOpsFile(OpsFileChoice::kExportPoolCsv, this);
    if (path.isEmpty()) return;
    // The cells are read first, so the export writes what the table shows, including unsaved
    // edits.
    ReadCells();
    Tell(m_flow.Export(path.toStdString()));
}

void CPoolListDlg::OnAddRow() {
    QTableWidget* list = m_ui->list_pool;
    const int r = list->rowCount();
    list->insertRow(r);
    for (int c = 1; c < kColumns; ++c)
        list->setItem(r, c, new QTableWidgetItem(c > static_cast<int>(PoolValueColumns().size()) ? "0" : ""));
    Number();
    list->setCurrentCell(r, 1);
    list->scrollToItem(list->item(r, 1));
    list->setFocus();
    list->editItem(list->item(r, 1));
}

void CPoolListDlg::OnDeleteRows() {
    QTableWidget* list = m_ui->list_pool;
    std::set<int> rows;
    // selectedIndexes gives one index per selected cell, and the set keeps each row once. With no
    // selection, only the current row is removed.
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) rows.insert(index.row());
    if (rows.empty() && list->currentRow() >= 0) rows.insert(list->currentRow());
    // Rows are removed from the highest down, so lower indices stay valid. With rows {1, 3},
    // removing 1 first would shift 3 to 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) list->removeRow(*it);
    Number();
}

// The position items are remade after every insert or removal, so the numbers run 1 to n without
// gaps and stay read-only.
void CPoolListDlg::Number() {
    QTableWidget* list = m_ui->list_pool;
    for (int r = 0; r < list->rowCount(); ++r) {
        auto* pos = new QTableWidgetItem(QString::number(r + 1));
        pos->setFlags(pos->flags() & ~Qt::ItemIsEditable);
        list->setItem(r, 0, pos);
    }
}
