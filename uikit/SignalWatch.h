#pragma once
// SIGINT, SIGTERM and SIGHUP end the program through its ordinary shutdown
// (services stopped, lock released) instead of killing it where it stands:
// the handler only writes to a socket pair, and the event loop reads it and
// exits every running loop, modal ones included. One watch at a time.
#include <QString>

#include <memory>

class QSocketNotifier;

class CSignalWatch {
public:
    // program: the name the log line carries.
    explicit CSignalWatch(const QString& program);
    ~CSignalWatch();
    CSignalWatch(const CSignalWatch&) = delete;
    CSignalWatch& operator=(const CSignalWatch&) = delete;

private:
    static void OnSignal(int sig);
    static inline int s_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
