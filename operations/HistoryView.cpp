/*
 * Shows the recorded job history as two tables: the jobs, and the devices of the current job. Both
 * are read again from the store each time the view is shown or refreshed. Selecting a job fills
 * the device table, and it enables retry only for IP-change and configuration jobs that are no
 * longer running and have devices that did not succeed. Retry goes through RetryFailedJob, which
 * reloads those devices and asks before resending. It sends again under a new recorder given the
 * old job id and hands the progress to a result window.
 */
#include "operations/HistoryView.h"

#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>

#include "common/Log.h"
#include "operations/DeviceListUpdateResultDlg.h"
#include "operations/OpsFileChooser.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/IpChange.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/workflow/ResultCsv.h"
#include "store/Settings.h"
#include "ui_HistoryView.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A time of the history in the user's own time zone.
QString LocalTime(int64_t seconds) {
    // A zero or negative time means not set and shows as an empty cell rather than the epoch.
    if (seconds <= 0) return {};
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm:ss");
}

QString KindText(const std::string& kind) {
    if (kind == kJobKindSetIp) return Tr("IP change");
    if (kind == kJobKindReset) return Tr("Reset");
    if (kind == kJobKindConfig) return Tr("Configuration");
    if (kind == kJobKindUpgrade) return Tr("Upgrade");
    // Unknown kinds show as their raw text, untranslated; StateText does the same for states.
    return Q(kind);
}

QString StateText(const std::string& state) {
    if (state == kJobRunning) return Tr("Running");
    if (state == kJobFinished) return Tr("Finished");
    if (state == kJobInterrupted) return Tr("Interrupted");
    return Q(state);
}

}  // namespace

bool RetryFailedJob(QWidget* owner, IDevicePort& port, int64_t jobId) {
    std::string why;
    std::optional<JobRetry> retry;
    try {
        // Failure comes either as an empty result with the reason in why, or as an exception; both
        // end in the same message box, with $1$ replaced by the job id.
        retry = LoadJobRetry(jobId, &why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!retry) {
        ShowMessageBox(owner, kMessageTitle, Tr(why).replace("$1$", QString::number(jobId)), MB_TYPE_OK);
        return false;
    }
    QString target = Tr("Devices to send again: $1$").replace("$1$", QString::number(retry->devices.size()));
    if (!retry->missing.empty())
        target += "\n" + Tr("Not in the device list, left out: $1$")
                             .replace("$1$", QString::number(retry->missing.size()));
    if (AskBeforeUndoable(owner, Tr("Send this job again to its devices that did not succeed?"), target) !=
        MB_RESULT_YES)
        return false;

    // The recorder is made before the kind split so both branches begin it; its ownership then
    // passes to the result window through SetRecorder.
    auto recorder = std::make_unique<CJobRecorder>(retry->job.kind, "window", JobAccount(), jobId);
    // The window is created up front; the configuration branch deletes it when the check refuses,
    // because it was never shown.
    auto* results = new CDeviceListUpdateResultDlg(owner, port);
    if (retry->job.kind == kJobKindSetIp) {
        const BatchPlan plan = RetryBatchPlan(*retry);
        // Begin is called before SendBatch so the job is recorded with its targets; afterwards the
        // window gets each device and its new IP keyed by MAC.
        recorder->Begin("retry of job " + std::to_string(jobId) + "; " + std::to_string(plan.targets.size()) +
                            " device(s)",
                        {}, ResendTargetsOf(plan));
        const SentChange sent = SendBatch(port, plan);
        SelectionMap selection;
        std::map<std::string, std::string> newIps;
        for (const BatchTarget& t : plan.targets) {
            selection[t.record.MAC] = MakeSelectedDevice(t.record);
            newIps[t.record.MAC] = t.newIp;
        }
        results->SetSelection(selection);
        results->SetNetworkLines(sent.lines);
        results->SetSentFlags(sent.sent);
        results->SetRecorder(std::move(recorder), {}, newIps);
    } else {
        CAutoPSubmission submission(port);
        const auto check = static_cast<CAutoPSubmission::Check>(PrepareRetrySubmission(submission, *retry));
        // On a refused check nothing is recorded or sent; the message has $1$ replaced by the
        // refused line.
        if (check != CAutoPSubmission::Check::kOk) {
            delete results;
            ShowMessageBox(owner, kMessageTitle,
                           Tr(CAutoPSubmission::CheckText(check)).replace("$1$", Q(submission.RefusedLine())),
                           MB_TYPE_OK);
            return false;
        }
        // The order is begin, send, then hand over, so the recorder starts before any device can
        // report and the window receives the submission's state after sending.
        recorder->Begin(ConfigJobParams(submission, "retry of job " + std::to_string(jobId)),
                        SecretKeysArgs(submission.SecretKeys()), ResendTargetsOf(submission));
        submission.Send();
        submission.HandTo(*results);
        results->SetSecretKeys(submission.SecretKeys());
        results->SetRecorder(std::move(recorder), submission.SecretKeys(), {});
    }
    // The window is shown only after every setter has run in both branches.
    results->ShowResultWindow();
    return true;
}

CHistoryView::CHistoryView(QWidget* mainWnd, IDevicePort& port, QWidget* parent)
    : QWidget(parent),
      m_mainWnd(mainWnd),
      m_port(port),
      m_ui(new Ui::HistoryView),
      m_jobsModel(new QStandardItemModel(this)),
      m_devicesModel(new QStandardItemModel(this)) {
    m_ui->setupUi(this);
    m_ui->list_jobs->setModel(m_jobsModel);
    m_ui->list_job_devices->setModel(m_devicesModel);
    for (QTableView* list : {m_ui->list_jobs, m_ui->list_job_devices})
        list->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    connect(m_ui->list_jobs->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { ShowDevices(current.row()); });
    connect(m_ui->btn_refresh, &QPushButton::clicked, this, [this] { Reload(); });
    connect(m_ui->btn_export, &QPushButton::clicked, this, [this] { ExportCsv(); });
    connect(m_ui->btn_retry, &QPushButton::clicked, this, [this] { RetryCurrent(); });
    m_ui->spin_keep_days->setValue(ReadJobHistoryDays());
    // The setting is written only when editing ends; a failed write is only logged, and the
    // spinner keeps its value.
    connect(m_ui->spin_keep_days, &QSpinBox::editingFinished, this, [this] {
        try {
            WriteSetting(kJobHistoryDaysKey, std::to_string(m_ui->spin_keep_days->value()), true);
        } catch (const std::exception& e) {
            GetLogger()->Error("%s: %s", "CHistoryView", e.what());
        }
    });
}

CHistoryView::~CHistoryView() { delete m_ui; }

void CHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reloading on every show picks up jobs recorded since the view was last seen.
    Reload();
}

void CHistoryView::Reload() {
    // The current job's id is taken before the model is cleared, so the same job stays selected
    // after reload. If it is gone, the first row is selected; with no jobs, -1 clears the device
    // table.
    const int64_t chosen = CurrentJob();
    try {
        m_jobs = CJobHistory().ListJobs();
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CHistoryView", e.what());
        // A store failure leaves the table empty rather than showing stale rows.
        m_jobs.clear();
    }
    m_jobsModel->clear();
    m_jobsModel->setHorizontalHeaderLabels({Tr("Job"), Tr("Kind"), Tr("State"), Tr("Who"), Tr("Start"), Tr("End"),
                                            Tr("Devices"), Tr("Failed"), Tr("Parameters")});
    int select = m_jobs.empty() ? -1 : 0;
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        const JobRecord& j = m_jobs[i];
        // Devices a job that is over never ended (it was interrupted) count as not succeeded.
        const int failed = j.failed + (j.state == kJobRunning ? 0 : j.targets - j.devices);
        QList<QStandardItem*> row;
        for (const QString& text :
             {QString::number(j.id), KindText(j.kind), StateText(j.state), Q(j.who), LocalTime(j.startTime),
              LocalTime(j.endTime), QString::number(j.targets), QString::number(failed), Q(j.params)})
            row.append(new QStandardItem(text));
        m_jobsModel->appendRow(row);
        if (j.id == chosen) select = static_cast<int>(i);
    }
    m_ui->list_jobs->resizeColumnsToContents();
    SelectJob(select);
}

void CHistoryView::SelectJob(int row) {
    // Out of range, including -1, clears the device table and disables retry.
    if (row < 0 || row >= m_jobsModel->rowCount()) {
        ShowDevices(-1);
        return;
    }
    m_ui->list_jobs->selectRow(row);
    m_ui->list_jobs->setCurrentIndex(m_jobsModel->index(row, 0));
    ShowDevices(row);
}

int64_t CHistoryView::CurrentJob() const {
    const int row = m_ui->list_jobs->currentIndex().row();
    // 0 stands for no current job, which RetryCurrent treats as nothing to retry.
    return row >= 0 && row < static_cast<int>(m_jobs.size()) ? m_jobs[static_cast<size_t>(row)].id : 0;
}

void CHistoryView::ShowDevices(int row) {
    m_devicesModel->clear();
    m_devicesModel->setHorizontalHeaderLabels(
        {Tr("MAC"), Tr("IP"), Tr("New IP"), Tr("Status"), Tr("Ended"), Tr("Lines")});
    std::optional<JobRecord> job;
    if (row >= 0 && row < static_cast<int>(m_jobs.size())) {
        try {
            job = CJobHistory().ShowJob(m_jobs[static_cast<size_t>(row)].id);
        } catch (const std::exception& e) {
            GetLogger()->Error("%s: %s", "CHistoryView", e.what());
        }
    }
    // Retry uses the same count as the Failed column: 10 targets, 7 ended and 0 failed give 3, so
    // it is enabled.
    m_ui->btn_retry->setEnabled(job && (job->kind == kJobKindSetIp || job->kind == kJobKindConfig) &&
                                job->state != kJobRunning && job->failed + job->targets - job->devices > 0);
    if (!job) return;
    for (const JobDeviceRecord& d : job->deviceRows) {
        QStringList lines;
        // Each line is shown with its translated result, and all of a device's lines are joined by
        // "; " into one cell.
        for (const auto& [line, result] : d.lines) lines << Q(line) + " (" + Tr(result) + ")";
        QList<QStandardItem*> items;
        for (const QString& text : {Q(d.mac), Q(d.ip), Q(d.newIp), d.status.empty() ? Tr("Not ended") : Tr(d.status),
                                    LocalTime(d.endTime), lines.join("; ")})
            items.append(new QStandardItem(text));
        m_devicesModel->appendRow(items);
    }
    m_ui->list_job_devices->resizeColumnsToContents();
}

bool CHistoryView::ExportCsv() {
    const QString path = ChooseOpsFile(OpsFileChoice::kExportHistoryCsv, this);
    if (path.isEmpty()) return false;
    bool ok = false;
    try {
        std::vector<JobRecord> jobs;
        CJobHistory history;
        // Every job is loaded in full; a job whose ShowJob returns nothing is left out of the
        // file.
        for (const JobRecord& j : history.ListJobs())
            if (auto full = history.ShowJob(j.id)) jobs.push_back(*full);
        ok = WriteJobHistoryCsv(path.toStdString(), jobs);
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CHistoryView", e.what());
    }
    // Cancelling the chooser returned earlier without a message; any failure after that, including
    // an exception, gets the error text.
    ShowMessageBox(this, kMessageTitle, Tr(ok ? "Export succeeded!" : "File format error!Opening file failed."),
                   MB_TYPE_OK);
    return ok;
}

bool CHistoryView::RetryCurrent() {
    const int64_t id = CurrentJob();
    if (!id) return false;
    // The main window is the owner while the QPointer still holds it; otherwise this view's own
    // top-level window is used.
    const bool sent = RetryFailedJob(m_mainWnd ? m_mainWnd.data() : window(), m_port, id);
    // The list is reloaded only after a resend, so the new job appears.
    if (sent) Reload();
    return sent;
}
