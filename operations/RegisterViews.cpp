// Kept apart from the views so that programs and tests using the views
// without the main window do not need it.
#include "operations/Views.h"
#include "shell/MainWnd.h"

void RegisterOperationViews() {
    CMainWnd::SetViewFactory("DeviceConfigView", [](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        return new CDeviceConfigView(mainWnd, CoreDevicePort(), FileDeviceCatalog(), parent);
    });
    CMainWnd::SetViewFactory("ModifyIPView", [](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        return new CModifyIPView(mainWnd, CoreDevicePort(), FileDeviceCatalog(), parent);
    });
}
