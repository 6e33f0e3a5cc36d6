#pragma once
// The IP dialog for one device: its settings as the device reports them; OK
// sends the change to the address just typed.
#include "operations/IpDlgBase.h"

namespace Ui {
class ModifyIPDlg;
}

class CModifyIPDlg : public CIpDlgBase {
    Q_OBJECT
public:
    CModifyIPDlg(QWidget* parent, IDevicePort& port, const DeviceRecord& record);
    ~CModifyIPDlg() override;

protected:
    void Send() override;

private:
    Ui::ModifyIPDlg* m_ui;
};
