/*
 * Provides a model filter combo whose drop-down is a popup frame with a search box over a list,
 * instead of the plain list. Opening it rebuilds the combo's entries from m_source, keeping the
 * current choice. The popup copies the entries in the same order, so a list row is the combo
 * index. Filtering hides rows and keeps a visible one current. Taking a row closes the popup and
 * selects that index in the combo, emitting activated.
 */
#include "operations/ModelCombo.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "uikit/Translator.h"

CModelCombo::CModelCombo(QWidget* parent) : QComboBox(parent) {}

void CModelCombo::Rebuild(const QString& keep) {
    // Signals are blocked so clearing and refilling do not report index changes.
    QSignalBlocker block(this);
    clear();
    // "All" carries empty data, so findData never matches it for a non-empty keep.
    addItem(Tr("All"), QString());
    if (m_source)
        for (const std::string& model : m_source())
            addItem(QString::fromStdString(model), QString::fromStdString(model));
    const int at = keep.isEmpty() ? 0 : findData(keep);
    // A kept model that the source no longer lists gives -1, which falls back to "All".
    setCurrentIndex(at < 0 ? 0 : at);
}

void CModelCombo::showPopup() {
    // A second open while the drop-down is visible does nothing.
    if (m_dropDown && m_dropDown->isVisible()) return;
    Rebuild(currentData().toString());
    auto* dlg = new CModelComboDlg(this);
    m_dropDown = dlg;
    // Under the combo, as wide as it; above it when it would pass the screen's bottom.
    dlg->resize(std::max(width(), dlg->sizeHint().width()), dlg->sizeHint().height());
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        // When the drop-down would pass the bottom of the available screen area, it is placed so
        // its bottom meets the combo's top edge.
        if (at.y() + dlg->height() > area.bottom()) at.setY(mapToGlobal(QPoint(0, 0)).y() - dlg->height());
    }
    dlg->move(at);
    dlg->show();
    dlg->activateWindow();
}

void CModelCombo::hidePopup() {
    // Closing the drop-down deletes it, and m_dropDown then becomes null.
    if (m_dropDown) m_dropDown->close();
    QComboBox::hidePopup();
}

void CModelCombo::Choose(int index) {
    if (index < 0 || index >= count()) return;
    setCurrentIndex(index);
    // setCurrentIndex emits only the index change, so activated is emitted here as if the entry
    // had been picked from the plain list.
    emit activated(index);
}

CModelComboDlg::CModelComboDlg(CModelCombo* combo)
    : QFrame(combo, Qt::Popup), m_combo(combo), m_search(new QLineEdit(this)), m_list(new QListWidget(this)) {
    setObjectName("ModelSelectDlg");
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    m_search->setObjectName("edit_filter_search");
    m_search->setPlaceholderText(Tr("Search model"));
    m_search->setClearButtonEnabled(true);
    m_list->setObjectName("list_model");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(m_search);
    layout->addWidget(m_list);
    // The rows copy the combo's entries in order, so a row number is also a combo index.
    for (int i = 0; i < combo->count(); ++i) m_list->addItem(combo->itemText(i));
    m_list->setCurrentRow(combo->currentIndex());
    m_list->scrollToItem(m_list->currentItem());
    setTabOrder(m_search, m_list);

    connect(m_search, &QLineEdit::textChanged, this, &CModelComboDlg::Filter);
    connect(m_list, &QListWidget::itemClicked, this, [this] { TakeCurrent(); });
    connect(m_list, &QListWidget::itemActivated, this, [this] { TakeCurrent(); });
    m_search->installEventFilter(this);
    m_list->installEventFilter(this);
    m_search->setFocus();
}

void CModelComboDlg::Filter(const QString& text) {
    // Both sides are upper-cased, so the match ignores case; "ab" keeps "XAB1". An empty box shows
    // every row.
    const QString wanted = text.toUpper();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        item->setHidden(!wanted.isEmpty() && !item->text().toUpper().contains(wanted));
    }
    // The current entry is always one the user can see.
    if (!m_list->currentItem() || m_list->currentItem()->isHidden()) {
        // Clearing the current row makes Step(1) start at row 0 and pick the first visible row; if
        // none is visible, there is no current row.
        m_list->setCurrentRow(-1);
        Step(1);
    }
}

void CModelComboDlg::Step(int delta) {
    // Walks in the direction of delta, skipping hidden rows, and stops at either end without
    // wrapping.
    for (int row = m_list->currentRow() + delta; row >= 0 && row < m_list->count(); row += delta) {
        if (m_list->item(row)->isHidden()) continue;
        m_list->setCurrentRow(row);
        return;
    }
}

void CModelComboDlg::TakeCurrent() {
    const int row = m_list->currentRow();
    if (row < 0 || m_list->item(row)->isHidden()) return;
    // close() with WA_DeleteOnClose only schedules deletion, so m_combo is still reachable on the
    // next line.
    close();
    m_combo->Choose(row);
}

bool CModelComboDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            TakeCurrent();
            return true;
        }
        // Up and Down move through the list only from the search box; inside the list they keep
        // the list's own handling.
        if (watched == m_search && (key == Qt::Key_Down || key == Qt::Key_Up)) {
            Step(key == Qt::Key_Down ? 1 : -1);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
