#pragma once
// The companion's own message dialogs. Styles: 0 information with "OK"
// (CMyMessageBox), 4 a Yes/No question and 48 a warning that closes itself
// after 3 s (CConfirmDlg); any other non-zero style goes to a standard
// message box with that style's icon and buttons.
#include <QString>
#include <QTimer>

#include "uikit/BaseDlg.h"
#include "uikit/MessageBox.h"

namespace Ui {
class MyMessageBox;
class ConfirmDlg;
}  // namespace Ui

inline constexpr const char* kCompanionTitle = "Torvane System";
inline constexpr const char* kConfirmCaption = "Confirmation";

class CMyMessageBox : public CBaseDlg {
    Q_OBJECT
public:
    CMyMessageBox(QWidget* parent, const QString& text, const QString& caption);
    ~CMyMessageBox() override;

private:
    Ui::MyMessageBox* m_ui;
};

class CConfirmDlg : public CBaseDlg {
    Q_OBJECT
public:
    static constexpr int kAutoCloseMs = 3000;
    CConfirmDlg(QWidget* parent, const QString& text, const QString& caption, int style);
    ~CConfirmDlg() override;

private:
    Ui::ConfirmDlg* m_ui;
    QTimer m_timer;
};

// Modal on the user-interface thread (from another thread it runs there and
// waits). Styles MB_TYPE_OK, MB_TYPE_YESNO and 48 return CBaseDlg::kConfirmed
// for "OK"/"Yes", else 0; other styles the standard box's MessageBoxResult.
int ShowMessage(const QString& text, const QString& caption, int style);
inline int ShowMessage(const char* text, const char* caption, int style) {
    return ShowMessage(QString::fromUtf8(text), QString::fromUtf8(caption), style);
}
