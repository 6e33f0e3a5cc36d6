#pragma once
// The account page: changes the password of a stored account once its
// current password is given, as the login checks it.
#include <QWidget>

namespace Ui {
class SystemAccountView;
}
class CSettingDlg;

class CSystemAccountView : public QWidget {
    Q_OBJECT
public:
    explicit CSystemAccountView(CSettingDlg* owner);
    ~CSystemAccountView() override;

private:
    void OnOk();
    Ui::SystemAccountView* m_ui;
    CSettingDlg* m_owner;
};
