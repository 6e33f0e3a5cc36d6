#pragma once
// Adds the root of a model type: the types of DeviceModel.xml in file order.
#include "uikit/BaseDlg.h"

namespace Ui {
class ManagerAddRootDlg;
}

class CManagerAddRootDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CManagerAddRootDlg(QWidget* parent);
    ~CManagerAddRootDlg() override;

private:
    void OnSave();
    Ui::ManagerAddRootDlg* m_ui;
};
