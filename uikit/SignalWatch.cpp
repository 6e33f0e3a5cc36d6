/*
 * Turns SIGINT, SIGTERM and SIGHUP into an orderly exit through a socket pair. The handler writes
 * the signal number as one byte to s_fds[0]. A QSocketNotifier on s_fds[1] reads that byte in the
 * event loop, logs it and exits the loops. s_fds is static because the handler is a plain
 * function, which allows one watch at a time. The destructor restores the default handlers,
 * removes the notifier, then closes both ends.
 */
#include "uikit/SignalWatch.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Log.h"

CSignalWatch::CSignalWatch(const QString& program) {
    // If the socket pair cannot be made, neither the notifier nor the handlers are installed, and
    // the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(s_fds[1], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [tag = program.toStdString()] {
        char c = 0;
        if (::read(s_fds[1], &c, 1) == 1) {
            GetLogger()->Info("%s: ending on signal %d.", tag.c_str(), c);
            QCoreApplication::exit(0);  // every running loop, modal ones included
        }
    });
    struct sigaction sa {};
    sa.sa_handler = &CSignalWatch::OnSignal;
    sigemptyset(&sa.sa_mask);
    // With SA_RESTART, system calls interrupted by one of these signals resume instead of failing.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

CSignalWatch::~CSignalWatch() {
    // The handlers go back to their defaults before the descriptors close. The handler also writes
    // only while s_fds[0] is not negative.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    m_notifier.reset();
    for (int& fd : s_fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void CSignalWatch::OnSignal(int sig) {
    // The signal number fits in the byte; SIGHUP, SIGINT and SIGTERM are small numbers.
    const char c = static_cast<char>(sig);
    // write is one of the few calls allowed inside a signal handler, and its result is not used.
    if (s_fds[0] >= 0) [[maybe_unused]] auto n = ::write(s_fds[0], &c, 1);
}
