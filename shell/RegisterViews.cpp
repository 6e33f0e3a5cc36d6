// The main window knows its work views only through these factories, so the
// operation windows never depend on the main window.
#include "shell/RegisterViews.h"

#include "operations/UpgradeView.h"
#include "operations/DeviceConfigAutoPView.h"
#include "operations/Views.h"
#include "protocol/Control.h"
#include "shell/MainWnd.h"

void RegisterOperationViews() {
    CDeviceConfigView::SetAutopViewFactory([](CDeviceConfigView* view, QWidget* parent) -> QWidget* {
        CDeviceScanView* list = view->ScanView();
        return new CDeviceConfigAutoPView([list] { return list->Flow().Selection(); }, CoreDevicePort(), parent);
    });
    CMainWnd::SetViewFactory("DeviceConfigView", [](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        return new CDeviceConfigView(mainWnd, CoreDevicePort(), FileDeviceCatalog(), parent);
    });
    CMainWnd::SetViewFactory("ModifyIPView", [](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        return new CModifyIPView(mainWnd, CoreDevicePort(), FileDeviceCatalog(), parent);
    });
    CMainWnd::SetViewFactory("UpgradeView", [](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        return new CUpgradeView(mainWnd, CoreDevicePort(), FileDeviceCatalog(), [] {
            return CDeviceService::Instance().LocalIP();
        }, parent);
    });
}
