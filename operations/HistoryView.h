#pragma once
// The History page: the jobs sent to devices, newest first, and the chosen
// job's devices with their lines (masked as they were shown); export of the
// whole history to CSV, and "Retry failed" for the chosen job.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "store/JobHistory.h"

class IDevicePort;
class QStandardItemModel;

namespace Ui {
class HistoryView;
}

// Sends job jobId again to its devices that did not succeed (after asking),
// and opens the result window that follows them. owner: the main window.
// False when nothing was sent (the reason was shown).
bool RetryFailedJob(QWidget* owner, IDevicePort& port, int64_t jobId);

class CHistoryView : public QWidget {
    Q_OBJECT
public:
    CHistoryView(QWidget* mainWnd, IDevicePort& port, QWidget* parent);
    ~CHistoryView() override;

    // Reads the history again (also when the page is shown).
    void Reload();
    const std::vector<JobRecord>& Jobs() const { return m_jobs; }
    QStandardItemModel* JobsModel() const { return m_jobsModel; }
    QStandardItemModel* DevicesModel() const { return m_devicesModel; }
    void SelectJob(int row);
    // The job chosen in the list; 0 when none.
    int64_t CurrentJob() const;
    // btn_export: every job with its devices and lines to a chosen CSV file.
    bool ExportCsv();
    bool RetryCurrent();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowDevices(int row);

    QPointer<QWidget> m_mainWnd;
    IDevicePort& m_port;
    Ui::HistoryView* m_ui;
    QStandardItemModel* m_jobsModel;
    QStandardItemModel* m_devicesModel;
    std::vector<JobRecord> m_jobs;
};
