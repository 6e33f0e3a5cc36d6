#pragma once
// Timers of the workflows, behind an interface: the windows back it with
// QTimers, tests and torvane-cli with CManualTimers, whose clock moves only
// when told (tests advance it; the command line advances it with real time).
#include <cstdint>
#include <functional>
#include <map>

class ITimerHost {
public:
    virtual ~ITimerHost() = default;
    // Starts (or restarts) a periodic timer: it fires intervalMs from now and
    // every intervalMs after that until stopped.
    virtual void StartTimer(int id, int intervalMs) = 0;
    virtual void StopTimer(int id) = 0;
    virtual bool TimerRunning(int id) const = 0;
};

class CManualTimers : public ITimerHost {
public:
    using Handler = std::function<void(int id)>;
    CManualTimers() = default;
    explicit CManualTimers(Handler handler) : handler_(std::move(handler)) {}
    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    void StartTimer(int id, int intervalMs) override;
    void StopTimer(int id) override;
    bool TimerRunning(int id) const override { return timers_.count(id) != 0; }
    int Interval(int id) const;  // 0 when not running

    int64_t Now() const { return now_; }
    // Moves the clock forward, firing every timer that falls due on the way, in
    // time order (equal times: lower id first).
    void Advance(int64_t ms);
    // Milliseconds until the next timer falls due, or -1 when none runs.
    int64_t NextDueIn() const;

private:
    struct Timer {
        int interval;
        int64_t due;
    };
    Handler handler_;
    std::map<int, Timer> timers_;
    int64_t now_ = 0;
};
