/*
 * Checks the login texts through a replaceable checker kept in a function-local static. Empty
 * fields only produce a message. A rejection by the checker also starts a pause of the failure
 * delay, during which Check answers Busy.
 */
#include "shell/LoginCheck.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>

#include "common/Text.h"
#include "store/Accounts.h"
#include "uikit/MessageBox.h"

namespace {
CLoginCheck::Checker& CheckerRef() {
    // By default, an account passes when CheckAdmin returns 0.
    static CLoginCheck::Checker checker = [](const QString& user, const QString& password) {
        return CheckAdmin(user.toStdString(), password.toStdString()) == 0;
    };
    return checker;
}
int g_failureDelayMs = 1000;
}  // namespace

void CLoginCheck::SetChecker(Checker checker) { CheckerRef() = std::move(checker); }
void CLoginCheck::SetFailureDelay(int ms) { g_failureDelayMs = ms; }
int CLoginCheck::FailureDelay() { return g_failureDelayMs; }

CLoginCheck::Outcome CLoginCheck::Check(const QString& user, const QString& password, QString* message) {
    // The timer is invalid until the first failure. With a 1000 ms delay, an attempt 400 ms after
    // a failure is Busy and leaves *message untouched.
    if (m_lastFailure.isValid() && m_lastFailure.elapsed() < g_failureDelayMs) return Outcome::Busy;
    if (user.isEmpty()) {
        *message = UiText("Please enter the username.");
        return Outcome::Message;
    }
    if (password.isEmpty()) {
        *message = UiText("Please enter the password.");
        return Outcome::Message;
    }
    if (CheckerRef()(user, password)) return Outcome::Success;
    *message = UiText("Invalid username or password.");
    m_lastFailure.start();
    return Outcome::Message;
}

void AttachClearButton(QLineEdit* edit, QAbstractButton* button) {
    // The layout inside the edit pushes the button to the right edge. The 22 px right text margin
    // keeps typed text from running under it.
    auto* layout = new QHBoxLayout(edit);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->addStretch();
    button->setParent(edit);
    layout->addWidget(button);
    button->setCursor(Qt::ArrowCursor);
    button->setFocusPolicy(Qt::NoFocus);
    edit->setTextMargins(0, 0, 22, 0);
    // Matches the starting state, since textChanged only fires on later edits.
    button->setVisible(!edit->text().isEmpty());
    QObject::connect(edit, &QLineEdit::textChanged, button,
                     [button](const QString& text) { button->setVisible(!text.isEmpty()); });
    QObject::connect(button, &QAbstractButton::clicked, edit, [edit, button] {
        edit->clear();
        button->setVisible(false);
        edit->setFocus();
    });
}

bool CLoginCheck::CheckAndTell(QWidget* parent, const QString& user, const QString& password) {
    QString message;
    Outcome outcome = Check(user, password, &message);
    // Busy shows nothing and, like Message, returns false.
    if (outcome == Outcome::Message) ShowMessageBox(parent, kMessageTitle, message, MB_TYPE_OK);
    return outcome == Outcome::Success;
}
