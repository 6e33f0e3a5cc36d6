/*
 * Runs one result window. A CResultTracker, loaded through the inline setters, follows the
 * addressed devices, and a CResultRowsModel over its rows drives the table, the progress bar and
 * the completion label. Callers set the selection and lines before ShowResultWindow, which starts
 * the tracker only once and places the window. Each data change passes devices that have ended to
 * the optional job recorder, and btn_retry becomes enabled once a recorded job has completed with
 * failures. While the window is shown it asks its owner, over the window signal bus, to mask
 * itself, and it lifts the mask when hidden, closed or destroyed.
 */
#include "operations/DeviceListUpdateResultDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProgressBar>

#include <algorithm>
#include <QPushButton>
#include <QTableView>

#include "operations/DeviceUpdateDetailDlg.h"
#include "operations/HistoryView.h"
#include "operations/OpsFileChooser.h"
#include "operations/ResultRowsModel.h"
#include "operations/workflow/AutoPSubmit.h"
#include "operations/workflow/DevicePort.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/workflow/ResultCsv.h"
#include "ui_DeviceListUpdateResultDlg.h"
#include "uikit/FollowerRegistry.h"
#include "uikit/MessageBox.h"
#include "uikit/Style.h"
#include "uikit/Translator.h"
#include "uikit/WindowSignals.h"

CDeviceListUpdateResultDlg::CDeviceListUpdateResultDlg(QWidget* parent, IDevicePort& port)
    // A dialog-type window: the window manager keeps it above its owner.
    : QWidget(parent, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_owner(parent),
      m_port(port),
      m_tracker(std::make_unique<CResultTracker>(m_timers, port)),
      m_ui(new Ui::DeviceListUpdateResultDlg) {
    m_ui->setupUi(this);
    setObjectName("DeviceListUpdateResultDlg");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(ProgramIcon());
    // The tracker exists before the model, so the model is created here and wired to the tracker
    // afterwards as its observer.
    m_model = new CResultRowsModel(*m_tracker, this);
    m_ui->list_device->setModel(m_model);
    m_ui->list_device->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

    m_tracker->SetObserver(m_model);
    // The queued call has this window as its context, so a window deleted before the call runs
    // never shows the box.
    m_tracker->SetErrorHandler([this](const std::string& message) {
        // Shown later, never from inside the tracker's own call.
        QMetaObject::invokeMethod(
            this, [this, message] { ShowMessageBox(this, kMessageTitle, QString::fromStdString(message), MB_TYPE_OK); },
            Qt::QueuedConnection);
    });
    // Ends this window's entry in the owner's follower registry, which matches the Begin in
    // ShowResultWindow.
    connect(m_model, &CResultRowsModel::completed, this, [this] {
        m_ui->lab_total_status->setText(Tr("Completed!"));
        UpdateProgress();
        NoteEnded();
        if (auto* followers = CFollowerRegistry::Of(m_owner)) followers->End(this);
    });
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        UpdateProgress();
        NoteEnded();
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { UpdateProgress(); });
    // Each timer id that fires is handed to the tracker, which runs its rounds from these ticks.
    m_timers.SetHandler([this](int id) { m_tracker->OnTimer(id); });
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { close(); });
    connect(m_ui->btn_export, &QPushButton::clicked, this, [this] { ExportCsv(); });
    connect(m_ui->btn_retry, &QPushButton::clicked, this, [this] { RetryFailed(); });
    // Stays hidden until SetRecorder supplies a recorder with a non-zero id.
    m_ui->btn_retry->hide();
    // Tab moves between the list, Export and OK rather than from cell to cell.
    m_ui->list_device->setTabKeyNavigation(false);
    connect(m_ui->list_device, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == CResultRowsModel::kColDetail) OpenDetail(index.row());
    });
}

CDeviceListUpdateResultDlg::~CDeviceListUpdateResultDlg() {
    // Timers are stopped first, so no tick reaches the tracker while it is being torn down.
    m_timers.StopAll();
    // Unsubscribes from the core and joins the worker before the rows go.
    m_tracker->SetObserver(nullptr);
    m_tracker.reset();
    // Lifts the owner's mask even when the window is deleted without a hide or close event.
    PostMask(0);
    delete m_ui;
}

void CDeviceListUpdateResultDlg::ShowResultWindow() {
    // The first call starts the tracker, loads the rows, sizes the columns and places the window;
    // later calls only bring the window forward again.
    if (!m_started) {
        m_started = true;
        m_tracker->Start();
        m_model->Reload();
        m_ui->list_device->resizeColumnsToContents();
        FitColumns();
        // Registers with the owner's followers only while some rows are still in progress at
        // start.
        if (!m_tracker->Completed())
            if (auto* followers = CFollowerRegistry::Of(m_owner)) followers->Begin(this);
        move(CascadedPosition());
    }
    show();
    raise();
    activateWindow();
}

QPoint CDeviceListUpdateResultDlg::CascadedPosition() const {
    QPoint at = pos();
    // Centres the window on the owner's top-level window. For example, an owner centre of
    // (800,500) and a 601x401 dialog, whose rect centre is (300,200), give (500,300).
    if (m_owner) at = m_owner->window()->geometry().center() - rect().center();
    // Each further result window steps down and right of one already there.
    constexpr int kStep = 28;
    // Up to 32 taken positions are skipped, 28 pixels down and right each time; after 32 the 33rd
    // position is returned without being checked.
    for (int tries = 0; tries < 32; ++tries) {
        bool taken = false;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != this && top->isVisible() && qobject_cast<CDeviceListUpdateResultDlg*>(top) && top->pos() == at)
                taken = true;
        }
        if (!taken) break;
        at += QPoint(kStep, kStep);
    }
    return at;
}

void CDeviceListUpdateResultDlg::FitColumns() {
    // Some room beside each text; the status column wide enough for the
    // longest status, so none wraps or is cut when it changes.
    for (int column : {CResultRowsModel::kColModel, CResultRowsModel::kColIp, CResultRowsModel::kColMac})
        m_ui->list_device->setColumnWidth(column, m_ui->list_device->columnWidth(column) + 16);
    const QFontMetrics fm(m_ui->list_device->font());
    // Starts from the width the header itself needs, then widens it to the widest translated
    // status text plus 24 pixels.
    int width = m_ui->list_device->horizontalHeader()->sectionSizeHint(CResultRowsModel::kColStatus);
    for (int status : {kResultInProgress, kResultSuccess, kResultFailed, kResultTimeOut, kResultPartial,
                       kResultCommandSent})
        width = std::max(width, fm.horizontalAdvance(Tr(ResultStatusText(status))) + 24);
    m_ui->list_device->setColumnWidth(CResultRowsModel::kColStatus, width);
}

int CDeviceListUpdateResultDlg::FinishedCount() const {
    int finished = 0;
    // Every status other than in-progress counts as final.
    for (const ResultRow& r : m_tracker->Rows()) finished += r.status != kResultInProgress ? 1 : 0;
    return finished;
}

void CDeviceListUpdateResultDlg::SetRecorder(std::unique_ptr<CJobRecorder> recorder,
                                             const std::set<std::string>& secretKeys,
                                             const std::map<std::string, std::string>& newIps) {
    m_recorder = std::move(recorder);
    m_recordSecretKeys = secretKeys;
    m_newIps = newIps;
    // Retry shows only for a recorded job with an id, and stays disabled until NoteEnded finds a
    // completed job with failures.
    m_ui->btn_retry->setVisible(m_recorder && m_recorder->Id() != 0);
    m_ui->btn_retry->setEnabled(false);
}

void CDeviceListUpdateResultDlg::NoteEnded() {
    if (!m_recorder) return;
    // Runs on every data change, so the recorder sees each device as it ends; new IPs go along
    // only when there are some.
    m_recorder->NoteTracker(*m_tracker, m_recordSecretKeys, m_newIps.empty() ? nullptr : &m_newIps);
    if (!m_tracker->Completed()) return;
    m_recorder->End();
    bool failed = false;
    // Any row that is neither a success nor command-sent counts as a failure, so timed-out and
    // partial rows count too.
    for (const ResultRow& r : m_tracker->Rows())
        failed = failed || (r.status != kResultSuccess && r.status != kResultCommandSent);
    m_ui->btn_retry->setEnabled(failed && m_recorder->Id() != 0);
}

bool CDeviceListUpdateResultDlg::RetryFailed() {
    if (!m_recorder || !m_recorder->Id() || !m_tracker->Completed()) return false;
    // The retry goes through the owner while it still exists, and otherwise through this window.
    return RetryFailedJob(m_owner ? m_owner.data() : this, m_port, m_recorder->Id());
}

QProgressBar* CDeviceListUpdateResultDlg::Progress() const { return m_ui->progress_devices; }

void CDeviceListUpdateResultDlg::UpdateProgress() {
    const int total = static_cast<int>(m_tracker->Rows().size());
    // The maximum is at least 1, so an empty job gives a bar of 0 of 1 instead of Qt's busy
    // indicator for a 0 to 0 range.
    m_ui->progress_devices->setMaximum(std::max(total, 1));
    // Once the job is complete the bar is full, whatever the count of final rows.
    m_ui->progress_devices->setValue(m_tracker->Completed() ? std::max(total, 1) : FinishedCount());
}

bool CDeviceListUpdateResultDlg::ExportCsv() {
    const QString path = ChooseOpsFile(OpsFileChoice::kExportResultCsv, this);
    // A cancelled chooser gives an empty path; nothing is written and no message is shown.
    if (path.isEmpty()) return false;
    // Masks with m_secretKeys from SetSecretKeys, not with the set the recorder was given.
    const bool ok = WriteResultCsv(path.toStdString(), *m_tracker, m_secretKeys);
    ShowMessageBox(this, kMessageTitle, Tr(ok ? "Export succeeded!" : "File format error!Opening file failed."),
                   MB_TYPE_OK);
    return ok;
}

QString CDeviceListUpdateResultDlg::TotalStatusText() const { return m_ui->lab_total_status->text(); }

QTableView* CDeviceListUpdateResultDlg::List() const { return m_ui->list_device; }

void CDeviceListUpdateResultDlg::OpenDetail(int row) {
    if (row < 0 || row >= static_cast<int>(m_tracker->Rows().size())) return;
    const ResultRow& r = m_tracker->Rows()[static_cast<size_t>(row)];
    auto lines = m_tracker->Detail(r.mac);
    // A missing or empty detail both mean that no configuration line went to this device.
    if (!lines || lines->empty()) {
        ShowMessageBox(this, kMessageTitle, Tr("No configuration line was sent to this device."), MB_TYPE_OK);
        return;
    }
    // Shown as the log and the exported file show them: secrets masked.
    std::vector<ExpectedLine> shown = *lines;
    for (ExpectedLine& line : shown) line.value = MaskedValue(line.key, line.value, m_secretKeys);
    CDeviceUpdateDetailDlg dlg(this, shown);
    dlg.ShowModal();
}

void CDeviceListUpdateResultDlg::PostMask(int show) {
    CWindowSignals* bus = CWindowSignals::For(m_owner);
    const QObject* self = this;  // names the request only
    // Posted through PostWindowSignal instead of emitted inline, with show converted to the bool
    // that maskRequested carries.
    PostWindowSignal(bus, [bus, self, show] { emit bus->maskRequested(self, show != 0); });
}

void CDeviceListUpdateResultDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    PostMask(1);
}

void CDeviceListUpdateResultDlg::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    PostMask(0);
}

void CDeviceListUpdateResultDlg::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape closes the window, and closeEvent may still refuse while devices are in
    // progress.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The focused button, else a row's detail from the list, else OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else if (focusWidget() == m_ui->list_device && m_ui->list_device->currentIndex().isValid())
            OpenDetail(m_ui->list_device->currentIndex().row());
        else
            m_ui->btn_ok->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CDeviceListUpdateResultDlg::closeEvent(QCloseEvent* event) {
    // Closing stops following the devices and their outcome is lost.
    if (m_started && !m_tracker->Completed() && FinishedCount() < static_cast<int>(m_tracker->Rows().size()) &&
        AskBeforeUndoable(this, Tr(kCloseInProgressQuestion),
                          Tr("Devices in progress: $1$")
                              .replace("$1$", QString::number(static_cast<int>(m_tracker->Rows().size()) -
                                                              FinishedCount()))) != MB_RESULT_YES) {
        event->ignore();
        return;
    }
    // The mask is lifted before the base close, after which WA_DeleteOnClose deletes the window.
    PostMask(0);
    QWidget::closeEvent(event);
}
