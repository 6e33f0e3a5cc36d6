#pragma once
// The device-type pop-up under a list's btn_type: "All" and one checkbox per
// type of the catalogue; every change reports the ticked set.
#include <QFrame>

#include <set>
#include <vector>

#include "operations/workflow/DeviceCatalog.h"

class QListWidget;

namespace Ui {
class DeviceTypeDlg;
}

class CDeviceTypeDlg : public QFrame {
    Q_OBJECT
public:
    CDeviceTypeDlg(QWidget* owner, const std::vector<DeviceTypeEntry>& types, const std::set<int>& filter);
    ~CDeviceTypeDlg() override;
    QListWidget* List() const;
signals:
    void itemSelect(const std::set<int>& filter);

private:
    void OnItemChanged(int row);
    Ui::DeviceTypeDlg* m_ui;
    bool m_updating = false;
};
