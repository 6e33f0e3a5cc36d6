#pragma once
// The rows of the result window for a QTableView: one per addressed device,
// its status as the tracker's rounds decide it. The tracker reports changed
// rows and completion from the window's thread.
#include <QAbstractTableModel>

#include "operations/workflow/ResultTracker.h"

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
