/*
 * Implements the companion's two custom dialogs and ShowMessage, which picks a dialog by style on
 * the user-interface thread. Style 0 builds CMyMessageBox, and 4 or 48 build CConfirmDlg; both
 * turn a confirmed close into 1 and anything else into 0. Every other style goes to StandardBox, a
 * QMessageBox whose icon comes from the high hex digit and whose buttons come from the low one.
 */
#include "companion/CompanionMessages.h"

#include <QApplication>
#include <QMessageBox>

#include "ui_ConfirmDlg.h"
#include "ui_MyMessageBox.h"
#include "uikit/Translator.h"
#include "uikit/UiThread.h"

CMyMessageBox::CMyMessageBox(QWidget* parent, const QString& text, const QString& caption)
    : CBaseDlg(caption, parent, true), m_ui(new Ui::MyMessageBox) {
    m_ui->setupUi(this);
    setObjectName("MyMessageBox");
    m_ui->lab_caption->setText(Tr(caption));
    m_ui->label_msg->setText(Tr(text));
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { Close(kConfirmed); });
    FinishSetup();
    m_ui->btn_ok->setFocus();
}

CMyMessageBox::~CMyMessageBox() { delete m_ui; }

CConfirmDlg::CConfirmDlg(QWidget* parent, const QString& text, const QString& caption, int style)
    : CBaseDlg(caption, parent, true), m_ui(new Ui::ConfirmDlg) {
    m_ui->setupUi(this);
    setObjectName("ConfirmDlg");
    m_ui->label_msg->setText(Tr(text));
    // Style 48 shows only OK and later closes itself as confirmed; every other style passed here,
    // such as 4, shows Yes and No instead.
    const bool warning = style == 48;
    m_ui->btn_yes->setVisible(!warning);
    m_ui->btn_no->setVisible(!warning);
    m_ui->btn_ok->setVisible(warning);
    connect(m_ui->btn_yes, &QPushButton::clicked, this, [this] { Close(kConfirmed); });
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { Close(kConfirmed); });
    connect(m_ui->btn_no, &QPushButton::clicked, this, [this] { Close(kCancelled); });
    FinishSetup();
    if (warning) {
        m_ui->btn_ok->setFocus();
    } else {
        // Every question the companion asks changes the catalogue for good:
        // No is the default, and Return on it answers No.
        SetDefaultButton(m_ui->btn_no);
        m_ui->btn_no->setFocus();
    }
    // The timer is a member, so it is destroyed together with the dialog rather than outliving it.
    if (warning) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { Close(kConfirmed); });
        m_timer.start(kAutoCloseMs);
    }
}

CConfirmDlg::~CConfirmDlg() { delete m_ui; }

namespace {

int StandardBox(const QString& text, const QString& caption, int style) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption);
    box.setText(text);
    box.setWindowModality(Qt::ApplicationModal);
    // For example, style 0x34 masks to 0x30 for a warning icon and to 4 for Yes and No; unlisted
    // digits give no icon, or a lone OK.
    switch (style & 0xF0) {
        case 0x10: box.setIcon(QMessageBox::Critical); break;
        case 0x20: box.setIcon(QMessageBox::Question); break;
        case 0x30: box.setIcon(QMessageBox::Warning); break;
        case 0x40: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    switch (style & 0x0F) {
        case 1: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case 3: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
        case 4: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    // Results map OK to 1, Yes to 6 and No to 7; Cancel or any other result gives 2.
    switch (box.exec()) {
        case QMessageBox::Ok: return 1;
        case QMessageBox::Yes: return 6;
        case QMessageBox::No: return 7;
        default: return 2;
    }
}

}  // namespace

int ShowMessage(const QString& text, const QString& caption, int style) {
    int result = 0;
    // result is captured by reference and read after OnUiThread returns, so the dialog must have
    // closed by then.
    OnUiThread([&] {
        // An open modal dialog owns the box first, so the box stacks above it; otherwise the
        // active window owns it.
        QWidget* owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                           : QApplication::activeWindow();
        if (style == 0) {
            CMyMessageBox box(owner, text, caption);
            result = box.ShowModal() == CBaseDlg::kConfirmed ? 1 : 0;
        } else if (style == 4 || style == 48) {
            CConfirmDlg box(owner, text, caption, style);
            result = box.ShowModal() == CBaseDlg::kConfirmed ? 1 : 0;
        } else {
            // Only this path translates here; the custom dialogs translate their own texts in
            // their constructors.
            result = StandardBox(Tr(text), Tr(caption), style);
        }
    });
    return result;
}
