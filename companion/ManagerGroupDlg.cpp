/*
 * Edits one node's groups in a paged table whose cells mirror m_edit. Redraw rebuilds the visible
 * page from m_edit.PageRows() and tags each row's cells with that group's index into
 * m_edit.Groups(). Rename and delete use that index. m_redrawing mutes the itemChanged handler
 * while Redraw fills the cells. Save asks m_edit to store the list and closes only on success;
 * Cancel also closes, with kConfirmed.
 */
#include "companion/ManagerGroupDlg.h"

#include <QHeaderView>
#include <QPushButton>

#include "companion/CompanionMessages.h"
#include "companion/KeyGuard.h"
#include "companion/ManagerNodeDlg.h"
#include "store/CppSQLite3.h"
#include "ui_ManagerGroupDlg.h"
#include "uikit/Translator.h"

CManagerGroupDlg::CManagerGroupDlg(QWidget* parent, int nodeId, int type)
    : CBaseDlg("Group", parent, true), m_ui(new Ui::ManagerGroupDlg), m_edit(nodeId, type) {
    m_ui->setupUi(this);
    setObjectName("ManagerGroupDlg");
    QTableWidget* list = m_ui->list_group;
    list->setColumnCount(3);
    list->setHorizontalHeaderLabels({Tr("ID"), Tr("Group Name"), Tr("Delete")});
    list->setColumnHidden(0, true);
    list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    list->verticalHeader()->setVisible(false);
    connect(list, &QTableWidget::itemChanged, this, &CManagerGroupDlg::OnNameEdited);
    connect(m_ui->btn_prev, &QPushButton::clicked, this, [this] {
        if (m_edit.Paging().Prev()) Redraw();
    });
    connect(m_ui->btn_next, &QPushButton::clicked, this, [this] {
        if (m_edit.Paging().Next()) Redraw();
    });
    connect(m_ui->btn_new_group, &QPushButton::clicked, this, &CManagerGroupDlg::OnNewGroup);
    connect(m_ui->btn_delete_all, &QPushButton::clicked, this, &CManagerGroupDlg::OnDeleteAll);
    connect(m_ui->btn_save, &QPushButton::clicked, this, &CManagerGroupDlg::OnSave);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kConfirmed); });
    FinishSetup();
    IgnoreSpaceOnButtons(this);
    Redraw();
}

CManagerGroupDlg::~CManagerGroupDlg() { delete m_ui; }

void CManagerGroupDlg::Redraw() {
    // setItem below fires itemChanged; this flag makes OnNameEdited ignore those calls.
    m_redrawing = true;
    QTableWidget* list = m_ui->list_group;
    const std::vector<int> rows = m_edit.PageRows();
    list->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        // rows[r] is an index into m_edit.Groups(), not a group ID, and it is stored under
        // Qt::UserRole on both cells.
        const GroupRecord& g = m_edit.Groups()[rows[r]];
        auto* id = new QTableWidgetItem(QString::number(g.ID));
        id->setData(Qt::UserRole, rows[r]);
        list->setItem(r, 0, id);
        auto* name = new QTableWidgetItem(QString::fromStdString(g.Name));
        name->setData(Qt::UserRole, rows[r]);
        list->setItem(r, 1, name);
        auto* del = new QPushButton(Tr("Delete"));
        const int index = rows[r];
        // The button captures the group's index, not its row. After Remove, the page is redrawn,
        // so the buttons are rebuilt for the new indexes.
        connect(del, &QPushButton::clicked, this, [this, index] {
            m_edit.Remove(index);
            Redraw();
        });
        list->setCellWidget(r, 2, del);
    }
    m_ui->lab_page->setText(QString::fromStdString(m_edit.Paging().Label()));
    m_redrawing = false;
}

void CManagerGroupDlg::OnNameEdited(QTableWidgetItem* item) {
    if (m_redrawing || item->column() != 1) return;
    // Only the name column is handled, and the name is cut to 127 characters. The redraw then
    // shows the name as it was stored.
    m_edit.Rename(item->data(Qt::UserRole).toInt(), item->text().left(127).toStdString());
    Redraw();
}

void CManagerGroupDlg::OnNewGroup() {
    CManagerNodeDlg dlg(this, NodeDlgMode::GroupName, 0);
    if (dlg.ShowModal() != kConfirmed) return;
    // The table is redrawn only when Add accepts the name.
    if (m_edit.Add(dlg.Name().toStdString())) Redraw();
}

void CManagerGroupDlg::OnDeleteAll() {
    if (ShowMessage("Are you sure you want to delete all groups?", kConfirmCaption, MB_TYPE_YESNO) !=
        CBaseDlg::kConfirmed)
        return;
    // A store exception counts as a failure; its own message is not shown, only the general error.
    bool done = false;
    try {
        done = m_edit.DeleteAll();
    } catch (const CppSQLite3Exception&) {
        done = false;
    }
    if (!done) {
        ShowMessage("Delete GroupInfo ERROR!", kCompanionTitle, MB_TYPE_OK);
        return;
    }
    Redraw();
}

void CManagerGroupDlg::OnSave() {
    // A store exception shows its message. Any result other than Saved shows the matching text. In
    // both cases the dialog stays open.
    CGroupListEdit::SaveResult result;
    try {
        result = m_edit.Save();
    } catch (const CppSQLite3Exception& e) {
        ShowMessage(QString::fromStdString(e.Message()), kCompanionTitle, MB_TYPE_OK);
        return;
    }
    if (result != CGroupListEdit::SaveResult::Saved) {
        ShowMessage(CGroupListEdit::Message(result), kCompanionTitle, MB_TYPE_OK);
        return;
    }
    Close(kConfirmed);
}
