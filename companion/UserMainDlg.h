#pragma once
// The user-mode window: its work is not part of this version; closing it ends
// the program.
#include "uikit/BaseDlg.h"

namespace Ui {
class UserMainDlg;
}

class CUserMainDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CUserMainDlg(QWidget* parent = nullptr);
    ~CUserMainDlg() override;

private:
    Ui::UserMainDlg* m_ui;
};
