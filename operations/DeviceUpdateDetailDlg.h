#pragma once
// The detail dialog of the result window: each configuration line sent to one
// device and whether the device's report confirmed it.
#include <vector>

#include "operations/workflow/ResultTracker.h"
#include "uikit/BaseDlg.h"

class QTableView;

namespace Ui {
class DeviceUpdateDetailDlg;
}

class CDeviceUpdateDetailDlg : public CBaseDlg {
    Q_OBJECT
public:
    // Widest the line column grows before its text wraps.
    static constexpr int kMaxLineWidth = 520;

    CDeviceUpdateDetailDlg(QWidget* parent, const std::vector<ExpectedLine>& lines);
    ~CDeviceUpdateDetailDlg() override;
    QTableView* List() const;

private:
    Ui::DeviceUpdateDetailDlg* m_ui;
};
