#include "operations/BatchModifyIPDlg.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "ui_BatchModifyIPDlg.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

CBatchModifyIPDlg::CBatchModifyIPDlg(QWidget* parent, IDevicePort& port, const std::vector<DeviceRecord>& devices)
    : CIpDlgBase(parent, port), m_ui(new Ui::BatchModifyIPDlg), m_devices(devices) {
    m_ui->setupUi(this);
    setObjectName("BatchModifyIPDlg");
    InitControls(devices.empty() ? DeviceRecord{} : devices.front());
    const QString format = m_ui->label_select->property("text_format").toString();
    m_ui->label_select->setText(QString(format).replace("$1$", QString::number(devices.size())));
}

CBatchModifyIPDlg::~CBatchModifyIPDlg() { delete m_ui; }

void CBatchModifyIPDlg::Send() {
    const BatchPlan plan = PlanBatch(m_devices, m_state.Dhcp(), m_state.Text(kFieldIp), m_state.Text(kFieldSubnetMask),
                                     m_state.Text(kFieldGateway), m_state.Text(kFieldPrimaryDns),
                                     m_state.Text(kFieldSecondaryDns));
    if (!plan.enough) {
        const QString text = Tr(kTooFewAddressesText)
                                 .replace("$1$", QString::number(plan.available))
                                 .replace("$2$", QString::number(m_devices.size()));
        ShowMessageBox(this, kMessageTitle, text, MB_TYPE_OK);
        return;
    }
    // A long batch leaves the window's thread now and then for its events.
    setEnabled(false);
    m_sent = SendBatch(m_port, plan, [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    setEnabled(true);
    Close(kConfirmed);
}
