#pragma once
// The developer login in front of the companion tool: closes with 1 for a
// stored account, 2 on cancel or close.
#include "shell/LoginCheck.h"
#include "uikit/BaseDlg.h"

namespace Ui {
class UserDeveloperDlg;
}

class CUserDeveloperDlg : public CBaseDlg {
    Q_OBJECT
public:
    CUserDeveloperDlg(QWidget* parent, bool showCloseButton);
    ~CUserDeveloperDlg() override;

private:
    void OnOk();
    Ui::UserDeveloperDlg* m_ui;
    CLoginCheck m_check;
};
