/*
 * Runs the workflow timers as QTimers, one per id, each created on its first start and kept for
 * reuse. Every timeout calls the one handler with that timer's id.
 */
#pragma once
// The workflows' timers as QTimers on the window's thread.
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "operations/workflow/Timers.h"

class CQtTimerHost : public QObject, public ITimerHost {
    Q_OBJECT
public:
    explicit CQtTimerHost(QObject* parent = nullptr) : QObject(parent) {}
    void SetHandler(std::function<void(int)> handler) { m_handler = std::move(handler); }

    void StartTimer(int id, int intervalMs) override {
        // operator[] inserts an empty pointer for a new id. The timer and its connection are made
        // only then, so starting an id again restarts its interval without adding a second
        // connection.
        auto& t = m_timers[id];
        if (!t) {
            t = std::make_unique<QTimer>();
            connect(t.get(), &QTimer::timeout, this, [this, id] {
                // While no handler is set, timeouts are dropped.
                if (m_handler) m_handler(id);
            });
        }
        t->start(intervalMs);
    }
    void StopTimer(int id) override {
        auto it = m_timers.find(id);
        if (it != m_timers.end() && it->second) it->second->stop();
    }
    bool TimerRunning(int id) const override {
        auto it = m_timers.find(id);
        return it != m_timers.end() && it->second && it->second->isActive();
    }
    // Timers are stopped but kept, so a later StartTimer reuses them.
    void StopAll() {
        for (auto& [id, t] : m_timers)
            if (t) t->stop();
    }

private:
    std::function<void(int)> m_handler;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};
