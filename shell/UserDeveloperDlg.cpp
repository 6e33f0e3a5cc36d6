/*
 * A login dialog: OK hands the name and password to CLoginCheck, which judges them and tells the
 * user the outcome. The dialog closes with kConfirmed only when the check passes, and cancel
 * closes it with kCancelled.
 */
#include "shell/UserDeveloperDlg.h"

#include "ui_UserDeveloperDlg.h"
#include "uikit/MessageBox.h"

CUserDeveloperDlg::CUserDeveloperDlg(QWidget* parent, bool showCloseButton)
    : CBaseDlg(QString(), parent, true), m_ui(new Ui::UserDeveloperDlg) {
    m_ui->setupUi(this);
    setObjectName("UserDeveloperDlg");
    m_ui->edit_password->setStyleSheet("lineedit-password-character: 9679;");  // U+25CF
    m_ui->closebtn->setVisible(showCloseButton);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &CUserDeveloperDlg::OnOk);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    FinishSetup();
    m_ui->edit_name->setFocus();
}

CUserDeveloperDlg::~CUserDeveloperDlg() { delete m_ui; }

void CUserDeveloperDlg::OnOk() {
    // On a failed check the dialog stays open so the user can retry.
    if (m_check.CheckAndTell(this, m_ui->edit_name->text(), m_ui->edit_password->text())) Close(kConfirmed);
}
