#pragma once
// The result window: one row per addressed device, its status as the rounds
// of CResultTracker decide it, and the detail dialog for mixed outcomes. Not
// modal; several may be open, each listening to the core on its own account.
#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "operations/QtTimerHost.h"
#include "operations/workflow/ResultTracker.h"
#include "uikit/BaseDlg.h"

class QLabel;
class QTableView;

class CResultRowsModel : public QAbstractTableModel, public IResultObserver {
    Q_OBJECT
public:
    enum Column { kColModel = 0, kColIp, kColMac, kColStatus, kColDetail };
    explicit CResultRowsModel(CResultTracker& tracker, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_tracker(tracker) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void RowChanged(int row) override;
    void Completed() override { emit completed(); }
    void Reload() {
        beginResetModel();
        endResetModel();
    }

signals:
    void completed();

private:
    CResultTracker& m_tracker;
};

class CDeviceListUpdateResultDlg : public QWidget {
    Q_OBJECT
public:
    // The window deletes itself when closed. parent: the main window, which
    // gets the mask messages (1224).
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
    // Starts the rounds and shows the window, centred over the parent.
    void ShowResultWindow();

    CResultTracker& Tracker() { return *m_tracker; }
    QTableView* List() const { return m_list; }
    QString TotalStatusText() const;
    // btn_export: every device's MAC, IP, status and line results to a chosen
    // CSV file. False when nothing was written.
    bool ExportCsv();
    // Opens the detail dialog for a row (also what btn_detail does).
    void OpenDetail(int row);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PostMask(int show);

    QPointer<QWidget> m_owner;
    CQtTimerHost m_timers;
    std::unique_ptr<CResultTracker> m_tracker;
    CResultRowsModel* m_model = nullptr;
    QTableView* m_list = nullptr;
    QLabel* m_total = nullptr;
    bool m_started = false;
};

class CDeviceUpdateDetailDlg : public CBaseDlg {
    Q_OBJECT
public:
    CDeviceUpdateDetailDlg(QWidget* parent, const std::vector<ExpectedLine>& lines);
    QTableView* List() const { return m_list; }

private:
    QTableView* m_list = nullptr;
};
