/*
 * Adapts the device list workflow's rows to a Qt table model. Each call reads m_flow.Rows()
 * directly, so the model keeps no copy of its own, and the flow's observer calls (defined inline
 * in the header) bracket every insert, removal and reset. The check column is the only editable
 * cell. A tick toggled in the view goes straight to the flow through setData, and RowChanged
 * repaints a whole row when the flow reports a change.
 */
#include "operations/DeviceListModel.h"

#include "uikit/Translator.h"

CDeviceListModel::CDeviceListModel(CDeviceListFlow& flow, bool operations, QObject* parent)
    : QAbstractTableModel(parent), m_flow(flow), m_operations(operations) {}

int CDeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_flow.Rows().size());
}

int CDeviceListModel::columnCount(const QModelIndex& parent) const {
    // Five columns when the list carries row buttons (the operation column), four otherwise;
    // data() gives the operation column no text of its own.
    return parent.isValid() ? 0 : (m_operations ? 5 : 4);
}

QVariant CDeviceListModel::data(const QModelIndex& index, int role) const {
    // rowCount() is called with the default root parent, so an index at or past the flow's current
    // row count yields an empty value instead of an out-of-range read.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ListRow& row = m_flow.Rows()[static_cast<size_t>(index.row())];
    if (index.column() == kColCheck && role == Qt::CheckStateRole) return row.ticked ? Qt::Checked : Qt::Unchecked;
    // UserRole returns the row's MAC for every column, so a caller can identify the device from
    // any cell.
    if (role == Qt::UserRole) return QString::fromStdString(row.record.MAC);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
        case kColIp: return QString::fromStdString(row.record.IPAddress);
        case kColMac: return QString::fromStdString(row.record.MAC);
        case kColModel: return QString::fromStdString(row.record.DisplayName);
        default: return {};
    }
}

QVariant CDeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kColIp: return Tr("IP Address");
        case kColMac: return Tr("MAC");
        case kColModel: return Tr("Model");
        case kColOperation: return Tr("Operation");
        default: return QString();
    }
}

Qt::ItemFlags CDeviceListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == kColCheck) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool CDeviceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != kColCheck || role != Qt::CheckStateRole) return false;
    // Only a CheckStateRole edit on kColCheck gets here; the flow stores the tick and reports the
    // changed row back through the observer.
    m_flow.SetRowTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

void CDeviceListModel::RowChanged(int row) {
    // Repaints the row from kColCheck through the last column that columnCount() reports for this
    // list.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}
