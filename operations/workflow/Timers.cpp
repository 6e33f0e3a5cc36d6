/*
 * Keeps periodic timers as an interval and an absolute due time on a clock that moves only in
 * Advance, which fires them one at a time in due order.
 */
#include "operations/workflow/Timers.h"

#include <algorithm>

void CManualTimers::StartTimer(int id, int intervalMs) {
    // At least 1 ms, so each firing moves a due time past now_ and Advance always ends.
    intervalMs = std::max(intervalMs, 1);
    timers_[id] = Timer{intervalMs, now_ + intervalMs};
}

void CManualTimers::StopTimer(int id) { timers_.erase(id); }

int CManualTimers::Interval(int id) const {
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.interval;
}

int64_t CManualTimers::NextDueIn() const {
    int64_t best = -1;
    for (const auto& [id, t] : timers_) {
        int64_t in = std::max<int64_t>(0, t.due - now_);
        if (best < 0 || in < best) best = in;
    }
    return best;
}

void CManualTimers::Advance(int64_t ms) {
    const int64_t end = now_ + std::max<int64_t>(ms, 0);
    for (;;) {
        int dueId = 0;
        int64_t due = -1;
        for (const auto& [id, t] : timers_) {
            // Strict < keeps the lowest id on equal times, since the map is ordered by id.
            if (t.due <= end && (due < 0 || t.due < due)) {
                due = t.due;
                dueId = id;
            }
        }
        if (due < 0) break;
        now_ = std::max(now_, due);
        auto it = timers_.find(dueId);
        // Rescheduled before the handler runs, so a stop or restart made inside the handler wins.
        it->second.due = now_ + it->second.interval;
        // The handler may stop or restart any timer, this one included.
        if (handler_) handler_(dueId);
    }
    now_ = end;
}
