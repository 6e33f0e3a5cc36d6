#include "core/Session.h"

#include <cstring>

#include "common/CommUdp.h"
#include "common/DeviceModelCatalog.h"
#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "fileservices/TftpServer.h"
#include "protocol/MacProtoControl.h"
#include "protocol/MessagePacker.h"
#include "store/Database.h"
#include "store/DeviceTable.h"
#include "store/Settings.h"

CCoreSession::CCoreSession(CoreSessionOptions options) : options_(std::move(options)) {}

CCoreSession::~CCoreSession() { Close(); }

void CCoreSession::SetStartTftp(bool start) {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    options_.startTftp = start;
}

int CCoreSession::Open() {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    if (open_) return 0;

    // The loopback channel (its failure is fatal there).
    CCommControl::Instance().Open();
    // The database, brought up to date (an open failure is fatal there).
    OpenStore();
    // How much log a job may fill before the file rotates.
    ApplyLogFileSettings();
    // The adapters to use: --interface when given, else the stored setting,
    // else every adapter with an IPv4 address.
    if (HostAdapters().empty()) {
        auto stored = ReadAdapterAllowList();
        if (!stored.empty()) SetHostAdapters(stored);
    }
    // The PC's own address.
    SetLocalIP(GetHostAddress());
    // Packer and device table, before the first frame can arrive.
    MessagePacker::Instance();
    DeviceTable::Instance();
    // Packet capture; every accepted frame is queued for the worker.
    CMacProtoControl::Instance().SetPacketSink([this](std::unique_ptr<DevicePacket>& p) { control_.PostPacket(p); });
    CMacProtoControl::Instance().Init();
    // The TFTP server devices fetch their files from.
    if (options_.startTftp) {
        auto busy = options_.tftpPortBusy;
        CTftpServerControl::Start([busy] {
            GetLogger()->Error("%s: TFTP port 69 cannot be bound.", "CControl::Init");
            if (busy) busy();
        });
        tftpStarted_ = true;
    }
    // Tick and worker threads last, once everything they dispatch to is up.
    control_.StartThreads();
    open_ = true;
    GetLogger()->Info("Init successs.");
    return 0;
}

void CCoreSession::Close(int idleMs) {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // A session stops only what it started (another may run by now).
    if (!open_) return;
    if (idleMs > 0) control_.WaitIdle(idleMs);
    CMacProtoControl::Instance().Stop();
    // No frame may reach this session's queue once it is gone.
    CMacProtoControl::Instance().SetPacketSink(nullptr);
    if (tftpStarted_) {
        CTftpServerControl::Stop();
        tftpStarted_ = false;
    }
    control_.StopThreads();
    CDeviceModelCatalog::Instance().Flush();
    open_ = false;
}

void CCoreSession::SetLocalIP(const std::string& ip) {
    std::lock_guard<std::mutex> lock(addressMutex_);
    localIp_ = FieldText(ip, kPeerIpCapacity);
}

std::string CCoreSession::LocalIP() const {
    std::lock_guard<std::mutex> lock(addressMutex_);
    return localIp_;
}

int CCoreSession::GetLocalIP(char* out, size_t capacity) const {
    if (!out || capacity == 0) return -1;
    std::string ip = LocalIP();
    if (ip.size() + 1 > capacity) return -1;
    std::memcpy(out, ip.c_str(), ip.size() + 1);
    return 0;
}

int CCoreSession::DeleteAllDevices() { return CDevice::DeleteAllDevices(); }

int CCoreSession::DiscoverDevices(int rounds) { return CDevice::SendDiscoverMsgToDevice(rounds); }
