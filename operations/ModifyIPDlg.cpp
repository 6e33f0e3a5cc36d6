/*
 * Changes the IP settings of one device: shows which device is targeted and sets up the shared
 * controls. On a valid OK, Send pauses for SendDelayMs, sends the state's single-device lines to
 * the IP just typed, records the lines and the send result under the target's MAC in m_sent, and
 * closes confirmed.
 */
#include "operations/ModifyIPDlg.h"

#include <QEventLoop>
#include <QTimer>

#include "ui_ModifyIPDlg.h"
#include "uikit/Translator.h"

CModifyIPDlg::CModifyIPDlg(QWidget* parent, IDevicePort& port, const DeviceRecord& record)
    : CIpDlgBase(parent, port), m_ui(new Ui::ModifyIPDlg) {
    m_ui->setupUi(this);
    setObjectName("ModifyIPDlg");
    // Which device is about to change, in case the list moved under the click.
    m_ui->label_device->setContentsMargins(24, 4, 24, 4);
    // The placeholders are replaced after translation, so translations keep $1$, $2$ and $3$.
    m_ui->label_device->setText(Tr("Device: $1$ (MAC $2$, IP $3$)")
                                    .replace("$1$", QString::fromStdString(record.DisplayName))
                                    .replace("$2$", QString::fromStdString(record.MAC))
                                    .replace("$3$", QString::fromStdString(record.IPAddress)));
    InitControls(record);
}

CModifyIPDlg::~CModifyIPDlg() { delete m_ui; }

void CModifyIPDlg::Send() {
    const std::vector<std::string> lines = m_state.SingleLines();
    if (SendDelayMs() > 0) {
        // A local event loop keeps the window and queued reports running during the pause.
        QEventLoop wait;
        QTimer::singleShot(SendDelayMs(), &wait, &QEventLoop::quit);
        wait.exec();
    }
    // To the address just typed, as the device will have it.
    const std::string ip = m_state.Text(kFieldIp);
    m_sent.lines[m_state.TargetMac()] = lines;
    m_sent.sent[m_state.TargetMac()] = SendUpdateLines(m_port, ip, m_state.TargetMac(), lines);
    Close(kConfirmed);
}
