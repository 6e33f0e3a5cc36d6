// The device port of the programs: the control core's observers and
// discovery, the raw-frame transport and the device table.
#include <map>
#include <memory>
#include <mutex>

#include "operations/workflow/DevicePort.h"
#include "protocol/Control.h"
#include "protocol/MacProtoControl.h"

namespace {

class CReportRelay : public CControlBaseNotify {
public:
    explicit CReportRelay(IReportListener* listener) : listener_(listener) {}
    void OnReportConfig(const std::string& mac, const std::string& ip, int port,
                        const std::vector<std::string>& lines) override {
        listener_->OnReport(mac, ip, port, lines);
    }

private:
    IReportListener* listener_;
};

class CCorePort : public IDevicePort {
public:
    int Send(DevicePacket& packet) override { return CMacProtoControl::Instance().Send(packet); }
    int Discover(int rounds) override { return CDeviceService::Instance().DiscoverDevices(rounds); }
    int DeleteAllDevices() override { return CDeviceService::Instance().DeleteAllDevices(); }

    bool Subscribe(IReportListener* listener) override {
        std::lock_guard lock(mutex_);
        if (!listener || relays_.count(listener)) return false;
        auto relay = std::make_unique<CReportRelay>(listener);
        if (!CControl::Instance().RegisterNotify(relay.get())) return false;
        relays_[listener] = std::move(relay);
        return true;
    }

    bool Unsubscribe(IReportListener* listener) override {
        std::unique_ptr<CReportRelay> relay;
        {
            std::lock_guard lock(mutex_);
            auto it = relays_.find(listener);
            if (it == relays_.end()) return false;
            relay = std::move(it->second);
            relays_.erase(it);
        }
        // Returns only when no report call into the relay is running.
        return CControl::Instance().UnregisterNotify(relay.get());
    }

private:
    std::mutex mutex_;
    std::map<IReportListener*, std::unique_ptr<CReportRelay>> relays_;
};

}  // namespace

IDevicePort& CoreDevicePort() {
    static CCorePort* port = new CCorePort();  // process-wide, never destroyed
    return *port;
}
