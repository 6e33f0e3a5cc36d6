#pragma once
// Aids for driving real windows under the offscreen platform: one application
// object per test process, and a script of steps applied to dialogs in the
// order they are shown (each step runs once the dialog's modal loop is up).
#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

#include "uikit/BaseDlg.h"

QApplication* EnsureApp();

class DialogScript {
public:
    using Step = std::function<void(CBaseDlg*)>;
    DialogScript();
    ~DialogScript();
    DialogScript& Then(Step step);
    // Convenience steps.
    static Step Click(const char* buttonName);
    // Records the message box text (label_msg), then clicks the button.
    Step ExpectMessage(const QString& text, const char* buttonName = "btn_ok");
    size_t Pending() const { return m_steps.size(); }
    // Texts of the message boxes shown, in order.
    const std::vector<QString>& Messages() const { return m_messages; }
    // Object names of every dialog shown, in order.
    const std::vector<QString>& Shown() const { return m_shown; }
    // Dialogs shown when no step was left (closed with 2 at once).
    int Unexpected() const { return m_unexpected; }

private:
    std::deque<Step> m_steps;
    std::vector<QString> m_messages;
    std::vector<QString> m_shown;
    int m_unexpected = 0;
};

// Spins the event loop until pred() holds or timeoutMs passes; returns pred().
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);
QString MessageText(CBaseDlg* dlg);

// The size a window asks for before it is shown: its layout file's geometry,
// else none (the layout decides).
QSize AskedSize(const QWidget* w);
// Checks a shown dialog: owned by `owner` at the window-manager level (its
// transient parent), at least its layout's size hint and minimum size, and at
// least the size it asked for.
void ExpectOwnedAndLargeEnough(QWidget* dlg, QWidget* owner, QSize asked);
// Lays `page` out at `size` and checks that nothing is clipped: the layout's
// minimum fits, and every visible button is at least as wide as its caption
// needs and lies inside the page.
void ExpectNothingClipped(QWidget* page, QSize size);

// The program's own look (style, palette, style sheet) for as long as it lives;
// the application's look before it comes back afterwards.
class ProgramLook {
public:
    ProgramLook();
    ~ProgramLook();

private:
    QString m_style, m_sheet;
    QPalette m_palette;
};
