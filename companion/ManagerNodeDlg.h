#pragma once
// One name: a new directory, a rename, or the name of a new group (then
// nothing is stored; Name() gives it).
#include "companion/model/CatalogueEditor.h"
#include "uikit/BaseDlg.h"

namespace Ui {
class ManagerNodeDlg;
}

class CManagerNodeDlg : public CBaseDlg {
    Q_OBJECT
public:
    CManagerNodeDlg(QWidget* parent, NodeDlgMode mode, int currentNode);
    ~CManagerNodeDlg() override;
    QString Name() const;

private:
    void OnSave();
    Ui::ManagerNodeDlg* m_ui;
    CNodeEdit m_edit;
};
