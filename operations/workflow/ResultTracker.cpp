/*
 * Tracks whether each selected device took the lines sent to it. One of the Set*Lines calls,
 * together with selection_, sent_ and unsent_, must be in place before Start; the setter called
 * last decides the mode. Start builds the awaited lines and one row per device, starts the worker
 * thread and three timers. Each request tick hands a cycle to the worker, which asks devices still
 * in progress for their waiting keys; OnReport, on the port's thread, confirms or fails lines;
 * status passes turn line states into row statuses for the observer. mutex_ guards expected_,
 * inProgress_, the cycle queue and stats shared with the worker and the report thread.
 */
#include "operations/workflow/ResultTracker.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>

#include "common/Log.h"
#include "common/Text.h"
#include "common/Utilities.h"
#include "store/DeviceTable.h"

namespace {
// A line as the window awaits it; nullopt when nothing is left of it.
std::optional<ExpectedLine> MakeExpected(const std::string& text) {
    ExpectedLine line;
    if (!SplitKeyValue(text, &line.key, &line.value)) return std::nullopt;
    return line;
}
}  // namespace

const char* ResultStatusText(int status) {
    switch (status) {
        case kResultInProgress: return UiText("In progress");
        case kResultSuccess: return UiText("Success");
        case kResultFailed: return UiText("Failed");
        case kResultTimeOut: return UiText("Time out");
        case kResultPartial: return UiText("Partial success");
        case kResultCommandSent: return UiText("Command sent successfully");
    }
    // Unknown status codes give an empty string.
    return "";
}

const char* ExpectedLineStatusText(int status) {
    switch (status) {
        // A line still waiting when the text is needed is shown as timed out.
        case ExpectedLine::kWaiting: return UiText("Time out");
        case ExpectedLine::kConfirmed: return UiText("Success");
        case ExpectedLine::kFailed: return UiText("Failed");
        case ExpectedLine::kUrlConfirmed: return UiText("Command sent successfully.");
    }
    return "";
}

const char* ExpectedLineResultText(const ExpectedLine& line) {
    // A failed line that has a reason, such as a line that was never sent, shows that reason
    // instead of the generic text.
    return line.status == ExpectedLine::kFailed && !line.reason.empty() ? line.reason.c_str()
                                                                         : ExpectedLineStatusText(line.status);
}

CResultTracker::CResultTracker(ITimerHost& timers, IDevicePort& port) : timers_(timers), port_(port) {
    // subscribed_ records whether the port took the subscription, so the destructor unsubscribes
    // only in that case.
    subscribed_ = port_.Subscribe(this);
}

CResultTracker::~CResultTracker() {
    // No report may arrive once we are going: the core calls observers under its
    // lock, so after Unsubscribe returns none is running.
    if (subscribed_) port_.Unsubscribe(this);
    // The timers stop before the worker is joined, so no request tick queues a cycle while the
    // worker is ending.
    timers_.StopTimer(kTimerRequest);
    timers_.StopTimer(kTimerStatus);
    timers_.StopTimer(kTimerAddress);
    if (worker_.joinable()) {
        worker_.request_stop();
        {
            // Taking and releasing the lock means the worker is either before its predicate check
            // or already waiting, so the notify that follows cannot be lost.
            std::lock_guard lock(mutex_);
        }
        wake_.notify_all();
        worker_.join();
    }
}

void CResultTracker::SetManualLines(const std::vector<std::string>& lines) {
    // Each setter clears the other modes' lines; BuildExpected still checks manual first, then
    // catalogue, then network.
    perType_.clear();
    allTypes_.clear();
    network_.clear();
    manual_ = lines;
}

void CResultTracker::SetCatalogueLines(const std::map<int, std::vector<std::string>>& perType,
                                       const std::vector<std::string>& allTypes) {
    manual_.clear();
    network_.clear();
    perType_ = perType;
    allTypes_ = allTypes;
}

void CResultTracker::SetNetworkLines(const std::map<std::string, std::vector<std::string>>& lines) {
    manual_.clear();
    perType_.clear();
    allTypes_.clear();
    network_ = lines;
}

// Callers hold mutex_. expected_ gets an entry for each selected device, except in network mode,
// where a device without lines is skipped, has no entry, and a status pass marks it Failed.
void CResultTracker::BuildExpected() {
    expected_.clear();
    bareToKey_.clear();
    const bool manualMode = !manual_.empty();
    // Catalogue mode needs perType_ to be non-empty; with perType_ empty and no other mode set,
    // each device gets an empty list and ends as Failed.
    const bool catalogueMode = !manualMode && !perType_.empty();
    const bool networkMode = !manualMode && !catalogueMode && !network_.empty();
    for (const auto& [mac, device] : selection_) {
        std::vector<ExpectedLine> list;
        const auto unsentIt = unsent_.find(mac);
        auto addLines = [&](const std::vector<std::string>& texts, const std::function<bool(const std::string&)>& failed) {
            for (size_t i = 0; i < texts.size(); ++i) {
                const std::string& text = texts[i];
                std::optional<ExpectedLine> line = MakeExpected(text);
                if (!line) continue;
                if (failed(text)) line->status = ExpectedLine::kFailed;
                // i counts positions in the given texts, including texts that MakeExpected
                // skipped, so reasons in unsent_ must use the same positions: a reason at index 2
                // fails the third text.
                if (unsentIt != unsent_.end() && i < unsentIt->second.size() && !unsentIt->second[i].empty()) {
                    line->status = ExpectedLine::kFailed;
                    line->reason = unsentIt->second[i];
                }
                list.push_back(*line);
            }
        };
        // In manual and network modes, a text that SplitKeyValue splits but that has no '=' is
        // kept in the list as failed.
        auto noEquals = [](const std::string& t) { return t.find('=') == std::string::npos; };
        if (manualMode) {
            addLines(manual_, noEquals);
        } else if (catalogueMode) {
            auto typeIt = perType_.find(device.Type);
            // In catalogue mode every device awaits all of allTypes_; a line fails for a device
            // whose type has no entry in perType_, or whose entry does not list that exact text.
            addLines(allTypes_, [&](const std::string& t) {
                return typeIt == perType_.end() ||
                       std::find(typeIt->second.begin(), typeIt->second.end(), t) == typeIt->second.end();
            });
        } else if (networkMode) {
            auto it = network_.find(mac);
            if (it == network_.end()) continue;
            addLines(it->second, noEquals);
        }
        auto sentIt = sent_.find(mac);
        // Every line of a device whose message did not leave is failed, so nothing is ever
        // requested from it.
        if (sentIt != sent_.end() && !sentIt->second) {
            for (auto& line : list) line.status = ExpectedLine::kFailed;
        }
        expected_[mac] = std::move(list);
        // bareToKey_ maps the BareMac form back to the selection's spelling, so reports match
        // whatever spelling they use.
        bareToKey_[BareMac(mac)] = mac;
    }
}

void CResultTracker::Start() {
    {
        std::lock_guard lock(mutex_);
        BuildExpected();
    }
    rows_.clear();
    completed_ = false;
    for (const auto& [mac, device] : selection_) {
        ResultRow row{device.model, device.ip, mac, kResultInProgress};
        auto it = sent_.find(mac);
        // A device missing from sent_, or marked false there, starts as Failed and is never
        // requested.
        if (it == sent_.end() || !it->second) row.status = kResultFailed;
        {
            std::lock_guard lock(mutex_);
            if (auto e = expected_.find(mac); e != expected_.end())
                for (const ExpectedLine& line : e->second) row.unsentLines = row.unsentLines || !line.reason.empty();
        }
        rows_.push_back(row);
    }
    {
        std::lock_guard lock(mutex_);
        inProgress_.clear();
        // The worker requests only rows that are in progress, keyed by MAC and holding the address
        // to send to.
        for (const auto& row : rows_)
            if (row.status == kResultInProgress) inProgress_[row.mac] = row.ip;
    }
    for (size_t i = 0; i < rows_.size(); ++i)
        if (observer_) observer_->RowChanged(static_cast<int>(i));
    // An immediate pass can finish the job at once when every row is already settled; completed_
    // then keeps the status timer from starting.
    StatusPass();
    worker_ = std::jthread([this](std::stop_token stop) { WorkerLoop(stop); });
    timers_.StartTimer(kTimerRequest, kRequestIntervalMs);
    if (!completed_) timers_.StartTimer(kTimerStatus, kStatusIntervalMs);
    timers_.StartTimer(kTimerAddress, kAddressIntervalMs);
}

void CResultTracker::OnTimer(int id) {
    switch (id) {
        case kTimerRequest: {
            {
                std::lock_guard lock(mutex_);
                // Ticks that come faster than the worker runs add up in pendingCycles_ and then
                // run back to back.
                ++pendingCycles_;
            }
            wake_.notify_all();
            unsigned n = ++cycles_;
            // If kFinalCycle is N, tick N makes reports final, and tick N+1 still queues one more
            // cycle before it stops this timer.
            if (n > kFinalCycle) timers_.StopTimer(kTimerRequest);
            break;
        }
        case kTimerStatus: StatusPass(); break;
        case kTimerAddress: AddressRefresh(); break;
        default: break;
    }
}

void CResultTracker::WorkerLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The wait returns on a pending cycle or on a stop request, and a stop ends the loop even
        // when cycles are still pending.
        wake_.wait(lock, stop, [&] { return pendingCycles_ > 0; });
        if (stop.stop_requested()) break;
        --pendingCycles_;
        workerBusy_ = true;
        // The cycle runs without the lock, so OnReport and the timers can take mutex_ while
        // messages go out.
        lock.unlock();
        RunRequestCycle();
        lock.lock();
        workerBusy_ = false;
        idle_.notify_all();
    }
    workerBusy_ = false;
    idle_.notify_all();
}

void CResultTracker::WaitWorkerIdle() {
    std::unique_lock lock(mutex_);
    // Returns once no cycle is queued or running, or straight away when the worker is not
    // joinable.
    idle_.wait(lock, [&] { return (pendingCycles_ == 0 && !workerBusy_) || !worker_.joinable(); });
}

CResultTracker::CycleStats CResultTracker::Stats() {
    std::lock_guard lock(mutex_);
    return stats_;
}

void CResultTracker::RunRequestCycle() {
    const auto started = std::chrono::steady_clock::now();
    size_t messages = 0;
    std::map<std::string, std::string> snapshot;
    {
        std::lock_guard lock(mutex_);
        // The cycle works on a copy, so rows that settle or change address meanwhile do not
        // disturb the loop.
        snapshot = inProgress_;
    }
    for (const auto& [mac, ip] : snapshot) {
        std::vector<std::string> keys, awaited;
        {
            std::lock_guard lock(mutex_);
            auto it = expected_.find(mac);
            if (it == expected_.end()) continue;
            for (ExpectedLine& line : it->second) {
                if (line.status != ExpectedLine::kWaiting) continue;
                const std::string text = line.key + "=" + line.value;
                // A waiting line longer than kMaxRequestLine UTF-16 units cannot be asked for and
                // is failed instead.
                if (Utf16Length(text) <= kMaxRequestLine) {
                    keys.push_back(line.key);
                    awaited.push_back(text);
                } else {
                    line.status = ExpectedLine::kFailed;
                }
            }
        }
        if (keys.empty()) continue;
        // The device answers with the lines it holds: keys go in groups whose
        // answer fits one frame as the lines sent did.
        const std::string& deviceMac = mac;  // clang 14 cannot capture a structured binding
        // PlanSlices groups indexes into awaited; each group's keys go out through
        // SendRequestGroups, whose count of messages is added up for the stats.
        const SlicePlan plan = PlanSlices(
            awaited, [&deviceMac](const std::vector<std::string>& lines) { return UpdateFitsOneFrame(deviceMac, lines); });
        for (const auto& slice : plan.slices) {
            std::vector<std::string> group;
            for (size_t i : slice) group.push_back(keys[i]);
            messages += static_cast<size_t>(
                SendRequestGroups(port_, ip, mac, group, "CDeviceListUpdateResultDlg::OnThreadRequestResult"));
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::lock_guard lock(mutex_);
    ++stats_.cycles;
    stats_.maxMs = std::max(stats_.maxMs, ms);
    stats_.totalMs += ms;
    stats_.messages += messages;
}

void CResultTracker::OnReport(const std::string& mac, const std::string& /*ip*/, int /*port*/,
                              const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    auto keyIt = bareToKey_.find(BareMac(mac));
    if (keyIt == bareToKey_.end()) return;
    auto it = expected_.find(keyIt->second);
    if (it == expected_.end()) return;
    // After the final cycle, a report that does not hold a waiting line fails it instead of
    // leaving it waiting.
    const bool final = cycles_.load() >= kFinalCycle;
    for (ExpectedLine& line : it->second) {
        if (line.status != ExpectedLine::kWaiting) continue;
        const bool url = line.key.find(".Url") != std::string::npos;
        // For a key containing ".Url" the value is not compared: the device must report "key="
        // exactly, and a match counts only as kUrlConfirmed.
        const std::string awaited = line.key + "=" + (url ? std::string() : line.value);
        // The match is on the exact "key=value" text; a different value leaves the line waiting
        // until the final cycle.
        if (std::find(lines.begin(), lines.end(), awaited) != lines.end())
            line.status = url ? ExpectedLine::kUrlConfirmed : ExpectedLine::kConfirmed;
        else if (final)
            line.status = ExpectedLine::kFailed;
    }
}

void CResultTracker::StatusPass() { RunStatusPass(false); }

void CResultTracker::EndTracking() { RunStatusPass(true); }

// timeUp, passed by EndTracking, turns waiting rows into Time out even before the final cycle.
void CResultTracker::RunStatusPass(bool timeUp) {
    bool anyInProgress = false;
    std::vector<int> changed;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < rows_.size(); ++i) {
            ResultRow& row = rows_[i];
            if (row.status != kResultInProgress) continue;
            auto it = expected_.find(row.mac);
            int status;
            if (it == expected_.end() || it->second.empty()) {
                status = kResultFailed;
            } else {
                bool waiting = false, failed = false, confirmed = false, url = false;
                for (const ExpectedLine& line : it->second) {
                    waiting |= line.status == ExpectedLine::kWaiting;
                    failed |= line.status == ExpectedLine::kFailed;
                    confirmed |= line.status == ExpectedLine::kConfirmed;
                    url |= line.status == ExpectedLine::kUrlConfirmed;
                }
                // Precedence: any waiting line, then failed together with confirmed (Partial),
                // then any URL line (Command sent), then Success when nothing failed. For example,
                // one failed line and one URL line give Command sent.
                if (waiting)
                    status = cycles_.load() < kFinalCycle && !timeUp ? kResultInProgress : kResultTimeOut;
                else if (failed && confirmed)
                    status = kResultPartial;
                else if (url)
                    status = kResultCommandSent;
                else if (!failed)
                    status = kResultSuccess;
                else
                    status = kResultFailed;
            }
            if (status != kResultInProgress) {
                // Settled rows leave inProgress_, so the worker stops asking them.
                inProgress_.erase(row.mac);
                changed.push_back(static_cast<int>(i));
            }
            row.status = status;
            anyInProgress = anyInProgress || status == kResultInProgress;
        }
    }
    // Observer calls come after the lock is released.
    for (int i : changed)
        if (observer_) observer_->RowChanged(i);
    // Completed fires only once, because completed_ is reset only by Start.
    if (!anyInProgress && !completed_) {
        timers_.StopTimer(kTimerStatus);
        completed_ = true;
        if (observer_) observer_->Completed();
    }
}

void CResultTracker::AddressRefresh() {
    std::vector<DeviceRecord> records;
    try {
        records = DeviceTable::Instance().ListDevices("", "", "", true);
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CDeviceListUpdateResultDlg", e.what());
        if (onError_) onError_(e.what());
        // A store error is logged and passed to onError_, and leaves every row unchanged.
        return;
    }
    // One look-up per row: a search of the table per row grows with the
    // square of the site.
    std::unordered_map<std::string_view, const DeviceRecord*> byMac;
    byMac.reserve(records.size());
    // The string_view keys point into records, which outlives the map within this function.
    for (const DeviceRecord& r : records) byMac.emplace(r.MAC, &r);
    for (size_t i = 0; i < rows_.size(); ++i) {
        ResultRow& row = rows_[i];
        auto found = byMac.find(row.mac);
        if (found == byMac.end() || found->second->IPAddress == row.ip) continue;
        row.ip = found->second->IPAddress;
        {
            std::lock_guard lock(mutex_);
            auto it = inProgress_.find(row.mac);
            // The worker's address for the device changes too, so later requests go to the new
            // address.
            if (it != inProgress_.end()) it->second = row.ip;
        }
        if (observer_) observer_->RowChanged(static_cast<int>(i));
    }
}

std::optional<std::vector<ExpectedLine>> CResultTracker::Detail(const std::string& mac) {
    std::lock_guard lock(mutex_);
    auto it = expected_.find(mac);
    if (it == expected_.end()) return std::nullopt;
    // A copy is returned under the lock, so the caller can read it while reports keep changing
    // expected_.
    return it->second;
}
