#include "operations/DeviceUpdateDetailDlg.h"

#include <QTableView>

#include "operations/ExpectedLinesModel.h"
#include "ui_DeviceUpdateDetailDlg.h"
#include "uikit/Translator.h"

CDeviceUpdateDetailDlg::CDeviceUpdateDetailDlg(QWidget* parent, const std::vector<ExpectedLine>& lines)
    : CBaseDlg(Tr("Detail"), parent, true), m_ui(new Ui::DeviceUpdateDetailDlg) {
    m_ui->setupUi(this);
    setObjectName("DeviceUpdateResultDetailDlg");
    m_ui->list_result->setModel(new CExpectedLinesModel(lines, m_ui->list_result));
    m_ui->list_result->resizeColumnToContents(CExpectedLinesModel::kColAutop);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] { Close(kConfirmed); });
    FinishSetup();
}

CDeviceUpdateDetailDlg::~CDeviceUpdateDetailDlg() { delete m_ui; }

QTableView* CDeviceUpdateDetailDlg::List() const { return m_ui->list_result; }
