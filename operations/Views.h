#pragma once
// The work views of the main window: "DeviceConfigView" (configuration list,
// then the AutoP composer) and "ModifyIPView" (IP list with IP changes and
// resets). The main window builds them through the factories shell/ registers.
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <memory>

#include "operations/DeviceScanView.h"

namespace Ui {
class ModifyIPView;
class DeviceConfigView;
}

class CModifyIPView : public QWidget {
    Q_OBJECT
public:
    CModifyIPView(QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog, QWidget* parent);
    ~CModifyIPView() override;
    CDeviceScanView* ScanView() const { return m_scan; }

private:
    Ui::ModifyIPView* m_ui;
    CDeviceScanView* m_scan;
};

class CDeviceConfigView : public QWidget {
    Q_OBJECT
public:
    CDeviceConfigView(QWidget* mainWnd, IDevicePort& port, std::shared_ptr<IDeviceCatalog> catalog, QWidget* parent);
    ~CDeviceConfigView() override;
    CDeviceScanView* ScanView() const { return m_scan; }
    QStackedWidget* Tabs() const;

    // The AutoP page (tab 1); without a factory a placeholder with btn_back_ui.
    using AutopFactory = std::function<QWidget*(CDeviceConfigView* view, QWidget* parent)>;
    static void SetAutopViewFactory(AutopFactory factory);

private:
    Ui::DeviceConfigView* m_ui;
    CDeviceScanView* m_scan;
};

