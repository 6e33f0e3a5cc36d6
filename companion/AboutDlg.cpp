/*
 * Builds the About dialog from its generated form. It shows the program icon in the frame and at
 * 48 by 48 pixels, and the version line; OK accepts.
 */
#include "companion/AboutDlg.h"

#include "common/Version.h"
#include "ui_AboutDlg.h"
#include "uikit/Style.h"
#include "uikit/Translator.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(new Ui::AboutDlg) {
    m_ui->setupUi(this);
    setObjectName("AboutDlg");
    setWindowIcon(ProgramIcon());
    m_ui->lab_icon->setPixmap(ProgramIcon().pixmap(48, 48));
    m_ui->lab_version->setText(VersionLine());
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &QDialog::accept);
    m_ui->btn_ok->setFocus();
}

CAboutDlg::~CAboutDlg() { delete m_ui; }

// The version number is fixed when the program is built; only the surrounding words go through Tr.
QString CAboutDlg::VersionLine() { return Tr("Torvane, Version %1").arg(QStringLiteral(TORVANE_VERSION_TEXT)); }
