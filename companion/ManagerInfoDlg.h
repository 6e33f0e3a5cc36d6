/*
 * Declares the dialog; its constructor creates the form held in m_ui, and its destructor deletes
 * it.
 */
#pragma once
// The versions of the tool.
#include "uikit/BaseDlg.h"

namespace Ui {
class ManagerInfoDlg;
}

class CManagerInfoDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CManagerInfoDlg(QWidget* parent);
    ~CManagerInfoDlg() override;

private:
    Ui::ManagerInfoDlg* m_ui;
};
