#pragma once
// Firmware upgrade: the firmware file's check and version, the upgrade items,
// the scheduling of at most N devices at a time, the follow-up through
// rediscovery and the device table, each device's own time-out, and the
// cancel rules. The upgrade dialog and `torvane-cli upgrade` both drive it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "operations/workflow/DevicePort.h"
#include "operations/workflow/Timers.h"
#include "store/DeviceTable.h"

enum UpgradeStatus {
    kUpgradeWaiting = 0,
    kUpgradeDownloading = 1,  // never entered: the device does not tell
    kUpgradeUpgrading = 2,
    kUpgradeSucceeded = 3,
    kUpgradeFailed = 4,
    kUpgradeCancelled = 5,  // still waiting when the user terminated the upgrade
    kUpgradeNotStarted = 6,  // left out by a staged rollout (canary failed, failure limit reached)
};
// "Waitting", "Downloading", "Upgrading", "Succeed", "Failed", "Cancelled", "Not started".
const char* UpgradeStatusText(int status);

struct UpgradeItem {
    int reserved = 0;
    int status = kUpgradeWaiting;
    std::string ip;
    std::string mac;
    std::string firmware;  // the version the device had
    std::string model;
    // Filled as the upgrade goes on.
    std::string reportedFirmware;  // what the device table showed last
    std::string reason;            // why it failed, or a note on success
    int64_t sentAtMs = -1;         // clock time of the UpgradeSend
};
// From a device record; each text only when it fits 31 characters.
UpgradeItem MakeUpgradeItem(const DeviceRecord& record);

// The version at the start of a firmware file name: four groups of decimal
// digits joined by ".", read as far as they go (each group at most
// kVersionGroupDigits digits). complete: all four groups were read.
struct FirmwareVersion {
    std::string text;  // always "a.b.c.d", groups not read left empty ("..." for none)
    bool complete = false;
};
inline constexpr size_t kVersionGroupDigits = 15;
FirmwareVersion ParseFirmwareVersion(const std::string& fileName);

// The firmware file checked before anything is staged or sent.
struct FirmwareCheck {
    bool ok = false;
    std::string message;   // why not, for the user
    std::string path;      // absolute
    std::string fileName;  // the name devices fetch
    std::string version;   // what the devices must report afterwards
};
// Exists, is a regular readable non-empty file, its name gives a version of
// four numeric groups (15 characters at most) and its URL on `address` fits
// the message (127 characters).
FirmwareCheck CheckFirmwareFile(const std::string& path, const std::string& address);

// Copies the checked file where the HTTP service serves it, under a temporary
// name renamed into place. Empty on success, else the reason (logged).
std::string StageCheckedFirmware(const FirmwareCheck& check);

// Time-out of each device from its own send: the "UpgradeTimeoutMinutes"
// setting (minutes, default 30: a slow device flashing a large image needs it).
inline constexpr char kUpgradeTimeoutSettingKey[] = "UpgradeTimeoutMinutes";
inline constexpr int kDefaultUpgradeTimeoutMinutes = 30;
inline constexpr int kMaxUpgradeTimeoutMinutes = 24 * 60;
int ReadUpgradeTimeoutMinutes();
// Stores the time-out (clamped to 1 .. 24 hours); false when the store fails (logged).
bool WriteUpgradeTimeoutMinutes(int minutes);

class IUpgradeObserver {
public:
    virtual ~IUpgradeObserver() = default;
    virtual void ItemChanged(int /*index*/) {}
    // Counts, status text or the cancel button's meaning changed.
    virtual void StateChanged() {}
};

// Besides the status checks after each rediscovery, the flow listens to the
// device side: a device that answers discovery with the new version succeeds
// as soon as the answer arrives, its slot goes to the next waiting device at
// once, and a Bootup message from an upgrading device asks for a discovery
// right away instead of at the next round.
class CUpgradeFlow : public IReportListener {
public:
    enum { kTimerSchedule = 11, kTimerRediscover = 12, kTimerStatus = 13, kTimerNotice = 14 };
    static constexpr int kScheduleIntervalMs = 2000;
    static constexpr int kRediscoverIntervalMs = 20000;
    static constexpr int kStatusDelayMs = 3000;
    // How often what the devices said is taken up on the flow's thread.
    static constexpr int kNoticeIntervalMs = 100;
    // Bootup messages of many devices ask for one discovery at most this often
    // (a Bootup within the gap is answered by a discovery at its end).
    static constexpr int kBootupDiscoverGapMs = 1000;

    using ClockFn = std::function<int64_t()>;
    using RecordsFn = std::function<std::vector<DeviceRecord>()>;

    // clock: milliseconds of a monotonic clock (CManualTimers::Now in tests).
    CUpgradeFlow(ITimerHost& timers, IDevicePort& port, ClockFn clock);
    ~CUpgradeFlow() override;
    CUpgradeFlow(const CUpgradeFlow&) = delete;
    CUpgradeFlow& operator=(const CUpgradeFlow&) = delete;

    // The device side (the core's worker thread): noted here, taken up by timer 14.
    void OnReport(const std::string&, const std::string&, int, const std::vector<std::string>&) override {}
    void OnDeviceAnswer(const std::string& mac, const std::string& ip, const std::string& firmware) override;
    void OnDeviceBootup(const std::string& mac, const std::string& ip) override;

    void SetObserver(IUpgradeObserver* observer) { observer_ = observer; }
    // Store errors caught during a status check (the window shows them).
    void SetErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }
    // Where the device records come from (default: the whole device table).
    void SetRecordSource(RecordsFn source) { records_ = std::move(source); }

    // Inputs, before Start.
    void SetFirmware(const std::string& fileName, const std::string& version);
    void SetItems(std::vector<UpgradeItem> items) { items_ = std::move(items); }
    void SetMaximum(int maximum) { maximum_ = maximum; }
    // Staged rollout (0: off). Canary: the first n devices sent the upgrade
    // go alone; the rest start only once all n succeeded, else they end "Not
    // started". Failure limit: once k devices failed no new one starts and
    // the waiting ones end "Not started".
    void SetCanary(int n) { canary_ = std::max(0, n); }
    void SetMaxFailures(int k) { maxFailures_ = std::max(0, k); }
    int Canary() const { return canary_; }
    int MaxFailures() const { return maxFailures_; }
    void SetTimeoutMs(int64_t ms) { timeoutMs_ = ms; }
    // The PC address the firmware URL names.
    void SetServerAddress(const std::string& address) { address_ = address; }

    // Starts scheduling (timer 11) and rediscovery (timer 12).
    void Start();
    void OnTimer(int id);
    // The window closes: every timer stops.
    void Stop();

    // The cancel button: done -> close at once; else the question is asked
    // and its answer handed to Terminate (Yes) or ignored.
    bool Done() const { return done_; }
    // Terminating: every waiting item is cancelled; upgrading ones are still followed.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Terminated with devices still upgrading: the dialog goes on following them.
    bool Following() const { return terminated_ && !done_; }

    const std::vector<UpgradeItem>& Items() const { return items_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& Version() const { return version_; }
    std::string Url() const;
    int Maximum() const { return maximum_; }
    int64_t TimeoutMs() const { return timeoutMs_; }
    int FinishedCount() const { return finished_; }
    int Total() const { return static_cast<int>(items_.size()); }
    size_t InProgress() const { return inProgress_.size(); }
    // "finished/total".
    std::string CountText() const;

    // One rediscovery round and one status check now (timers 12 and 13 do this).
    // A rediscovery asks in both seal forms, so every device hears its own.
    void Rediscover();
    void StatusCheck();
    // Takes up what the devices said since the last time (timer 14 does this).
    void TakeNotices();

private:
    void Schedule();
    void Finish(size_t index, int status, const std::string& reason);
    void CheckAllFinished();
    // Staged rollout: whether another device may start now; ends the waiting
    // ones "Not started" when none ever will.
    bool MayStartMore();
    void EndWaiting(const std::string& reason);
    void ItemChanged(size_t index) {
        if (observer_) observer_->ItemChanged(static_cast<int>(index));
    }
    void Changed() {
        if (observer_) observer_->StateChanged();
    }

    ITimerHost& timers_;
    IDevicePort& port_;
    ClockFn clock_;
    RecordsFn records_;
    IUpgradeObserver* observer_ = nullptr;
    std::function<void(const std::string&)> onError_;

    std::string fileName_, version_, address_;
    std::vector<UpgradeItem> items_;
    int maximum_ = 1;
    int64_t timeoutMs_ = int64_t{kDefaultUpgradeTimeoutMinutes} * 60 * 1000;
    int finished_ = 0;
    int canary_ = 0, maxFailures_ = 0;
    int started_ = 0, failed_ = 0;  // devices sent the upgrade; of them (or not sent) failed
    std::set<std::string> inProgress_;  // MACs being upgraded
    bool done_ = false;
    bool terminated_ = false;

    bool subscribed_ = false;
    int64_t lastBootupDiscoverMs_ = -1;
    bool bootupDiscoverDue_ = false;  // a Bootup waits for the gap to pass
    // Fixed once started: the items' MACs (bare), read by the worker thread.
    std::unordered_set<std::string> itemMacs_;
    std::mutex noticeMutex_;
    std::map<std::string, std::string> answered_;  // bare MAC -> firmware it answered with
    std::set<std::string> booted_;                 // bare MACs that sent Bootup
};
