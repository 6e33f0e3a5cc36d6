#pragma once
// The result window: one row per addressed device, its status as the rounds
// of CResultTracker decide it, and the detail dialog for mixed outcomes. Not
// modal; several may be open, each listening to the core on its own account.
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/Text.h"
#include "operations/QtTimerHost.h"
#include "operations/workflow/ResultTracker.h"

class CJobRecorder;
class QProgressBar;
class QTableView;
class CResultRowsModel;

namespace Ui {
class DeviceListUpdateResultDlg;
}

// Asked when the window is closed while devices are still in progress.
inline constexpr const char* kCloseInProgressQuestion =
    UiText("Some devices are still in progress. Close this window and stop following them?");

class CDeviceListUpdateResultDlg : public QWidget {
    Q_OBJECT
public:
    // The window deletes itself when closed. parent: the main window, which
    // masks itself while the window is shown (CWindowSignals::maskRequested).
    CDeviceListUpdateResultDlg(QWidget* parent, IDevicePort& port);
    ~CDeviceListUpdateResultDlg() override;

    void SetSelection(const SelectionMap& selection) { m_tracker->SetSelection(selection); }
    void SetManualLines(const std::vector<std::string>& lines) { m_tracker->SetManualLines(lines); }
    void SetCatalogueLines(const std::map<int, std::vector<std::string>>& perType,
                           const std::vector<std::string>& allTypes) {
        m_tracker->SetCatalogueLines(perType, allTypes);
    }
    void SetNetworkLines(const std::map<std::string, std::vector<std::string>>& lines) {
        m_tracker->SetNetworkLines(lines);
    }
    void SetSentFlags(const std::map<std::string, bool>& sent) { m_tracker->SetSentFlags(sent); }
    void SetUnsentReasons(const std::map<std::string, std::vector<std::string>>& reasons) {
        m_tracker->SetUnsentReasons(reasons);
    }
    // Starts the rounds and shows the window, centred over the parent.
    void ShowResultWindow();

    CResultTracker& Tracker() { return *m_tracker; }
    QTableView* List() const;
    QString TotalStatusText() const;
    // Devices whose status is final, of all rows (the progress bar).
    int FinishedCount() const;
    QProgressBar* Progress() const;
    // btn_export: every device's MAC, IP, status and line results to a chosen
    // CSV file. False when nothing was written.
    bool ExportCsv();
    // Keys whose values the export masks (pool passwords).
    void SetSecretKeys(const std::set<std::string>& keys) { m_secretKeys = keys; }
    // Opens the detail dialog for a row (also what btn_detail does).
    void OpenDetail(int row);
    // The job history's record of this job: each device is noted as it ends
    // (its lines masked with secretKeys), the job ends when all have. Once it
    // has ended with failures, btn_retry sends the job again to those devices.
    void SetRecorder(std::unique_ptr<CJobRecorder> recorder, const std::set<std::string>& secretKeys,
                     const std::map<std::string, std::string>& newIps);
    CJobRecorder* Recorder() const { return m_recorder.get(); }
    bool RetryFailed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PostMask(int show);
    void UpdateProgress();
    void NoteEnded();
    void FitColumns();
    QPoint CascadedPosition() const;

    QPointer<QWidget> m_owner;
    IDevicePort& m_port;
    std::unique_ptr<CJobRecorder> m_recorder;
    std::set<std::string> m_recordSecretKeys;
    std::map<std::string, std::string> m_newIps;
    CQtTimerHost m_timers;
    std::unique_ptr<CResultTracker> m_tracker;
    CResultRowsModel* m_model = nullptr;
    Ui::DeviceListUpdateResultDlg* m_ui;
    bool m_started = false;
    std::set<std::string> m_secretKeys;
};
