#include "operations/workflow/Headless.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

std::map<std::string, DeviceRecord> DiscoverWanted(
    IDevicePort& port, const std::vector<std::string>& wanted, int waitMs,
    const std::function<void(size_t found, int64_t elapsedMs)>& onTick) {
    std::map<std::string, DeviceRecord> found;
    port.DeleteAllDevices();
    const auto start = Clock::now();
    int64_t nextDiscover = 0;
    for (;;) {
        const int64_t now = ElapsedMs(start);
        if (now >= nextDiscover) {
            port.Discover(2);
            nextDiscover = now + 1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<DeviceRecord> all;
        try {
            all = DeviceTable::Instance().ListAllDevices();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "device table: %s\n", e.what());
        }
        found.clear();
        for (const DeviceRecord& r : all) {
            if (wanted.empty()) {
                found[r.MAC] = r;
                continue;
            }
            for (const std::string& w : wanted)
                if (BareMac(w) == BareMac(r.MAC)) found[w] = r;
        }
        if (onTick) onTick(found.size(), ElapsedMs(start));
        if (!wanted.empty() && found.size() == wanted.size()) break;
        if (ElapsedMs(start) >= waitMs) break;
    }
    return found;
}

bool RunTimersUntil(CManualTimers& timers, const std::function<bool()>& done, int64_t maxMs,
                    const std::function<void()>& periodic, int64_t periodMs) {
    const auto start = Clock::now();
    int64_t clock = 0, nextPeriodic = periodMs;
    while (!done()) {
        const int64_t now = ElapsedMs(start);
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
        if (wait < 0 || wait > 50) wait = 50;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(wait, 1)));
    }
    return true;
}
