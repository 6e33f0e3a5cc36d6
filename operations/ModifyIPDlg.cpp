#include "operations/ModifyIPDlg.h"

#include <QEventLoop>
#include <QTimer>

#include "ui_ModifyIPDlg.h"

CModifyIPDlg::CModifyIPDlg(QWidget* parent, IDevicePort& port, const DeviceRecord& record)
    : CIpDlgBase(parent, port), m_ui(new Ui::ModifyIPDlg) {
    m_ui->setupUi(this);
    setObjectName("ModifyIPDlg");
    InitControls(record);
}

CModifyIPDlg::~CModifyIPDlg() { delete m_ui; }

void CModifyIPDlg::Send() {
    const std::vector<std::string> lines = m_state.SingleLines();
    if (SendDelayMs() > 0) {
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
