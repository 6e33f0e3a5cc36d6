#pragma once
// The device port of the programs over their session: the control core's
// observers and discovery, the raw-frame transport and the device table.
// main() creates it beside the session it owns and hands it to the views and
// workflows; it must not outlive the session.
#include <map>
#include <memory>
#include <mutex>

#include "operations/workflow/DevicePort.h"

class CCoreSession;
class CReportRelay;

class CCorePort : public IDevicePort {
public:
    explicit CCorePort(CCoreSession& session);
    ~CCorePort() override;
    CCorePort(const CCorePort&) = delete;
    CCorePort& operator=(const CCorePort&) = delete;

    int Send(DevicePacket& packet) override;
    int Discover(int rounds) override;
    int DeleteAllDevices() override;
    bool Subscribe(IReportListener* listener) override;
    bool Unsubscribe(IReportListener* listener) override;

    CCoreSession& Session() { return session_; }

private:
    CCoreSession& session_;
    std::mutex mutex_;
    std::map<IReportListener*, std::unique_ptr<CReportRelay>> relays_;
};
