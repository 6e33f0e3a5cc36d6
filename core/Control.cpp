/*
 * Runs two threads that feed and drain one queue: the tick thread posts a tick message each
 * second, and the worker thread takes everything queued in one drain and dispatches it outside the
 * lock. Received packets arrive through PostPacket, which keeps discovery answers apart from other
 * packets. Answers are kept one per sender and bounded by kMaxQueuedPackets, as are other packets.
 * In each drain the answers are handled first and as one batch: ReadDiscoverAck validates each,
 * StoreAnswers writes them in one DeviceTable call, and observers hear only of answers that made a
 * row. CDevice sends Discover messages whose seal mode alternates through a toggle shared by every
 * caller.
 */
#include "core/Control.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <malloc.h>

#include "protocol/Cipher.h"
#include "protocol/DeviceSend.h"
#include "protocol/MacProtoControl.h"
#include "protocol/MessagePacker.h"
#include "protocol/MsgHandle.h"
#include "common/DeviceModelCatalog.h"
#include "common/Log.h"
#include "common/LogTag.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/Database.h"
#include "store/DeviceTable.h"
#include "protocol/ConfigItems.h"

namespace {

// Read by NextDiscoverSealMode and flipped by SendDiscoverMsgToDevice after each Discover it
// packs, so successive Discovers alternate between envelope and bare sealing.
std::atomic<bool> g_discoverEnvelope{false};  // the alternating discovery toggle

}  // namespace

// ---------------------------------------------------------------- CControl

CControl::~CControl() { StopThreads(); }

void CControl::StartThreads() {
    // Only a thread that is not already running is started, so a second call does not start a
    // second worker or ticker.
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token st) { WorkerLoop(st); });
    if (!tick_.joinable()) tick_ = std::jthread([this](std::stop_token st) { TickLoop(st); });
}

void CControl::StopThreads() {
    // The ticker is stopped first, so it cannot post into a queue whose worker has already gone.
    for (auto* t : {&tick_, &worker_}) {
        if (t->joinable()) {
            t->request_stop();
            {
                // Taking and releasing the queue lock makes sure the worker is either already
                // waiting or has not yet tested its predicate, so the notify below cannot fall
                // between its test and its wait and be lost.
                std::lock_guard<std::mutex> lock(queueMutex_);
            }
            queueCv_.notify_all();
            t->join();
        }
    }
    // Once both threads have joined, nothing is dispatched any more, so whatever is left is
    // discarded and WaitIdle callers are woken to see an empty queue.
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
    answers_.clear();
    answerSlot_.clear();
    answersInHand_ = 0;
    queuedPackets_ = 0;
    idleCv_.notify_all();
}

template <class Make>
int CControl::Enqueue(const Make& make) {
    try {
        Entry e = make();
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    queueCv_.notify_one();
    return 0;
}

int CControl::Post(int32_t msg, int32_t param1, int32_t param2, const void* data, size_t length) {
    return Enqueue([&] {
        Entry e;
        e.msg = msg;
        e.param1 = param1;
        e.param2 = param2;
        // A null pointer or a zero length leaves the entry without data.
        if (data && length > 0) e.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        return e;
    });
}

int CControl::PostPacket(const DevicePacket& packet) {
    std::unique_ptr<DevicePacket> copy;
    try {
        // The copy is owned by the queue from here on, and running out of memory gives -1 before
        // anything is queued.
        copy = std::make_unique<DevicePacket>(packet);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return PostPacket(copy);
}

namespace {

// Who sent a packet: its frame's MAC, address and port. Devices behind one
// router share a MAC but not an address.
std::string SenderKey(const DevicePacket& packet) {
    // The raw MAC bytes, then the address, ':' and the port, so two devices behind one router
    // differ by address or port.
    std::string key(reinterpret_cast<const char*>(packet.PeerMac.data()), packet.PeerMac.size());
    key += packet.PeerIp;
    key += ':';
    key += std::to_string(packet.PeerPort);
    return key;
}

bool IsDiscoverAnswer(const DevicePacket& packet) {
    PacketHeader header;
    // The length is checked against kPayloadCapacity before the header is parsed, so a bad length
    // can never reach ReadPacketHeader.
    return packet.PayloadLength >= 0 && static_cast<size_t>(packet.PayloadLength) <= kPayloadCapacity &&
           ReadPacketHeader(packet.Payload.data(), static_cast<size_t>(packet.PayloadLength), &header) &&
           header.MsgId == MSG_DISCOVER_ACK;
}

}  // namespace

int CControl::PostPacket(std::unique_ptr<DevicePacket>& packet) {
    // On success the packet is moved out of the caller's pointer. When the bound is reached, -1 is
    // returned and the packet stays with the caller.
    if (!packet) return -1;
    const bool answer = IsDiscoverAnswer(*packet);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        try {
            if (answer) {
                std::string key = SenderKey(*packet);
                auto slot = answerSlot_.find(key);
                if (slot != answerSlot_.end()) {
                    // The newer answer says all the older one did.
                    answers_[slot->second] = std::move(packet);
                    ++replacedAnswers_;
                    return 0;
                }
                // Answers the worker holds unread count too: a flood keeps
                // at most the bound in memory, however the drains fall.
                if (answers_.size() + answersInHand_ >= kMaxQueuedPackets) {
                    ++droppedPackets_;
                    ++droppedSinceReport_;
                    return -1;
                }
                // The slot is added before the map entry so that its index is known. If the map
                // insert throws, the pop keeps answers_ and answerSlot_ in step, and the packet is
                // still with the caller.
                answers_.push_back(nullptr);
                try {
                    answerSlot_.emplace(std::move(key), answers_.size() - 1);
                } catch (const std::bad_alloc&) {
                    answers_.pop_back();
                    throw;
                }
                answers_.back() = std::move(packet);
            } else {
                // queuedPackets_ counts only packet entries; ticks and Post messages are not
                // bounded by it.
                if (queuedPackets_ >= kMaxQueuedPackets) {
                    ++droppedPackets_;
                    ++droppedSinceReport_;
                    return -1;
                }
                Entry e;
                e.msg = kMsgClassPacket;
                e.packet = std::move(packet);
                queue_.push_back(std::move(e));
                ++queuedPackets_;
            }
        } catch (const std::bad_alloc&) {
            return -1;
        }
        // The peak counts both lists, and AfterDrain reads it to decide whether memory is given
        // back.
        const size_t queued = queuedPackets_ + answers_.size();
        mostQueuedPackets_ = std::max(mostQueuedPackets_, queued);
        peakSinceDrain_ = std::max(peakSinceDrain_, queued);
    }
    queueCv_.notify_one();
    return 0;
}

CControl::QueueStats CControl::GetQueueStats() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    QueueStats stats;
    // queuedPackets includes the answers, so it matches the total the bound applies to.
    stats.queuedPackets = queuedPackets_ + answers_.size();
    stats.queuedAnswers = answers_.size();
    stats.mostQueuedPackets = mostQueuedPackets_;
    stats.droppedPackets = droppedPackets_;
    stats.replacedAnswers = replacedAnswers_;
    stats.drains = drains_;
    return stats;
}

void CControl::AfterDrain(std::unique_lock<std::mutex>& lock) {
    // Runs with the lock held, only after a drain that left both lists empty. The counters are
    // reset before the lock is dropped, so drops during the trim count toward the next report.
    const uint64_t dropped = droppedSinceReport_;
    const size_t peak = peakSinceDrain_;
    droppedSinceReport_ = 0;
    peakSinceDrain_ = 0;
    // A quiet drain, with no drops and a peak below one eighth of the bound, skips the log and the
    // trim.
    if (dropped == 0 && peak < kMaxQueuedPackets / 8) return;
    dispatching_ = true;  // WaitIdle returns only once the memory is back
    // Logging and trimming happen unlocked, so producers are not blocked meanwhile, while
    // dispatching_ keeps WaitIdle from reporting idle.
    lock.unlock();
    if (dropped > 0)
        GetLogger()->Warning("%s: %llu received packets dropped", LOG_TAG("CControl"),
                             static_cast<unsigned long long>(dropped));
    // A burst left thousands of freed packets in the allocator; give the
    // pages back instead of keeping the flood's peak for the rest of the run.
    malloc_trim(0);
    lock.lock();
    dispatching_ = false;
}

bool CControl::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    // Returns false on timeout. It is true only when both lists are empty and no drain or trim is
    // in progress.
    return idleCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return queue_.empty() && answers_.empty() && !dispatching_; });
}

// The local containers are swapped with the members, so producers keep queueing into empty ones
// while the worker dispatches without the lock.
void CControl::WorkerLoop(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    std::vector<std::unique_ptr<DevicePacket>> answers;
    std::deque<Entry> entries;
    while (!stop.stop_requested()) {
        queueCv_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty() || !answers_.empty(); });
        if (stop.stop_requested()) break;
        // Everything queued is one drain: its answers are stored in one
        // transaction, first, as they were mostly sent before the rest.
        answers.swap(answers_);
        // These answers still count against the bound until HandleAnswers frees them. The map is
        // cleared because its indices point into the vector just taken, so a new answer from the
        // same sender starts a new slot.
        answersInHand_ = answers.size();
        answerSlot_.clear();
        entries.swap(queue_);
        queuedPackets_ = 0;
        ++drains_;
        // Keeps WaitIdle from treating the now-empty queue as idle while entries are still being
        // handled.
        dispatching_ = true;
        lock.unlock();
        HandleAnswers(answers);
        answers.clear();
        while (!entries.empty()) {
            Dispatch(entries.front());
            entries.pop_front();  // the packet's memory goes before the next one
            // Stop is checked after each entry, so stopping does not wait for the rest of a long
            // drain.
            if (stop.stop_requested()) break;
        }
        lock.lock();
        if (!entries.empty()) {
            // Stopping: what is left stays queued, as it was before this drain.
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                if (it->packet) ++queuedPackets_;
                queue_.push_front(std::move(*it));
            }
            entries.clear();
        }
        dispatching_ = false;
        // The trim runs only when nothing new arrived. Emptiness is tested again afterwards
        // because AfterDrain releases the lock.
        if (queue_.empty() && answers_.empty()) {
            AfterDrain(lock);
            if (queue_.empty() && answers_.empty()) idleCv_.notify_all();
        }
    }
    // Entries still queued belong to a core that is stopping.
    CloseThreadDB();
}

void CControl::TickLoop(std::stop_token stop) {
    // A private mutex and condition variable serve only as a stoppable one-second sleep. The
    // predicate is always false, so each wait lasts the full second unless stop is requested.
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
        // A failed Post is ignored; the next tick comes a second later.
        Post(kMsgClassTick, 0, 0, nullptr, 0);
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, stop, std::chrono::milliseconds(1000), [] { return false; });
    }
}

void CControl::Dispatch(Entry& entry) {
    // The message class is taken from the masked msg, and unknown classes are dropped.
    switch (entry.msg & kMsgClassMask) {
        case kMsgClassTick:
            // Discovery is repeated by the device lists, not here; models
            // learnt since the last tick reach the file.
            CDeviceModelCatalog::Instance().Flush();
            break;
        case kMsgClassPacket:
            if (entry.packet) OnSocketMsg(*entry.packet);
            break;
        default:
            break;
    }
}

bool CControl::Accept(const DevicePacket& packet, PacketHeader* header) {
    // The same length and header checks as IsDiscoverAnswer. Only packets that pass are counted in
    // handled_.
    if (packet.PayloadLength < 0 || static_cast<size_t>(packet.PayloadLength) > kPayloadCapacity ||
        !ReadPacketHeader(packet.Payload.data(), static_cast<size_t>(packet.PayloadLength), header))
        return false;
    ++handled_;
    if (DebugLogging())
        GetLogger()->Debug("%s: (%s:%d)ID = 0x%X", "CControl::OnSocketMsg", packet.PeerIp.c_str(), packet.PeerPort,
                           header->MsgId);
    return true;
}

void CControl::HandleAnswers(std::vector<std::unique_ptr<DevicePacket>>& packets) {
    if (packets.empty()) return;
    std::vector<Answer> answers;
    answers.reserve(packets.size());
    size_t freed = 0;
    // Returns the freed answers to the bound under the lock. The min keeps the count from wrapping
    // if StopThreads has already zeroed it.
    auto giveBack = [&] {
        std::lock_guard<std::mutex> lock(queueMutex_);
        answersInHand_ -= std::min(answersInHand_, freed);
        freed = 0;
    };
    for (auto& packet : packets) {
        PacketHeader header;
        if (packet && Accept(*packet, &header)) {
            Answer a;
            if (ReadDiscoverAck(*packet, MacBytesToText(packet->PeerMac.data()), header.SealField, header.BodyLength,
                                &a))
                answers.push_back(std::move(a));
        }
        // Each packet is freed as soon as it has been read. Every 256 frees the count is handed
        // back, so PostPacket can accept new answers while a large batch is still being parsed.
        packet.reset();
        if (++freed == 256) giveBack();
    }
    giveBack();
    // All answers that pass validation go to the table in one call, while rejected ones are simply
    // left out.
    StoreAnswers(answers);
}

void CControl::OnSocketMsg(DevicePacket& packet) {
    static const char* kTag = "CControl::OnSocketMsg";
    PacketHeader header;
    // Observer callbacks run under observerMutex_, a std::mutex, so a callback that registers or
    // unregisters an observer would try to lock it again on the same thread.
    if (!Accept(packet, &header)) return;
    const std::string macText = MacBytesToText(packet.PeerMac.data());
    switch (header.MsgId) {
        case MSG_DEVICE_BOOTUP: {
            GetLogger()->Info("%s:Device BootUp OK!", kTag);
            std::lock_guard<std::mutex> lock(observerMutex_);
            for (IControlNotify* o : observers_) o->OnDeviceBootup(macText, packet.PeerIp);
            break;
        }
        case MSG_TO_DEVICE_ACK:
            GetLogger()->Info("%s: MSG_TO_DEVICE_ACK.", kTag);
            break;
        case MSG_REPORT_CONFIG:
            OnReportConfig(packet, macText, header.SealField, header.BodyLength);
            break;
        case MSG_DISCOVER_ACK: {
            std::vector<Answer> one(1);
            // A Discover answer that reaches this path is stored on its own, through the same
            // validation and store as a batch.
            if (ReadDiscoverAck(packet, macText, header.SealField, header.BodyLength, &one[0])) StoreAnswers(one);
            break;
        }
        default:
            break;
    }
}

void CControl::OnReportConfig(DevicePacket& packet, const std::string& macText, int sealField, int bodyLength) {
    static const char* kTag = "CControl::OnSocketMsg";
    std::vector<std::string> lines;
    // When unpacking fails, only an error is logged and no observer is called.
    if (MessagePacker::Instance().UnpackReportConfig(&packet, &lines, macText, bodyLength, sealField) != 0) {
        GetLogger()->Error("%s: ParseReportConfigMsg failed.", kTag);
        return;
    }
    std::lock_guard<std::mutex> lock(observerMutex_);
    for (IControlNotify* o : observers_) o->OnReportConfig(macText, packet.PeerIp, packet.PeerPort, lines);
}

bool CControl::ReadDiscoverAck(DevicePacket& packet, const std::string& macText, int sealField, int bodyLength,
                               Answer* out) {
    static const char* kTag = "CControl::OnSocketMsg";
    // Whether the body carries the envelope magic, which needs at least kEnvelopeMagicSize bytes.
    // It decides how later messages to this device are sealed, once the answer is stored.
    const bool envelope = bodyLength >= static_cast<int>(kEnvelopeMagicSize) &&
                          HasEnvelopeMagic(packet.Body(), static_cast<size_t>(bodyLength));

    DeviceMessage msg;
    if (MessagePacker::Instance().UnpackDiscoverAck(&packet, &msg, bodyLength, sealField) != 0) {
        GetLogger()->Error("%s: ParseDiscoverAckMsg failed.", kTag);
        return false;
    }
    std::string stripped = msg.MAC;
    stripped.erase(std::remove(stripped.begin(), stripped.end(), ':'), stripped.end());
    // A MAC made only of colons, such as ":::", is reported as empty rather than as invalid.
    if (stripped.empty()) {
        GetLogger()->Error("%s: MAC is empty.", kTag);
        return false;
    }
    // The MAC is the device's key and its password: one form everywhere.
    const std::string mac = NormalizeMac(msg.MAC);
    if (mac.empty()) {
        GetLogger()->Error("%s: MAC is invalid.", kTag);
        return false;
    }

    // Anyone on the LAN can answer: what no device can be is never stored.
    uint8_t macBytes[6] = {};
    MacTextToBytes(mac, macBytes);
    const bool zeroMac = std::all_of(macBytes, macBytes + 6, [](uint8_t b) { return b == 0; });
    // The low bit of the first byte is the group bit: 01:00:5E:00:00:01 and FF:FF:FF:FF:FF:FF are
    // both rejected here.
    if (zeroMac || (macBytes[0] & 0x01) != 0) {  // the group bit marks multicast and broadcast
        GetLogger()->Error("%s: answer dropped, MAC %s is not a device's address.", kTag, mac.c_str());
        return false;
    }
    if (!IsValidIpText(msg.IP)) {
        GetLogger()->Error("%s: answer dropped, MAC %s: IP address is invalid.", kTag, mac.c_str());
        return false;
    }
    // A missing type is taken as 0. Anything outside the int16 range drops the answer.
    const int type = msg.Type.empty() ? 0 : TextToInt(msg.Type);
    if (type < INT16_MIN || type > INT16_MAX) {
        GetLogger()->Error("%s: answer dropped, MAC %s: device type is out of range.", kTag, mac.c_str());
        return false;
    }

    DeviceRecord record;
    record.MAC = mac;
    record.IPAddress = FieldText(msg.IP, kDeviceTextCap);
    record.Firmware = FieldText(msg.FW, kDeviceTextCap);

    std::string model = msg.Model;
    if (model.empty()) {
        // Without a model in the answer it is derived from the firmware. A stated model is taught
        // to the catalogue under its type and firmware prefix.
        model = ModelFromFirmware(msg.FW);
    } else {
        LearnModel(msg.Type, model, CDeviceModelCatalog::FirmwarePrefix(msg.FW));
    }
    if (model.empty()) {
        GetLogger()->Error("%s: Invailed device.", kTag);
        return false;
    }
    record.Type = type;
    // Type 1 is stored as type 0.
    if (record.Type == 1) record.Type = 0;
    record.DisplayName = FieldText(model, kDeviceNameCap);

    out->record = std::move(record);
    out->macText = macText;
    out->envelope = envelope;
    return true;
}

void CControl::StoreAnswers(const std::vector<Answer>& answers) {
    static const char* kTag = "CControl::OnSocketMsg";
    if (answers.empty()) return;
    std::vector<DeviceRecord> records;
    records.reserve(answers.size());
    for (const Answer& a : answers) records.push_back(a.record);
    // One transaction for the lot: each answer is checked against its row
    // inside it, so a second process discovering at the same time can never
    // add the same device twice, and an unchanged row is not written again.
    const std::vector<DeviceTable::Upsert> outcomes = DeviceTable::Instance().UpsertDevices(records);
    std::vector<const Answer*> stored;
    stored.reserve(answers.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        using U = DeviceTable::Upsert;
        const U u = outcomes[i];
        const DeviceRecord& record = answers[i].record;
        // Later messages to this device are sealed the way it answered. Only an
        // answer that made a row counts: forged or broken answers from any number
        // of spoofed MACs leave no state behind.
        const bool ok = u == U::Added || u == U::Updated || u == U::Unchanged;
        if (ok) {
            MessagePacker::Instance().SetEnvelopeFlag(answers[i].macText, answers[i].envelope);
            stored.push_back(&answers[i]);
        }
        // Full and AddFailed come from adding a new row, so they are logged as failed adds. Every
        // other failure is logged as a failed modify.
        const bool added = u == U::Added || u == U::Full || u == U::AddFailed;
        const char* line = added ? (ok ? "%s:Add device success! MAC:%s, IP:%s" : "%s:Add device failed! MAC:%s, IP:%s")
                                 : (ok ? "%s:Modify device success! MAC:%s, IP:%s"
                                       : "%s:Modify device failed! MAC:%s, IP:%s");
        GetLogger()->Info(line, kTag, record.MAC.c_str(), record.IPAddress.c_str());
    }
    if (stored.empty()) return;
    std::lock_guard<std::mutex> lock(observerMutex_);
    // Observers are told only after the whole batch is logged. Each observer hears every stored
    // answer in turn before the next observer does.
    for (IControlNotify* o : observers_)
        for (const Answer* a : stored) o->OnDiscoverAnswer(a->record.MAC, a->record.IPAddress, a->record.Firmware);
}

bool CControl::RegisterNotify(IControlNotify* observer) {
    // Null and duplicate observers are refused with false.
    if (!observer) return false;
    std::lock_guard<std::mutex> lock(observerMutex_);
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) return false;
    observers_.push_back(observer);
    return true;
}

bool CControl::UnregisterNotify(IControlNotify* observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    // Unregistering an observer that is not registered returns false.
    if (it == observers_.end()) return false;
    observers_.erase(it);
    return true;
}

bool CControl::SendConfigMsg(ConfigMessage kind, const std::string& ip, const std::string& mac,
                             const ConfigItems& table) {
    auto items = std::make_unique<ConfigItems>(table);
    auto packet = std::make_unique<DevicePacket>();
    // Returns false when the packet cannot be built, or when Send returns anything but 0.
    if (!BuildConfigPacket(*packet, kind, *items, ip, mac)) return false;
    return CMacProtoControl::Instance().Send(*packet) == 0;
}

bool CControl::SendRequestConfigMsg(const std::string& ip, const std::string& mac, const ConfigItems& keys) {
    return SendConfigMsg(ConfigMessage::Request, ip, mac, keys);
}

bool CControl::SendUpdateConfigMsg(const std::string& ip, const std::string& mac, const ConfigItems& lines) {
    return SendConfigMsg(ConfigMessage::Update, ip, mac, lines);
}

// ---------------------------------------------------------------- CDevice

int CDevice::DeleteAllDevices() { return DeviceTable::Instance().DeleteAllDevices(); }

// Only reports the mode of the next Discover; it does not flip the toggle.
int CDevice::NextDiscoverSealMode() { return g_discoverEnvelope.load() ? kSealEnvelope : kSealBare; }

int CDevice::SendDiscoverMsgToDevice(int rounds) {
    static const char* kTag = "CDevice::SendDiscoverMsgToDevice";
    // Zero or negative counts send one round.
    if (rounds < 1) rounds = 1;
    auto packet = std::make_unique<DevicePacket>();
    for (int i = 0; i < rounds; ++i) {
        DiscoverParams params;
        params.Protocal = kProtocolVersion;
        params.Extension = "-1";
        params.Flag = "5";
        params.MsgSeq = 0;
        // One buffer is reused, cleared at the start of each round.
        packet->Clear();
        // The toggle flips on every Discover, across calls too.
        const bool envelope = g_discoverEnvelope.load();
        if (MessagePacker::Instance().PackDiscover(packet.get(), &params, envelope ? kSealEnvelope : kSealBare) != 0) {
            GetLogger()->Error("%s: BuildDiscoverMsg failed.", kTag);
            return -1;
        }
        // The toggle flips only after a successful pack. A failed pack returns -1 with the toggle
        // unchanged, though earlier rounds have already been sent.
        g_discoverEnvelope = !envelope;
        std::memcpy(packet->PeerMac.data(), kDiscoveryGroupMac, 6);
        packet->PeerIp = kDiscoveryGroupIp;
        packet->PeerPort = kDevicePort;
        // Send's result is not checked, so 0 means every round was packed, not that every round
        // was sent.
        CMacProtoControl::Instance().Send(*packet);
    }
    return 0;
}
