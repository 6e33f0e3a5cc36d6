/*
 * Checks a firmware file and reads its version from its name, keeps the upgrade time-out setting,
 * and runs CUpgradeFlow, which upgrades the chosen devices a few at a time. Schedule moves waiting
 * items to upgrading and sends each the message while free slots and the staged-rollout rules
 * allow. Success comes either from a device answer taken up by TakeNotices or from the device
 * table read by StatusCheck after each rediscovery; failure comes from each item's own time-out.
 * Every end goes through Finish, which counts it, and CheckAllFinished stops the flow once every
 * item has ended. The device-side callbacks only fill answered_ and booted_ under noticeMutex_;
 * the timer handlers do the rest.
 */
#include "operations/workflow/UpgradeFlow.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/Log.h"
#include "common/LogTag.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "fileservices/Staging.h"
#include "protocol/MsgHandle.h"
#include "store/Settings.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t kItemTextCap = 32;        // 31 characters and the terminator
constexpr size_t kVersionInputBytes = 63;  // the file name is read from its first 63 bytes
}  // namespace

const char* UpgradeStatusText(int status) {
    // Indexed by the UpgradeStatus value 0..6; any other value gives an empty string.
    static const char* const kTexts[7] = {UiText("Waitting"), UiText("Downloading"), UiText("Upgrading"),
                                          UiText("Succeed"),  UiText("Failed"),      UiText("Cancelled"),
                                          UiText("Not started")};
    return status >= 0 && status < 7 ? kTexts[status] : "";
}

UpgradeItem MakeUpgradeItem(const DeviceRecord& record) {
    UpgradeItem item;
    item.ip = FieldText(record.IPAddress, kItemTextCap);
    item.mac = FieldText(record.MAC, kItemTextCap);
    item.firmware = FieldText(record.Firmware, kItemTextCap);
    item.model = FieldText(record.DisplayName, kItemTextCap);
    return item;
}

FirmwareVersion ParseFirmwareVersion(const std::string& fileName) {
    // Only the first 63 bytes are looked at, so a version that starts beyond them is not found.
    const std::string name = fileName.substr(0, kVersionInputBytes);
    std::string groups[4];
    size_t at = 0;
    int read = 0;
    // For "116.30.1.5.rom" the groups are 116, 30, 1 and 5, read reaches 4 and the version is
    // complete. For "116.30.rom" reading stops at read 2 on the 'r', giving "116.30.." and not
    // complete.
    for (; read < 4; ++read) {
        if (read > 0) {
            if (at >= name.size() || name[at] != '.') break;
            ++at;
        }
        size_t end = at;
        while (end < name.size() && end - at < kVersionGroupDigits && name[end] >= '0' && name[end] <= '9') ++end;
        if (end == at) break;
        groups[read] = name.substr(at, end - at);
        at = end;
    }
    FirmwareVersion v;
    // Groups not read stay empty, so the text always holds three dots.
    v.text = groups[0] + "." + groups[1] + "." + groups[2] + "." + groups[3];
    v.complete = read == 4;
    return v;
}

FirmwareCheck CheckFirmwareFile(const std::string& path, const std::string& address) {
    FirmwareCheck c;
    if (path.empty()) {
        c.message = "Please select firmware file first.";
        return c;
    }
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    // When no absolute path can be formed, the given path is kept as it is.
    c.path = ec ? path : abs.lexically_normal().string();
    c.fileName = FileNameOf(c.path);
    const fs::file_status st = fs::status(c.path, ec);
    // An error while reading the status is reported as a missing file.
    if (ec || !fs::exists(st)) {
        c.message = "The firmware file does not exist.";
        return c;
    }
    if (!fs::is_regular_file(st)) {
        c.message = "The firmware file is not a regular file.";
        return c;
    }
    // access asks the operating system whether the file can be read, using the process's real user
    // and group IDs.
    if (access(c.path.c_str(), R_OK) != 0) {
        c.message = "The firmware file cannot be read.";
        return c;
    }
    // An error while reading the size also ends here, with the same message as an empty file.
    if (fs::file_size(c.path, ec) == 0 || ec) {
        c.message = "The firmware file is empty.";
        return c;
    }
    const FirmwareVersion v = ParseFirmwareVersion(c.fileName);
    c.version = v.text;
    if (!v.complete) {
        c.message = "The firmware file name must begin with a version of four numbers, such as 116.30.1.5.rom.";
        return c;
    }
    if (!FitsField(v.text, UpgradeParams::kFirmwareVerWidth)) {
        c.message = "The version in the firmware file name is longer than 15 characters.";
        return c;
    }
    // Built by the same BuildFirmwareUrl that Url uses, so the length checked is the length of the
    // URL that Schedule sends.
    if (!FitsField(BuildFirmwareUrl(address, c.fileName), UpgradeParams::kFirmwareUrlWidth)) {
        c.message = "The firmware file name is too long: the address devices fetch it from must fit 127 characters.";
        return c;
    }
    c.ok = true;
    return c;
}

std::string StageCheckedFirmware(const FirmwareCheck& check) {
    // A failed check hands back its own message, so the caller shows a single string either way;
    // empty means staged.
    if (!check.ok) return check.message;
    return StageFirmwareFile(check.path) ? std::string() : std::string("Copy file failed.");
}

int ReadUpgradeTimeoutMinutes() {
    try {
        // Only a positive value is used, capped at 24 hours; otherwise, and after a logged store
        // error, the 30-minute default is returned.
        if (auto v = ReadSetting(kUpgradeTimeoutSettingKey)) {
            const int minutes = TextToInt(*v);
            if (minutes > 0) return std::min(minutes, kMaxUpgradeTimeoutMinutes);
        }
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "ReadUpgradeTimeoutMinutes", e.what());
    }
    return kDefaultUpgradeTimeoutMinutes;
}

bool WriteUpgradeTimeoutMinutes(int minutes) {
    // Clamped before storing: 0 becomes 1 and 2000 becomes 1440.
    minutes = std::clamp(minutes, 1, kMaxUpgradeTimeoutMinutes);
    try {
        return WriteSetting(kUpgradeTimeoutSettingKey, std::to_string(minutes), true);
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "WriteUpgradeTimeoutMinutes", e.what());
        return false;
    }
}

CUpgradeFlow::CUpgradeFlow(ITimerHost& timers, IDevicePort& port, ClockFn clock)
    : timers_(timers), port_(port), clock_(std::move(clock)), records_([] {
          return DeviceTable::Instance().ListAllDevices();
      }) {}

void CUpgradeFlow::SetFirmware(const std::string& fileName, const std::string& version) {
    fileName_ = fileName;
    version_ = version;
}

std::string CUpgradeFlow::Url() const { return BuildFirmwareUrl(address_, fileName_); }

std::string CUpgradeFlow::CountText() const { return std::to_string(finished_) + "/" + std::to_string(Total()); }

CUpgradeFlow::~CUpgradeFlow() {
    // After Unsubscribe returns no device call into this flow is running.
    if (subscribed_) port_.Unsubscribe(this);
}

void CUpgradeFlow::Start() {
    // itemMacs_ is filled before Subscribe because OnDeviceAnswer and OnDeviceBootup read it
    // without the lock.
    if (!subscribed_) {
        itemMacs_.clear();
        for (const UpgradeItem& item : items_) itemMacs_.insert(BareMac(item.mac));
        subscribed_ = port_.Subscribe(this);
    }
    timers_.StartTimer(kTimerSchedule, kScheduleIntervalMs);
    timers_.StartTimer(kTimerRediscover, kRediscoverIntervalMs);
    // Notices arrive only while subscribed, so timer 14 is started only then.
    if (subscribed_) timers_.StartTimer(kTimerNotice, kNoticeIntervalMs);
    Changed();
}

void CUpgradeFlow::Stop() {
    timers_.StopTimer(kTimerSchedule);
    timers_.StopTimer(kTimerRediscover);
    timers_.StopTimer(kTimerStatus);
    timers_.StopTimer(kTimerNotice);
    if (subscribed_) port_.Unsubscribe(this);
    // Cleared so the destructor does not unsubscribe again, and so a later Start subscribes again
    // and rebuilds itemMacs_.
    subscribed_ = false;
}

void CUpgradeFlow::OnDeviceAnswer(const std::string& mac, const std::string& /*ip*/, const std::string& firmware) {
    std::string bare = BareMac(mac);
    // Devices outside this upgrade are dropped before the lock is taken; a later answer from the
    // same device replaces the earlier firmware.
    if (!itemMacs_.count(bare)) return;
    std::lock_guard lock(noticeMutex_);
    answered_[std::move(bare)] = firmware;
}

void CUpgradeFlow::OnDeviceBootup(const std::string& mac, const std::string& /*ip*/) {
    std::string bare = BareMac(mac);
    if (!itemMacs_.count(bare)) return;
    std::lock_guard lock(noticeMutex_);
    booted_.insert(std::move(bare));
}

void CUpgradeFlow::TakeNotices() {
    std::map<std::string, std::string> answered;
    std::set<std::string> booted;
    {
        std::lock_guard lock(noticeMutex_);
        // Swapping the pending notices out keeps the lock short; everything below runs without it.
        answered.swap(answered_);
        booted.swap(booted_);
    }
    const int64_t now = clock_();
    // A pending discovery keeps this running on later ticks even when no new notice came.
    if (answered.empty() && booted.empty() && !bootupDiscoverDue_) return;
    bool finished = false;
    for (size_t i = 0; i < items_.size(); ++i) {
        UpgradeItem& item = items_[i];
        if (item.status != kUpgradeUpgrading) continue;
        const std::string bare = BareMac(item.mac);
        if (booted.count(bare)) bootupDiscoverDue_ = true;
        auto it = answered.find(bare);
        if (it == answered.end()) continue;
        item.reportedFirmware = it->second;
        // An answer with another version only updates reportedFirmware; the item then waits for a
        // later answer, the table check or its time-out.
        if (it->second != version_) continue;
        GetLogger()->Error("成功:%s, %s", item.mac.c_str(), it->second.c_str());
        Finish(i, kUpgradeSucceeded, "");
        finished = true;
    }
    // A device that booted shows its version in its next answer: ask now,
    // or once the gap since the last such discovery has passed.
    if (bootupDiscoverDue_ && (lastBootupDiscoverMs_ < 0 || now - lastBootupDiscoverMs_ >= kBootupDiscoverGapMs)) {
        bootupDiscoverDue_ = false;
        lastBootupDiscoverMs_ = now;
        port_.Discover(2);
    }
    // Only a success frees a slot, so without one there is nothing to schedule.
    if (!finished) return;
    CheckAllFinished();
    // The freed slots go to the next waiting devices at once.
    if (!done_ && !terminated_) {
        // Schedule signals the state change itself.
        Schedule();
    } else {
        Changed();
    }
}

void CUpgradeFlow::OnTimer(int id) {
    switch (id) {
        case kTimerSchedule: Schedule(); break;
        case kTimerRediscover: Rediscover(); break;
        case kTimerNotice: TakeNotices(); break;
        case kTimerStatus:
            // Timer 13 fires once: it is stopped here and restarted by the next Rediscover.
            timers_.StopTimer(kTimerStatus);  // once per rediscovery
            StatusCheck();
            break;
        default: break;
    }
}

void CUpgradeFlow::Finish(size_t index, int status, const std::string& reason) {
    UpgradeItem& item = items_[index];
    item.status = status;
    item.reason = reason;
    // Erasing does nothing for items that never started, such as cancelled or not started ones.
    inProgress_.erase(item.mac);
    // Callers finish only items still waiting or upgrading, so each item is counted once.
    ++finished_;
    if (status == kUpgradeFailed) ++failed_;
    ItemChanged(index);
}

void CUpgradeFlow::EndWaiting(const std::string& reason) {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].status == kUpgradeWaiting) Finish(i, kUpgradeNotStarted, reason);
}

bool CUpgradeFlow::MayStartMore() {
    // With a limit of 2, the second failure makes the next call end every waiting item as Not
    // started.
    if (maxFailures_ > 0 && failed_ >= maxFailures_) {
        EndWaiting("stopped after " + std::to_string(failed_) + " failed");
        return false;
    }
    // With a canary of 2, no third device starts while either of the first two is in progress;
    // once both have ended, one failure ends the rest, and otherwise started_ passes canary_ and
    // these checks stop applying.
    if (canary_ > 0 && started_ >= canary_) {
        // The canaries must all have ended, and all well, before the rest go.
        if (started_ == canary_ && !inProgress_.empty()) return false;
        if (started_ == canary_ && failed_ > 0) {
            EndWaiting("a canary device failed");
            return false;
        }
    }
    return true;
}

void CUpgradeFlow::Schedule() {
    // free may be zero or negative, for example maximum 1 with one device in progress, and then
    // nothing starts.
    const int free = maximum_ - static_cast<int>(inProgress_.size());
    // next carries over between slots; the item just started is no longer waiting, so the scan
    // resumes past it.
    size_t next = 0;
    for (int slot = 0; slot < free && MayStartMore(); ++slot) {
        // The first waiting item; those already on the version finish on the way.
        for (; next < items_.size(); ++next) {
            if (items_[next].status != kUpgradeWaiting) continue;
            // Compared with the firmware the item had when it was built, so such a device never
            // uses a slot.
            if (items_[next].firmware == version_) {
                Finish(next, kUpgradeSucceeded, "already on the version");
                continue;
            }
            break;
        }
        if (next >= items_.size()) break;
        UpgradeItem& item = items_[next];
        item.status = kUpgradeUpgrading;
        // sentAtMs is where the item's own time-out in StatusCheck counts from.
        item.sentAtMs = clock_();
        inProgress_.insert(item.mac);
        ++started_;
        ItemChanged(next);
        // A send failure ends the item at once; its slot is used up for this pass and the next
        // timer tick fills it.
        if (!SendUpgradeMessage(port_, item.ip, item.mac, version_, Url()))
            Finish(next, kUpgradeFailed, "the upgrade message could not be sent");
    }
    // Needed when every remaining item ended here as already on the version.
    CheckAllFinished();
    Changed();
}

void CUpgradeFlow::Rediscover() {
    port_.Discover(2);  // one in each seal form: a device answers only its own
    timers_.StartTimer(kTimerStatus, kStatusDelayMs);
}

void CUpgradeFlow::StatusCheck() {
    std::vector<DeviceRecord> snapshot;
    try {
        snapshot = records_();
    } catch (const std::exception& e) {
        // Nothing is decided without the table; the next check tries again.
        GetLogger()->Error("%s: %s", LOG_TAG("CUpgradeFlow"), e.what());
        if (onError_) onError_(e.what());
        return;
    }
    const int64_t now = clock_();
    for (size_t i = 0; i < items_.size(); ++i) {
        UpgradeItem& item = items_[i];
        if (item.status != kUpgradeUpgrading) continue;
        const DeviceRecord* seen = nullptr;
        for (const DeviceRecord& r : snapshot) {
            // Several records may share a MAC: seen keeps the last match, but the loop stops at a
            // match already on the new version, so any such record wins.
            if (BareMac(r.MAC) == BareMac(item.mac)) {
                seen = &r;
                if (r.Firmware == version_) break;
            }
        }
        if (seen) item.reportedFirmware = seen->Firmware;
        if (seen && seen->Firmware == version_) {
            GetLogger()->Error("成功:%s, %s", item.mac.c_str(), seen->Firmware.c_str());
            Finish(i, kUpgradeSucceeded, "");
            continue;
        }
        // With the 30-minute default, an item sent at 0 ms fails at the first check at or after 1
        // 800 000 ms.
        if (now - item.sentAtMs < timeoutMs_) continue;
        GetLogger()->Error("失败:%s, %s", item.mac.c_str(), seen ? seen->Firmware.c_str() : "");
        Finish(i, kUpgradeFailed, seen ? "still on " + seen->Firmware : std::string("not seen"));
    }
    CheckAllFinished();
    Changed();
}

void CUpgradeFlow::Terminate() {
    // Once done there is nothing left to cancel; items still upgrading keep being followed, so
    // done_ can come later from StatusCheck or TakeNotices.
    if (done_) return;
    terminated_ = true;
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].status == kUpgradeWaiting) Finish(i, kUpgradeCancelled, "terminated by the user");
    CheckAllFinished();
    Changed();
}

void CUpgradeFlow::CheckAllFinished() {
    // Total counts every item, so done needs each one ended; with no items the first check already
    // ends the flow.
    if (done_ || finished_ < Total()) return;
    done_ = true;
    // Stop halts every timer and unsubscribes, so nothing fires or arrives after done.
    Stop();
}
