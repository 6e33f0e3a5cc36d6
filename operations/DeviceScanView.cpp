#include "operations/DeviceScanView.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "operations/DeviceListModel.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/ModifyIPDlg.h"
#include "operations/workflow/ResetFlow.h"
#include "common/Log.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"
#include "uikit/WindowMessages.h"

namespace {

QString Tr(const char* text) { return CTranslateManager::GetInstance()->GetText(QString::fromUtf8(text)); }
QString TrS(const std::string& text) { return CTranslateManager::GetInstance()->GetText(QString::fromStdString(text)); }

// Row buttons painted in the operation column: the IP row's
// btn_operation_modify_ip and btn_operation_reset, the configuration row's
// btn_mac_copy; a click on one is reported with its row.
class COperationDelegate : public QStyledItemDelegate {
public:
    struct Button {
        const char* text;
        std::function<void(int)> click;
    };
    COperationDelegate(QObject* parent, std::vector<Button> buttons)
        : QStyledItemDelegate(parent), m_buttons(std::move(buttons)) {}

    QRect Part(const QRect& r, size_t which) const {
        const int n = static_cast<int>(m_buttons.size());
        const int w = (r.width() - 4 * (n + 1)) / n;
        return QRect(r.x() + 4 + static_cast<int>(which) * (w + 4), r.y() + 3, w, r.height() - 6);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        for (size_t i = 0; i < m_buttons.size(); ++i) {
            QStyleOptionButton button;
            button.rect = Part(option.rect, i);
            button.text = Tr(m_buttons[i].text);
            button.state = QStyle::State_Enabled | QStyle::State_Raised;
            QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
        }
    }
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
        for (size_t i = 0; i < m_buttons.size(); ++i) {
            if (!Part(option.rect, i).contains(p)) continue;
            QTimer::singleShot(0, parent(), [f = m_buttons[i].click, row = index.row()] { f(row); });
            return true;
        }
        return false;
    }

private:
    std::vector<Button> m_buttons;
};

}  // namespace

// ---- type pop-up ----

CDeviceTypeDlg::CDeviceTypeDlg(QWidget* owner, const std::vector<DeviceTypeEntry>& types, const std::set<int>& filter)
    : QFrame(owner, Qt::Popup) {
    setObjectName("DeviceTypeDlg");
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    m_list = new QListWidget(this);
    m_list->setObjectName("list_type");
    layout->addWidget(m_list);
    auto add = [&](const QString& text, int value) {
        auto* item = new QListWidgetItem(text, m_list);
        item->setData(Qt::UserRole, value);  // the checkbox's `value`
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool on = filter.count(-1) || filter.count(value);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    add(Tr("All"), -1);
    for (const auto& t : types) add(TrS(t.name), t.type);
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { OnItemChanged(m_list->row(item)); });
    if (owner) {
        setFixedWidth(owner->width());
        move(owner->mapToGlobal(QPoint(0, owner->height())));
    }
    resize(width(), 30 + 22 * m_list->count());
}

void CDeviceTypeDlg::OnItemChanged(int row) {
    if (m_updating) return;
    m_updating = true;
    if (row == 0) {
        const Qt::CheckState s = m_list->item(0)->checkState();
        for (int i = 1; i < m_list->count(); ++i) m_list->item(i)->setCheckState(s);
    } else {
        bool all = true;
        for (int i = 1; i < m_list->count(); ++i) all = all && m_list->item(i)->checkState() == Qt::Checked;
        m_list->item(0)->setCheckState(all ? Qt::Checked : Qt::Unchecked);
    }
    m_updating = false;
    std::set<int> filter;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked) filter.insert(m_list->item(i)->data(Qt::UserRole).toInt());
    emit itemSelect(filter);
}

// ---- the list view ----

CDeviceScanView::CDeviceScanView(ListKind kind, QWidget* mainWnd, IDevicePort& port,
                                 std::shared_ptr<IDeviceCatalog> catalog, QWidget* parent)
    : QWidget(parent),
      m_kind(kind),
      m_mainWnd(mainWnd),
      m_port(port),
      m_catalog(std::move(catalog)),
      m_flow(std::make_unique<CDeviceListFlow>(kind, m_timers, &port, m_catalog)) {
    setObjectName(kind == ListKind::Config ? "DeviceConfigScanView" : "ModifyIPScanView");
    BuildUi();
    m_timers.SetHandler([this](int id) { m_flow->OnTimer(id); });
    m_flow->SetErrorHandler([this](const std::string& m) { ShowStoreError(m); });
    connect(m_model, &CDeviceListModel::stateChanged, this, [this] { UpdateLabels(); });
    if (m_mainWnd) m_mainWnd->installEventFilter(this);
    // "windowinit" once the window is built, whether or not this page is the one shown.
    QTimer::singleShot(0, this, [this] { InitOnce(); });
}

CDeviceScanView::~CDeviceScanView() {
    m_timers.StopAll();
    m_flow->SetObserver(nullptr);
}

void CDeviceScanView::BuildUi() {
    auto* root = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    m_btnType = new QPushButton(this);
    m_btnType->setObjectName("btn_type");
    m_btnType->setMinimumWidth(160);
    m_comboModel = new QComboBox(this);
    m_comboModel->setObjectName("combo_model");
    m_comboModel->setMinimumWidth(140);
    m_editSearch = new QLineEdit(this);
    m_editSearch->setObjectName("edit_search");
    m_editSearch->setPlaceholderText(Tr("IP address or MAC"));
    auto* btnSearch = new QPushButton(Tr("Search"), this);
    btnSearch->setObjectName("btn_search");
    auto* btnRefresh = new QPushButton(Tr("Refresh"), this);
    btnRefresh->setObjectName("btn_refresh");
    bar->addWidget(new QLabel(Tr("Type:"), this));
    bar->addWidget(m_btnType);
    bar->addWidget(new QLabel(Tr("Model:"), this));
    bar->addWidget(m_comboModel);
    bar->addWidget(m_editSearch, 1);
    bar->addWidget(btnSearch);
    bar->addWidget(btnRefresh);
    root->addLayout(bar);

    auto* sortBar = new QHBoxLayout();
    m_checkAll = new QCheckBox(Tr("Select all"), this);
    m_checkAll->setObjectName("checkbox_checkall");
    sortBar->addWidget(m_checkAll);
    const char* sortNames[3] = {"btn_ip_sort", "btn_mac_sort", "btn_model_sort"};
    const char* sortTexts[3] = {"IP Address", "MAC", "Model"};
    for (int i = 0; i < 3; ++i) {
        m_sort[i] = new QPushButton(this);
        m_sort[i]->setObjectName(sortNames[i]);
        m_sort[i]->setProperty("label", Tr(sortTexts[i]));
        sortBar->addWidget(m_sort[i]);
        connect(m_sort[i], &QPushButton::clicked, this, [this, i] {
            m_flow->ClickSort(static_cast<CDeviceListFlow::SortButton>(i));
            UpdateSortButtons();
        });
    }
    sortBar->addStretch(1);
    m_counter = new QLabel(this);
    m_counter->setObjectName(m_kind == ListKind::Config ? "lab_select" : "lab_number_of_dev");
    m_counter->setProperty("text_format", m_kind == ListKind::Config ? Tr("Selected: $1$ / Devices: $2$")
                                                                     : Tr("Number of devices: $1$"));
    sortBar->addWidget(m_counter);
    root->addLayout(sortBar);

    m_list = new QTableView(this);
    m_list->setObjectName("list_device");
    m_model = new CDeviceListModel(*m_flow, true, this);
    m_flow->SetObserver(m_model);
    m_list->setModel(m_model);
    m_list->verticalHeader()->hide();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_list->horizontalHeader()->setSectionResizeMode(CDeviceListModel::kColCheck, QHeaderView::Fixed);
    m_list->setColumnWidth(CDeviceListModel::kColCheck, 32);
    if (m_kind == ListKind::Ip) {
        m_list->setItemDelegateForColumn(
            CDeviceListModel::kColOperation,
            new COperationDelegate(this, {{"Modify IP", [this](int r) { ModifyRow(r); }},
                                          {"Reset", [this](int r) { ResetRow(r); }}}));
    } else {
        m_list->setItemDelegateForColumn(CDeviceListModel::kColOperation,
                                         new COperationDelegate(this, {{"Copy MAC", [this](int r) { CopyMac(r); }}}));
    }
    root->addWidget(m_list, 1);

    auto* pager = new QHBoxLayout();
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(Tr(text), this);
        b->setObjectName(name);
        pager->addWidget(b);
        return b;
    };
    auto label = [&](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        return l;
    };
    if (m_kind == ListKind::Config) {
        auto* next = button("btn_next", "Next");
        connect(next, &QPushButton::clicked, this, [this] {
            if (m_flow->Selection().empty())
                ShowMessageBox(m_mainWnd ? m_mainWnd.data() : window(), kMessageTitle,
                               Tr("Please select at least one device."), MB_TYPE_OK);
            else
                emit SwitchNextView();
        });
    } else {
        auto* batchModify = button("btn_batch_modify_ip", "Batch Modify IP");
        auto* batchReset = button("btn_batch_reset", "Batch Reset");
        connect(batchModify, &QPushButton::clicked, this, [this] { BatchModify(); });
        connect(batchReset, &QPushButton::clicked, this, [this] { BatchReset(); });
    }
    pager->addStretch(1);
    m_itemCount = label("lab_item_count");
    pager->addWidget(new QLabel(Tr("Total:"), this));
    pager->addWidget(m_itemCount);
    m_first = button("btn_first_page", "|<");
    m_prev = button("btn_pre_page", "<");
    m_curPage = label("lab_cur_page");
    pager->addWidget(m_curPage);
    pager->addWidget(new QLabel("/", this));
    m_pageCount = label("lab_page_count");
    pager->addWidget(m_pageCount);
    m_next = button("btn_next_page", ">");
    m_last = button("btn_last_page", ">|");
    m_pageGo = new QLineEdit(this);
    m_pageGo->setObjectName("edit_page_go");
    m_pageGo->setMaximumWidth(50);
    pager->addWidget(m_pageGo);
    auto* go = button("btn_page_go", "Go");
    root->addLayout(pager);

    connect(m_btnType, &QPushButton::clicked, this, [this] { OpenTypePopup(); });
    connect(m_comboModel, &QComboBox::activated, this, [this](int index) {
        m_checkAll->setChecked(false);
        m_flow->SetSearchText(m_editSearch->text().toStdString());
        m_flow->SetModel(m_comboModel->itemData(index).toString().toStdString());
    });
    connect(btnSearch, &QPushButton::clicked, this, [this] {
        m_checkAll->setChecked(false);
        m_flow->SetSearchText(m_editSearch->text().toStdString());
        m_flow->Search();
    });
    connect(m_editSearch, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_flow->SetSearchText(t.toStdString()); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] {
        const bool ok = m_flow->RefreshButton();
        m_checkAll->setChecked(false);
        if (!ok) ShowMessageBox(m_mainWnd ? m_mainWnd.data() : window(), kMessageTitle, "discover devices failed!");
        if (m_mainWnd) PostWindowMessage(m_mainWnd, WM_DEVICE_LIST_RESET, 0, reinterpret_cast<qintptr>(this));
    });
    connect(m_checkAll, &QCheckBox::clicked, this, [this](bool on) { m_flow->SetCheckAll(on); });
    connect(m_first, &QPushButton::clicked, this, [this] { m_flow->FirstPage(); });
    connect(m_prev, &QPushButton::clicked, this, [this] { m_flow->PrevPage(); });
    connect(m_next, &QPushButton::clicked, this, [this] { m_flow->NextPage(); });
    connect(m_last, &QPushButton::clicked, this, [this] { m_flow->LastPage(); });
    connect(go, &QPushButton::clicked, this, [this] {
        if (auto shown = m_flow->PageGo(m_pageGo->text().toStdString())) m_pageGo->setText(QString::fromStdString(*shown));
    });
    RebuildModels();
    m_btnType->setText(TrS(m_flow->TypeButtonText()));
    UpdateSortButtons();
    UpdateLabels();
}

void CDeviceScanView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    InitOnce();
}

void CDeviceScanView::InitOnce() {
    if (m_inited) return;
    // The default sort and the timers.
    m_inited = true;
    m_flow->Init();
    UpdateSortButtons();
}

void CDeviceScanView::UpdateSortButtons() {
    static const char* const kImages[3] = {"file='img/normal.png' dest='11,15,26,32'",
                                           "file='img/inc.png' dest='11,15,26,32'",
                                           "file='img/dec.png' dest='11,15,26,32'"};
    static const char* const kArrows[3] = {"", " \u25B2", " \u25BC"};
    for (int i = 0; i < 3; ++i) {
        const int tag = m_flow->SortTag(static_cast<CDeviceListFlow::SortButton>(i));
        m_sort[i]->setProperty("tag", tag);
        m_sort[i]->setProperty("bkimage", kImages[tag]);
        m_sort[i]->setText(m_sort[i]->property("label").toString() + QString::fromUtf8(kArrows[tag]));
    }
}

void CDeviceScanView::UpdateLabels() {
    const PagingState& p = m_flow->Paging();
    m_itemCount->setText(QString::number(p.count));
    m_curPage->setText(QString::number(p.page + 1));
    m_pageCount->setText(QString::number(p.pages));
    m_first->setEnabled(p.firstEnabled);
    m_prev->setEnabled(p.prevEnabled);
    m_next->setEnabled(p.nextEnabled);
    m_last->setEnabled(p.lastEnabled);
    {
        QSignalBlocker block(m_checkAll);
        m_checkAll->setChecked(m_flow->CheckAll());
    }
    m_counter->setText(
        QString::fromStdString(m_flow->CounterText(m_counter->property("text_format").toString().toStdString())));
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
    auto* popup = new CDeviceTypeDlg(m_btnType, m_catalog ? m_catalog->Types() : std::vector<DeviceTypeEntry>{},
                                     m_flow->TypeFilter());
    connect(popup, &CDeviceTypeDlg::itemSelect, this, [this](const std::set<int>& f) { OnTypeFilter(f); });
    popup->show();
}

void CDeviceScanView::OnTypeFilter(const std::set<int>& filter) {
    m_flow->SetSearchText(m_editSearch->text().toStdString());
    m_flow->SetTypeFilter(filter);
    RebuildModels();
    m_btnType->setText(QString::fromStdString(
        m_flow->TypeButtonText([](const std::string& s) { return TrS(s).toStdString(); })));
    m_checkAll->setChecked(false);
}

void CDeviceScanView::RebuildModels() {
    // "All" first, then the models the chosen types offer; hidden ones are left out.
    QSignalBlocker block(m_comboModel);
    m_comboModel->clear();
    m_comboModel->addItem(Tr("All"), QString());
    for (const auto& m : m_flow->ModelsForFilter())
        m_comboModel->addItem(QString::fromStdString(m), QString::fromStdString(m));
    const int at = m_comboModel->findData(QString::fromStdString(m_flow->Model()));
    m_comboModel->setCurrentIndex(at < 0 ? 0 : at);
}

bool CDeviceScanView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_mainWnd) {
        if (const auto* msg = AsWindowMessage(event)) {
            if (msg->Message() == WM_DEVICE_LIST_RESET && msg->LParam() != reinterpret_cast<qintptr>(this)) {
                m_flow->ResetList();
                QSignalBlocker block(m_checkAll);
                m_checkAll->setChecked(false);
            }
        }
    }
    return QWidget::eventFilter(watched, event);  // let it go on to the others
}

void CDeviceScanView::Pause(int ms) {
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

void CDeviceScanView::OpenResults(const std::vector<DeviceRecord>& devices, const SentChange& sent) {
    SelectionMap selection;
    for (const auto& d : devices) selection[d.MAC] = MakeSelectedDevice(d);
    auto* results = new CDeviceListUpdateResultDlg(m_mainWnd ? m_mainWnd.data() : window(), m_port);
    results->SetSelection(selection);
    results->SetNetworkLines(sent.lines);
    results->SetSentFlags(sent.sent);
    results->ShowResultWindow();
}

bool CDeviceScanView::CopyMac(int row) {
    if (row < 0 || row >= static_cast<int>(m_flow->Rows().size())) return false;
    const QString mac = QString::fromStdString(m_flow->Rows()[static_cast<size_t>(row)].record.MAC);
    QClipboard* clipboard = QGuiApplication::clipboard();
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
    m_flow->PauseTimers();
    const DeviceRecord record = m_flow->Rows()[static_cast<size_t>(row)].record;
    int code;
    SentChange sent;
    {
        CModifyIPDlg dlg(m_mainWnd ? m_mainWnd.data() : window(), m_port, record);
        code = dlg.ShowModal();
        sent = dlg.Sent();
    }
    if (code == CBaseDlg::kConfirmed) OpenResults({record}, sent);
    m_flow->ResumeTimers();
}

void CDeviceScanView::BatchModify() {
    m_flow->PauseTimers();
    QWidget* owner = m_mainWnd ? m_mainWnd.data() : window();
    if (m_flow->Selection().empty()) {
        ShowMessageBox(owner, kMessageTitle, Tr("Please select at least one device."), MB_TYPE_OK);
    } else {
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
    if (ShowMessageBox(owner, kMessageTitle, Tr("Are you sure you want to reset this device?"), MB_TYPE_YESNO) !=
        MB_RESULT_YES)
        return;
    m_flow->PauseFastRefresh();
    std::vector<ResetOutcome> out{{record.MAC, record.IPAddress, ResetDevice(m_port, record)}};
    Pause(500);
    ShowMessageBox(owner, kMessageTitle, Tr(ResetClosingText(out)), MB_TYPE_OK);
    m_flow->ResumeFastRefresh();
}

void CDeviceScanView::BatchReset() {
    QWidget* owner = m_mainWnd ? m_mainWnd.data() : window();
    m_flow->PauseFastRefresh();
    if (m_flow->Selection().empty()) {
        ShowMessageBox(owner, kMessageTitle, Tr("Please select at least one device."), MB_TYPE_OK);
    } else if (ShowMessageBox(owner, kMessageTitle, Tr("Are you sure you want to reset the selected device(s)?"),
                              MB_TYPE_YESNO) == MB_RESULT_YES) {
        std::set<std::string> macs;
        for (const auto& [mac, d] : m_flow->Selection()) macs.insert(mac);
        const auto out = ResetDevices(m_port, m_flow->SelectedRecords(), macs);
        Pause(500);
        ShowMessageBox(owner, kMessageTitle, Tr(ResetClosingText(out)), MB_TYPE_OK);
    }
    m_flow->ResumeFastRefresh();
}
