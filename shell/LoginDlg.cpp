/*
 * The login dialog has two edits with clear buttons, a version label, an about tab and a website
 * button. OnLogin runs the shared account check and, on success, records whether the default
 * account was used and names the account for this run's jobs. It then closes with kConfirmed.
 */
#include "shell/LoginDlg.h"

#include <QDesktopServices>
#include <QToolButton>
#include <QUrl>

#include "operations/workflow/JobRecorder.h"
#include "shell/ShellHooks.h"
#include "store/Accounts.h"
#include "ui_LoginDlg.h"
#include "uikit/MessageBox.h"
#include "uikit/Style.h"
#include "uikit/Translator.h"

namespace {
QToolButton* MakeClearButton(const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(QString::fromUtf8("✕"));
    button->setAutoRaise(true);
    button->setToolTip(Tr("Clear"));
    return button;
}
}  // namespace

CLoginDlg::CLoginDlg(QWidget* parent) : CBaseDlg("Torvane", parent, false), m_ui(new Ui::LoginDlg) {
    m_ui->setupUi(this);
    setObjectName("LoginDlg");
    setWindowTitle("Torvane");
    setWindowIcon(ProgramIcon());
    m_ui->lab_logo->setPixmap(ProgramIcon().pixmap(64, 64));
    m_ui->edit_password->setStyleSheet("lineedit-password-character: 9679;");  // U+25CF
    AttachClearButton(m_ui->edit_username, MakeClearButton("btn_clearusername", this));
    AttachClearButton(m_ui->edit_password, MakeClearButton("btn_clearpassword", this));
    m_ui->lab_version->setText(ProgramVersionText());

    connect(m_ui->btn_login, &QPushButton::clicked, this, &CLoginDlg::OnLogin);
    // The about button shows tab 1 and the return button shows tab 0.
    connect(m_ui->btn_about, &QPushButton::clicked, this, [this] { m_ui->tab_view->setCurrentIndex(1); });
    connect(m_ui->btn_return, &QPushButton::clicked, this, [this] { m_ui->tab_view->setCurrentIndex(0); });
    connect(m_ui->btn_website, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(kWebsite)); });
    FinishSetup();
    m_ui->edit_username->setFocus();
}

CLoginDlg::~CLoginDlg() { delete m_ui; }

void CLoginDlg::OnLogin() {
    const QString user = m_ui->edit_username->text(), password = m_ui->edit_password->text();
    // On a refusal or during the pause, the dialog stays open with the typed texts kept.
    // CheckAndTell has already shown any message.
    if (!m_check.CheckAndTell(this, user, password)) return;
    // Kept for callers that treat the default account differently after the dialog closes.
    m_defaultAccount = IsDefaultAccount(user.toStdString(), password.toStdString());
    SetJobAccount(user.toStdString());  // the jobs of this run are by this account
    Close(kConfirmed);
}
