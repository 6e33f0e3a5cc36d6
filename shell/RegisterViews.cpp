// The main window knows its work views only through these factories, so the
// operation windows never depend on the main window.
#include "shell/RegisterViews.h"

#include "operations/HistoryView.h"
#include "operations/UpgradeView.h"
#include "operations/DeviceConfigAutoPView.h"
#include "operations/Views.h"
#include "core/Session.h"
#include "operations/workflow/DevicePort.h"
#include "shell/MainWnd.h"

namespace {
// The same names as CMainWnd::ViewNames; the indices below pick them.
constexpr const char* kViews[] = {"DeviceConfigView", "ModifyIPView", "UpgradeView", "HistoryView"};
}

void RegisterOperationViews(CCoreSession& session, IDevicePort& port) {
    CDeviceConfigView::SetAutopViewFactory([&port](CDeviceConfigView* view, QWidget* parent) -> QWidget* {
        CDeviceScanView* list = view->ScanView();
        // The selection is read through the scan view each time the returned function is called,
        // not when the view is built.
        return new CDeviceConfigAutoPView([list] { return list->Flow().Selection(); }, port, parent);
    });
    CMainWnd::SetViewFactory(kViews[0], [&port](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        // Each call builds a new view; `port` is held by reference, not copied.
        return new CDeviceConfigView(mainWnd, port, FileDeviceCatalog(), parent);
    });
    CMainWnd::SetViewFactory(kViews[1], [&port](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        return new CModifyIPView(mainWnd, port, FileDeviceCatalog(), parent);
    });
    CMainWnd::SetViewFactory(kViews[2], [&session, &port](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        // The local address is asked from the session each time the view calls for it.
        return new CUpgradeView(mainWnd, port, FileDeviceCatalog(), [&session] { return session.LocalIP(); }, parent);
    });
    CMainWnd::SetViewFactory(kViews[3], [&port](CMainWnd* mainWnd, QWidget* parent) -> QWidget* {
        return new CHistoryView(mainWnd, port, parent);
    });
}

void UnregisterOperationViews() {
    CDeviceConfigView::SetAutopViewFactory(nullptr);
    // Empty factories leave every name unregistered again, so later windows show overviews.
    for (const char* name : kViews) CMainWnd::SetViewFactory(name, nullptr);
}
