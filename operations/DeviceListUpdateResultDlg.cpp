#include "operations/DeviceListUpdateResultDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "operations/OpsFileChooser.h"
#include "operations/workflow/DevicePort.h"
#include "operations/workflow/ResultCsv.h"
#include "uikit/MessageBox.h"
#include "uikit/Style.h"
#include "uikit/Translator.h"
#include "uikit/WindowMessages.h"

namespace {
QString Tr(const char* text) { return CTranslateManager::GetInstance()->GetText(QString::fromUtf8(text)); }

QColor StatusColour(int status) {
    switch (status) {
        case kResultFailed:
        case kResultTimeOut: return QColor(255, 51, 51);
        case kResultPartial:
        case kResultCommandSent: return QColor(251, 173, 1);
        default: return QColor(0, 0, 0);
    }
}
}  // namespace

// ---- rows ----

int CResultRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_tracker.Rows().size());
}

int CResultRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant CResultRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ResultRow& row = m_tracker.Rows()[static_cast<size_t>(index.row())];
    const bool detail = row.status == kResultPartial || row.status == kResultCommandSent;
    if (role == Qt::UserRole) return row.status;  // the status code, as lab_status keeps it
    if (role == Qt::ForegroundRole && (index.column() == kColStatus || index.column() == kColDetail))
        return StatusColour(row.status);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kColModel: return QString::fromStdString(row.model);
        case kColIp: return QString::fromStdString(row.ip);
        case kColMac: return QString::fromStdString(row.mac);
        case kColStatus: return Tr(ResultStatusText(row.status));
        case kColDetail: return detail ? Tr("Detail") : QString();
    }
    return {};
}

QVariant CResultRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kHeads[] = {"Model", "IP Address", "MAC", "Status", ""};
    return section >= 0 && section < 5 ? Tr(kHeads[section]) : QVariant();
}

void CResultRowsModel::RowChanged(int row) { emit dataChanged(index(row, 0), index(row, 4)); }

// ---- window ----

CDeviceListUpdateResultDlg::CDeviceListUpdateResultDlg(QWidget* parent, IDevicePort& port)
    : QWidget(parent, Qt::Window), m_owner(parent), m_tracker(std::make_unique<CResultTracker>(m_timers, port)) {
    setObjectName("DeviceListUpdateResultDlg");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Tr("Result"));
    setWindowIcon(ProgramIcon());
    resize(760, 480);

    auto* root = new QVBoxLayout(this);
    m_total = new QLabel(Tr("Waiting for the devices' results..."), this);
    m_total->setObjectName("lab_total_status");
    root->addWidget(m_total);
    m_list = new QTableView(this);
    m_list->setObjectName("list_device");
    m_model = new CResultRowsModel(*m_tracker, this);
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    root->addWidget(m_list, 1);
    auto* footer = new QHBoxLayout();
    auto* exportButton = new QPushButton(Tr("Export"), this);
    exportButton->setObjectName("btn_export");
    exportButton->setToolTip(Tr("Write every device's result to a CSV file"));
    footer->addWidget(exportButton);
    footer->addStretch(1);
    auto* ok = new QPushButton(Tr("OK"), this);
    ok->setObjectName("btn_ok");
    footer->addWidget(ok);
    root->addLayout(footer);

    m_tracker->SetObserver(m_model);
    m_tracker->SetErrorHandler([this](const std::string& message) {
        // Shown later, never from inside the tracker's own call.
        QMetaObject::invokeMethod(
            this, [this, message] { ShowMessageBox(this, kMessageTitle, QString::fromStdString(message), MB_TYPE_OK); },
            Qt::QueuedConnection);
    });
    connect(m_model, &CResultRowsModel::completed, this, [this] { m_total->setText(Tr("Completed!")); });
    m_timers.SetHandler([this](int id) { m_tracker->OnTimer(id); });
    connect(ok, &QPushButton::clicked, this, [this] { close(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { ExportCsv(); });
    connect(m_list, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == CResultRowsModel::kColDetail) OpenDetail(index.row());
    });
}

CDeviceListUpdateResultDlg::~CDeviceListUpdateResultDlg() {
    m_timers.StopAll();
    // Unsubscribes from the core and joins the worker before the rows go.
    m_tracker->SetObserver(nullptr);
    m_tracker.reset();
    PostMask(0);
}

void CDeviceListUpdateResultDlg::ShowResultWindow() {
    if (!m_started) {
        m_started = true;
        m_tracker->Start();
        m_model->Reload();
        m_list->resizeColumnsToContents();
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
    const bool ok = WriteResultCsv(path.toStdString(), *m_tracker);
    ShowMessageBox(this, kMessageTitle, Tr(ok ? "Export succeeded!" : "File format error!Opening file failed."),
                   MB_TYPE_OK);
    return ok;
}

QString CDeviceListUpdateResultDlg::TotalStatusText() const { return m_total->text(); }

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

// ---- detail ----

CDeviceUpdateDetailDlg::CDeviceUpdateDetailDlg(QWidget* parent, const std::vector<ExpectedLine>& lines)
    : CBaseDlg(Tr("Detail"), parent, true) {
    setObjectName("DeviceUpdateResultDetailDlg");
    resize(620, 420);
    auto* root = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    header->addWidget(new QLabel(Tr("Detail"), this), 1);
    auto* closeBtn = new QPushButton(QString::fromUtf8("✕"), this);
    closeBtn->setObjectName("closebtn");
    header->addWidget(closeBtn);
    root->addLayout(header);
    m_list = new QTableView(this);
    m_list->setObjectName("list_result");
    auto* model = new QStandardItemModel(0, 2, m_list);
    model->setHorizontalHeaderLabels({Tr("AutoP"), Tr("Result")});
    for (const ExpectedLine& line : lines) {
        auto* autop = new QStandardItem(QString::fromStdString(line.key + "=" + line.value));
        auto* result = new QStandardItem(Tr(ExpectedLineStatusText(line.status)));
        result->setData(line.status, Qt::UserRole);
        autop->setEditable(false);
        result->setEditable(false);
        model->appendRow({autop, result});
    }
    m_list->setModel(model);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->resizeColumnToContents(0);
    root->addWidget(m_list, 1);
    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    auto* ok = new QPushButton(Tr("OK"), this);
    ok->setObjectName("btn_ok");
    footer->addWidget(ok);
    root->addLayout(footer);
    connect(ok, &QPushButton::clicked, this, [this] { Close(kConfirmed); });
    FinishSetup();
}
