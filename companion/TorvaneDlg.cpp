#include "companion/TorvaneDlg.h"

#include "companion/CompanionMessages.h"
#include "companion/KeyGuard.h"
#include "store/Accounts.h"
#include "ui_TorvaneDlg.h"

CTorvaneDlg::CTorvaneDlg(QWidget* parent) : CBaseDlg("Torvane", parent, false), m_ui(new Ui::TorvaneDlg) {
    m_ui->setupUi(this);
    setObjectName("TorvaneDlg");
    m_ui->edit_password->setEchoMode(QLineEdit::Password);
    m_ui->edit_password->setStyleSheet("lineedit-password-character: 9679;");  // U+25CF
    m_ui->link_website->setText("https://torvane.example/");
    connect(m_ui->btn_login, &QPushButton::clicked, this, &CTorvaneDlg::OnLogin);
    connect(m_ui->btn_info, &QPushButton::clicked, this, [this] { ShowInfoPage(true); });
    connect(m_ui->btn_return, &QPushButton::clicked, this, [this] { ShowInfoPage(false); });
    connect(m_ui->btn_min, &QPushButton::clicked, this, &QWidget::showMinimized);
    FinishSetup();
    IgnoreSpaceOnButtons(this);
    ShowInfoPage(false);
    m_ui->edit_name->setFocus();
}

CTorvaneDlg::~CTorvaneDlg() { delete m_ui; }

void CTorvaneDlg::ShowInfoPage(bool show) {
    m_ui->page_info->setVisible(show);
    m_ui->page_login->setVisible(!show);
    m_ui->btn_info->setVisible(!show);
}

void CTorvaneDlg::OnLogin() {
    if (m_lastFailure.isValid() && m_lastFailure.elapsed() < kFailurePauseMs) return;
    int match = -1;
    try {
        match = CheckAdmin(m_ui->edit_name->text().toStdString(), m_ui->edit_password->text().toStdString());
    } catch (const std::exception&) {
        match = -1;
    }
    if (match == 0) {
        Close(kConfirmed);
        return;
    }
    ShowMessage("Please input correct name and password!", kCompanionTitle, 0);
    m_lastFailure.start();
}
