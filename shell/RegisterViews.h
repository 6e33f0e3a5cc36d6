#pragma once
// Hands the factories of the work views (operations/) to the main window.
class CCoreSession;
class IDevicePort;

// The views reach devices through `port` and read the PC's address from
// `session`; both must outlive the views (main() owns them). Unregister
// before they go.
void RegisterOperationViews(CCoreSession& session, IDevicePort& port);
void UnregisterOperationViews();
