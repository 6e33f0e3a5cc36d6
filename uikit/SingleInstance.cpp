/*
 * Decides whether this is the only instance: whoever holds an exclusive flock on the lock file in
 * the runtime folder wins. The winner removes any socket left behind and serves one-line requests
 * on it. A later start fails to get the lock, asks the winner through AskRunningInstance, logs the
 * answer and returns false. Release gives up the server first, then the lock.
 */
#include "uikit/SingleInstance.h"

#include <QFile>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/Log.h"
#include "uikit/CompanionLink.h"
#include "uikit/LocalLines.h"

CSingleInstance::CSingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

CSingleInstance::~CSingleInstance() { Release(); }

CSingleInstance& CSingleInstance::Instance() {
    // The instance is never deleted, so its destructor does not run when the process ends.
    static CSingleInstance* instance = new CSingleInstance(kMainProgramName);  // lives to the end of the process
    return *instance;
}

QString AskRunningInstance(const QString& socketPath, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // Each wait has its own timeoutMs, so the whole exchange can take longer than one time-out.
    // The result is empty when no connection is made.
    if (!socket.waitForConnected(timeoutMs)) return QString();
    socket.write("raise\n");
    socket.waitForBytesWritten(timeoutMs);
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
    return QString::fromUtf8(answer).trimmed();
}

bool CSingleInstance::CheckSingleInstance() {
    // While the lock is held, repeated calls return true without reopening anything.
    if (m_lockFd >= 0) return true;
    const QString dir = RuntimeFolder();
    // An empty folder is logged as not private to this user, and the check fails.
    if (dir.isEmpty()) {
        GetLogger()->Error("%s: the runtime folder is not private to this user.", "CheckSingleInstance");
        return false;
    }
    const QString base = dir + "/" + m_name;
    const QByteArray lockPath = QFile::encodeName(base + ".lock");
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link, and a new file is
    // created readable and writable by the owner only.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // LOCK_NB makes flock fail at once while another process holds the lock, instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        const QString answer = AskRunningInstance(base + ".sock");
        GetLogger()->Info("%s: another instance runs (%s).", "CheckSingleInstance",
                          answer.isEmpty() ? "no answer" : answer.toUtf8().constData());
        return false;
    }
    m_lockFd = fd;
    // Holding the lock, any socket left behind is stale.
    const QString socketPath = base + ".sock";
    // removeServer deletes any socket file left behind, so that listen can bind.
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath))
        GetLogger()->Warning("%s: cannot listen on %s.", "CheckSingleInstance", socketPath.toUtf8().constData());
    // Each line gets one reply, then the connection is closed. The reply is "raised" only for
    // "raise" while the login window exists and is visible; every other case gets "quiet".
    ServeLines(*m_server, this, 64, [this](QLocalSocket& socket, const QByteArray& line) {
        QByteArray answer = "quiet\n";
        if (line == "raise" && m_login && m_login->isVisible()) {
            ++m_raiseRequests;
            if (m_login->isMinimized()) m_login->showNormal();
            m_login->raise();
            m_login->activateWindow();
            answer = "raised\n";
        }
        socket.write(answer);
        socket.flush();
        socket.disconnectFromServer();
    });
    return true;
}

void CSingleInstance::Release() {
    // The server closes before the lock is released, so the socket has stopped answering by the
    // time a new start can take the lock.
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lockFd >= 0) {
        ::flock(m_lockFd, LOCK_UN);
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}
