#pragma once
// Imports a pool CSV file into the address pool.
#include "uikit/BaseDlg.h"

namespace Ui {
class ManagerPoolDlg;
}

class CManagerPoolDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CManagerPoolDlg(QWidget* parent);
    ~CManagerPoolDlg() override;
    void SetPath(const QString& path);  // what "Select File" does (tests)

private:
    void OnSave();
    Ui::ManagerPoolDlg* m_ui;
};
