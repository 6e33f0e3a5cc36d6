#pragma once
// The IP dialog for several devices: the first one's settings show (its
// address as the start address); OK hands out consecutive addresses from the
// start address and sends each its change.
#include <vector>

#include "operations/IpDlgBase.h"

namespace Ui {
class BatchModifyIPDlg;
}

class CBatchModifyIPDlg : public CIpDlgBase {
    Q_OBJECT
public:
    // devices: the kept records in table order; the first one's settings show.
    CBatchModifyIPDlg(QWidget* parent, IDevicePort& port, const std::vector<DeviceRecord>& devices);
    ~CBatchModifyIPDlg() override;

protected:
    void Send() override;

private:
    BatchPlan Plan() const;
    // "Preview...": what each device would be sent, nothing sent.
    void ShowPreview();

    Ui::BatchModifyIPDlg* m_ui;
    std::vector<DeviceRecord> m_devices;
};
