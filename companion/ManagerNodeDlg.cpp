/*
 * Asks for one name and passes it to m_edit, whose mode sets the title, the starting text and what
 * Save does. OnSave keeps the dialog open on a store error or on any result that has a non-empty
 * message. Otherwise it closes with kConfirmed for Saved and with kCancelled for any other result.
 */
#include "companion/ManagerNodeDlg.h"

#include "companion/CompanionMessages.h"
#include "store/CppSQLite3.h"
#include "ui_ManagerNodeDlg.h"
#include "uikit/Translator.h"

CManagerNodeDlg::CManagerNodeDlg(QWidget* parent, NodeDlgMode mode, int currentNode)
    : CBaseDlg(QString(), parent, true), m_ui(new Ui::ManagerNodeDlg), m_edit(mode, currentNode) {
    m_ui->setupUi(this);
    setObjectName("ManagerNodeDlg");
    const QString title = QString::fromStdString(m_edit.Title());
    setWindowTitle(title);
    m_ui->lab_title->setText(Tr(title));
    m_ui->edit_name->setText(QString::fromStdString(m_edit.InitialName()));
    connect(m_ui->btn_save, &QPushButton::clicked, this, &CManagerNodeDlg::OnSave);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    FinishSetup();
    m_ui->edit_name->setFocus();
}

CManagerNodeDlg::~CManagerNodeDlg() { delete m_ui; }

// Read from the line edit on each call, so the group dialog can fetch the name after ShowModal
// returns while the dialog still exists.
QString CManagerNodeDlg::Name() const { return m_ui->edit_name->text(); }

void CManagerNodeDlg::OnSave() {
    NodeSaveResult result;
    try {
        result = m_edit.Save(Name().toStdString());
    } catch (const CppSQLite3Exception& e) {
        ShowMessage(QString::fromStdString(e.Message()), kCompanionTitle, MB_TYPE_OK);
        return;
    }
    if (const char* message = CNodeEdit::Message(result); *message) {
        ShowMessage(message, kCompanionTitle, MB_TYPE_OK);
        return;  // the dialog stays
    }
    Close(result == NodeSaveResult::Saved ? kConfirmed : kCancelled);
}
