/*
 * Serves a flat, read-only two-column table over the stored lines; indexes with a valid parent
 * report no rows or columns.
 */
#include "operations/ExpectedLinesModel.h"

#include "uikit/Translator.h"

int CExpectedLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

int CExpectedLinesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant CExpectedLinesModel::data(const QModelIndex& index, int role) const {
    // An index past the last line returns an empty value instead of reading out of range.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ExpectedLine& line = m_lines[static_cast<size_t>(index.row())];
    // This is checked before the display-role test, so the raw status is returned only for the
    // result column's UserRole; every other role gets an empty value.
    if (index.column() == kColResult && role == Qt::UserRole) return line.status;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    // The line column joins key and value with "=", for example key "a" and value "1" give "a=1".
    return index.column() == kColAutop ? QString::fromStdString(line.key + "=" + line.value)
                                       : Tr(ExpectedLineResultText(line));
}

QVariant CExpectedLinesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == kColAutop) return Tr("AutoP");
    if (section == kColResult) return Tr("Result");
    return {};
}
