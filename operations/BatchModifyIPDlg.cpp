/*
 * A dialog for changing the IP settings of several devices at once, seeded from the first selected
 * device. The constructor fills the fields, shows the device count and places a Preview button
 * just before OK. Plan turns the list of devices and the current field values into one BatchPlan
 * through PlanBatch; ShowPreview and Send both call it. Send stores the result of SendBatch in
 * m_sent and then closes the dialog as confirmed.
 */
#include "operations/BatchModifyIPDlg.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>

#include "operations/workflow/JobPreview.h"

#include "ui_BatchModifyIPDlg.h"
#include "uikit/MessageBox.h"
#include "uikit/Translator.h"

CBatchModifyIPDlg::CBatchModifyIPDlg(QWidget* parent, IDevicePort& port, const std::vector<DeviceRecord>& devices)
    : CIpDlgBase(parent, port), m_ui(new Ui::BatchModifyIPDlg), m_devices(devices) {
    m_ui->setupUi(this);
    setObjectName("BatchModifyIPDlg");
    // An empty device list still gives InitControls a record: a default-constructed DeviceRecord.
    InitControls(devices.empty() ? DeviceRecord{} : devices.front());
    const QString format = m_ui->label_select->property("text_format").toString();
    m_ui->label_select->setText(QString(format).replace("$1$", QString::number(devices.size())));
    // Beside OK: the addresses each device would get, before anything is sent.
    auto* preview = new QPushButton(Tr("Preview..."), this);
    preview->setObjectName("btn_preview");
    preview->setAutoDefault(false);
    // When OK's row is not a horizontal layout, the button is still created as a child of the
    // dialog but is put in no layout.
    if (auto* row = qobject_cast<QHBoxLayout*>(m_ui->btn_ok->parentWidget()->layout())) {
        for (int i = 0; i < row->count(); ++i)
            if (row->itemAt(i)->widget() == m_ui->btn_ok) {
                row->insertWidget(i, preview);
                break;
            }
    }
    setTabOrder(preview, m_ui->btn_ok);
    connect(preview, &QPushButton::clicked, this, [this] { ShowPreview(); });
}

BatchPlan CBatchModifyIPDlg::Plan() const {
    return PlanBatch(m_devices, m_state.Dhcp(), m_state.Text(kFieldIp), m_state.Text(kFieldSubnetMask),
                     m_state.Text(kFieldGateway), m_state.Text(kFieldPrimaryDns), m_state.Text(kFieldSecondaryDns));
}

void CBatchModifyIPDlg::ShowPreview() {
    // If the fields do not pass the check, no preview is shown.
    if (!TakeAndCheckFields()) return;
    const JobPreview preview = PreviewIpChange(Plan(), m_devices.size());
    MessageBoxDlg box(this, kMessageTitle,
                      Tr("Nothing has been sent. The devices would be sent these settings:"), MB_TYPE_OK, 0);
    box.SetPreview(QString::fromStdString(PreviewText(preview)));
    if (auto* show = box.findChild<QPushButton*>("btn_preview")) show->setChecked(true);
    box.ShowModal();
}

CBatchModifyIPDlg::~CBatchModifyIPDlg() { delete m_ui; }

void CBatchModifyIPDlg::Send() {
    const BatchPlan plan = Plan();
    // Example: with 3 addresses available for 5 devices, "$1$" becomes 3 and "$2$" becomes 5, and
    // nothing is sent.
    if (!plan.enough) {
        const QString text = Tr(kTooFewAddressesText)
                                 .replace("$1$", QString::number(plan.available))
                                 .replace("$2$", QString::number(m_devices.size()));
        ShowMessageBox(this, kMessageTitle, text, MB_TYPE_OK);
        return;
    }
    // A long batch leaves the window's thread now and then for its events.
    setEnabled(false);
    // User input is left out of processEvents, so clicks cannot start another Send or change
    // fields while the batch runs.
    m_sent = SendBatch(m_port, plan, [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    setEnabled(true);
    // The dialog closes as confirmed whatever count SendBatch returned.
    Close(kConfirmed);
}
