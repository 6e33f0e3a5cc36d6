/*
 * Lists every device record in a six-column table that is rebuilt from the device table on each
 * refresh. A refresh runs when the widget is shown and then every two seconds until it is hidden.
 * Rows are ordered by type and, within a type, by the numeric IPv4 address. Existing cells are
 * reused and only their text changes.
 */
#include "shell/DeviceOverview.h"

#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

#include "common/Utilities.h"
#include "store/DeviceTable.h"
#include "ui_DeviceOverview.h"
#include "uikit/Translator.h"

QString DeviceTypeName(int type) {
    switch (type) {
    case 0: return "Door";
    case 2: return "Indoor";
    case 3: return "Video Phone";
    case 50: return "Access Control";
    default: return QString::number(type);
    }
}

CDeviceOverview::CDeviceOverview(const QString& title, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::DeviceOverview) {
    m_ui->setupUi(this);
    m_ui->lab_heading->setText(title);
    m_ui->list_device->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &CDeviceOverview::Refresh);
}

CDeviceOverview::~CDeviceOverview() { delete m_ui; }

int CDeviceOverview::RowCount() const { return m_ui->list_device->rowCount(); }

void CDeviceOverview::Refresh() {
    std::vector<DeviceRecord> devices = DeviceTable::Instance().ListAllDevices();
    auto ipKey = [](const std::string& ip) {
        uint32_t value = 0;
        return ParseIpv4(ip, value) ? value : 0xFFFFFFFFu;
    };
    // stable_sort keeps the table's own order for records with equal type and key.
    std::stable_sort(devices.begin(), devices.end(), [&](const DeviceRecord& a, const DeviceRecord& b) {
        return a.Type != b.Type ? a.Type < b.Type : ipKey(a.IPAddress) < ipKey(b.IPAddress);
    });
    // Shrinking the row count drops the surplus rows, so devices no longer listed disappear.
    m_ui->list_device->setRowCount(static_cast<int>(devices.size()));
    int row = 0;
    for (const DeviceRecord& d : devices) {
        const QString cells[] = {DeviceTypeName(d.Type),
                                 QString::fromStdString(d.DisplayName),
                                 QString::fromStdString(d.IPAddress),
                                 QString::fromStdString(d.SubnetMask),
                                 QString::fromStdString(d.MAC),
                                 QString::fromStdString(d.Firmware)};
        for (int col = 0; col < 6; ++col) {
            QTableWidgetItem* item = m_ui->list_device->item(row, col);
            if (!item) m_ui->list_device->setItem(row, col, item = new QTableWidgetItem);
            item->setText(cells[col]);
        }
        ++row;
    }
    // The count is put in by replacing "%n" in the translated text.
    m_ui->lab_device_count->setText(Tr("%n device(s) found").replace("%n", QString::number(devices.size())));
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
