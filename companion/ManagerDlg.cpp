/*
 * Runs the main editor window. The chosen tree node decides which groups fill the combo, and the
 * chosen group's current page fills the item table. BuildTree and SelectNode pass the node to
 * m_editor, and RefreshGroupSelector reloads the combo and then calls RefreshItemPage, so data
 * flows node, then groups, then items. Every step that reaches the store runs inside Guarded,
 * which turns a CppSQLite3Exception into a message box and a false return instead of letting it
 * leave a slot. After a confirmed dialog that can change nodes, BuildTree reloads everything from
 * the editor.
 */
#include "companion/ManagerDlg.h"

#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidgetItemIterator>

#include "companion/CompanionMessages.h"
#include "companion/KeyGuard.h"
#include "companion/ManagerAddRootDlg.h"
#include "companion/ManagerGroupDlg.h"
#include "companion/ManagerInfoDlg.h"
#include "companion/ManagerItemDlg.h"
#include "companion/ManagerNodeDlg.h"
#include "companion/ManagerPoolDlg.h"
#include "companion/UserSelectFileDlg.h"
#include "store/CppSQLite3.h"
#include "ui_ManagerDlg.h"
#include "uikit/Translator.h"

namespace {

// Column order of the item table. RefreshItemPage fills kColId through kColDesc from its texts
// array in this same order and puts the button widget in kColOperation, so a new column must be
// added in both places. kColumnCount is the total, 10.
enum ItemColumn { kColId, kColName, kColCommand, kColCommand2, kColValue, kColCatalog, kColGroup, kColType, kColDesc,
                  kColOperation, kColumnCount };

// Copies the editor's tree into widget items by recursion. A null parent attaches the item to the
// tree's top level. Each item keeps its node ID under Qt::UserRole in column 0, and every click
// and menu handler reads the ID back from there.
void AddTreeItems(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<TreeItem>& items) {
    for (const TreeItem& item : items) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        node->setText(0, QString::fromStdString(item.node.Name));
        node->setData(0, Qt::UserRole, item.node.ID);
        AddTreeItems(node, tree, item.children);
    }
}

}  // namespace

CManagerDlg::CManagerDlg(QWidget* parent) : CBaseDlg("Torvane", parent, false), m_ui(new Ui::ManagerDlg) {
    m_ui->setupUi(this);
    setObjectName("ManagerDlg");
    setSizeGripEnabled(true);
    QTableWidget* list = m_ui->list_item;
    list->setColumnCount(kColumnCount);
    list->setHorizontalHeaderLabels({Tr("ID"), Tr("Name"), Tr("Command"), Tr("Command2"), Tr("Value"),
                                     Tr("CatalogID"), Tr("GroupID"), Tr("Type"), Tr("Desc"), Tr("Operation")});
    // Hidden columns still hold their texts, so OnItemMenu can read an item's ID from kColId even
    // though the user never sees it.
    for (int c : {kColId, kColCommand2, kColValue, kColCatalog, kColGroup, kColDesc}) list->setColumnHidden(c, true);
    list->horizontalHeader()->setSectionResizeMode(kColCommand, QHeaderView::Stretch);
    list->verticalHeader()->setVisible(false);
    list->setColumnWidth(kColName, 160);
    list->setColumnWidth(kColType, 100);
    list->setColumnWidth(kColOperation, 150);

    // A click on the item that is already current fires only itemClicked, so this connection is
    // needed as well as the next one. A click on a new item fires both, and the node is selected
    // twice.
    connect(m_ui->tree_catalog, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { SelectNode(item->data(0, Qt::UserRole).toInt()); });
    // The signal can pass a null item when no item is current, and that case is ignored.
    connect(m_ui->tree_catalog, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item) return;
        SelectNode(item->data(0, Qt::UserRole).toInt());
    });
    connect(m_ui->tree_catalog, &QWidget::customContextMenuRequested, this, &CManagerDlg::OnTreeMenu);
    connect(list, &QWidget::customContextMenuRequested, this, &CManagerDlg::OnItemMenu);
    // activated fires only when the user picks an entry. It does not fire on setCurrentIndex in
    // RefreshGroupSelector, so reloading the combo never calls back in here.
    connect(m_ui->combo_group, &QComboBox::activated, this, [this](int index) {
        m_editor.SelectGroup(index);
        RefreshItemPage();
    });
    // Prev and Next return whether the page actually moved, and the table is redrawn only then.
    connect(m_ui->btn_prev, &QPushButton::clicked, this, [this] {
        if (m_editor.Paging().Prev()) RefreshItemPage();
    });
    connect(m_ui->btn_next, &QPushButton::clicked, this, [this] {
        if (m_editor.Paging().Next()) RefreshItemPage();
    });
    connect(m_ui->btn_group_setting, &QPushButton::clicked, this, &CManagerDlg::GroupSetting);
    connect(m_ui->btn_new_item, &QPushButton::clicked, this, &CManagerDlg::NewItem);
    connect(m_ui->btn_pool, &QPushButton::clicked, this, [this] {
        CManagerPoolDlg dlg(this);
        dlg.ShowModal();
    });
    connect(m_ui->btn_delete_all, &QPushButton::clicked, this, &CManagerDlg::DeleteAllItems);
    connect(m_ui->btn_import, &QPushButton::clicked, this, [this] { ImportOrExport(CUserSelectFileDlg::kImport); });
    connect(m_ui->btn_export, &QPushButton::clicked, this, [this] { ImportOrExport(CUserSelectFileDlg::kExport); });
    connect(m_ui->btn_info, &QPushButton::clicked, this, [this] {
        CManagerInfoDlg dlg(this);
        dlg.ShowModal();
    });
    connect(m_ui->btn_min, &QPushButton::clicked, this, &QWidget::showMinimized);
    FinishSetup();
    SetEscapeCloses(false);  // the editor's main window, not a question
    IgnoreSpaceOnButtons(this);
    // Guarded, so a store error during the first load shows a message instead of throwing out of
    // the constructor.
    Guarded([this] { BuildTree(); });
}

CManagerDlg::~CManagerDlg() { delete m_ui; }

// Returns true only when the action ran to the end. Only CppSQLite3Exception is caught; any other
// exception still reaches the caller. Whatever the action did before the throw stays done.
bool CManagerDlg::Guarded(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const CppSQLite3Exception& e) {
        ShowMessage(QString::fromStdString(e.Message()), kCompanionTitle, MB_TYPE_OK);
        return false;
    }
}

void CManagerDlg::BuildTree() {
    QTreeWidget* tree = m_ui->tree_catalog;
    // The blocker stops clear() and setCurrentItem from firing currentItemChanged, which would
    // call SelectNode on a half-built tree. The editor is told the selection explicitly at the end
    // instead.
    const QSignalBlocker block(tree);
    // The shown node's ID is read before clear() destroys the items; 0 means nothing was current.
    const int shown = tree->currentItem() ? tree->currentItem()->data(0, Qt::UserRole).toInt() : 0;
    tree->clear();
    m_editor.RebuildTree();
    AddTreeItems(nullptr, tree, m_editor.Tree());
    // The node highlighted stays the one shown (after an edit the same node,
    // else the first root), and its groups and items are shown with it.
    QTreeWidgetItem* current = tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
    // The loop is skipped when shown is 0. Example: with node 7 shown, a rename keeps 7
    // highlighted, but after 7 is deleted nothing matches and the first root stays highlighted.
    for (QTreeWidgetItemIterator it(tree); shown != 0 && *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == shown) current = *it;
    if (current) tree->setCurrentItem(current);
    tree->expandAll();
    // With an empty tree the editor is given node 0. Its groups and items are then reloaded
    // through RefreshGroupSelector.
    m_editor.SelectNode(current ? current->data(0, Qt::UserRole).toInt() : 0);
    RefreshGroupSelector();
}

// The editor's selection and the combo are refreshed together. If the editor throws, the combo
// keeps the previous node's groups.
void CManagerDlg::SelectNode(int id) {
    Guarded([&] {
        m_editor.SelectNode(id);
        RefreshGroupSelector();
    });
}

// Each combo entry carries its group ID as data. The combo is disabled and set to index -1 when
// there are no groups; otherwise it is set to index 0.
void CManagerDlg::RefreshGroupSelector() {
    QComboBox* combo = m_ui->combo_group;
    combo->clear();
    for (const GroupRecord& g : m_editor.Groups()) combo->addItem(QString::fromStdString(g.Name), g.ID);
    combo->setEnabled(combo->count() > 0);
    combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    RefreshItemPage();
}

// The table is emptied first, so a store error leaves it blank instead of showing stale rows. The
// page label changes only when loading succeeds.
void CManagerDlg::RefreshItemPage() {
    QTableWidget* list = m_ui->list_item;
    list->setRowCount(0);
    std::vector<ItemRecord> items;
    if (!Guarded([&] { items = m_editor.RefreshPage(); })) return;
    m_ui->lab_page->setText(QString::fromStdString(m_editor.Paging().Label()));
    list->setRowCount(static_cast<int>(items.size()));
    for (int r = 0; r < list->rowCount(); ++r) {
        const ItemRecord& i = items[r];
        const QString texts[] = {QString::number(i.ID), QString::fromStdString(i.Name),
                                 QString::fromStdString(i.ItemCmd1), QString::fromStdString(i.ItemCmd2),
                                 QString::fromStdString(i.ItemValue), QString::number(i.CatalogID),
                                 QString::number(i.GroupID), Tr(ItemKindText(i.ItemType)),
                                 QString::fromStdString(i.DescInfo)};
        // The texts array has 9 entries, for columns kColId through kColDesc (0 to 8).
        // kColOperation gets a cell widget instead of text.
        for (int c = 0; c < kColOperation; ++c) list->setItem(r, c, new QTableWidgetItem(texts[c]));
        auto* ops = new QWidget;
        auto* layout = new QHBoxLayout(ops);
        layout->setContentsMargins(2, 0, 2, 0);
        auto* edit = new QPushButton(Tr("Edit"));
        auto* del = new QPushButton(Tr("Delete"));
        edit->setObjectName("btn_edit");
        del->setObjectName("btn_delete");
        layout->addWidget(edit);
        layout->addWidget(del);
        // The item type is mapped to its text and back. A type with no known text gives a negative
        // kind, which the Edit button then opens as kItemSelection.
        const int id = i.ID, kind = ItemKindOfText(ItemKindText(i.ItemType));
        // id and kind are captured by value, so each row's buttons keep their own item after the
        // local items vector is gone.
        connect(edit, &QPushButton::clicked, this, [this, id, kind] { EditItem(id, kind < 0 ? kItemSelection : kind); });
        connect(del, &QPushButton::clicked, this, [this, id] { DeleteItem(id); });
        list->setCellWidget(r, kColOperation, ops);
    }
    // Row height is a twelfth of the visible table height, but never below 24 pixels. A 360-pixel
    // viewport gives 30-pixel rows; a 240-pixel one gives 24.
    const int rowHeight = std::max(24, list->viewport()->height() / 12);
    for (int r = 0; r < list->rowCount(); ++r) list->setRowHeight(r, rowHeight);
}

// A right-click first makes the item current and selects it, so every action in the menu works on
// m_editor.CurrentNode(). The menu shape comes from the node's subtree, and a store error there
// cancels the menu.
void CManagerDlg::OnTreeMenu(const QPoint& pos) {
    QTreeWidgetItem* item = m_ui->tree_catalog->itemAt(pos);
    if (!item) return;
    m_ui->tree_catalog->setCurrentItem(item);
    SelectNode(item->data(0, Qt::UserRole).toInt());
    NodeMenu kind = NodeMenu::Directory;
    if (!Guarded([&] { kind = MenuOfNode(m_editor.Subtree()); })) return;
    QMenu menu(this);
    if (kind == NodeMenu::Root) {
        menu.setObjectName("RootCatalog");
        menu.addAction(Tr("Add Node"), this, &CManagerDlg::AddRoot);
        menu.addAction(Tr("Add Child Node"), this, [this] { AddNode(NodeDlgMode::NewChild); });
    } else if (kind == NodeMenu::Leaf) {
        menu.setObjectName("LeafCatalog");
        menu.addAction(Tr("Add Node"), this, [this] { AddNode(NodeDlgMode::NewSibling); });
        menu.addAction(Tr("Edit"), this, [this] { AddNode(NodeDlgMode::Rename); });
    } else {
        menu.setObjectName("ConfigNode");
        menu.addAction(Tr("Add Node"), this, [this] { AddNode(NodeDlgMode::NewSibling); });
        menu.addAction(Tr("Add Child Node"), this, [this] { AddNode(NodeDlgMode::NewChild); });
        menu.addAction(Tr("Edit"), this, [this] { AddNode(NodeDlgMode::Rename); });
    }
    // Every menu shape ends with Delete Node.
    menu.addAction(Tr("Delete Node"), this, &CManagerDlg::DeleteNode);
    menu.exec(m_ui->tree_catalog->viewport()->mapToGlobal(pos));
}

// The row's item ID is read from the hidden kColId cell. Clicking empty space (row -1) or a row
// without that cell shows no menu.
void CManagerDlg::OnItemMenu(const QPoint& pos) {
    const int row = m_ui->list_item->rowAt(pos.y());
    if (row < 0 || !m_ui->list_item->item(row, kColId)) return;
    const int id = m_ui->list_item->item(row, kColId)->text().toInt();
    QMenu menu(this);
    menu.setObjectName("New");
    menu.addAction(Tr("New Configuration"), this, [this, id] { NewItemAt(id); });
    menu.exec(m_ui->list_item->viewport()->mapToGlobal(pos));
}

// The tree is rebuilt only when the add dialog is confirmed.
void CManagerDlg::AddRoot() {
    CManagerAddRootDlg dlg(this);
    if (dlg.ShowModal() == kConfirmed) Guarded([this] { BuildTree(); });
}

// The node dialog works on the node that was current when it opened; the tree is rebuilt only on
// confirm.
void CManagerDlg::AddNode(NodeDlgMode mode) {
    CManagerNodeDlg dlg(this, mode, m_editor.CurrentNode());
    if (dlg.ShowModal() == kConfirmed) Guarded([this] { BuildTree(); });
}

// When the result is LastRoot or Failed, the tree is left as it is and the reason is shown. Any
// other result rebuilds the tree.
void CManagerDlg::DeleteNode() {
    if (ShowMessage("Are you sure you want to delete this node?", kConfirmCaption, MB_TYPE_YESNO) !=
        CBaseDlg::kConfirmed)
        return;
    DeleteNodeResult result = DeleteNodeResult::Failed;
    if (!Guarded([&] { result = DeleteNodeTree(m_editor.CurrentNode(), m_editor.Subtree()); })) return;
    if (result == DeleteNodeResult::LastRoot)
        ShowMessage("Deleting catalog node failed.Already the last node.", kConfirmCaption, MB_TYPE_OK);
    else if (result == DeleteNodeResult::Failed)
        ShowMessage("Deleting Catalog node failed.", kConfirmCaption, MB_TYPE_OK);
    else
        Guarded([this] { BuildTree(); });
}

// Does nothing when no node is selected (0). A non-empty refusal is shown and stops the action; a
// node that cannot be found stops it silently.
void CManagerDlg::GroupSetting() {
    if (m_editor.CurrentNode() == 0) return;
    std::string refusal;
    std::optional<CatalogNode> node;
    if (!Guarded([&] {
            refusal = m_editor.CheckLeafSelected();
            node = CompanionCatalog::GetNode(m_editor.CurrentNode());
        }))
        return;
    if (!refusal.empty()) {
        ShowMessage(QString::fromStdString(refusal), kCompanionTitle, MB_TYPE_OK);
        return;
    }
    if (!node) return;
    {
        CManagerGroupDlg dlg(this, node->ID, node->Type);
        dlg.ShowModal();
    }
    Guarded([this] {
        m_editor.RefreshGroups();
        RefreshGroupSelector();
    });
}

// Opens the item dialogs to create a new item. It passes -1 and false where NewItemAt passes the
// clicked item's ID and true.
void CManagerDlg::NewItem() {
    std::string refusal;
    if (!Guarded([&] { refusal = m_editor.CheckNewItem(); })) return;
    if (!refusal.empty()) {
        ShowMessage(QString::fromStdString(refusal), kCompanionTitle, MB_TYPE_OK);
        return;
    }
    RunItemDialogs({kItemSelection, false, -1, m_editor.CurrentGroup(), false});
}

void CManagerDlg::NewItemAt(int clickedItem) {
    RunItemDialogs({kItemSelection, false, clickedItem, m_editor.CurrentGroup(), true});
}

// Unlike the two creation paths, this passes true in the second position together with the item's
// ID and its kind.
void CManagerDlg::EditItem(int id, int kind) { RunItemDialogs({kind, true, id, m_editor.CurrentGroup(), false}); }

// The free function ::RunItemDialogs runs the sequence of dialogs, and this callback opens one of
// them. The callback returns the kind the user switched to, or nullopt when the dialog failed to
// open or was not confirmed. context.kind is updated on each call, so the next dialog opens with
// that kind. The item page is refreshed once, at the end.
void CManagerDlg::RunItemDialogs(ItemDlgContext context) {
    ::RunItemDialogs(context.kind, [&](int kind) -> std::optional<int> {
        context.kind = kind;
        std::unique_ptr<CManagerItemDlg> dlg;
        if (!Guarded([&] {
                // kItemSelection opens the configuration layout with options, kItemPool the pool
                // layout, and any other kind the second layout.
                if (kind == kItemSelection)
                    dlg = std::make_unique<CManagerConfiguration>(this, context);
                else if (kind == kItemPool)
                    dlg = std::make_unique<CManagerItemTypeThird>(this, context);
                else
                    dlg = std::make_unique<CManagerItemTypeSec>(this, context);
            }))
            return std::nullopt;
        // Switching the type combo also closes the dialog with kConfirmed. In that case
        // SwitchedKind holds the new kind; otherwise it holds nothing.
        if (dlg->ShowModal() != kConfirmed) return std::nullopt;
        return dlg->SwitchedKind();
    });
    RefreshItemPage();
}

// On a store error, Guarded shows the exception message and then this method also shows its own
// error. After the user confirms, the page is refreshed whatever the outcome.
void CManagerDlg::DeleteItem(int id) {
    if (ShowMessage("Do you want delete this configItem?", kConfirmCaption, MB_TYPE_YESNO) != CBaseDlg::kConfirmed)
        return;
    bool deleted = false;
    Guarded([&] { deleted = m_editor.DeleteItem(id); });
    if (!deleted) ShowMessage("Delete this configItem error!", kCompanionTitle, MB_TYPE_OK);
    RefreshItemPage();
}

// The question is passed in as a callback, so the editor decides when to ask. Deleted refreshes
// the page; NoItems and Failed show a message; any other result changes nothing.
void CManagerDlg::DeleteAllItems() {
    CCatalogueEditor::DeleteAllResult result = CCatalogueEditor::DeleteAllResult::Failed;
    if (!Guarded([&] {
            result = m_editor.DeleteAllItems([] {
                return ShowMessage("Are you sure you want to delete the configuration items under this group?",
                                   kConfirmCaption, MB_TYPE_YESNO) == CBaseDlg::kConfirmed;
            });
        }))
        return;
    if (result == CCatalogueEditor::DeleteAllResult::NoItems)
        ShowMessage("No configuration items here!", kCompanionTitle, MB_TYPE_OK);
    else if (result == CCatalogueEditor::DeleteAllResult::Failed)
        ShowMessage("Delete all configItem error!", kCompanionTitle, MB_TYPE_OK);
    else if (result == CCatalogueEditor::DeleteAllResult::Deleted)
        RefreshItemPage();
}

// mode is cast straight to the dialog's Mode. Only a confirmed import rebuilds the tree, because
// an export changes nothing shown here.
void CManagerDlg::ImportOrExport(int mode) {
    CUserSelectFileDlg dlg(this, static_cast<CUserSelectFileDlg::Mode>(mode));
    if (dlg.ShowModal() == kConfirmed && mode == CUserSelectFileDlg::kImport) Guarded([this] { BuildTree(); });
}
