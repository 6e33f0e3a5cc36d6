/*
 * Shows the user-mode window from its form; its close button ends it with kCancelled.
 */
#include "companion/UserMainDlg.h"

#include "ui_UserMainDlg.h"

CUserMainDlg::CUserMainDlg(QWidget* parent) : CBaseDlg("Torvane", parent, false), m_ui(new Ui::UserMainDlg) {
    m_ui->setupUi(this);
    setObjectName("UserMainDlg");
    connect(m_ui->btn_close, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    FinishSetup();
}

CUserMainDlg::~CUserMainDlg() { delete m_ui; }
