#pragma once
// One running instance per user: an exclusive lock on Torvane.lock in the
// per-user runtime folder, and a local socket Torvane.sock beside it on which
// the running instance answers a second start. While the login dialog shows,
// a second start brings it forward; otherwise the second start ends quietly.
#include <QLocalServer>
#include <QPointer>
#include <QString>
#include <QWidget>

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    static CSingleInstance& Instance();

    // True when this process is the only instance (it then holds the lock and
    // serves the socket). False when another runs: it has been asked to bring
    // its login dialog forward.
    bool CheckSingleInstance();
    // Gives the lock and the socket up (language restart, fatal end).
    void Release();
    bool Held() const { return m_lockFd >= 0; }

    // The login dialog to bring forward while it shows; null otherwise.
    void SetLoginWindow(QWidget* window) { m_login = window; }
    // Called when a second start asked us to come forward (tests).
    int RaiseRequests() const { return m_raiseRequests; }

private:
    CSingleInstance() = default;
    void OnConnection();

    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_login;
    int m_raiseRequests = 0;
};

// The answer a running instance gave to a second start: "raised" when it
// brought its login dialog forward, "quiet" otherwise, empty when none answered.
QString AskRunningInstance(const QString& socketPath, int timeoutMs = 2000);
