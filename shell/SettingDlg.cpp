/*
 * Builds the settings dialog as three stacked pages, language, database and account, each parented
 * to this dialog, with one button selecting each page. PostClose lets a page close the dialog from
 * inside its own handler: the Close(kCancelled) is queued, so the handler returns before the
 * dialog goes.
 */
#include "shell/SettingDlg.h"

#include <QMetaObject>

#include "shell/SystemAccountView.h"
#include "shell/SystemDBView.h"
#include "shell/SystemLanguageView.h"
#include "ui_SettingDlg.h"

CSettingDlg::CSettingDlg(QWidget* parent) : CBaseDlg(QString(), parent, true), m_ui(new Ui::SettingDlg) {
    m_ui->setupUi(this);
    setObjectName("SettingDlg");
    m_ui->tab_system_view->addWidget(new CSystemLanguageView(this));
    m_ui->tab_system_view->addWidget(new CSystemDBView(this));
    m_ui->tab_system_view->addWidget(new CSystemAccountView(this));
    // The dialog always opens on the language page.
    m_ui->tab_system_view->setCurrentIndex(0);
    connect(m_ui->system_btn_Language, &QPushButton::clicked, this, [this] { SelectPage(0); });
    connect(m_ui->system_btn_DB, &QPushButton::clicked, this, [this] { SelectPage(1); });
    connect(m_ui->system_btn_Account, &QPushButton::clicked, this, [this] { SelectPage(2); });
    FinishSetup();
}

CSettingDlg::~CSettingDlg() { delete m_ui; }

void CSettingDlg::SelectPage(int page) {
    // A page that is already current is not set again.
    if (m_ui->tab_system_view->currentIndex() != page) m_ui->tab_system_view->setCurrentIndex(page);
}

int CSettingDlg::CurrentPage() const { return m_ui->tab_system_view->currentIndex(); }

void CSettingDlg::PostClose() {
    // Queued on this dialog, so it runs after the calling handler has returned.
    QMetaObject::invokeMethod(this, [this] { Close(kCancelled); }, Qt::QueuedConnection);
}
