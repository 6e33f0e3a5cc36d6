#pragma once
// The settings dialog: page 0 the language, page 1 the database, page 2 the
// account's password.
#include "uikit/BaseDlg.h"

namespace Ui {
class SettingDlg;
}

class CSettingDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CSettingDlg(QWidget* parent);
    ~CSettingDlg() override;
    // A close request that does not wait (the page's handler returns first).
    void PostClose();
    int CurrentPage() const;

private:
    void SelectPage(int page);
    Ui::SettingDlg* m_ui;
};
