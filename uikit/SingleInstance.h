#pragma once
// One running instance per user and program name: an exclusive lock on
// <name>.lock in the per-user runtime folder, and a local socket <name>.sock
// beside it on which the running instance answers a second start. While the
// login window shows, a second start brings it forward; otherwise the second
// start ends quietly. "Torvane" and "Torvane_M" each hold their own.
#include <QLocalServer>
#include <QPointer>
#include <QString>
#include <QWidget>

inline constexpr const char* kMainProgramName = "Torvane";

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit CSingleInstance(const QString& name, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // The window program's own instance, named "Torvane".
    static CSingleInstance& Instance();

    const QString& Name() const { return m_name; }
    // True when this is the only instance of the name (it then holds the lock
    // and serves the socket). False when another runs: it has been asked to
    // bring its login window forward.
    bool CheckSingleInstance();
    // Gives the lock and the socket up (language restart, fatal end).
    void Release();
    bool Held() const { return m_lockFd >= 0; }

    // The login window to bring forward while it shows; null otherwise.
    void SetLoginWindow(QWidget* window) { m_login = window; }
    // Called when a second start asked us to come forward (tests).
    int RaiseRequests() const { return m_raiseRequests; }

private:
    QString m_name;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_login;
    int m_raiseRequests = 0;
};

// The answer a running instance gave to a second start: "raised" when it
// brought its login window forward, "quiet" otherwise, empty when none answered.
QString AskRunningInstance(const QString& socketPath, int timeoutMs = 2000);
