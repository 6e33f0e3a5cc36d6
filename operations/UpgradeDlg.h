#pragma once
// The modal progress dialog of a firmware upgrade: one row per device, the
// count, the version devices must report, and the cancel button whose meaning
// follows the upgrade (terminate, stop following, confirm). The rules are
// CUpgradeFlow's; its timers run on this window's thread.
#include <memory>
#include <vector>

#include "operations/QtTimerHost.h"
#include "operations/workflow/JobRecorder.h"
#include "operations/workflow/UpgradeFlow.h"
#include "uikit/BaseDlg.h"

namespace Ui {
class UpgradeDlg;
}

struct UpgradeJob {
    FirmwareCheck firmware;  // checked and staged
    std::vector<UpgradeItem> items;
    int maximum = 1;
    int canary = 0;       // 0: no canary stage
    int maxFailures = 0;  // 0: no limit
    int64_t timeoutMs = int64_t{kDefaultUpgradeTimeoutMinutes} * 60 * 1000;
    std::string address;  // the PC address devices fetch from
};

class CUpgradeDlg : public CBaseDlg, private IUpgradeObserver {
    Q_OBJECT
public:
    CUpgradeDlg(QWidget* parent, IDevicePort& port, const UpgradeJob& job);
    ~CUpgradeDlg() override;

    CUpgradeFlow& Flow() { return *m_flow; }
    CQtTimerHost& Timers() { return m_timers; }

    // Closing before the end asks first; "No" keeps the dialog.
    void done(int code) override;
    // btn_export: every device's outcome so far to a chosen CSV file.
    bool ExportCsv();

private:
    void OnCancel();
    void ItemChanged(int index) override;
    void StateChanged() override;

    Ui::UpgradeDlg* m_ui;
    CQtTimerHost m_timers;
    std::unique_ptr<CUpgradeFlow> m_flow;
    bool m_closing = false;
    std::unique_ptr<CJobRecorder> m_recorder;  // the job history's record of this upgrade
};
