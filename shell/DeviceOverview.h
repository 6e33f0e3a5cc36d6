#pragma once
// A plain list of the devices found so far, refreshed from the device table
// every two seconds. It stands in for a work view that is not built in.
#include <QTimer>
#include <QWidget>

class QLabel;
class QTableWidget;

class CDeviceOverview : public QWidget {
    Q_OBJECT
public:
    CDeviceOverview(const QString& title, QWidget* parent);
    void Refresh();
    int RowCount() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_count;
    QTableWidget* m_table;
    QTimer m_timer;
};

// "Door", "Indoor", "Video Phone", "Access Control", else the number.
QString DeviceTypeName(int type);
