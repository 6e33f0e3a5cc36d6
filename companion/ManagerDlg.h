#pragma once
// The catalogue editor: the tree of catalogue nodes, the groups of the
// selected subtree, one page of the current group's items, and the dialogs
// that edit them. Every change is stored at once.
#include "companion/model/CatalogueEditor.h"
#include "uikit/BaseDlg.h"

namespace Ui {
class ManagerDlg;
}
class QTreeWidgetItem;

class CManagerDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CManagerDlg(QWidget* parent = nullptr);
    ~CManagerDlg() override;
    CCatalogueEditor& Editor() { return m_editor; }

    // The actions behind the buttons and menus (tests call them directly).
    void SelectNode(int id);
    void AddRoot();
    void AddNode(NodeDlgMode mode);
    void DeleteNode();
    void GroupSetting();
    void NewItem();
    void NewItemAt(int clickedItem);
    void EditItem(int id, int kind);
    void DeleteItem(int id);
    void DeleteAllItems();
    void ImportOrExport(int mode);
    void RefreshItemPage();

private:
    void BuildTree();
    void RefreshGroupSelector();
    void RunItemDialogs(ItemDlgContext context);
    void OnTreeMenu(const QPoint& pos);
    void OnItemMenu(const QPoint& pos);
    // Runs a store action, showing a store error's message instead of ending.
    bool Guarded(const std::function<void()>& action);

    Ui::ManagerDlg* m_ui;
    CCatalogueEditor m_editor;
};
