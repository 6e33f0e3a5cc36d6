#include "operations/DeviceListUpdateResultDlg.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

#include "operations/DeviceUpdateDetailDlg.h"
#include "operations/OpsFileChooser.h"
#include "operations/ResultRowsModel.h"
#include "operations/workflow/DevicePort.h"
#include "operations/workflow/ResultCsv.h"
#include "ui_DeviceListUpdateResultDlg.h"
#include "uikit/MessageBox.h"
#include "uikit/Style.h"
#include "uikit/Translator.h"
#include "uikit/WindowMessages.h"

CDeviceListUpdateResultDlg::CDeviceListUpdateResultDlg(QWidget* parent, IDevicePort& port)
    : QWidget(parent, Qt::Window),
      m_owner(parent),
      m_tracker(std::make_unique<CResultTracker>(m_timers, port)),
      m_ui(new Ui::DeviceListUpdateResultDlg) {
    m_ui->setupUi(this);
    setObjectName("DeviceListUpdateResultDlg");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(ProgramIcon());
    m_model = new CResultRowsModel(*m_tracker, this);
    m_ui->list_device->setModel(m_model);
    m_ui->list_device->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

    m_tracker->SetObserver(m_model);
    m_tracker->SetErrorHandler([this](const std::string& message) {
        // Shown later, never from inside the tracker's own call.
        QMetaObject::invokeMethod(
            this, [this, message] { ShowMessageBox(this, kMessageTitle, QString::fromStdString(message), MB_TYPE_OK); },
            Qt::QueuedConnection);
    });
    connect(m_model, &CResultRowsModel::completed, this,
            [this] { m_ui->lab_total_status->setText(Tr("Completed!")); });
    m_timers.SetHandler([this](int id) { m_tracker->OnTimer(id); });
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { close(); });
    connect(m_ui->btn_export, &QPushButton::clicked, this, [this] { ExportCsv(); });
    connect(m_ui->list_device, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == CResultRowsModel::kColDetail) OpenDetail(index.row());
    });
}

CDeviceListUpdateResultDlg::~CDeviceListUpdateResultDlg() {
    m_timers.StopAll();
    // Unsubscribes from the core and joins the worker before the rows go.
    m_tracker->SetObserver(nullptr);
    m_tracker.reset();
    PostMask(0);
    delete m_ui;
}

void CDeviceListUpdateResultDlg::ShowResultWindow() {
    if (!m_started) {
        m_started = true;
        m_tracker->Start();
        m_model->Reload();
        m_ui->list_device->resizeColumnsToContents();
    }
    if (m_owner) {
        const QRect o = m_owner->frameGeometry();
        move(o.center() - rect().center());
    }
    show();
    raise();
    activateWindow();
}

bool CDeviceListUpdateResultDlg::ExportCsv() {
    const QString path = ChooseOpsFile(OpsFileChoice::kExportResultCsv, this);
    if (path.isEmpty()) return false;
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
    if (r.status != kResultPartial && r.status != kResultCommandSent) return;  // btn_detail hidden
    auto lines = m_tracker->Detail(r.mac);
    if (!lines) return;
    CDeviceUpdateDetailDlg dlg(this, *lines);
    dlg.ShowModal();
}

void CDeviceListUpdateResultDlg::PostMask(int show) {
    if (m_owner) PostWindowMessage(m_owner, WM_MASK_PANEL, reinterpret_cast<quintptr>(this), show);
}

void CDeviceListUpdateResultDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    PostMask(1);
}

void CDeviceListUpdateResultDlg::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    PostMask(0);
}

void CDeviceListUpdateResultDlg::closeEvent(QCloseEvent* event) {
    PostMask(0);
    QWidget::closeEvent(event);
}
