// The main window knows its work views only through these factories, so the
// operation windows never depend on the main window.
#include "shell/RegisterViews.h"

#include "operations/DeviceConfigAutoPView.h"
#include "operations/Views.h"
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
}
