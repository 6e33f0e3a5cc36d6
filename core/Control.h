#pragma once
// The control core: turns every received device packet into its effect on a
// worker thread (discover answers into device rows, configuration reports into
// observer calls), and offers the send helpers windows and commands use. It
// never waits for an answer: callers read the device table or observe
// reports. The session (core/Session.h) owns it and brings up the rest of the
// communication side around it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "protocol/DevicePacket.h"
#include "protocol/DeviceSend.h"
#include "protocol/ConfigItems.h"
#include "store/DeviceTable.h"

// Message-number classes (high 16 bits).
inline constexpr int32_t kMsgClassMask = static_cast<int32_t>(0xFFFF0000);
inline constexpr int32_t kMsgClassTick = 0x10000;
inline constexpr int32_t kMsgClassPacket = 0x20000;

// Discovery goes to this group and port.
inline constexpr char kDiscoveryGroupIp[] = "238.8.8.1";
inline constexpr uint8_t kDiscoveryGroupMac[6] = {0x01, 0x00, 0x5E, 0x08, 0x08, 0x01};

// Observer of configuration reports. Called on the core's worker thread with
// the observer lock held: update your own state, do not wait for a thread that
// may be registering or unregistering at that moment.
class IControlNotify {
public:
    virtual ~IControlNotify() = default;
    virtual void OnReportConfig(const std::string& mac, const std::string& ip, int port,
                                const std::vector<std::string>& lines) = 0;
    // A discover answer that made or refreshed the device's row (MAC in its
    // stored form, twelve upper-case hex digits), after the row was written.
    virtual void OnDiscoverAnswer(const std::string& /*mac*/, const std::string& /*ip*/,
                                  const std::string& /*firmware*/) {}
    // A device's Bootup message (it carries no body): the sender's frame MAC
    // (twelve upper-case hex digits) and address.
    virtual void OnDeviceBootup(const std::string& /*mac*/, const std::string& /*ip*/) {}
};

// Ignores reports; windows derive from it and override what they need.
class CControlBaseNotify : public IControlNotify {
public:
    void OnReportConfig(const std::string&, const std::string&, int, const std::vector<std::string>&) override {}
};

class CControl {
public:
    CControl() = default;
    // Stops the threads it still runs.
    ~CControl();

    // Queue. Copies the data block; -1 when no entry could be made.
    int Post(int32_t msg, int32_t param1, int32_t param2, const void* data, size_t length);
    // A received packet (class 0x20000), copied whole.
    int PostPacket(const DevicePacket& packet);
    // The same taking the packet over; on -1 (queue full, no memory) it is
    // left with the caller.
    int PostPacket(std::unique_ptr<DevicePacket>& packet);

    // Received packets wait in two queues, each holding at most this many
    // (about 4 KB each). Discover answers wait one per sender: a newer answer
    // from the same sender replaces the queued one, so repeated discovery
    // rounds of a site take no more room than one. Reports and every other
    // packet wait in order in their own queue, which answers cannot fill.
    // Past its bound a packet is dropped and counted, so a flood of frames
    // cannot exhaust memory; the count is logged once the queues drain.
    static constexpr size_t kMaxQueuedPackets = 16384;
    struct QueueStats {
        size_t queuedPackets = 0;      // both queues
        size_t queuedAnswers = 0;      // of them, discover answers
        size_t mostQueuedPackets = 0;  // high-water mark since start
        uint64_t droppedPackets = 0;   // since start
        uint64_t replacedAnswers = 0;  // queued answers a newer one replaced, since start
        uint64_t drains = 0;           // batches the worker took, since start
    };
    QueueStats GetQueueStats() const;

    // Worker and tick threads (the session starts them last; tests of the
    // dispatch may start them without the rest).
    void StartThreads();
    void StopThreads();
    // Waits until the queue is empty and no entry is being dispatched; false
    // on time-out.
    bool WaitIdle(int timeoutMs);

    // Observers, in registration order, without duplicates.
    bool RegisterNotify(IControlNotify* observer);
    bool UnregisterNotify(IControlNotify* observer);

    // Send helpers: true when the message left on at least one adapter.
    // `keys` / `lines` are the caller's table (its Protocal is replaced by "2.0").
    bool SendRequestConfigMsg(const std::string& ip, const std::string& mac, const ConfigItems& keys);
    bool SendUpdateConfigMsg(const std::string& ip, const std::string& mac, const ConfigItems& lines);

    // The packet handler (runs on the worker thread; public for tests).
    void OnSocketMsg(DevicePacket& packet);

    // Packets handled by OnSocketMsg since start (benchmarks, tests).
    uint64_t PacketsHandled() const { return handled_.load(); }

    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;

private:
    struct Entry {
        int32_t msg = 0, param1 = 0, param2 = 0;
        std::vector<uint8_t> data;
        std::unique_ptr<DevicePacket> packet;
    };
    // Queues the entry `make` builds; -1 when memory for it ran out.
    template <class Make>
    int Enqueue(const Make& make);
    void WorkerLoop(std::stop_token stop);
    void TickLoop(std::stop_token stop);
    void Dispatch(Entry& entry);
    // A discover answer read into the row it makes.
    struct Answer {
        DeviceRecord record;
        std::string macText;  // the sender's MAC as the packer keys it
        bool envelope = false;
    };
    // False when the answer stores nothing (the reason is logged).
    bool ReadDiscoverAck(DevicePacket& packet, const std::string& macText, int sealField, int bodyLength,
                         Answer* out);
    // One transaction for all of them, then the log lines, seal forms and observers.
    void StoreAnswers(const std::vector<Answer>& answers);
    // Checks the header and counts the packet; false when it is no message.
    bool Accept(const DevicePacket& packet, PacketHeader* header);
    void HandleAnswers(std::vector<std::unique_ptr<DevicePacket>>& packets);
    void OnReportConfig(DevicePacket& packet, const std::string& macText, int sealField, int bodyLength);
    bool SendConfigMsg(ConfigMessage kind, const std::string& ip, const std::string& mac, const ConfigItems& table);

    // Called by the worker with the queue empty: reports drops, gives the
    // memory of a flood back.
    void AfterDrain(std::unique_lock<std::mutex>& lock);

    mutable std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::condition_variable idleCv_;
    std::deque<Entry> queue_;  // ticks, reports and all other packets, in order
    std::vector<std::unique_ptr<DevicePacket>> answers_;  // discover answers, one per sender
    std::unordered_map<std::string, size_t> answerSlot_;  // sender -> index in answers_
    bool dispatching_ = false;
    size_t queuedPackets_ = 0;         // packets in queue_
    uint64_t replacedAnswers_ = 0;     // since start
    uint64_t drains_ = 0;              // since start
    size_t answersInHand_ = 0;         // taken by the worker, not yet read
    size_t mostQueuedPackets_ = 0;     // since start
    size_t peakSinceDrain_ = 0;        // since the queue was last empty
    uint64_t droppedPackets_ = 0;      // since start
    uint64_t droppedSinceReport_ = 0;

    std::mutex observerMutex_;
    std::vector<IControlNotify*> observers_;

    std::jthread worker_;
    std::jthread tick_;
    std::atomic<uint64_t> handled_{0};
};

class CDevice {
public:
    // Sends `rounds` Discovers (at least one) to the discovery group,
    // alternating between the bare and the envelope seal across calls too.
    // 0, or -1 when a Discover could not be built.
    static int SendDiscoverMsgToDevice(int rounds);
    // Empties the device table: 0, or -1.
    static int DeleteAllDevices();
    // The seal mode the next Discover will use (2 bare, 3 envelope).
    static int NextDiscoverSealMode();
};
