/*
 * Builds the information dialog from its generated form; OK closes it with kConfirmed, and the
 * destructor frees the form.
 */
#include "companion/ManagerInfoDlg.h"

#include "ui_ManagerInfoDlg.h"

CManagerInfoDlg::CManagerInfoDlg(QWidget* parent) : CBaseDlg("Info", parent, true), m_ui(new Ui::ManagerInfoDlg) {
    m_ui->setupUi(this);
    setObjectName("ManagerInfoDlg");
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { Close(kConfirmed); });
    FinishSetup();
}

CManagerInfoDlg::~CManagerInfoDlg() { delete m_ui; }
