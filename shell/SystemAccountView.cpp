/*
 * Lets the user change the password of a stored account. The OK button and Return in any of the
 * four fields both run OnOk, which hands the name and the three passwords to ChangeAdminPassword,
 * clears the password fields and shows the outcome. A success closes the settings dialog through
 * PostClose; a failure leaves the page open with focus on the field to retype. Cancel also closes
 * through PostClose.
 */
#include "shell/SystemAccountView.h"

#include <QLineEdit>
#include <QPushButton>

#include "shell/SettingDlg.h"
#include "store/Accounts.h"
#include "ui_SystemAccountView.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

CSystemAccountView::CSystemAccountView(CSettingDlg* owner)
    : QWidget(owner), m_ui(new Ui::SystemAccountView), m_owner(owner) {
    m_ui->setupUi(this);
    setObjectName("SystemAccountView");
    // Prefilled with the default admin name; the field stays editable.
    m_ui->edit_username->setText(kDefaultAdminName);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &CSystemAccountView::OnOk);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { m_owner->PostClose(); });
    // Return in any field changes the password, as the button does.
    for (QLineEdit* edit : {m_ui->edit_username, m_ui->edit_current, m_ui->edit_new, m_ui->edit_repeat})
        connect(edit, &QLineEdit::returnPressed, this, &CSystemAccountView::OnOk);
}

CSystemAccountView::~CSystemAccountView() { delete m_ui; }

void CSystemAccountView::OnOk() {
    const PasswordChange result =
        ChangeAdminPassword(m_ui->edit_username->text().toStdString(), m_ui->edit_current->text().toStdString(),
                            m_ui->edit_new->text().toStdString(), m_ui->edit_repeat->text().toStdString());
    // Typed passwords do not stay in the fields, whatever the outcome.
    m_ui->edit_current->clear();
    m_ui->edit_new->clear();
    m_ui->edit_repeat->clear();
    // The message box comes first; the dialog closes or the focus moves only after it is
    // dismissed.
    ShowMessageBox(this, kMessageTitle, Tr(PasswordChangeText(result)), MB_TYPE_OK);
    if (result == PasswordChange::Ok) {
        m_owner->PostClose();
        return;
    }
    (result == PasswordChange::WrongPassword ? m_ui->edit_current : m_ui->edit_new)->setFocus();
}
