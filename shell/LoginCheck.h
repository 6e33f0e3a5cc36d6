#pragma once
// The account check shared by the login dialog and the developer login: the
// messages for empty fields and a failed check, and a short pause after each
// failed check during which no further attempt is taken.
#include <QElapsedTimer>
#include <QString>

#include <functional>

class QWidget;

class CLoginCheck {
public:
    // The check itself: true when name and password belong to a stored account.
    using Checker = std::function<bool(const QString& user, const QString& password)>;
    static void SetChecker(Checker checker);  // tests; default: the Admin table
    // Pause after a failed check, in milliseconds (default 1000).
    static void SetFailureDelay(int ms);
    static int FailureDelay();

    enum class Outcome { Success, Message, Busy };
    // Checks the typed texts; on Message, *message holds the text to show.
    // Busy: a failed check happened less than the pause ago; nothing is shown.
    Outcome Check(const QString& user, const QString& password, QString* message);
    // Check, showing its message in the message box over parent; true on success.
    bool CheckAndTell(QWidget* parent, const QString& user, const QString& password);

private:
    QElapsedTimer m_lastFailure;
};

class QLineEdit;
class QAbstractButton;
// Puts a small clear button inside an edit: visible only while the edit holds
// text; clicking it empties the edit (and so hides itself).
void AttachClearButton(QLineEdit* edit, QAbstractButton* button);
