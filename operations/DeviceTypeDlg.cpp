/*
 * Builds a pop-up checklist of device types: row 0 is "All" with value -1, and each type row
 * carries its type number, all ticked from the filter passed in. Every tick goes through
 * OnItemChanged, which keeps "All" and the type rows in step and then emits the set of ticked
 * values, which includes -1 while "All" is ticked.
 */
#include "operations/DeviceTypeDlg.h"

#include <QListWidget>

#include "ui_DeviceTypeDlg.h"
#include "uikit/Translator.h"

CDeviceTypeDlg::CDeviceTypeDlg(QWidget* owner, const std::vector<DeviceTypeEntry>& types, const std::set<int>& filter)
    : QFrame(owner, Qt::Popup), m_ui(new Ui::DeviceTypeDlg) {
    m_ui->setupUi(this);
    setObjectName("DeviceTypeDlg");
    setAttribute(Qt::WA_DeleteOnClose);
    QListWidget* list = m_ui->list_type;
    auto add = [&](const QString& text, int value) {
        auto* item = new QListWidgetItem(text, list);
        item->setData(Qt::UserRole, value);  // the checkbox's `value`
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A filter holding -1 ticks every row; otherwise only rows whose value is in it. For
        // example, filter {3} ticks just type 3 and leaves "All" unticked.
        const bool on = filter.count(-1) || filter.count(value);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    add(Tr("All"), -1);
    for (const auto& t : types) add(Tr(t.name), t.type);
    // The connection is made after the rows are built, so the initial ticks emit nothing.
    connect(list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { OnItemChanged(m_ui->list_type->row(item)); });
    if (owner) {
        setFixedWidth(owner->width());
        move(owner->mapToGlobal(QPoint(0, owner->height())));
    }
    // Height is 30 px plus 22 per row: "All" and four types give 30 + 22 * 5 = 140.
    resize(width(), 30 + 22 * list->count());
}

CDeviceTypeDlg::~CDeviceTypeDlg() { delete m_ui; }

QListWidget* CDeviceTypeDlg::List() const { return m_ui->list_type; }

void CDeviceTypeDlg::OnItemChanged(int row) {
    // The setCheckState calls below raise itemChanged again; the flag stops those nested calls
    // from syncing and emitting a second time.
    if (m_updating) return;
    QListWidget* list = m_ui->list_type;
    m_updating = true;
    if (row == 0) {
        const Qt::CheckState s = list->item(0)->checkState();
        for (int i = 1; i < list->count(); ++i) list->item(i)->setCheckState(s);
    } else {
        bool all = true;
        // "All" is ticked only while every type row is; with no type rows the loop never runs, so
        // "All" ends up ticked.
        for (int i = 1; i < list->count(); ++i) all = all && list->item(i)->checkState() == Qt::Checked;
        list->item(0)->setCheckState(all ? Qt::Checked : Qt::Unchecked);
    }
    m_updating = false;
    std::set<int> filter;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) filter.insert(list->item(i)->data(Qt::UserRole).toInt());
    emit itemSelect(filter);
}
