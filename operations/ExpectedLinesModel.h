#pragma once
// The lines of one device in the detail dialog: the configuration line sent
// ("key=value") and what became of it. Read-only; the status code is the
// result cell's Qt::UserRole.
#include <QAbstractTableModel>

#include <vector>

#include "operations/workflow/ResultTracker.h"

class CExpectedLinesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kColAutop = 0, kColResult };
    CExpectedLinesModel(std::vector<ExpectedLine> lines, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_lines(std::move(lines)) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<ExpectedLine> m_lines;
};
