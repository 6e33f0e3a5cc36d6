/*
 * Shows the tracker's rows as five columns: model, IP, MAC, translated status text and a fixed
 * "Detail" cell. The model holds no copy of the rows; each call reads m_tracker.Rows() again, and
 * RowChanged asks the view to redraw one row.
 */
#include "operations/ResultRowsModel.h"

#include <QColor>

#include "common/Text.h"
#include "uikit/Translator.h"

namespace {
// Failed and timed-out rows are red, partial and command-sent rows amber, and every other status
// black.
QColor StatusColour(int status) {
    switch (status) {
        case kResultFailed:
        case kResultTimeOut: return QColor(255, 51, 51);
        case kResultPartial:
        case kResultCommandSent: return QColor(251, 173, 1);
        default: return QColor(0, 0, 0);
    }
}
}  // namespace

int CResultRowsModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so any valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_tracker.Rows().size());
}

int CResultRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant CResultRowsModel::data(const QModelIndex& index, int role) const {
    // An index past the tracker's current rows yields an empty value.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ResultRow& row = m_tracker.Rows()[static_cast<size_t>(index.row())];
    // Qt::UserRole returns the raw status code in every column.
    if (role == Qt::UserRole) return row.status;  // the status code, as lab_status keeps it
    // Only the status and detail cells are coloured; the other columns keep the view's default
    // text colour.
    if (role == Qt::ForegroundRole && (index.column() == kColStatus || index.column() == kColDetail))
        return StatusColour(row.status);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kColModel: return QString::fromStdString(row.model);
        case kColIp: return QString::fromStdString(row.ip);
        case kColMac: return QString::fromStdString(row.mac);
        case kColStatus: return Tr(ResultStatusText(row.status));
        case kColDetail: return Tr("Detail");  // every row, a failed one most of all
    }
    return {};
}

QVariant CResultRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The heads are translated on each call, not once, since Tr runs at display time.
    static const char* const kHeads[] = {UiText("Model"), UiText("IP Address"), UiText("MAC"), UiText("Status"),
                                         UiText("Detail")};
    return section >= 0 && section < 5 ? Tr(kHeads[section]) : QVariant();
}

// Columns 0 to 4 span the whole row, so all five cells are redrawn.
void CResultRowsModel::RowChanged(int row) { emit dataChanged(index(row, 0), index(row, 4)); }
