#pragma once
// Rows of controls in a table: named labels and a cell of named buttons that
// carry their row, as the dialogs' item layouts had them.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <utility>
#include <vector>

inline QLabel* SetLabelCell(QTableWidget* table, int row, int column, const char* name, const QString& text) {
    auto* label = new QLabel(text, table);
    label->setObjectName(name);
    label->setToolTip(text);
    label->setContentsMargins(4, 0, 4, 0);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    table->setCellWidget(row, column, label);
    return label;
}

// Buttons (object name, text) in one cell; each has the row as its "row" property.
inline std::vector<QPushButton*> SetButtonCell(QTableWidget* table, int row, int column,
                                               const std::vector<std::pair<const char*, QString>>& buttons) {
    auto* box = new QWidget(table);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(2, 0, 2, 0);
    std::vector<QPushButton*> out;
    for (const auto& [name, text] : buttons) {
        auto* b = new QPushButton(text, box);
        b->setObjectName(name);
        b->setProperty("row", row);
        b->setStyleSheet("QPushButton { min-width: 0; padding: 0 8px; }");
        layout->addWidget(b);
        out.push_back(b);
    }
    table->setCellWidget(row, column, box);
    return out;
}
