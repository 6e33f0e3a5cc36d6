/*
 * Runs the modal progress dialog of one firmware upgrade. The constructor configures a
 * CUpgradeFlow from the job, sends the dialog's timer ticks to it, opens a job-history record and
 * then starts the flow. The flow reports back through the observer interface: ItemChanged repaints
 * one device row and notes it in the record, and StateChanged refreshes the count, the status line
 * and the cancel button's caption, ending the record once the flow is done. Both the cancel button
 * and done() ask before an unfinished upgrade is abandoned, and the destructor detaches the flow's
 * timers and observer before the members are destroyed.
 */
#include "operations/UpgradeDlg.h"

#include <QHeaderView>
#include <QPushButton>

#include <chrono>

#include "operations/OpsFileChooser.h"
#include "operations/workflow/ResultCsv.h"
#include "ui_UpgradeDlg.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

namespace {

// Milliseconds on the monotonic clock, handed to the flow as its time source; only differences
// between two readings mean anything.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Column order of list_upgrade_device. The constructor creates cells for columns 0 through
// kColNote, so kColNote must stay the last column.
enum { kColModel = 0, kColIp, kColMac, kColStatus, kColNote };
}  // namespace

CUpgradeDlg::CUpgradeDlg(QWidget* parent, IDevicePort& port, const UpgradeJob& job)
    : CBaseDlg(QString(), parent, true), m_ui(new Ui::UpgradeDlg) {
    setObjectName("UpgradeDlg");
    m_ui->setupUi(this);
    FinishSetup();
    // The flow must exist before the timer handler below can run, because that handler
    // dereferences m_flow.
    m_flow = std::make_unique<CUpgradeFlow>(m_timers, port, SteadyMs);
    m_flow->SetFirmware(job.firmware.fileName, job.firmware.version);
    m_flow->SetItems(job.items);
    m_flow->SetMaximum(job.maximum);
    m_flow->SetCanary(job.canary);
    m_flow->SetMaxFailures(job.maxFailures);
    m_flow->SetTimeoutMs(job.timeoutMs);
    m_flow->SetServerAddress(job.address);
    m_flow->SetObserver(this);
    m_timers.SetHandler([this](int id) { m_flow->OnTimer(id); });
    // ItemChanged and StateChanged both test m_recorder, so observer calls that come before this
    // line skip the record.
    m_recorder = std::make_unique<CJobRecorder>(kJobKindUpgrade, "window", JobAccount());
    {
        std::vector<ResendTarget> targets;
        // Each resend target carries only the device's MAC and IP; the two remaining fields stay
        // empty.
        for (const UpgradeItem& i : job.items) targets.push_back({i.mac, i.ip, {}, {}});
        // The record stores the timeout in minutes, e.g. 300000 ms / 60000 = 5.0.
        const double minutes = static_cast<double>(job.timeoutMs) / 60000.0;
        m_recorder->Begin(UpgradeJobParams(job.firmware.fileName, job.firmware.version, job.maximum, minutes,
                                           targets.size()),
                          UpgradeResendArgs(job.firmware.path, job.maximum, minutes), targets);
    }

    auto* list = m_ui->list_upgrade_device;
    // One row per job item. A row's index equals the item's index in Items(), and ItemChanged
    // relies on that.
    list->setRowCount(static_cast<int>(job.items.size()));
    list->verticalHeader()->hide();
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < list->rowCount(); ++row) {
        // Every cell must exist before ItemChanged runs, because it calls setText on item(row,
        // col) without a null check.
        for (int col = 0; col <= kColNote; ++col) list->setItem(row, col, new QTableWidgetItem);
        ItemChanged(row);
    }
    m_ui->lab_upgrade_firmware->setText(QString::fromStdString(job.firmware.fileName));
    m_ui->lab_upgrade_version->setText(QString::fromStdString(job.firmware.version));
    connect(m_ui->btn_Cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_ui->btn_export, &QPushButton::clicked, this, [this] { ExportCsv(); });
    // Shows the initial labels before Start, so the first state change has a filled window to
    // update.
    StateChanged();
    m_flow->Start();
}

CUpgradeDlg::~CUpgradeDlg() {
    // Timers stop first so no tick reaches the flow during teardown, and the observer is cleared
    // so the flow stops calling this dialog.
    m_timers.StopAll();
    m_flow->SetObserver(nullptr);
    delete m_ui;
}

void CUpgradeDlg::ItemChanged(int index) {
    // The index must be valid for Items(); no range check is made.
    const UpgradeItem& item = m_flow->Items()[static_cast<size_t>(index)];
    if (m_recorder) m_recorder->NoteUpgradeItem(item, m_flow->Version());
    auto* list = m_ui->list_upgrade_device;
    list->item(index, kColModel)->setText(QString::fromStdString(item.model));
    list->item(index, kColIp)->setText(QString::fromStdString(item.ip));
    list->item(index, kColMac)->setText(QString::fromStdString(item.mac));
    QTableWidgetItem* status = list->item(index, kColStatus);
    status->setText(Tr(UpgradeStatusText(item.status)));
    status->setData(Qt::UserRole, item.status);  // the status number, as the row keeps it
    // Cancelled is the user's own choice, not a fault: grey, not red.
    status->setForeground(item.status == kUpgradeFailed      ? QColor(0xd0, 0x30, 0x30)
                          : item.status == kUpgradeSucceeded ? QColor(0x20, 0x90, 0x40)
                          : item.status == kUpgradeCancelled || item.status == kUpgradeNotStarted ? QColor(0x80, 0x80, 0x80)
                                                             : list->palette().text().color());
    // The note is normally the translated reason. While a device is upgrading and has already
    // reported some firmware, it shows that firmware instead.
    QString note = Tr(item.reason);
    if (item.status == kUpgradeUpgrading && !item.reportedFirmware.empty())
        note = Tr("reports %1").arg(QString::fromStdString(item.reportedFirmware));
    list->item(index, kColNote)->setText(note);
}

// Returns false without any message when the user cancels the file chooser.
bool CUpgradeDlg::ExportCsv() {
    const QString path = ChooseOpsFile(OpsFileChoice::kExportUpgradeCsv, this);
    if (path.isEmpty()) return false;
    const bool ok = WriteUpgradeCsv(path.toStdString(), *m_flow);
    ShowMessageBox(this, kMessageTitle, Tr(ok ? "Export succeeded!" : "File format error!Opening file failed."),
                   MB_TYPE_OK);
    return ok;
}

void CUpgradeDlg::StateChanged() {
    m_ui->lab_upgrade_count->setText(QString::fromStdString(m_flow->CountText()));
    if (m_flow->Done() && m_recorder) m_recorder->End();
    // Three states: done offers Confirm, following (terminated but still tracking running devices)
    // offers Stop following, and running offers Cancel.
    if (m_flow->Done()) {
        m_ui->lab_upgrade_status->setText(Tr("Upgrade finished!"));
        m_ui->btn_Cancel->setText(Tr("Confirm"));
    } else if (m_flow->Following()) {
        m_ui->lab_upgrade_status->setText(
            Tr("Upgrade terminated. The devices already upgrading are still followed until they finish."));
        m_ui->btn_Cancel->setText(Tr("Stop following"));
    } else {
        // The per-device limit is shown in minutes, e.g. 300000 ms gives "5 minute(s)".
        m_ui->lab_upgrade_status->setText(Tr("Upgrading... Each device has %1 minute(s) to show the new version.")
                                              .arg(static_cast<double>(m_flow->TimeoutMs()) / 60000.0));
        m_ui->btn_Cancel->setText(Tr("Cancel"));
    }
}

void CUpgradeDlg::OnCancel() {
    // Once done or following, the button simply closes the dialog.
    if (m_flow->Done() || m_flow->Following()) {
        Close(kCancelled);  // done() asks while devices are still followed
        return;
    }
    const int answer = AskBeforeUndoable(
        this, Tr("Are you sure to terminate the upgrade?\nAll devices in the waiting state will stop upgrading"),
        QString());
    // Only a Yes answer terminates the flow; any other answer leaves the upgrade running.
    if (answer == MB_RESULT_YES) m_flow->Terminate();
}

void CUpgradeDlg::done(int code) {
    // m_closing blocks re-entry. A done() call that arrives while the question is open skips the
    // question and goes straight on to close.
    if (!m_flow->Done() && !m_closing) {
        m_closing = true;
        const int answer = AskBeforeUndoable(
            this, Tr("The upgrade is not finished. Close this window and stop following the devices?"), QString());
        m_closing = false;
        if (answer != MB_RESULT_YES) return;
    }
    // Every path that closes the dialog stops the flow before the base class finishes.
    m_flow->Stop();
    CBaseDlg::done(code);
}
