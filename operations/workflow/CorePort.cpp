/*
 * Puts the device port on a CCoreSession. Send goes to the protocol control singleton, while
 * Discover and DeleteAllDevices go to the session. Each subscribed report listener gets its own
 * CReportRelay, registered with the session's control core. The relays_ map, guarded by mutex_,
 * owns every relay. A relay lives until it is unregistered, whether by Unsubscribe or by the
 * destructor.
 */
#include "operations/workflow/CorePort.h"

#include "core/Session.h"
#include "protocol/MacProtoControl.h"

// Passes the control core's report, discovery-answer and bootup callbacks on to one listener
// unchanged; it holds the listener without owning it.
class CReportRelay : public CControlBaseNotify {
public:
    explicit CReportRelay(IReportListener* listener) : listener_(listener) {}
    void OnReportConfig(const std::string& mac, const std::string& ip, int port,
                        const std::vector<std::string>& lines) override {
        listener_->OnReport(mac, ip, port, lines);
    }
    void OnDiscoverAnswer(const std::string& mac, const std::string& ip, const std::string& firmware) override {
        listener_->OnDeviceAnswer(mac, ip, firmware);
    }
    void OnDeviceBootup(const std::string& mac, const std::string& ip) override { listener_->OnDeviceBootup(mac, ip); }

private:
    IReportListener* listener_;
};

CCorePort::CCorePort(CCoreSession& session) : session_(session) {}

CCorePort::~CCorePort() {
    // Listeners left subscribed hear nothing more.
    std::lock_guard lock(mutex_);
    for (auto& [listener, relay] : relays_) session_.Control().UnregisterNotify(relay.get());
}

int CCorePort::Send(DevicePacket& packet) { return CMacProtoControl::Instance().Send(packet); }

int CCorePort::Discover(int rounds) { return session_.DiscoverDevices(rounds); }

int CCorePort::DeleteAllDevices() { return session_.DeleteAllDevices(); }

bool CCorePort::Subscribe(IReportListener* listener) {
    std::lock_guard lock(mutex_);
    // A null listener, or one already subscribed, is refused, so no listener ever has two relays.
    if (!listener || relays_.count(listener)) return false;
    auto relay = std::make_unique<CReportRelay>(listener);
    // When registration fails the new relay is destroyed on return and the map is left as it was.
    if (!session_.Control().RegisterNotify(relay.get())) return false;
    relays_[listener] = std::move(relay);
    return true;
}

bool CCorePort::Unsubscribe(IReportListener* listener) {
    // The relay is taken out of the map under the lock but unregistered after the lock is
    // released, and it is destroyed only once UnregisterNotify has returned.
    std::unique_ptr<CReportRelay> relay;
    {
        std::lock_guard lock(mutex_);
        auto it = relays_.find(listener);
        if (it == relays_.end()) return false;
        relay = std::move(it->second);
        relays_.erase(it);
    }
    // Returns only when no report call into the relay is running.
    return session_.Control().UnregisterNotify(relay.get());
}
