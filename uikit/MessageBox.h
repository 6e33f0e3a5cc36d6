#pragma once
// The program's one message box. Types: 0 OK, 1 OK/Cancel, 4 Yes/No; closing
// codes: 1 OK, 2 Cancel or close, 6 Yes, 7 No; a time-out closes with 1.
#include <QString>
#include <QTimer>

#include "uikit/BaseDlg.h"

namespace Ui {
class MessageBoxDlg;
}

enum MessageBoxType { MB_TYPE_OK = 0, MB_TYPE_OKCANCEL = 1, MB_TYPE_YESNO = 4 };
enum MessageBoxResult { MB_RESULT_OK = 1, MB_RESULT_CANCEL = 2, MB_RESULT_YES = 6, MB_RESULT_NO = 7 };

// The title every message of the program carries.
inline const char* const kMessageTitle = "Torvane System";

class MessageBoxDlg : public CBaseDlg {
    Q_OBJECT
public:
    // Messages this wide or wider (in the message's font) are left-aligned.
    static constexpr int kLeftAlignWidth = 450;

    MessageBoxDlg(QWidget* parent, const QString& title, const QString& message, int type, int timeoutSeconds);
    ~MessageBoxDlg() override;

    int Type() const { return m_type; }
    // A Yes/No question about a step that cannot be undone: No is the default
    // and has the focus, so Return alone never confirms it.
    void MakeNoTheDefault();
    // What the step would do in detail, behind a "Preview..." button beside
    // the answers: the text shows (read-only, selectable) when it is pressed.
    void SetPreview(const QString& text);
    bool TimerRunning() const { return m_timer.isActive(); }

private:
    Ui::MessageBoxDlg* m_ui;
    int m_type;
    QTimer m_timer;  // timer 14: closes with 1 when it fires
};

// Shows a message modally over parent (masked) and returns its closing code.
// A time-out of 0 means none.
int ShowMessageBox(QWidget* parent, const QString& title, const QString& message, int type = MB_TYPE_OK,
                   int timeoutSeconds = 0);

// The question in the user's language with what it acts on (a device, a
// template, a file) named on its own line under it.
QString WithTarget(const QString& question, const QString& target);

// Asks before a step that cannot be undone (a reset, a deletion, closing with
// work unfinished): Yes/No with No as the default, the target named under the
// question. MB_RESULT_YES only when the user chose Yes.
int AskBeforeUndoable(QWidget* parent, const QString& question, const QString& target);
// A Yes/No question before sending to devices, with the preview of what each
// device would be sent; No is the default when noDefault.
int AskWithPreview(QWidget* parent, const QString& question, const QString& preview, bool noDefault = false);
