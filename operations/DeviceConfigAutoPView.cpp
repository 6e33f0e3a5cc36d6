/*
 * Composes AutoP configuration for the selected devices and sends it. CDeviceConfigAutoPView holds
 * two pages in a stacked widget: a catalogue browser (CDeviceConfigAutoPUIView) and a free-text
 * page (CDeviceConfigAutoPManualView). The browser keeps no state of its own: a CAutoPCatalogFlow
 * holds the tree, groups, paged items, ticks and values, and every Show… method rebuilds widgets
 * from it. While a rebuild runs, m_filling makes the signal handlers ignore what it triggers.
 * Either page emits a submit signal, and the composer then prepares a CAutoPSubmission on a worker
 * thread. Back on the window's thread it asks about pool shortage and shows a preview, then
 * records the job. A second worker sends the lines, and a result window opens when the send is
 * done.
 */
#include "operations/DeviceConfigAutoPView.h"
#include "operations/PageButtons.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "common/Log.h"
#include "common/LogTag.h"
#include "fileservices/Staging.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/OpsFileChooser.h"
#include "operations/ImportFileDlg.h"
#include "operations/workflow/JobPreview.h"
#include "operations/PoolListDlg.h"
#include "operations/TemplateDlg.h"
#include "ui_DeviceConfigAutoPEditDlg.h"
#include "ui_DeviceConfigAutoPManualView.h"
#include "ui_DeviceConfigAutoPUIView.h"
#include "ui_DeviceConfigAutoPView.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"
#include "uikit/WindowSignals.h"

namespace {
// Converts store strings to QString, reading them as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Row buttons narrower than the program's usual buttons.
const char* const kSmallButton = "QPushButton { min-width: 0; padding: 0 8px; }";

// Column indices of the catalogue table. kItemColumns stays last because the constructor sets the
// column count from it.
enum ItemColumn { kColTick = 0, kColName, kColKind, kColCmd1, kColCmd2, kColValue, kItemColumns };

// Returns an untranslated word that the caller passes through Tr. Any type number not listed here
// shows as "Other".
const char* TypeName(int type) {
    switch (type) {
        case 0: return "Door";
        case 2: return "Indoor";
        case 3: return "Video Phone";
        case 50: return "Access Control";
        default: return "Other";
    }
}

// The Kind column's word for an item kind (unknown kinds show their number).
QString ItemKindText(int kind) {
    // Each known kind is translated. A kind not listed shows as its number, so kind 7 shows as
    // "7".
    switch (kind) {
        case kItemSelection: return Tr("Selection");
        case kItemInput: return Tr("Input");
        case kItemPool: return Tr("Pool");
        case kItemFile: return Tr("File");
        default: return QString::number(kind);
    }
}

// A one-line label that ends in "…" when its cell is narrower than the text,
// rather than cutting it mid-word; the tooltip holds the whole text.
class CElidedLabel : public QLabel {
public:
    // The Ignored horizontal policy lets the layout shrink the label below its text width. Without
    // it, a long name would widen the row instead of being elided.
    CElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_full(text) {
        setToolTip(text);
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        Elide();
    }
    // ShowValueChanged calls this to rewrite a ticked row's value in place, keeping the tooltip in
    // step.
    void SetFullText(const QString& text) {
        m_full = text;
        setToolTip(text);
        Elide();
    }

protected:
    // The base handler runs first, so contentsRect already has the new size when the text is
    // elided again.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    // Before the label is laid out, contentsRect can be narrower than zero, so the width is
    // clamped to 0.
    void Elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, contentsRect().width()))); }
    QString m_full;
};

// The value control of an item kind: the combo, the edit box, the pool label,
// or the file box with its button. `onValue` gets the value the user set.
QWidget* MakeValueControl(QWidget* parent, const AutoPItem& item, const std::vector<OptionRecord>& options,
                          const std::function<void(const std::string&)>& onValue,
                          const std::function<void()>& onChooseFile, const std::function<void()>& onRestore = {}) {
    // ControlValue and ShowValueChanged find these children through findChild by their object
    // names. Renaming any of them breaks reading values back and the restore button.
    auto* box = new QWidget(parent);
    box->setObjectName("layout_cmd_value");
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(2, 0, 2, 0);
    switch (item.ItemType) {
        case kItemSelection: {
            auto* combo = new QComboBox(box);
            combo->setObjectName("combo_cmd_value");
            for (const OptionRecord& o : options) {
                combo->addItem(Q(o.Name), Q(o.Value));
                // The last option whose value equals the item's value ends up selected.
                if (o.Value == item.ItemValue) combo->setCurrentIndex(combo->count() - 1);
            }
            // QComboBox selects the first item it is given. If no option matches the item's value,
            // the combo is cleared so it does not claim a value the item lacks.
            if (combo->findData(Q(item.ItemValue)) < 0) combo->setCurrentIndex(-1);
            // activated fires only on a choice by the user, never on setCurrentIndex, so filling
            // the combo reports nothing.
            QObject::connect(combo, &QComboBox::activated, box, [combo, onValue](int index) {
                onValue(combo->itemData(index).toString().toStdString());
            });
            layout->addWidget(combo);
            break;
        }
        case kItemInput: {
            auto* edit = new QLineEdit(Q(item.ItemValue), box);
            edit->setObjectName("edit_cmd_value");
            // editingFinished fires on Enter or when focus leaves. Keystrokes in between are not
            // reported.
            QObject::connect(edit, &QLineEdit::editingFinished, box,
                             [edit, onValue] { onValue(edit->text().toStdString()); });
            layout->addWidget(edit);
            break;
        }
        // Pool items have no value the user can set: onValue is never wired for them.
        case kItemPool: {
            auto* label = new CElidedLabel(Tr(kPoolLabelText), box);
            label->setObjectName("label_pool");
            label->setStyleSheet("color: #777777;");
            layout->addWidget(label);
            break;
        }
        // The file value can be typed into the box or picked with the button. A pick goes through
        // onChooseFile, and ChooseFile writes the result into this same box.
        case kItemFile: {
            auto* edit = new QLineEdit(Q(item.ItemValue), box);
            edit->setObjectName("edt_select_file");
            auto* button = new QPushButton("...", box);
            button->setObjectName("btn_select_file");
            button->setToolTip(Tr("Select File"));
            button->setStyleSheet(kSmallButton);
            QObject::connect(edit, &QLineEdit::editingFinished, box,
                             [edit, onValue] { onValue(edit->text().toStdString()); });
            QObject::connect(button, &QPushButton::clicked, box, [onChooseFile] { onChooseFile(); });
            layout->addWidget(edit, 1);
            layout->addWidget(button);
            break;
        }
        default: break;
    }
    // The restore button exists only when a callback is given. It starts hidden, and
    // ShowValueChanged shows it while the flow keeps an earlier value.
    if (onRestore) {
        // Shown while the item holds a value this run gave it.
        auto* restore = new QPushButton(QString::fromUtf8("\u21BA"), box);
        restore->setObjectName("btn_restore_value");
        restore->setStyleSheet(kSmallButton);
        restore->hide();
        QObject::connect(restore, &QPushButton::clicked, box, [onRestore] { onRestore(); });
        layout->addWidget(restore);
    }
    return box;
}

// What the ticked list shows as an item's value to be sent.
QString SentValueText(const AutoPItem& item) {
    // Pool items read "From the address pool" whatever their stored value is. Otherwise a value of
    // "10" reads "= 10", and an empty value reads "(empty)".
    if (item.ItemType == kItemPool) return Tr("From the address pool");
    if (item.ItemValue.empty()) return Tr("(empty)");
    return "= " + Q(item.ItemValue);
}

// Reads back the value the control in a table cell shows, found by its object name. An empty
// combo, a pool item, an unknown kind or a null box each give an empty string.
std::string ControlValue(const QWidget* box, int kind) {
    if (!box) return {};
    switch (kind) {
        case kItemSelection:
            if (auto* c = box->findChild<QComboBox*>("combo_cmd_value"); c && c->currentIndex() >= 0)
                return c->currentData().toString().toStdString();
            return {};
        case kItemInput:
            if (auto* e = box->findChild<QLineEdit*>("edit_cmd_value")) return e->text().toStdString();
            return {};
        case kItemFile:
            if (auto* e = box->findChild<QLineEdit*>("edt_select_file")) return e->text().toStdString();
            return {};
        default: return {};
    }
}
}  // namespace

// ---- edit dialog ----

CDeviceConfigAutoPEditDlg::CDeviceConfigAutoPEditDlg(QWidget* parent, const AutoPItem& item,
                                                     const std::vector<OptionRecord>& options)
    : CBaseDlg(QString(), parent, true), m_ui(std::make_unique<Ui::DeviceConfigAutoPEditDlg>()), m_item(item),
      m_value(item.ItemValue) {
    // The .ui widgets must exist before any of the texts below are set on them.
    m_ui->setupUi(this);
    setObjectName("DeviceConfigAutoPEditDlg");
    setMinimumWidth(460);
    FinishSetup();
    m_ui->label_name->setText(Q(item.Name));
    m_ui->label_name->setToolTip(Q(item.DescInfo));
    m_ui->label_pool->setText(Tr(kPoolLabelText));
    // Picks the stacked page that fits the kind. Pool items and any unknown kind get the pool
    // label page, which has no input.
    switch (item.ItemType) {
        case kItemSelection:
            for (const OptionRecord& o : options) {
                m_ui->combo_cmd_value->addItem(Q(o.Name), Q(o.Value));
                if (o.Value == item.ItemValue) m_ui->combo_cmd_value->setCurrentIndex(m_ui->combo_cmd_value->count() - 1);
            }
            if (m_ui->combo_cmd_value->findData(Q(item.ItemValue)) < 0) m_ui->combo_cmd_value->setCurrentIndex(-1);
            m_ui->layout_cmd_value->setCurrentWidget(m_ui->layout_combox);
            break;
        case kItemInput:
            m_ui->edit_cmd_value->setText(Q(item.ItemValue));
            m_ui->layout_cmd_value->setCurrentWidget(m_ui->layout_edit);
            break;
        case kItemFile:
            m_ui->edit_select_file->setText(Q(item.ItemValue));
            m_ui->layout_cmd_value->setCurrentWidget(m_ui->layout_select_file);
            break;
        default: m_ui->layout_cmd_value->setCurrentWidget(m_ui->layout_pool); break;
    }
    // The chosen file is staged, and the box shows what staging returns. A cancelled choice, or
    // staging that yields nothing, leaves the box as it was.
    connect(m_ui->btn_select_file, &QPushButton::clicked, this, [this] {
        const QString path = ChooseOpsFile(OpsFileChoice::kSelectFile, this);
        if (path.isEmpty()) return;
        if (auto url = StageConfigFile(path.toStdString())) m_ui->edit_select_file->setText(Q(*url));
    });
    // m_value changes only on Save, and only for kinds with a control. Pool items, and any dialog
    // closed with Cancel, keep the item's original value.
    connect(m_ui->btn_save, &QPushButton::clicked, this, [this] {
        switch (m_item.ItemType) {
            case kItemSelection:
                m_value = m_ui->combo_cmd_value->currentIndex() >= 0
                              ? m_ui->combo_cmd_value->currentData().toString().toStdString()
                              : std::string();
                break;
            case kItemInput: m_value = m_ui->edit_cmd_value->text().toStdString(); break;
            case kItemFile: m_value = m_ui->edit_select_file->text().toStdString(); break;
            default: break;
        }
        Close(kConfirmed);
    });
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { Close(kCancelled); });
}

// Defined here, where the generated Ui type is complete, so that its unique_ptr can be destroyed.
CDeviceConfigAutoPEditDlg::~CDeviceConfigAutoPEditDlg() = default;

// ---- catalogue view ----

CDeviceConfigAutoPUIView::CDeviceConfigAutoPUIView(QWidget* parent)
    : CDeviceConfigAutoPUIView(m_ownFlow, parent) {
    // Only this constructor wires Submit and Save template. The constructor that takes a flow
    // hides both buttons.
    connect(m_ui->btn_submit_ui, &QPushButton::clicked, this, [this] { SubmitClicked(); });
    connect(m_ui->btn_save_template, &QPushButton::clicked, this, [this] { SaveTemplateClicked(); });
}

// Both viewports get resize events through eventFilter: one to refit the table columns, one to
// widen the ticked rows.
CDeviceConfigAutoPUIView::CDeviceConfigAutoPUIView(CAutoPCatalogFlow& flow, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::DeviceConfigAutoPUIView>()), m_flow(flow) {
    m_ui->setupUi(this);
    setObjectName("DeviceCfgAutopUIView");
    QTableWidget* list = m_ui->list_autop;
    list->setColumnCount(kItemColumns);
    list->setHorizontalHeaderLabels({"", Tr("Name"), Tr("Kind"), Tr("Command 1"), Tr("Command 2"), Tr("Value")});
    list->verticalHeader()->hide();
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    list->horizontalHeader()->setStretchLastSection(true);
    list->setColumnWidth(kColTick, 28);
    list->setColumnWidth(kColName, 140);
    list->setColumnWidth(kColKind, 72);
    list->setColumnWidth(kColCmd1, 200);
    list->setColumnWidth(kColCmd2, 110);
    list->viewport()->installEventFilter(this);
    m_ui->list_checked_autop->viewport()->installEventFilter(this);
    // Errors the flow reports become message boxes on this view's window.
    m_flow.SetErrorHandler([this](const std::string& e) { Tell(Q(e)); });

    // BuildTree sets the current item while m_filling is true. That selection is therefore not
    // passed to the flow, and only the user's choices are.
    connect(m_ui->autop_tree_ui, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (m_filling || !item) return;
        m_flow.SelectNode(item->data(0, Qt::UserRole).toInt());
        ShowGroups();
        ShowPage();
    });
    connect(m_ui->list_group, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_filling || row < 0) return;
        // The group's ID sits in UserRole, where ShowGroups put it.
        m_flow.SelectGroup(m_ui->list_group->item(row)->data(Qt::UserRole).toInt());
        ShowPage();
    });
    // Check-all changes ticks across the flow, so both the page and the ticked list are redrawn.
    connect(m_ui->checkbox_checkall, &QCheckBox::clicked, this, [this](bool on) {
        m_flow.SetCheckAll(on);
        ShowPage();
        ShowTicked();
    });
    // Paging changes only which items are on the page. The ticked list is not redrawn.
    ConnectPageButtons(this, m_ui.get(), m_flow, [this] { ShowPage(); });
    // Nothing is asked when nothing is ticked. Otherwise the ticks are cleared only when the user
    // answers yes.
    connect(m_ui->btn_delete_all, &QPushButton::clicked, this, [this] {
        if (m_flow.Ticked().empty()) {
            Tell(Tr(kNoTickedItemsText));
            return;
        }
        if (AskBeforeUndoable(window(), Tr(kDeleteTickedQuestion), QString()) != MB_RESULT_YES)
            return;
        m_flow.ClearTicked();
        ShowPage();
        ShowTicked();
    });
    // The "primary" property is there for style sheets to match.
    m_ui->btn_submit_ui->setProperty("primary", true);
    // Inside the template editor only the browser is wanted.
    m_ui->btn_submit_ui->setVisible(&m_flow == &m_ownFlow);
    m_ui->btn_save_template->setVisible(&m_flow == &m_ownFlow);
}

CDeviceConfigAutoPUIView::~CDeviceConfigAutoPUIView() = default;

// Both checks are made for every event. Each viewport is matched on its own, and the event is then
// passed to the base filter unchanged.
bool CDeviceConfigAutoPUIView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == m_ui->list_autop->viewport()) FitColumns();
    if (event->type() == QEvent::Resize && watched == m_ui->list_checked_autop->viewport()) {
        // The ticked rows are as wide as the list, whatever its width.
        QListWidget* ticked = m_ui->list_checked_autop;
        for (int i = 0; i < ticked->count(); ++i)
            ticked->item(i)->setSizeHint(QSize(ticked->viewport()->width(), ticked->item(i)->sizeHint().height()));
    }
    return QWidget::eventFilter(watched, event);
}

// Worked example: at 1000 px, value is 300 and rest is 1000-28-72-300 = 600. Then name is 210,
// command 1 is 240 and command 2 is 150. At 600 px, rest is 320, below 360, so command 2 is
// hidden, name gets 176 and command 1 gets 144. The value column, being the stretched last
// section, takes what remains. The 28 and 72 match the fixed tick and kind widths.
void CDeviceConfigAutoPUIView::FitColumns() {
    // The Value column is where the work is done: it keeps room for its
    // controls, and the command columns share what is left (the second
    // command goes when the page is too narrow for it).
    QTableWidget* list = m_ui->list_autop;
    const int width = list->viewport()->width();
    const int value = std::max(170, width * 3 / 10);
    const int rest = std::max(0, width - 28 - 72 - value);
    const bool second = rest >= 360;
    list->setColumnHidden(kColCmd2, !second);
    const int name = rest * (second ? 35 : 55) / 100;
    const int cmd1 = second ? rest * 40 / 100 : rest - name;
    list->setColumnWidth(kColName, name);
    list->setColumnWidth(kColCmd1, cmd1);
    if (second) list->setColumnWidth(kColCmd2, rest - name - cmd1);
}

void CDeviceConfigAutoPUIView::Tell(const QString& text) {
    ShowMessageBox(window(), kMessageTitle, text, MB_TYPE_OK);
}

// Only the first show loads the catalogue. A later reload comes from the composer's
// catalogueChanged connection or from another ReloadAll call.
void CDeviceConfigAutoPUIView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_loaded) ReloadAll();
}

// The flow is reloaded first, because each Show… method reads only from the flow.
void CDeviceConfigAutoPUIView::ReloadAll() {
    m_loaded = true;
    m_flow.ReloadAll();
    BuildTree();
    ShowGroups();
    ShowPage();
    ShowTicked();
}

// Rebuilds the node tree from the flow. A std::function is used because a lambda cannot call
// itself, and the children are added depth-first under each parent.
void CDeviceConfigAutoPUIView::BuildTree() {
    m_filling = true;
    QTreeWidget* tree = m_ui->autop_tree_ui;
    tree->clear();
    std::function<void(QTreeWidgetItem*, const CatalogTreeNode&)> add = [&](QTreeWidgetItem* item,
                                                                           const CatalogTreeNode& node) {
        item->setText(0, Q(node.node.Name));
        item->setData(0, Qt::UserRole, node.node.ID);
        item->setData(0, Qt::UserRole + 1, Q(node.node.Name));  // the node's "value" attribute
        item->setToolTip(0, Q(node.node.Desc));
        for (const auto& child : node.children) add(new QTreeWidgetItem(item), child);
    };
    for (const auto& root : m_flow.Tree()) add(new QTreeWidgetItem(tree), root);
    tree->expandAll();
    // The first root becomes current while m_filling is still set, so the flow's own node
    // selection is left alone.
    if (tree->topLevelItemCount() > 0) tree->setCurrentItem(tree->topLevelItem(0));
    m_filling = false;
}

// The list row whose ID equals the flow's selected group becomes current. If none matches, no row
// is current.
void CDeviceConfigAutoPUIView::ShowGroups() {
    m_filling = true;
    QListWidget* list = m_ui->list_group;
    list->clear();
    for (const GroupRecord& g : m_flow.Groups()) {
        auto* item = new QListWidgetItem(Q(g.Name), list);
        item->setData(Qt::UserRole, g.ID);
        item->setToolTip(Q(g.Desc));
        if (g.ID == m_flow.SelectedGroup()) list->setCurrentItem(item);
    }
    m_filling = false;
}

// Setting the row count to zero first drops every old row and its cell widgets. Any lambda bound
// to an old row index dies with its widget.
void CDeviceConfigAutoPUIView::ShowPage() {
    m_filling = true;
    QTableWidget* list = m_ui->list_autop;
    list->setRowCount(0);
    const auto& items = m_flow.PageItems();
    list->setRowCount(static_cast<int>(items.size()));
    for (int r = 0; r < static_cast<int>(items.size()); ++r) {
        const AutoPItem& item = items[static_cast<size_t>(r)];
        auto* tick = new QCheckBox(list);
        tick->setObjectName("checkbox_item");
        tick->setProperty("row", r);
        tick->setChecked(m_flow.IsTicked(item.ID));
        // The row index r is fixed at build time, so it only holds until the next ShowPage. The
        // control's current value goes along with the tick, so the ticked item carries what the
        // row shows.
        connect(tick, &QCheckBox::clicked, this, [this, r](bool on) {
            m_flow.SetRowTicked(r, on, RowValue(r));
            m_filling = true;
            m_ui->checkbox_checkall->setChecked(m_flow.CheckAll());
            m_filling = false;
            ShowTicked();
        });
        list->setCellWidget(r, kColTick, tick);
        auto* name = new QTableWidgetItem(Q(item.Name));
        name->setToolTip(Q(item.DescInfo));
        list->setItem(r, kColName, name);
        auto* kind = new QTableWidgetItem(ItemKindText(item.ItemType));
        kind->setData(Qt::UserRole, item.ItemType);
        list->setItem(r, kColKind, kind);
        // Narrow columns cut these: the whole command is in the tooltip.
        for (auto [column, text] : {std::pair{kColCmd1, &item.ItemCmd1}, std::pair{kColCmd2, &item.ItemCmd2}}) {
            auto* cell = new QTableWidgetItem(Q(*text));
            cell->setToolTip(Q(*text));
            list->setItem(r, column, cell);
        }
        std::vector<OptionRecord> options;
        // Options are fetched only for selection items. Other kinds get an empty list and build no
        // combo.
        if (item.ItemType == kItemSelection) options = m_flow.Options(item.ID);
        const int itemId = item.ID;
        std::function<void()> restore;
        // The restore callback is given only in composer mode and never for pool items. Without
        // it, MakeValueControl adds no restore button.
        if (m_flow.GetMode() == CAutoPCatalogFlow::Mode::kComposer && item.ItemType != kItemPool)
            restore = [this, itemId] { RestoreValue(itemId); };
        QWidget* value = MakeValueControl(
            list, item, options, [this, r](const std::string& v) { OnValueChanged(r, v); },
            [this, r] { ChooseFile(r); }, restore);
        value->setProperty("row", r);
        list->setCellWidget(r, kColValue, value);
        // Each new row's restore button and ticked label are brought into line with the flow.
        ShowValueChanged(r);
    }
    ShowPaging(m_ui.get(), m_flow.Paging());
    m_ui->checkbox_checkall->setChecked(m_flow.CheckAll());
    m_filling = false;
}

// Rebuilds the ticked list from the flow. Each entry keeps the item ID in UserRole, and
// ShowValueChanged uses it to find the row to update.
void CDeviceConfigAutoPUIView::ShowTicked() {
    QListWidget* list = m_ui->list_checked_autop;
    list->clear();
    for (const AutoPItem& item : m_flow.Ticked()) {
        auto* row = new QWidget(list);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 1, 4, 1);
        auto* id = new QLabel(QString::number(item.ID), row);
        id->setObjectName("lab_id");
        id->setProperty("tag", item.ID);
        id->setMinimumWidth(28);
        auto* type = new QLabel(Tr(TypeName(item.Type)), row);
        type->setObjectName("ctrl_type");
        type->setStyleSheet("color: #2a6fb0;");
        // Both lines end in "…" rather than push the row's buttons out of the list.
        auto* name = new CElidedLabel(Q(item.Name), row);
        name->setObjectName("lab_name");
        if (!item.DescInfo.empty()) name->setToolTip(Q(item.Name) + "\n" + Q(item.DescInfo));
        // The value that will be sent, under the name.
        auto* value = new CElidedLabel(SentValueText(item), row);
        value->setObjectName("lab_value");
        value->setStyleSheet("color: #555555;");
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(name);
        texts->addWidget(value);
        auto* edit = new QPushButton(Tr("Edit"), row);
        edit->setObjectName("btn_item_checked_autop_edit");
        edit->setStyleSheet(kSmallButton);
        auto* remove = new QPushButton(Tr("Delete"), row);
        remove->setObjectName("btn_item_checked_autop_delete");
        remove->setStyleSheet(kSmallButton);
        layout->addWidget(id);
        layout->addWidget(type);
        layout->addLayout(texts, 1);
        layout->addWidget(edit);
        layout->addWidget(remove);
        const int itemId = item.ID;
        connect(edit, &QPushButton::clicked, this, [this, itemId] { EditTicked(itemId); });
        // The tick on the page is removed first, and the page is redrawn at once. The ticked list
        // must wait, because clearing it now would delete the button whose click is still running.
        connect(remove, &QPushButton::clicked, this, [this, itemId] {
            m_flow.RemoveTicked(itemId);
            ShowPage();
            // Rebuilt after this click has finished: the button is one of the rows.
            QMetaObject::invokeMethod(this, [this] { ShowTicked(); }, Qt::QueuedConnection);
        });
        auto* entry = new QListWidgetItem(list);
        // The entry starts as wide as the viewport. eventFilter keeps it that wide on resize.
        entry->setSizeHint(QSize(list->viewport()->width(), row->sizeHint().height()));
        entry->setData(Qt::UserRole, itemId);
        list->setItemWidget(entry, row);
    }
}

// A row outside the current page gives an empty string.
std::string CDeviceConfigAutoPUIView::RowValue(int row) const {
    const auto& items = m_flow.PageItems();
    if (row < 0 || row >= static_cast<int>(items.size())) return {};
    return ControlValue(m_ui->list_autop->cellWidget(row, kColValue), items[static_cast<size_t>(row)].ItemType);
}

// During a rebuild nothing is reported to the flow, so that filling controls cannot count as the
// user's changes.
void CDeviceConfigAutoPUIView::OnValueChanged(int row, const std::string& value) {
    if (m_filling) return;
    m_flow.RowValueChanged(row, value);
    ShowValueChanged(row);
}

// The restore button shows when the flow still holds a value from before this run's change. Its
// tooltip names that value, or "(empty)" when the value is an empty string.
void CDeviceConfigAutoPUIView::ShowValueChanged(int row) {
    const auto& items = m_flow.PageItems();
    if (row < 0 || row >= static_cast<int>(items.size())) return;
    const AutoPItem& item = items[static_cast<size_t>(row)];
    if (QWidget* box = m_ui->list_autop->cellWidget(row, kColValue))
        if (auto* restore = box->findChild<QPushButton*>("btn_restore_value")) {
            const std::optional<std::string> before = m_flow.ValueBeforeChange(item.ID);
            restore->setVisible(before.has_value());
            if (before)
                restore->setToolTip(Tr("Return to the catalogue value: $1$")
                                        .replace("$1$", before->empty() ? Tr("(empty)") : Q(*before)));
        }
    // Rewritten in place: rebuilding the list could delete a button being clicked.
    QListWidget* ticked = m_ui->list_checked_autop;
    // Only the ticked entry with the same item ID is touched, and only its value label changes.
    for (int i = 0; i < ticked->count(); ++i) {
        if (ticked->item(i)->data(Qt::UserRole).toInt() != item.ID) continue;
        if (QWidget* w = ticked->itemWidget(ticked->item(i)))
            if (auto* label = dynamic_cast<CElidedLabel*>(w->findChild<QLabel*>("lab_value"))) label->SetFullText(SentValueText(item));
    }
}

// If the flow refuses, a message appears and the page stays as it is.
void CDeviceConfigAutoPUIView::RestoreValue(int itemId) {
    if (!m_flow.RestoreCatalogueValue(itemId)) {
        Tell(Tr(kModifyItemFailedText));
        return;
    }
    // Queued: the ↺ button that asked is part of the page being rebuilt.
    QMetaObject::invokeMethod(this, [this] {
        ShowPage();
        ShowTicked();
    }, Qt::QueuedConnection);
}

// Nothing happens when the user cancels. When the flow takes the file, the row's box shows the
// value the flow returns, and the restore state is refreshed.
void CDeviceConfigAutoPUIView::ChooseFile(int row) {
    const QString path = ChooseOpsFile(OpsFileChoice::kSelectFile, this);
    if (path.isEmpty()) return;
    if (auto value = m_flow.RowFileChosen(row, path.toStdString())) {
        if (auto* box = m_ui->list_autop->cellWidget(row, kColValue))
            if (auto* e = box->findChild<QLineEdit*>("edt_select_file")) e->setText(Q(*value));
        ShowValueChanged(row);
    }
}

// The item is copied out of the flow's list before the modal dialog runs. An ID no longer ticked
// does nothing.
void CDeviceConfigAutoPUIView::EditTicked(int itemId) {
    const auto& ticked = m_flow.Ticked();
    auto it = std::find_if(ticked.begin(), ticked.end(), [&](const AutoPItem& i) { return i.ID == itemId; });
    if (it == ticked.end()) return;
    const AutoPItem item = *it;
    CDeviceConfigAutoPEditDlg dlg(window(), item, item.ItemType == kItemSelection ? m_flow.Options(itemId)
                                                                                  : std::vector<OptionRecord>{});
    // Only Cancel stops here. Any other result applies the dialog's value through the flow.
    if (dlg.ShowModal() == CBaseDlg::kCancelled) return;
    if (!m_flow.EditTicked(itemId, dlg.Value())) {
        Tell(Tr(kModifyItemFailedText));
        return;
    }
    ShowPage();
    ShowTicked();
}

// The composer receives the flow's own ticked list and reorders it in place during the emit. The
// list is redrawn afterwards to show the new order.
void CDeviceConfigAutoPUIView::SubmitClicked() {
    if (m_flow.Ticked().empty()) {
        Tell(Tr(kNoCommandText));
        return;
    }
    emit UIViewSubmit(&m_flow.MutableTicked());
    ShowTicked();  // the ".Url" items moved last
}

// A template is saved only when something is ticked and a name has been confirmed. The result
// shows in a message box.
void CDeviceConfigAutoPUIView::SaveTemplateClicked() {
    if (m_flow.Ticked().empty()) {
        Tell(Tr(kNoCommandText));
        return;
    }
    CTemplateNameDlg name(kTemplateCatalogue, window());
    if (name.ShowModal() != CBaseDlg::kConfirmed) return;
    const bool saved = SaveCatalogueTemplate(name.GetTemplateName(), m_flow.Ticked());
    ShowMessageBox(window(), kMessageTitle, Tr(saved ? kTemplateSavedText : kTemplateNotSavedText), MB_TYPE_OK, 3);
}

// The chooser is told how many items are ticked, so it can warn before they are replaced. A store
// error reported by GuardStore leaves the ticks untouched.
void CDeviceConfigAutoPUIView::TemplateClicked() {
    CTemplateDlg chooser(kTemplateCatalogue, window(),
                         [this] { return TemplateOverwrite{static_cast<int>(m_flow.Ticked().size()), QString()}; });
    if (chooser.ShowModal() != CBaseDlg::kConfirmed) return;
    std::vector<AutoPItem> items;
    if (!GuardStore("CDeviceConfigAutoPUIView", [this](const std::string& e) { Tell(Q(e)); },
                    [&] { items = TemplateItemsAsTicked(chooser.GetChosenTemplate()); }))
        return;
    m_flow.ReplaceTicked(items);
    ShowPage();
    ShowTicked();
}

// ---- manual view ----

CDeviceConfigAutoPManualView::CDeviceConfigAutoPManualView(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::DeviceConfigAutoPManualView>()) {
    // The example label lies over the edit box, and clicks pass through it to the box. Focus
    // events on the box show or hide the label.
    m_ui->setupUi(this);
    setObjectName("DeviceCfgAutopEditView");
    m_ui->lab_content_eg->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ui->edit_content->installEventFilter(this);
    m_ui->btn_submit_manual->setProperty("primary", true);
    connect(m_ui->btn_submit_manual, &QPushButton::clicked, this, [this] { SubmitClicked(); });
    connect(m_ui->btn_save_template, &QPushButton::clicked, this, [this] { SaveTemplateClicked(); });
}

CDeviceConfigAutoPManualView::~CDeviceConfigAutoPManualView() = default;

QString CDeviceConfigAutoPManualView::Text() const { return m_ui->edit_content->toPlainText(); }

// The example shows only when the text is empty and the box is not being typed in.
void CDeviceConfigAutoPManualView::SetText(const QString& text) {
    m_ui->edit_content->setPlainText(text);
    m_ui->lab_content_eg->setVisible(text.isEmpty() && !m_ui->edit_content->hasFocus());
}

// Focus in hides the example. Focus out brings it back only if the box is still empty.
bool CDeviceConfigAutoPManualView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->edit_content) {
        if (event->type() == QEvent::FocusIn) m_ui->lab_content_eg->hide();
        if (event->type() == QEvent::FocusOut) m_ui->lab_content_eg->setVisible(Text().isEmpty());
    }
    return QWidget::eventFilter(watched, event);
}

// Empty text gives a message, and nothing is emitted.
void CDeviceConfigAutoPManualView::SubmitClicked() {
    const QString text = Text();
    if (text.isEmpty()) {
        ShowMessageBox(window(), kMessageTitle, Tr(kNoContentText), MB_TYPE_OK);
        return;
    }
    emit ManualViewSubmit(text);
}

void CDeviceConfigAutoPManualView::SaveTemplateClicked() {
    const QString text = Text();
    if (text.isEmpty()) {
        ShowMessageBox(window(), kMessageTitle, Tr(kNoContentText), MB_TYPE_OK);
        return;
    }
    CTemplateNameDlg name(kTemplateManual, window());
    if (name.ShowModal() != CBaseDlg::kConfirmed) return;
    const bool saved = SaveManualTemplate(name.GetTemplateName(), text.toStdString());
    ShowMessageBox(window(), kMessageTitle, Tr(saved ? kTemplateSavedText : kTemplateNotSavedText), MB_TYPE_OK, 3);
}

// The template's text replaces what was typed. A store error or a template that is not found
// leaves found false, so the box is unchanged.
void CDeviceConfigAutoPManualView::TemplateClicked() {
    CTemplateDlg chooser(kTemplateManual, window(), [this] { return TemplateOverwrite{0, Text()}; });
    if (chooser.ShowModal() != CBaseDlg::kConfirmed) return;
    TemplateRecord record;
    bool found = false;
    GuardStore("CDeviceConfigAutoPManualView",
               [this](const std::string& e) { ShowMessageBox(window(), kMessageTitle, Q(e), MB_TYPE_OK); },
               [&] { found = TemplateTable::Instance().GetManualTemplate(chooser.GetChosenTemplate(), &record); });
    if (!found) return;
    SetText(Q(record.AutoP));
    m_ui->lab_content_eg->hide();
}

// ---- composer ----

CDeviceConfigAutoPView::CDeviceConfigAutoPView(std::function<SelectionMap()> selection, IDevicePort& port,
                                               QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::DeviceConfigAutoPView>()), m_selection(std::move(selection)),
      m_port(port) {
    // The browser is added first and the free-text page second. SelectTab and CurrentTab rely on
    // that order, with index 0 for the browser and 1 for free text.
    m_ui->setupUi(this);
    setObjectName("DeviceCfgAutopView");
    m_uiView = new CDeviceConfigAutoPUIView(m_ui->tab_config_autop_view);
    m_manualView = new CDeviceConfigAutoPManualView(m_ui->tab_config_autop_view);
    m_ui->tab_config_autop_view->addWidget(m_uiView);
    m_ui->tab_config_autop_view->addWidget(m_manualView);
    connect(m_ui->btn_autop_ui, &QPushButton::clicked, this, [this] { SelectTab(0); });
    connect(m_ui->btn_autop_manual, &QPushButton::clicked, this, [this] { SelectTab(1); });
    connect(m_ui->btn_pool, &QPushButton::clicked, this, [this] { OpenPool(); });
    connect(m_ui->btn_import, &QPushButton::clicked, this, [this] { OpenImportFiles(); });
    // The one template button serves whichever page is showing.
    connect(m_ui->btn_template, &QPushButton::clicked, this, [this] {
        if (CurrentTab() == 0)
            m_uiView->TemplateClicked();
        else
            m_manualView->TemplateClicked();
    });
    connect(m_uiView, &CDeviceConfigAutoPUIView::UIViewSubmit, this,
            [this](std::vector<AutoPItem>* items) { OnBtnUIViewSubmitClicked(items); });
    connect(m_manualView, &CDeviceConfigAutoPManualView::ManualViewSubmit, this,
            [this](const QString& text) { OnBtnManualViewSubmitClicked(text); });
    SelectTab(0);
}

// Waits for a running prepare or send worker before the members it uses are destroyed.
CDeviceConfigAutoPView::~CDeviceConfigAutoPView() {
    if (m_sender.joinable()) m_sender.join();
}

// The signals object is looked up on the first show, because window() is the right window only
// once this view sits in it.
void CDeviceConfigAutoPView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once placed in its window: reload when that window says the catalogue may have changed.
    if (!m_catalogueSignals) {
        m_catalogueSignals = CWindowSignals::For(window());
        connect(m_catalogueSignals, &CWindowSignals::catalogueChanged, this, [this] { m_uiView->ReloadAll(); });
    }
}

// The pool button fits only the catalogue page. Each page button is disabled while its own page is
// current.
void CDeviceConfigAutoPView::SelectTab(int index) {
    m_ui->tab_config_autop_view->setCurrentIndex(index);
    // The template button stays on both tabs: manual templates are chosen from it too.
    m_ui->btn_pool->setVisible(index == 0);
    m_ui->btn_autop_ui->setEnabled(index != 0);
    m_ui->btn_autop_manual->setEnabled(index != 1);
}

int CDeviceConfigAutoPView::CurrentTab() const { return m_ui->tab_config_autop_view->currentIndex(); }

void CDeviceConfigAutoPView::Tell(const QString& text) { ShowMessageBox(window(), kMessageTitle, text, MB_TYPE_OK); }

// An exception from the pool dialog is logged and shown rather than escaping the click handler.
void CDeviceConfigAutoPView::OpenPool() {
    try {
        CPoolListDlg dlg(window());
        dlg.ShowModal();
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CPoolListDlg", e.what());
        Tell(Q(e.what()));
    }
}

// Same handling as OpenPool, for the import dialog.
void CDeviceConfigAutoPView::OpenImportFiles() {
    try {
        CImportFileDlg dlg(window());
        dlg.ShowModal();
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CImportFileDlg", e.what());
        Tell(Q(e.what()));
    }
}

// URL items move to the end of the flow's own list, so the browser sees the new order. The worker
// then gets copies of the items and of the selection, taken here on the window's thread.
void CDeviceConfigAutoPView::OnBtnUIViewSubmitClicked(std::vector<AutoPItem>* items) {
    if (!items || items->empty()) {
        GetLogger()->Error("%s: AutoP cmd list is empty.", "CDeviceConfigView::OnBtnUIViewSubmitClicked");
        return;
    }
    if (m_sending) return;
    MoveUrlItemsLast(*items);  // on the ticked list itself
    Submit([items = *items, selection = m_selection()](CAutoPSubmission& s) mutable {
        return s.PrepareCatalogue(items, selection);
    });
}

// The text and a snapshot of the selection are taken on the window's thread. The worker never
// reads the widgets.
void CDeviceConfigAutoPView::OnBtnManualViewSubmitClicked(const QString& text) {
    Submit([text = text.toStdString(), selection = m_selection()](CAutoPSubmission& s) {
        return s.PrepareManual(text, selection);
    });
}

// Composition (with its store work) and the send run on a thread of their
// own, so that a large selection never holds up the window; only the pool
// question and the result window are the window's.
void CDeviceConfigAutoPView::Submit(std::function<CAutoPSubmission::Check(CAutoPSubmission&)> prepare) {
    // m_sending blocks a second submission until OnPrepared or OnSent clears it. The shared
    // submission outlives both workers and their queued callbacks.
    if (m_sending) return;
    m_sending = true;
    auto submission = std::make_shared<CAutoPSubmission>(m_port);
    if (m_sender.joinable()) m_sender.join();
    m_sender = std::jthread([this, submission, prepare = std::move(prepare),
                             tag = std::string(LOG_TAG("CDeviceConfigAutoPView"))] {
        // check starts as kOk, so when prepare throws, the error text alone marks the failure.
        CAutoPSubmission::Check check = CAutoPSubmission::Check::kOk;
        std::string error;
        try {
            check = prepare(*submission);
        } catch (const std::exception& e) {  // a store error: nothing was sent
            GetLogger()->Error("%s: %s", tag.c_str(), e.what());
            error = e.what();
        }
        // The result is handled back on the window's thread, where message boxes can be shown.
        QMetaObject::invokeMethod(
            this, [this, submission, check, error] { OnPrepared(submission, check, error); }, Qt::QueuedConnection);
    });
}

void CDeviceConfigAutoPView::OnPrepared(std::shared_ptr<CAutoPSubmission> submission, CAutoPSubmission::Check check,
                                        const std::string& error) {
    // Each path that stops here clears m_sending. A failed check reads its message text and puts
    // the refused line in place of "$1$".
    if (!error.empty() || check != CAutoPSubmission::Check::kOk) {
        m_sending = false;
        Tell(error.empty() ? Tr(CAutoPSubmission::CheckText(check)).replace("$1$", Q(submission->RefusedLine()))
                           : Q(error));
        return;
    }
    // The question appears only when some devices lack pool addresses. Any answer other than yes
    // stops the job.
    if (submission->PoolShortDevices() > 0 &&
        ShowMessageBox(window(), kMessageTitle, Q(submission->PoolShortQuestion()), MB_TYPE_YESNO) != MB_RESULT_YES) {
        m_sending = false;
        return;
    }
    // Nothing leaves before the person has seen how much goes where.
    size_t lines = 0;
    // Example: three targets with 4, 4 and 2 lines put 3 in place of "$1$" and 10 in place of
    // "$2$".
    for (const AutoPTarget& t : submission->Targets()) lines += t.lines.size();
    const QString question = Tr(kSubmitQuestion)
                                 .replace("$1$", QString::number(submission->Targets().size()))
                                 .replace("$2$", QString::number(lines));
    // The preview shows each device's lines in their messages, masked.
    const QString preview = Q(PreviewText(PreviewSubmission(*submission, false, true)));
    if (AskWithPreview(window(), question, preview) != MB_RESULT_YES) {
        m_sending = false;
        return;
    }
    // Recorded before anything leaves, so that a crash mid-way leaves the job "interrupted".
    m_recorder = std::make_unique<CJobRecorder>(kJobKindConfig, "window", JobAccount());
    m_recorder->Begin(ConfigJobParams(*submission, submission->Manual() ? "typed lines" : "catalogue items"),
                      SecretKeysArgs(submission->SecretKeys()), ResendTargetsOf(*submission));
    // The prepare worker has already posted its result, so this join returns quickly. It frees the
    // handle before the send worker takes it.
    if (m_sender.joinable()) m_sender.join();
    m_sender = std::jthread([this, submission] {
        // The pool is committed before the send, on the same worker.
        submission->CommitPool();  // a failure is logged; the lines go out either way
        submission->Send();
        QMetaObject::invokeMethod(this, [this, submission] { OnSent(submission); }, Qt::QueuedConnection);
    });
}

// m_sending is cleared first, so a new submission can start while the result window is open. The
// recorder moves only if OnPrepared created one.
void CDeviceConfigAutoPView::OnSent(std::shared_ptr<CAutoPSubmission> submission) {
    m_sending = false;
    auto* result = new CDeviceListUpdateResultDlg(window(), m_port);
    submission->HandTo(*result);
    result->SetSecretKeys(submission->SecretKeys());
    if (m_recorder) result->SetRecorder(std::move(m_recorder), submission->SecretKeys(), {});
    result->ShowResultWindow();
    m_lastResult = result;
    emit submitted();
}
