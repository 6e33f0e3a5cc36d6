/*
 * Runs discovery and timers without a window, on polling loops. DiscoverWanted empties the device
 * table and broadcasts discovery once a second. When the port takes a subscription, it counts
 * answers through CAnswerWatch and reads the table only once every wanted MAC has answered or time
 * is up; otherwise it reads the table at each 100 ms look. RunTimersUntil advances CManualTimers
 * by the real time elapsed, sleeping until the next timer is due but never more than 50 ms.
 */
#include "operations/workflow/Headless.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {
using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Hears which devices answered (bare MACs) as the core stores their rows,
// so the wait need not read the whole table to count them.
class CAnswerWatch : public IReportListener {
public:
    void OnReport(const std::string&, const std::string&, int, const std::vector<std::string>&) override {}
    // Runs on the core worker thread, so the mutex guards fresh_ against Take on the waiting
    // thread.
    void OnDeviceAnswer(const std::string& mac, const std::string&, const std::string&) override {
        std::lock_guard lock(mutex_);
        fresh_.push_back(BareMac(mac));
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        std::lock_guard lock(mutex_);
        // The swap hands over every MAC gathered since the last Take and leaves fresh_ empty, all
        // under the lock.
        out.swap(fresh_);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> fresh_;
};

}  // namespace

std::map<std::string, DeviceRecord> DiscoverWanted(
    IDevicePort& port, const std::vector<std::string>& wanted, int waitMs,
    const std::function<void(size_t found, int64_t elapsedMs)>& onTick) {
    // Wanted texts by their bare MAC: one look-up per row, not a search.
    std::unordered_map<std::string, std::vector<const std::string*>> wantedByMac;
    // Several wanted texts may share one bare MAC, and each of them gets the record.
    for (const std::string& w : wanted) wantedByMac[BareMac(w)].push_back(&w);
    std::map<std::string, DeviceRecord> found;
    auto readTable = [&] {
        std::vector<DeviceRecord> all;
        try {
            all = DeviceTable::Instance().ListAllDevices();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "device table: %s\n", e.what());
        }
        // `found` is rebuilt from scratch at every read.
        found.clear();
        for (const DeviceRecord& r : all) {
            if (wanted.empty()) {
                found[r.MAC] = r;
                continue;
            }
            auto it = wantedByMac.find(BareMac(r.MAC));
            if (it == wantedByMac.end()) continue;
            for (const std::string* w : it->second) found[*w] = r;
        }
    };
    // The table is emptied first so that only devices answering during this wait are counted; the
    // result of the call is not checked.
    port.DeleteAllDevices();
    // Answers are counted as they are stored; the table is read when they
    // say every wanted device is there, and at the end. A port that tells no
    // answers has the table read at every look.
    CAnswerWatch watch;
    const bool watching = port.Subscribe(&watch);
    std::unordered_set<std::string> answered;
    size_t answeredWanted = 0;
    const auto start = Clock::now();
    int64_t nextDiscover = 0;
    for (;;) {
        const int64_t now = ElapsedMs(start);
        // nextDiscover starts at 0, so the first pass broadcasts at once.
        if (now >= nextDiscover) {
            port.Discover(2);
            nextDiscover = now + 1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // timeUp is taken after the sleep, so the pass that ends the loop still reads the table.
        const bool timeUp = ElapsedMs(start) >= waitMs;
        size_t count = 0;
        if (watching) {
            for (std::string& mac : watch.Take()) {
                const bool isWanted = wantedByMac.count(mac) != 0;
                // `answered` drops repeated answers. answeredWanted is compared with
                // wantedByMac.size() rather than wanted.size(), because texts sharing a bare MAC
                // collapse to one entry.
                if (answered.insert(std::move(mac)).second && isWanted) ++answeredWanted;
            }
            count = wanted.empty() ? answered.size() : answeredWanted;
            if (timeUp || (!wanted.empty() && answeredWanted == wantedByMac.size())) {
                readTable();
                count = found.size();
            }
        } else {
            readTable();
            count = found.size();
        }
        if (onTick) onTick(count, ElapsedMs(start));
        // The loop ends early only when every wanted text has a record in the table; answers alone
        // do not end it.
        if (!wanted.empty() && found.size() == wanted.size()) break;
        if (timeUp) break;
    }
    if (watching) port.Unsubscribe(&watch);
    return found;
}

bool RunTimersUntil(CManualTimers& timers, const std::function<bool()>& done, int64_t maxMs,
                    const std::function<void()>& periodic, int64_t periodMs) {
    const auto start = Clock::now();
    // `clock` is how far the timers have been advanced, so each pass adds only the new elapsed
    // time.
    int64_t clock = 0, nextPeriodic = periodMs;
    while (!done()) {
        const int64_t now = ElapsedMs(start);
        // Running out of time returns false before the timers are advanced again.
        if (now >= maxMs) return false;
        if (now > clock) {
            timers.Advance(now - clock);
            clock = now;
        }
        if (periodic && periodMs > 0 && now >= nextPeriodic) {
            periodic();
            nextPeriodic = now + periodMs;
        }
        int64_t wait = timers.NextDueIn();
        // A negative wait, or one above 50, becomes 50 ms, and at least 1 ms is slept so the loop
        // never spins.
        if (wait < 0 || wait > 50) wait = 50;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(wait, 1)));
    }
    return true;
}
