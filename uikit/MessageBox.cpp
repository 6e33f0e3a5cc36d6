/*
 * Builds and runs the program's modal message box. The constructor translates the title and
 * message, shows the button row that matches the type, connects each button to close with its
 * result code, and starts a single-shot timer that closes with OK when a time-out is given.
 * MakeNoTheDefault and SetPreview change a dialog that is already built and must run before
 * ShowModal. The free functions build the dialog on the stack, apply those changes in that order,
 * and return the code that ShowModal gives back.
 */
#include "uikit/MessageBox.h"

#include <algorithm>

#include <QFontMetrics>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui_MessageBox.h"
#include "uikit/Translator.h"

MessageBoxDlg::MessageBoxDlg(QWidget* parent, const QString& title, const QString& message, int type,
                             int timeoutSeconds)
    : CBaseDlg(title, parent, true), m_ui(new Ui::MessageBoxDlg), m_type(type) {
    m_ui->setupUi(this);
    setObjectName("MessageBoxDlg");
    // Every message shows in the user's language; a text already translated
    // has no entry of its own and stays as it is.
    const QString shownTitle = Tr(title);
    const QString shown = Tr(message);
    setWindowTitle(shownTitle);
    m_ui->label_title->setText(shownTitle);
    m_ui->label_msg->setText(shown);
    // The width is measured on the translated text in the label's own font. For example, a message
    // 450 pixels wide or wider is left-aligned, and a narrower one keeps the alignment set in the
    // .ui file.
    if (QFontMetrics(m_ui->label_msg->font()).horizontalAdvance(shown) >= kLeftAlignWidth)
        m_ui->label_msg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    QPushButton* focus = nullptr;
    switch (type) {
    case MB_TYPE_OK:
        m_ui->layout_ok->setVisible(true);
        m_ui->layout_ok_cancel->setVisible(false);
        m_ui->layout_yes_no->setVisible(false);
        focus = m_ui->btn_ok;
        break;
    case MB_TYPE_OKCANCEL: {
        // One OK button serves both rows: it moves to the row in use.
        auto* row = static_cast<QHBoxLayout*>(m_ui->layout_ok_cancel->layout());
        // insertWidget moves btn_ok into the OK/Cancel row, just before btn_cancel, so OK sits to
        // the left of Cancel.
        row->insertWidget(row->indexOf(m_ui->btn_cancel), m_ui->btn_ok);
        m_ui->layout_ok->setVisible(false);
        m_ui->layout_ok_cancel->setVisible(true);
        m_ui->layout_yes_no->setVisible(false);
        focus = m_ui->btn_ok;
        break;
    }
    case MB_TYPE_YESNO:
        m_ui->layout_ok->setVisible(false);
        m_ui->layout_ok_cancel->setVisible(false);
        m_ui->layout_yes_no->setVisible(true);
        focus = m_ui->btn_yes;
        break;
    default:
        // With an unknown type, focus stays null: no button gets the focus, and SetDefaultButton
        // is handed null.
        break;  // the rows stay as the layout has them
    }
    // These properties are matched by the style sheet rule QPushButton[primary="true"] in
    // Style.cpp, which draws the button in the accent colour.
    m_ui->btn_ok->setProperty("primary", true);
    m_ui->btn_yes->setProperty("primary", true);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { Close(MB_RESULT_OK); });
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(MB_RESULT_CANCEL); });
    connect(m_ui->btn_yes, &QPushButton::clicked, this, [this] { Close(MB_RESULT_YES); });
    connect(m_ui->btn_no, &QPushButton::clicked, this, [this] { Close(MB_RESULT_NO); });
    FinishSetup();
    SetDefaultButton(focus);
    if (focus) focus->setFocus();

    // The timer is always connected but starts only for a positive time-out. For example, 5
    // seconds gives an interval of 5000 ms. A time-out closes with MB_RESULT_OK even in a Yes/No
    // box, and TimerRunning reports whether it is counting.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { Close(MB_RESULT_OK); });
    if (timeoutSeconds > 0) {
        m_timer.setInterval(timeoutSeconds * 1000);
        m_timer.start();
    }
}

// Only the Ui object is deleted here; the widgets it set up are children of the dialog, and
// QObject deletes them.
MessageBoxDlg::~MessageBoxDlg() { delete m_ui; }

void MessageBoxDlg::MakeNoTheDefault() {
    // Only a Yes/No box has No shown, so for any other type this does nothing. Moving the default
    // button and the focus to No, and taking the primary look off Yes, makes Return answer No.
    if (m_type != MB_TYPE_YESNO) return;
    SetDefaultButton(m_ui->btn_no);
    m_ui->btn_yes->setProperty("primary", false);
    m_ui->btn_no->setFocus();
}

void MessageBoxDlg::SetPreview(const QString& text) {
    // The editor is a child of the dialog and stays hidden until the preview button is checked.
    // The root layout is taken to be a vertical box, and the editor goes right below the message
    // label with stretch 1, so it takes the extra height.
    auto* details = new QPlainTextEdit(this);
    details->setObjectName("edit_preview");
    details->setReadOnly(true);
    details->setLineWrapMode(QPlainTextEdit::NoWrap);
    details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    details->setPlainText(text);
    details->setMinimumHeight(180);
    details->setVisible(false);
    auto* root = static_cast<QVBoxLayout*>(layout());
    root->insertWidget(root->indexOf(m_ui->label_msg) + 1, details, 1);

    auto* button = new QPushButton(Tr("Preview..."), this);
    button->setObjectName("btn_preview");
    button->setCheckable(true);
    // With autoDefault off, the preview button does not become the default while it has focus, so
    // Return still goes to the answer that is the default.
    button->setAutoDefault(false);
    // The button goes first in the row the type shows. Any type other than Yes/No or OK/Cancel
    // uses the OK row.
    QWidget* rowWidget = m_type == MB_TYPE_YESNO ? m_ui->layout_yes_no
                         : m_type == MB_TYPE_OKCANCEL ? m_ui->layout_ok_cancel
                                                      : m_ui->layout_ok;
    static_cast<QHBoxLayout*>(rowWidget->layout())->insertWidget(0, button);
    // Tab then moves from the preview button to the first answer.
    setTabOrder(button, m_type == MB_TYPE_YESNO ? m_ui->btn_yes : m_ui->btn_ok);
    connect(button, &QPushButton::toggled, this, [this, details](bool on) {
        details->setVisible(on);
        // Lines of configuration are long: the box widens while they show.
        setMaximumWidth(on ? 960 : 560);
        // On opening, the width cap rises to 960 and the box grows to at least 760 by 420; for
        // example, a 500 by 200 box becomes 760 by 420. On closing, the cap returns to 560 and
        // adjustSize shrinks the box around the hidden editor.
        if (on)
            resize(std::max(width(), 760), std::max(height(), 420));
        else
            adjustSize();
    });
}

QString WithTarget(const QString& question, const QString& target) {
    // Only the question is translated. For example, "Delete?" with the target "a.cfg" gives the
    // translated question, a blank line, then "a.cfg" as written.
    return target.isEmpty() ? Tr(question) : Tr(question) + "\n\n" + target;
}

int AskBeforeUndoable(QWidget* parent, const QString& question, const QString& target) {
    // A time-out of 0 means the timer never starts. No is made the default before the box is
    // shown.
    MessageBoxDlg dlg(parent, kMessageTitle, WithTarget(question, target), MB_TYPE_YESNO, 0);
    dlg.MakeNoTheDefault();
    return dlg.ShowModal();
}

int AskWithPreview(QWidget* parent, const QString& question, const QString& preview, bool noDefault) {
    // The question goes in untranslated, because the constructor translates it. MakeNoTheDefault
    // runs before SetPreview.
    MessageBoxDlg dlg(parent, kMessageTitle, question, MB_TYPE_YESNO, 0);
    if (noDefault) dlg.MakeNoTheDefault();
    dlg.SetPreview(preview);
    return dlg.ShowModal();
}

int ShowMessageBox(QWidget* parent, const QString& title, const QString& message, int type, int timeoutSeconds) {
    MessageBoxDlg dlg(parent, title, message, type, timeoutSeconds);
    return dlg.ShowModal();
}
