#include "shell/DeviceOverview.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "common/Utilities.h"
#include "store/DeviceTable.h"

QString DeviceTypeName(int type) {
    switch (type) {
    case 0: return "Door";
    case 2: return "Indoor";
    case 3: return "Video Phone";
    case 50: return "Access Control";
    default: return QString::number(type);
    }
}

CDeviceOverview::CDeviceOverview(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    auto* heading = new QLabel(title, this);
    heading->setProperty("role", "heading");
    m_count = new QLabel(this);
    m_count->setObjectName("lab_device_count");
    m_count->setProperty("role", "hint");
    m_table = new QTableWidget(0, 6, this);
    m_table->setObjectName("list_device");
    m_table->setHorizontalHeaderLabels({tr("Type"), tr("Model"), tr("IP Address"), tr("Subnet Mask"), tr("MAC"),
                                        tr("Firmware")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(26);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->setSortingEnabled(false);
    layout->addWidget(heading);
    layout->addWidget(m_count);
    layout->addWidget(m_table, 1);
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &CDeviceOverview::Refresh);
}

int CDeviceOverview::RowCount() const { return m_table->rowCount(); }

void CDeviceOverview::Refresh() {
    std::vector<DeviceRecord> devices = DeviceTable::Instance().ListAllDevices();
    auto ipKey = [](const std::string& ip) {
        uint32_t value = 0;
        return ParseIpv4(ip, value) ? value : 0xFFFFFFFFu;
    };
    std::stable_sort(devices.begin(), devices.end(), [&](const DeviceRecord& a, const DeviceRecord& b) {
        return a.Type != b.Type ? a.Type < b.Type : ipKey(a.IPAddress) < ipKey(b.IPAddress);
    });
    m_table->setRowCount(static_cast<int>(devices.size()));
    int row = 0;
    for (const DeviceRecord& d : devices) {
        const QString cells[] = {DeviceTypeName(d.Type),
                                 QString::fromStdString(d.DisplayName),
                                 QString::fromStdString(d.IPAddress),
                                 QString::fromStdString(d.SubnetMask),
                                 QString::fromStdString(d.MAC),
                                 QString::fromStdString(d.Firmware)};
        for (int col = 0; col < 6; ++col) {
            QTableWidgetItem* item = m_table->item(row, col);
            if (!item) m_table->setItem(row, col, item = new QTableWidgetItem);
            item->setText(cells[col]);
        }
        ++row;
    }
    m_count->setText(tr("%n device(s) found", nullptr, static_cast<int>(devices.size())));
}

void CDeviceOverview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    m_timer.start();
}

void CDeviceOverview::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}
