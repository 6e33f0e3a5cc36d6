#pragma once
// A plain list of the devices found so far, refreshed from the device table
// every two seconds. It stands in for a work view that is not built in.
#include <QTimer>
#include <QWidget>

namespace Ui {
class DeviceOverview;
}

class CDeviceOverview : public QWidget {
    Q_OBJECT
public:
    CDeviceOverview(const QString& title, QWidget* parent);
    ~CDeviceOverview() override;
    void Refresh();
    int RowCount() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Ui::DeviceOverview* m_ui;
    QTimer m_timer;
};

// "Door", "Indoor", "Video Phone", "Access Control", else the number.
QString DeviceTypeName(int type);
