#pragma once
// The groups of one leaf directory, edited in a list and stored by "Save".
// However it closes, the editor refreshes its groups afterwards.
#include "companion/model/CatalogueEditor.h"
#include "uikit/BaseDlg.h"

namespace Ui {
class ManagerGroupDlg;
}
class QTableWidgetItem;

class CManagerGroupDlg : public CBaseDlg {
    Q_OBJECT
public:
    CManagerGroupDlg(QWidget* parent, int nodeId, int type);
    ~CManagerGroupDlg() override;
    CGroupListEdit& Edit() { return m_edit; }

private:
    void Redraw();
    void OnNameEdited(QTableWidgetItem* item);
    void OnNewGroup();
    void OnDeleteAll();
    void OnSave();
    Ui::ManagerGroupDlg* m_ui;
    CGroupListEdit m_edit;
    bool m_redrawing = false;
};
