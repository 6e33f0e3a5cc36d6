/*
 * Runs the firmware page. A CDeviceListFlow of the upgrade kind holds the devices, a
 * CDeviceListModel shows them, and the widget connects buttons, combos, header clicks and sort
 * buttons to the flow. The check-all box, the counter and the sort arrows are redrawn from the
 * flow's state after each change. The flow's Init runs once, either on first show or on the event
 * loop's first turn after construction. StartUpgrade collects the ticked devices and the chosen
 * file, checks the firmware, asks for confirmation with a preview, stages the file and runs
 * CUpgradeDlg modally.
 */
#include "operations/UpgradeView.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>

#include "operations/DeviceListModel.h"
#include "operations/DeviceScanView.h"
#include "operations/UpgradeDlg.h"
#include "ui_UpgradeView.h"
#include "uikit/FileFolders.h"
#include "operations/workflow/JobPreview.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"
#include "common/Utilities.h"

namespace {

// Returns an empty string when the dialog is rejected or nothing is selected. An accepted choice
// also stores its folder under the "firmware" key.
QString ChooseWithDialog(QWidget* parent, const QString& title) {
    // The folder the chooser last used; the process's own folder is left alone.
    QFileDialog dialog(parent, title, StartFolder("firmware"), Tr("Firmware (*.rom *.zip)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("rom"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    RememberFolder("firmware", dialog.selectedFiles().first());
    return dialog.selectedFiles().first();
}

// A single function-local static shared by every view, holding the dialog chooser until
// SetFileChooser replaces it.
CUpgradeView::FileChooser& ChooserSlot() {
    static CUpgradeView::FileChooser chooser = ChooseWithDialog;
    return chooser;
}
}  // namespace

void CUpgradeView::SetFileChooser(FileChooser chooser) {
    // An empty chooser restores the dialog, so the slot is never left empty.
    ChooserSlot() = chooser ? std::move(chooser) : FileChooser(ChooseWithDialog);
}

CUpgradeView::CUpgradeView(QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog,
                           std::function<std::string()> address, QWidget* parent)
    : QWidget(parent),
      m_ui(new Ui::UpgradeView),
      m_mainWnd(mainWnd),
      m_port(port),
      m_catalog(std::move(catalog)),
      m_address(std::move(address)),
      m_flow(std::make_unique<CDeviceListFlow>(ListKind::Upgrade, m_timers, &port, m_catalog)) {
    m_ui->setupUi(this);
    m_timers.SetHandler([this](int id) { m_flow->OnTimer(id); });
    // Every store error from the flow goes through ShowStoreError, which allows at most one
    // pending message box.
    m_flow->SetErrorHandler([this](const std::string& m) { ShowStoreError(m); });

    m_model = new CDeviceListModel(*m_flow, false, this, true);
    // The model observes the flow, so the flow's changes reach the table.
    m_flow->SetObserver(m_model);
    QTableView* list = m_ui->list_device;
    list->setModel(m_model);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The check column has a fixed width of 32 px, and every other column stretches.
    list->horizontalHeader()->setSectionResizeMode(CDeviceListModel::kColCheck, QHeaderView::Fixed);
    list->setColumnWidth(CDeviceListModel::kColCheck, 32);
    connect(m_model, &CDeviceListModel::stateChanged, this, [this] { UpdateLabels(); });

    m_ui->spin_upgrade_timeout->setSuffix(" " + Tr("min"));
    m_ui->spin_upgrade_timeout->setMaximum(kMaxUpgradeTimeoutMinutes);
    // The spin box is capped at kMaxUpgradeTimeoutMinutes and starts from the stored value;
    // editingFinished writes any new value back.
    m_ui->spin_upgrade_timeout->setValue(ReadUpgradeTimeoutMinutes());
    connect(m_ui->spin_upgrade_timeout, &QSpinBox::editingFinished, this,
            [this] { WriteUpgradeTimeoutMinutes(m_ui->spin_upgrade_timeout->value()); });
    // Each entry's data is its own text, and StartUpgrade parses it with TextToInt into
    // job.maximum.
    for (int i = 0; i < m_ui->combo_maximum_upgrade->count(); ++i)
        m_ui->combo_maximum_upgrade->setItemData(i, m_ui->combo_maximum_upgrade->itemText(i));  // its `value`

    // This order must match the SortButton enum, because index i is cast to SortButton.
    QPushButton* sorts[CDeviceListFlow::kSortButtons] = {m_ui->btn_ip_sort, m_ui->btn_mac_sort, m_ui->btn_model_sort,
                                                         m_ui->btn_firmware_sort};
    for (int i = 0; i < CDeviceListFlow::kSortButtons; ++i) {
        m_sort[i] = sorts[i];
        // The "label" property is translated once here; UpdateSortButtons appends the arrow to
        // this translated label.
        m_sort[i]->setProperty("label", Tr(m_sort[i]->property("label").toString()));
        connect(m_sort[i], &QPushButton::clicked, this, [this, i] {
            m_flow->ClickSort(static_cast<CDeviceListFlow::SortButton>(i));
            UpdateSortButtons();
        });
    }
    // A click on a column's header does what its sort button does.
    list->horizontalHeader()->setSectionsClickable(true);
    connect(list->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // Columns map to sort buttons by their offset from kColIp, e.g. column kColIp+2 clicks
        // m_sort[2] (model). Columns outside that range do nothing, and click() runs the button's
        // own handler.
        const int button = column - CDeviceListModel::kColIp;
        if (button >= 0 && button < CDeviceListFlow::kSortButtons) m_sort[button]->click();
    });
    connect(m_ui->combo_upgrade_model, &QComboBox::activated, this, [this](int index) {
        // The typed search text is pushed before the model changes, so the new filter uses it even
        // if the search button was never pressed.
        m_flow->SetSearchText(m_ui->edit_search->text().toStdString());
        m_flow->SetModel(m_ui->combo_upgrade_model->itemData(index).toString().toStdString());
    });
    connect(m_ui->btn_search, &QPushButton::clicked, this, [this] {
        m_flow->SetSearchText(m_ui->edit_search->text().toStdString());
        m_flow->Search();
    });
    connect(m_ui->btn_refresh, &QPushButton::clicked, this, [this] {
        // No list-reset message from here: the other lists keep their rows.
        if (!m_flow->RefreshButton()) ShowMessageBox(Owner(), kMessageTitle, "discover devices failed!");
    });
    // clicked fires only on user interaction, so the programmatic setChecked in UpdateLabels does
    // not feed back into the flow.
    connect(m_ui->checkbox_checkall, &QCheckBox::clicked, this, [this](bool on) { m_flow->SetCheckAll(on); });
    connect(m_ui->btn_select_file, &QPushButton::clicked, this, [this] {
        // Calls whichever chooser is installed. An empty result leaves the current path untouched.
        const QString path = ChooserSlot()(Owner(), Tr("Select File"));
        if (!path.isEmpty()) m_ui->edt_sel_backup_path->setText(path);
    });
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { StartUpgrade(); });
    // Cancel starts the page over: no file chosen, no device ticked.
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] {
        m_ui->edt_sel_backup_path->clear();
        m_flow->SetCheckAll(false);
        m_flow->ClearSelection();
        UpdateLabels();
    });

    // The combo takes its entries from the flow's ModelsForFilter; RebuildModels refills it.
    m_ui->combo_upgrade_model->SetSource([this] { return m_flow->ModelsForFilter(); });
    RebuildModels();
    UpdateSortButtons();
    UpdateLabels();
    FollowListResets(this, m_mainWnd, *m_flow, m_ui->checkbox_checkall);
    // If the page has not been shown by the first turn of the event loop, Init runs anyway.
    // showEvent accepts a null event and then skips the base call.
    QTimer::singleShot(0, this, [this] {
        if (!m_inited) showEvent(nullptr);
    });
}

CUpgradeView::~CUpgradeView() {
    m_timers.StopAll();
    m_flow->SetObserver(nullptr);
    delete m_ui;
}

// The QPointer becomes null if the main window is destroyed; message boxes then attach to this
// widget's own top-level window.
QWidget* CUpgradeView::Owner() { return m_mainWnd ? m_mainWnd.data() : window(); }

void CUpgradeView::showEvent(QShowEvent* event) {
    if (event) QWidget::showEvent(event);
    if (m_inited) return;
    m_inited = true;
    m_flow->Init();  // default sort, timer 1 for as long as the page lives
    UpdateSortButtons();
}

void CUpgradeView::RebuildModels() {
    m_ui->combo_upgrade_model->Rebuild(QString());
}

void CUpgradeView::UpdateSortButtons() {
    // Indexed by the flow's sort tag: 0 no arrow, 1 up, 2 down. The tag must stay within 0..2.
    static const char* const kArrows[3] = {"", " \u25B2", " \u25BC"};
    for (int i = 0; i < CDeviceListFlow::kSortButtons; ++i) {
        const int tag = m_flow->SortTag(static_cast<CDeviceListFlow::SortButton>(i));
        m_sort[i]->setProperty("tag", tag);
        m_sort[i]->setText(m_sort[i]->property("label").toString() + QString::fromUtf8(kArrows[tag]));
    }
}

void CUpgradeView::UpdateLabels() {
    {
        // The blocker stops setChecked from emitting signals while the box is synced to the flow.
        QSignalBlocker block(m_ui->checkbox_checkall);
        m_ui->checkbox_checkall->setChecked(m_flow->CheckAll());
    }
    QLabel* counter = m_ui->lab_select;
    // The label's "text_format" property is translated, then the flow fills it in.
    counter->setText(QString::fromStdString(
        m_flow->CounterText(Tr(counter->property("text_format").toString()).toStdString())));
}

void CUpgradeView::ShowStoreError(const std::string& message) {
    // While a message is queued, further errors are dropped. The box is deferred to the event
    // loop, so it never opens inside the flow's call, and the flag clears once ShowMessageBox
    // returns.
    if (m_errorShown) return;
    m_errorShown = true;
    QTimer::singleShot(0, this, [this, message] {
        ShowMessageBox(Owner(), kMessageTitle, QString::fromStdString(message));
        m_errorShown = false;
    });
}

void CUpgradeView::StartUpgrade() {
    QWidget* owner = Owner();
    const std::vector<DeviceRecord> ticked = m_flow->TickedRecords();
    if (ticked.empty()) {
        ShowMessageBox(owner, kMessageTitle, Tr("Please select device first."));
        return;
    }
    const std::string path = m_ui->edt_sel_backup_path->text().trimmed().toStdString();
    if (path.empty()) {
        ShowMessageBox(owner, kMessageTitle, Tr("Please select firmware file first."));
        return;
    }
    UpgradeJob job;
    // The address is read at start time and is empty when no provider was given; the firmware
    // check receives it.
    job.address = m_address ? m_address() : std::string();
    job.firmware = CheckFirmwareFile(path, job.address);
    if (!job.firmware.ok) {
        ShowMessageBox(owner, kMessageTitle, Tr(job.firmware.message));
        return;
    }
    for (const DeviceRecord& record : ticked) job.items.push_back(MakeUpgradeItem(record));
    job.canary = m_ui->spin_canary->value();
    job.maxFailures = m_ui->spin_max_failures->value();
    // The preview is built from the device items, the firmware version and the canary count.
    const JobPreview preview = PreviewUpgrade(job.items, job.firmware.version, job.canary);
    if (AskWithPreview(owner, Tr("Are you sure you want to upgrade?"), QString::fromStdString(PreviewText(preview))) !=
        MB_RESULT_YES)
        return;
    // The file is staged only after the user confirms; a non-empty string is the reason staging
    // failed.
    if (std::string why = StageCheckedFirmware(job.firmware); !why.empty()) {
        ShowMessageBox(owner, kMessageTitle, Tr(why));
        return;
    }
    job.maximum = TextToInt(m_ui->combo_maximum_upgrade->currentData().toString().toStdString());
    const int minutes = m_ui->spin_upgrade_timeout->value();
    // The timeout is saved even if the spin box never emitted editingFinished.
    WriteUpgradeTimeoutMinutes(minutes);  // kept for the next run; a store failure is logged
    // Uses 64-bit arithmetic, e.g. 5 minutes gives 300000 ms.
    job.timeoutMs = int64_t{minutes} * 60 * 1000;
    // The dialog lives on the stack: ShowModal blocks until it closes, and it is destroyed when
    // this function returns.
    CUpgradeDlg dlg(owner, m_port, job);
    dlg.ShowModal();
}
