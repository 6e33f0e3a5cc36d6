#pragma once
// The login dialog: closes with 1 once a stored account's name and password
// were typed, with 2 when closed.
#include "shell/LoginCheck.h"
#include "uikit/BaseDlg.h"

namespace Ui {
class LoginDlg;
}
class QToolButton;

class CLoginDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CLoginDlg(QWidget* parent = nullptr);
    ~CLoginDlg() override;

    // Whether the confirmed login used the account's default password.
    bool DefaultAccountUsed() const { return m_defaultAccount; }

    // Where btn_website leads.
    static constexpr const char* kWebsite = "https://torvane.example.com/";

private:
    void OnLogin();

    Ui::LoginDlg* m_ui;
    CLoginCheck m_check;
    bool m_defaultAccount = false;
};
