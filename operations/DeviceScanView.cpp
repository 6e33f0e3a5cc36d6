/*
 * Builds one device list page, either the configuration list or the IP list as ListKind chooses.
 * Both kinds share one layout and delete the controls of the other. A CDeviceListFlow holds the
 * rows, filters, sort, paging and ticks, and CDeviceListModel shows them. Sort buttons, header
 * clicks, search, the type and model filters, refresh and paging are forwarded to the flow, which
 * redraws through the model and signals the state changes that refresh the counters. Row actions
 * (copy MAC, modify IP, reset) come from painted buttons, a context menu or the keyboard. IP
 * changes open a result window with a job record, and resets pause the flow's fast refresh while
 * they run.
 */
#include "operations/DeviceScanView.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <utility>

#include "operations/DeviceListModel.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/DeviceTypeDlg.h"
#include "operations/BatchModifyIPDlg.h"
#include "operations/ModifyIPDlg.h"
#include "operations/PageButtons.h"
#include "operations/workflow/ResetFlow.h"
#include "common/Log.h"
#include "common/Text.h"
#include "ui_DeviceScanView.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"
#include "uikit/WindowSignals.h"

namespace {

// Row buttons painted in the operation column: the IP row's
// btn_operation_modify_ip and btn_operation_reset, the configuration row's
// btn_mac_copy; a click on one is reported with its row.
class COperationDelegate : public QStyledItemDelegate {
public:
    // text is an untranslated label that is translated at paint time; click receives the row
    // index.
    struct Button {
        const char* text;
        std::function<void(int)> click;
    };
    COperationDelegate(QObject* parent, std::vector<Button> buttons)
        : QStyledItemDelegate(parent), m_buttons(std::move(buttons)) {}

    QRect Part(const QRect& r, size_t which) const {
        const int n = static_cast<int>(m_buttons.size());
        // Splits the cell into n equal buttons with 4 px gaps at both ends and between them. For
        // example, a 200 px cell with two buttons gives w = (200-12)/2 = 94, placed at x+4 and
        // x+102 and inset 3 px top and bottom.
        const int w = (r.width() - 4 * (n + 1)) / n;
        return QRect(r.x() + 4 + static_cast<int>(which) * (w + 4), r.y() + 3, w, r.height() - 6);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The base paint runs first, so the cell's selection background lies under the buttons.
        QStyledItemDelegate::paint(painter, option, index);
        for (size_t i = 0; i < m_buttons.size(); ++i) {
            QStyleOptionButton button;
            button.rect = Part(option.rect, i);
            button.text = Tr(m_buttons[i].text);
            button.state = QStyle::State_Enabled | QStyle::State_Raised;
            // The buttons are only drawn with the application style; they are not widgets, so they
            // have no focus or pressed look.
            QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
        }
    }
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // Only a mouse release triggers a button; presses and other events fall through to the
        // view.
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
        for (size_t i = 0; i < m_buttons.size(); ++i) {
            if (!Part(option.rect, i).contains(p)) continue;
            // Queued for the next event loop turn with the row copied, so an action that opens a
            // modal dialog never runs inside the view's own event handling.
            QTimer::singleShot(0, parent(), [f = m_buttons[i].click, row = index.row()] { f(row); });
            return true;
        }
        return false;
    }

private:
    std::vector<Button> m_buttons;
};

}  // namespace

// ---- the list view ----

CDeviceScanView::CDeviceScanView(ListKind kind, QWidget* mainWnd, IDevicePort& port,
                                 std::shared_ptr<IDeviceCatalog> catalog, QWidget* parent)
    : QWidget(parent),
      m_kind(kind),
      m_mainWnd(mainWnd),
      m_port(port),
      m_catalog(std::move(catalog)),
      m_flow(std::make_unique<CDeviceListFlow>(kind, m_timers, &port, m_catalog)),
      m_ui(new Ui::DeviceScanView) {
    setObjectName(kind == ListKind::Config ? "DeviceConfigScanView" : "ModifyIPScanView");
    BuildUi();
    // Each timer id that fires is handed to the flow, which runs refreshes and timeouts from it.
    m_timers.SetHandler([this](int id) { m_flow->OnTimer(id); });
    m_flow->SetErrorHandler([this](const std::string& m) { ShowStoreError(m); });
    connect(m_model, &CDeviceListModel::stateChanged, this, [this] { UpdateLabels(); });
    // Follows list resets posted by other pages over the main window's bus; a reset this page
    // posted itself is skipped by its source.
    FollowListResets(this, m_mainWnd, *m_flow, m_ui->checkbox_checkall);
    // "windowinit" once the window is built, whether or not this page is the one shown.
    QTimer::singleShot(0, this, [this] { InitOnce(); });
}

CDeviceScanView::~CDeviceScanView() {
    m_timers.StopAll();
    m_flow->SetObserver(nullptr);
    delete m_ui;
}

QTableView* CDeviceScanView::List() const { return m_ui->list_device; }

void CDeviceScanView::BuildUi() {
    m_ui->setupUi(this);
    const bool config = m_kind == ListKind::Config;
    // One layout for both lists: each drops the controls of the other.
    if (config) {
        // Deleted and set to null, so later code such as UpdateLabels must test these members
        // before use.
        delete std::exchange(m_ui->btn_batch_modify_ip, nullptr);
        delete std::exchange(m_ui->btn_batch_reset, nullptr);
        delete std::exchange(m_ui->lab_number_of_dev, nullptr);
        delete std::exchange(m_ui->lab_ticked, nullptr);
        // m_counter is whichever label this kind keeps for the device count.
        m_counter = m_ui->lab_select;
    } else {
        delete std::exchange(m_ui->btn_next, nullptr);
        delete std::exchange(m_ui->lab_select, nullptr);
        m_counter = m_ui->lab_number_of_dev;
    }

    m_sort[0] = m_ui->btn_ip_sort;
    m_sort[1] = m_ui->btn_mac_sort;
    m_sort[2] = m_ui->btn_model_sort;
    // Their captions stay whole; the counters beside them wrap instead.
    for (QPushButton* b : {m_ui->btn_ip_sort, m_ui->btn_mac_sort, m_ui->btn_model_sort, m_ui->btn_select_matching})
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (int i = 0; i < 3; ++i) {
        // i is cast to SortButton, so the buttons must stay in the enum's order: IP, MAC, model.
        connect(m_sort[i], &QPushButton::clicked, this, [this, i] {
            m_flow->ClickSort(static_cast<CDeviceListFlow::SortButton>(i));
            UpdateSortButtons();
        });
    }

    QTableView* list = m_ui->list_device;
    // The model becomes the flow's observer before it is attached to the view, so every insert and
    // reset reaches the view.
    m_model = new CDeviceListModel(*m_flow, true, this);
    m_flow->SetObserver(m_model);
    list->setModel(m_model);
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The check column keeps a fixed 32 px while the others stretch.
    list->horizontalHeader()->setSectionResizeMode(CDeviceListModel::kColCheck, QHeaderView::Fixed);
    list->setColumnWidth(CDeviceListModel::kColCheck, 32);
    // A click on a column's header does what its sort button does.
    list->horizontalHeader()->setSectionsClickable(true);
    connect(list->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // Header columns 1 to 3 map to sort buttons 0 to 2; the check and operation columns fall
        // outside that range and do nothing.
        const int button = column - CDeviceListModel::kColIp;
        if (button >= 0 && button < 3 && m_sort[button]) m_sort[button]->click();
    });
    if (config) {
        list->setItemDelegateForColumn(CDeviceListModel::kColOperation,
                                       new COperationDelegate(this, {{UiText("Copy MAC"), [this](int r) { CopyMac(r); }}}));
        connect(m_ui->btn_next, &QPushButton::clicked, this, [this] {
            // Next is refused until at least one device is selected; then the page asks to switch
            // to the next view.
            if (m_flow->Selection().empty())
                ShowMessageBox(m_mainWnd ? m_mainWnd.data() : window(), kMessageTitle,
                               Tr("Please select at least one device."), MB_TYPE_OK);
            else
                emit SwitchNextView();
        });
    } else {
        list->setItemDelegateForColumn(
            CDeviceListModel::kColOperation,
            new COperationDelegate(this, {{UiText("Modify IP"), [this](int r) { ModifyRow(r); }},
                                          {UiText("Reset"), [this](int r) { ResetRow(r); }}}));
        connect(m_ui->btn_batch_modify_ip, &QPushButton::clicked, this, [this] { BatchModify(); });
        connect(m_ui->btn_batch_reset, &QPushButton::clicked, this, [this] { BatchReset(); });
    }

    connect(m_ui->btn_type, &QPushButton::clicked, this, [this] { OpenTypePopup(); });
    connect(m_ui->combo_model, &QComboBox::activated, this, [this](int index) {
        // Choosing a model clears check-all and stores the current search text before the model is
        // set, so the flow has both.
        m_ui->checkbox_checkall->setChecked(false);
        m_flow->SetSearchText(m_ui->edit_search->text().toStdString());
        m_flow->SetModel(m_ui->combo_model->itemData(index).toString().toStdString());
    });
    connect(m_ui->btn_search, &QPushButton::clicked, this, [this] {
        m_ui->checkbox_checkall->setChecked(false);
        m_flow->SetSearchText(m_ui->edit_search->text().toStdString());
        m_flow->Search();
    });
    connect(m_ui->edit_search, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_flow->SetSearchText(t.toStdString()); });
    connect(m_ui->btn_refresh, &QPushButton::clicked, this, [this] {
        // A failed refresh is reported, and the reset is still posted to the other pages.
        const bool ok = m_flow->RefreshButton();
        m_ui->checkbox_checkall->setChecked(false);
        if (!ok) ShowMessageBox(m_mainWnd ? m_mainWnd.data() : window(), kMessageTitle, "discover devices failed!");
        CWindowSignals* bus = CWindowSignals::For(m_mainWnd);
        // Other pages on the bus reset their lists; this page is the source and is skipped in
        // FollowListResets.
        PostWindowSignal(bus, [bus, this] { emit bus->deviceListReset(this); });
    });
    connect(m_ui->checkbox_checkall, &QCheckBox::clicked, this, [this](bool on) { m_flow->SetCheckAll(on); });
    connect(m_ui->btn_select_matching, &QPushButton::clicked, this, [this] { m_flow->SelectAllMatching(); });
    ConnectPageButtons(this, m_ui, *m_flow, [] {});  // the flow redraws the list itself
    // The combo reads its model list from the flow's ModelsForFilter through this callback.
    m_ui->combo_model->SetSource([this] { return m_flow->ModelsForFilter(); });
    BuildKeyboard();
    RebuildModels();
    m_ui->btn_type->setText(Tr(m_flow->TypeButtonText()));
    UpdateSortButtons();
    UpdateLabels();
}

void CDeviceScanView::BuildKeyboard() {
    QTableView* list = m_ui->list_device;
    // Tab moves on to the next control; the arrows move between rows.
    list->setTabKeyNavigation(false);
    // The list gets key events and the viewport gets resize events, both through eventFilter.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    // The row actions painted in the list, also from the context-menu key.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
        const QModelIndex hit = list->indexAt(at);
        // A right-click on a cell uses that row. The Shift+F10 point (-1,-1) hits no cell, so the
        // current row is used and the menu opens at the centre of its operation cell.
        const int row = hit.isValid() ? hit.row() : list->currentIndex().row();
        if (row < 0) return;
        const QRect cell = list->visualRect(list->model()->index(row, CDeviceListModel::kColOperation));
        RowMenu(row, list->viewport()->mapToGlobal(hit.isValid() ? at : cell.center()));
    });
    // Shift+F10 as well, where the keyboard has no context-menu key.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), list, list, [list] {
        emit list->customContextMenuRequested(QPoint(-1, -1));
    });
    menuKey->setContext(Qt::WidgetShortcut);
    // The usual shortcuts while the page has the focus.
    auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this, this, std::move(action));
        s->setContext(Qt::WidgetWithChildrenShortcut);
    };
    shortcut(QKeySequence::Find, [this] {
        m_ui->edit_search->setFocus();
        m_ui->edit_search->selectAll();
    });
    shortcut(QKeySequence::Refresh, [this] { m_ui->btn_refresh->click(); });
    shortcut(QKeySequence::SelectAll, [this] {
        // Clicks the box only when it is unticked, so Select All never turns the ticks off.
        if (!m_ui->checkbox_checkall->isChecked()) m_ui->checkbox_checkall->click();
    });
    m_ui->edit_search->setToolTip(QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText));
    m_ui->btn_refresh->setToolTip(QKeySequence(QKeySequence::Refresh).toString(QKeySequence::NativeText));
    m_ui->checkbox_checkall->setToolTip(QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
}

QMenu* CDeviceScanView::RowMenu(int row, const QPoint& globalAt) {
    auto* menu = new QMenu(this);
    menu->setObjectName("menu_row");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Queued: the action runs after the menu has gone, never inside its loop.
    auto add = [&](const char* text, std::function<void(int)> action) {
        QAction* a = menu->addAction(Tr(text));
        connect(a, &QAction::triggered, this,
                [this, row, action = std::move(action)] {
                    QTimer::singleShot(0, this, [action, row] { action(row); });
                });
        return a;
    };
    if (m_kind == ListKind::Config) {
        // The first action is the menu's default, the same action the Return key runs on a row.
        menu->setDefaultAction(add(UiText("Copy MAC"), [this](int r) { CopyMac(r); }));
    } else {
        menu->setDefaultAction(add(UiText("Modify IP"), [this](int r) { ModifyRow(r); }));
        add(UiText("Reset"), [this](int r) { ResetRow(r); });
    }
    menu->popup(globalAt);
    return menu;
}

bool CDeviceScanView::ListKey(QKeyEvent* key) {
    QTableView* list = m_ui->list_device;
    const int row = list->currentIndex().row();
    // With no current row, or a stale one past the flow's rows, the key goes on to the list.
    if (row < 0 || row >= static_cast<int>(m_flow->Rows().size())) return false;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:  // the row's main action
            if (m_kind == ListKind::Config)
                CopyMac(row);
            else
                ModifyRow(row);
            return true;
        case Qt::Key_Space:  // its tick, whichever cell has the focus
            // Space toggles the tick through the flow, whichever column holds the focus.
            m_flow->SetRowTicked(row, !m_flow->Rows()[static_cast<size_t>(row)].ticked);
            return true;
        default:
            return false;
    }
}

void CDeviceScanView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    InitOnce();
}

void CDeviceScanView::InitOnce() {
    // Runs only once, from whichever comes first: the deferred call queued in the constructor or
    // the first show.
    if (m_inited) return;
    // The default sort and the timers.
    m_inited = true;
    m_flow->Init();
    UpdateSortButtons();
}

void CDeviceScanView::UpdateSortButtons() {
    // SortTag must be 0, 1 or 2, meaning no arrow, an up arrow or a down arrow.
    static const char* const kArrows[3] = {"", " \u25B2", " \u25BC"};
    for (int i = 0; i < 3; ++i) {
        const int tag = m_flow->SortTag(static_cast<CDeviceListFlow::SortButton>(i));
        m_sort[i]->setProperty("tag", tag);
        // The plain caption comes from the button's label property, so the arrow is added afresh
        // each time and never stacks.
        m_sort[i]->setText(m_sort[i]->property("label").toString() + QString::fromUtf8(kArrows[tag]));
    }
}

void CDeviceScanView::UpdateLabels() {
    ShowPaging(m_ui, m_flow->Paging());
    {
        // Blocked, so setting the box to match the flow emits none of its signals.
        QSignalBlocker block(m_ui->checkbox_checkall);
        m_ui->checkbox_checkall->setChecked(m_flow->CheckAll());
    }
    const std::string hidden = Tr("$1$ hidden by the filter").toStdString();
    m_counter->setText(QString::fromStdString(
        m_flow->CounterText(m_counter->property("text_format").toString().toStdString(), hidden)));
    // lab_ticked exists only on the IP list, because the configuration list deleted it.
    if (m_ui->lab_ticked)
        m_ui->lab_ticked->setText(m_ui->lab_ticked->property("text_format").toString().replace(
            "$1$", QString::fromStdString(m_flow->SelectedFigure(hidden))));
    // Select-matching is enabled only when the filter matches at least one device.
    m_ui->btn_select_matching->setEnabled(m_flow->Paging().count > 0);
}

void CDeviceScanView::ShowStoreError(const std::string& message) {
    // Deferred: never a modal loop inside the list's own handler; one box at a time.
    if (m_errorShown) return;
    m_errorShown = true;
    QTimer::singleShot(0, this, [this, message] {
        ShowMessageBox(m_mainWnd ? m_mainWnd.data() : window(), kMessageTitle, QString::fromStdString(message));
        m_errorShown = false;
    });
}

void CDeviceScanView::OpenTypePopup() {
    // Without a catalogue the popup opens with an empty type list.
    auto* popup = new CDeviceTypeDlg(m_ui->btn_type, m_catalog ? m_catalog->Types() : std::vector<DeviceTypeEntry>{},
                                     m_flow->TypeFilter());
    connect(popup, &CDeviceTypeDlg::itemSelect, this, [this](const std::set<int>& f) { OnTypeFilter(f); });
    popup->show();
}

void CDeviceScanView::OnTypeFilter(const std::set<int>& filter) {
    // Stores the search text, then applies the type filter, then rebuilds the model combo to what
    // the new types offer.
    m_flow->SetSearchText(m_ui->edit_search->text().toStdString());
    m_flow->SetTypeFilter(filter);
    RebuildModels();
    m_ui->btn_type->setText(QString::fromStdString(
        m_flow->TypeButtonText([](const std::string& s) { return Tr(s).toStdString(); })));
    m_ui->checkbox_checkall->setChecked(false);
}

void CDeviceScanView::RebuildModels() {
    // "All" first, then the models the chosen types offer; hidden ones are left out.
    m_ui->combo_model->Rebuild(QString::fromStdString(m_flow->Model()));
}

void FollowListResets(QWidget* self, QWidget* mainWnd, CDeviceListFlow& flow, QCheckBox* checkAll) {
    CWindowSignals* bus = CWindowSignals::For(mainWnd);
    if (!bus) return;
    // Resets by another page clear this flow and untick check-all without emitting. flow is
    // captured by reference, so it must outlive this connection, which lasts as long as self.
    QObject::connect(bus, &CWindowSignals::deviceListReset, self, [self, &flow, checkAll](const QObject* source) {
        if (source == self) return;
        flow.ResetList();
        QSignalBlocker block(checkAll);
        checkAll->setChecked(false);
    });
}

void CDeviceScanView::FitRows() {
    m_fitPending = false;
    QTableView* list = m_ui->list_device;
    // The row height is at least 1, so the division never divides by zero. For example, a 300 px
    // viewport with 30 px rows fits 10 rows, and the labels are redrawn only when SetRowsFitting
    // returns true.
    const int rowHeight = std::max(1, list->verticalHeader()->defaultSectionSize());
    if (m_flow->SetRowsFitting(list->viewport()->height() / rowHeight)) UpdateLabels();
}

bool CDeviceScanView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->list_device->viewport() && event->type() == QEvent::Resize && !m_fitPending) {
        // Once the layout has settled, not at every step of a drag.
        m_fitPending = true;
        QTimer::singleShot(0, this, [this] { FitRows(); });
    }
    // Only unmodified keys on the list are handled, and the event is consumed only when ListKey
    // returns true.
    if (watched == m_ui->list_device && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && ListKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);  // let it go on to the others
}

// Waits ms milliseconds in a local event loop, so timers and painting keep running while this call
// blocks its caller.
void CDeviceScanView::Pause(int ms) {
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

void CDeviceScanView::OpenResults(const std::vector<DeviceRecord>& devices, const SentChange& sent) {
    SelectionMap selection;
    // The result window follows exactly the devices given here, keyed by MAC.
    for (const auto& d : devices) selection[d.MAC] = MakeSelectedDevice(d);
    auto* results = new CDeviceListUpdateResultDlg(m_mainWnd ? m_mainWnd.data() : window(), m_port);
    results->SetSelection(selection);
    results->SetNetworkLines(sent.lines);
    results->SetSentFlags(sent.sent);
    // The job history: each device with the lines it was sent and its new address.
    auto recorder = std::make_unique<CJobRecorder>(kJobKindSetIp, "window", JobAccount());
    std::vector<ResendTarget> targets;
    std::map<std::string, std::string> newIps;
    for (const auto& d : devices) {
        auto it = sent.lines.find(d.MAC);
        // A device with no entry in sent.lines is recorded with no lines, and so with no new
        // address.
        ResendTarget t{d.MAC, d.IPAddress, {}, it == sent.lines.end() ? std::vector<std::string>{} : it->second};
        t.newIp = NewAddressOf(t.lines);
        // Only devices whose lines yield a new address go into newIps.
        if (!t.newIp.empty()) newIps[d.MAC] = t.newIp;
        targets.push_back(std::move(t));
    }
    // For example, three devices give the description "batch IP change; 3 device(s)".
    recorder->Begin(std::string(devices.size() == 1 ? "IP change" : "batch IP change") + "; " +
                        std::to_string(devices.size()) + " device(s)",
                    {}, targets);
    // No secret keys are passed, so the recorded lines for IP jobs are not masked.
    results->SetRecorder(std::move(recorder), {}, newIps);
    results->ShowResultWindow();
}

bool CDeviceScanView::CopyMac(int row) {
    if (row < 0 || row >= static_cast<int>(m_flow->Rows().size())) return false;
    const QString mac = QString::fromStdString(m_flow->Rows()[static_cast<size_t>(row)].record.MAC);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // An empty MAC or no clipboard is logged and returns false, with no message box.
    if (mac.isEmpty() || !clipboard) {
        GetLogger()->Info("Text copying to clipboard failed!");
        return false;
    }
    clipboard->setText(mac);
    GetLogger()->Info("The text has been copied to the clipboard!");
    ShowMessageBox(m_mainWnd ? m_mainWnd.data() : window(), kMessageTitle, Tr("Copied successfully"), MB_TYPE_OK);
    return true;
}

void CDeviceScanView::ModifyRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_flow->Rows().size())) return;
    // The flow's timers are paused while the modal dialog runs and resumed afterwards, whether or
    // not the change was confirmed.
    m_flow->PauseTimers();
    const DeviceRecord record = m_flow->Rows()[static_cast<size_t>(row)].record;
    int code;
    SentChange sent;
    {
        // Scoped, so the dialog is destroyed before the result window opens.
        CModifyIPDlg dlg(m_mainWnd ? m_mainWnd.data() : window(), m_port, record);
        code = dlg.ShowModal();
        sent = dlg.Sent();
    }
    // The result window opens only for a confirmed dialog, with what the dialog reports as sent.
    if (code == CBaseDlg::kConfirmed) OpenResults({record}, sent);
    m_flow->ResumeTimers();
}

void CDeviceScanView::BatchModify() {
    m_flow->PauseTimers();
    QWidget* owner = m_mainWnd ? m_mainWnd.data() : window();
    if (m_flow->Selection().empty()) {
        ShowMessageBox(owner, kMessageTitle, Tr("Please select at least one device."), MB_TYPE_OK);
    } else {
        // SelectedRecords can be empty even when the selection is not; then no dialog opens.
        const std::vector<DeviceRecord> kept = m_flow->SelectedRecords();
        if (!kept.empty()) {
            int code;
            SentChange sent;
            {
                CBatchModifyIPDlg dlg(owner, m_port, kept);
                code = dlg.ShowModal();
                sent = dlg.Sent();
            }
            if (code == CBaseDlg::kConfirmed) OpenResults(kept, sent);
        }
    }
    m_flow->ResumeTimers();
}

void CDeviceScanView::ResetRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_flow->Rows().size())) return;
    QWidget* owner = m_mainWnd ? m_mainWnd.data() : window();
    const DeviceRecord record = m_flow->Rows()[static_cast<size_t>(row)].record;
    // Resetting needs an explicit yes, and the question names the device's MAC and IP.
    if (AskBeforeUndoable(owner, Tr("Are you sure you want to reset this device?"),
                          QString::fromStdString(record.MAC + "  " + record.IPAddress)) != MB_RESULT_YES)
        return;
    // Only the fast refresh is paused here, not all the flow's timers as for IP changes.
    m_flow->PauseFastRefresh();
    std::vector<ResetOutcome> out{{record.MAC, record.IPAddress, ResetDevice(m_port, record)}};
    RecordResetOutcomes(out);
    // Half a second in the event loop before the closing message is shown.
    Pause(500);
    ShowMessageBox(owner, kMessageTitle, Tr(ResetClosingText(out)), MB_TYPE_OK);
    m_flow->ResumeFastRefresh();
}

void CDeviceScanView::BatchReset() {
    QWidget* owner = m_mainWnd ? m_mainWnd.data() : window();
    m_flow->PauseFastRefresh();
    if (m_flow->Selection().empty()) {
        ShowMessageBox(owner, kMessageTitle, Tr("Please select at least one device."), MB_TYPE_OK);
    } else if (AskBeforeUndoable(owner, Tr("Are you sure you want to reset the selected device(s)?"),
                                 Tr("Number of devices to reset: $1$")
                                     .replace("$1$", QString::number(m_flow->TickedCount()))) == MB_RESULT_YES) {
        std::set<std::string> macs;
        for (const auto& [mac, d] : m_flow->Selection()) macs.insert(mac);
        const auto out = ResetDevices(m_port, m_flow->SelectedRecords(), macs);
        RecordResetOutcomes(out);
        Pause(500);
        ShowMessageBox(owner, kMessageTitle, Tr(ResetClosingText(out)), MB_TYPE_OK);
    }
    m_flow->ResumeFastRefresh();
}
