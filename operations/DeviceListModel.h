#pragma once
// The rows of a device list for a QTableView: follows the workflow row by row
// (inserts, removals, changed rows), so a redraw keeps the view's scroll
// position, selection and ticks.
#include <QAbstractTableModel>

#include "operations/workflow/DeviceListFlow.h"

class CDeviceListModel : public QAbstractTableModel, public IDeviceListObserver {
    Q_OBJECT
public:
    enum Column { kColCheck = 0, kColIp, kColMac, kColModel, kColOperation };
    static constexpr int kColFirmware = kColOperation;  // the upgrade list's last column

    // operations: a last column for row buttons; firmware: a last column showing the firmware.
    CDeviceListModel(CDeviceListFlow& flow, bool operations, QObject* parent = nullptr, bool firmware = false);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // IDeviceListObserver
    void BeginReset() override { beginResetModel(); }
    void EndReset() override { endResetModel(); }
    void BeginInsert(int row) override { beginInsertRows({}, row, row); }
    void EndInsert() override { endInsertRows(); }
    void BeginRemove(int row) override { beginRemoveRows({}, row, row); }
    void EndRemove() override { endRemoveRows(); }
    void RowChanged(int row) override;
    void StateChanged() override { emit stateChanged(); }

signals:
    void stateChanged();

private:
    CDeviceListFlow& m_flow;
    bool m_operations;
    bool m_firmware;
};
