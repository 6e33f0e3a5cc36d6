/*
 * Starts the companion program and accepts its close report over a local socket named from this
 * process's id. Launch opens the server once, makes a fresh random token, passes the link number
 * as the argument and the token in the environment, and keeps the process. The socket handler
 * emits CompanionClosed only for the line "1124 <token>" with a matching token. When the process
 * finishes, the token is cleared and CompanionEnded follows; destroying the launcher ends a
 * running companion.
 */
#include "shell/CompanionLauncher.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QRandomGenerator>

#include <openssl/crypto.h>
#include <unistd.h>

#include "common/Log.h"
#include "common/Utilities.h"
#include "uikit/CompanionLink.h"
#include "uikit/LocalLines.h"

CCompanionLauncher::CCompanionLauncher(QObject* parent) : QObject(parent) {
    ServeLines(m_server, this, 128, [this](QLocalSocket& socket, const QByteArray& line) {
        // The connection is dropped before the line is judged, whether the line is accepted or
        // refused.
        socket.disconnectFromServer();
        const QList<QByteArray> parts = line.split(' ');
        // While no companion has a token, m_token is empty and every report is refused. The size
        // test comes first because CRYPTO_memcmp reads m_token.size() bytes from both sides, and
        // its running time does not depend on where the bytes differ.
        const bool valid = parts.size() == 2 && parts[0] == "1124" && !m_token.isEmpty() &&
                           parts[1].size() == m_token.size() &&
                           CRYPTO_memcmp(parts[1].constData(), m_token.constData(), m_token.size()) == 0;
        if (!valid) {
            GetLogger()->Warning("%s: refused a report without the companion's token.", "CMainWnd");
            return;
        }
        emit CompanionClosed();
    });
}

CCompanionLauncher::~CCompanionLauncher() {
    // The main program is ending: a companion still running ends with it.
    if (m_process) {
        // Disconnecting first keeps the finished handler from clearing the token and emitting
        // CompanionEnded on an object being destroyed.
        m_process->disconnect(this);
        m_process->terminate();
        if (!m_process->waitForFinished(2000)) m_process->kill();
    }
}

bool CCompanionLauncher::Running() const { return m_process && m_process->state() != QProcess::NotRunning; }

bool CCompanionLauncher::StartServer() {
    if (m_server.isListening()) return true;
    // The link number is the process id, so every launch in one run uses the same socket path.
    m_number = static_cast<quint64>(::getpid());
    const QString path = CompanionSocketPath(m_number);
    if (path.isEmpty()) return false;
    // Removes a leftover socket at that path so listen does not fail on it.
    QLocalServer::removeServer(path);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(path);
}

bool CCompanionLauncher::Launch(const QString& folder) {
    const QString program = folder + "/Torvane_M";
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable() || Running()) return false;
    if (!StartServer()) {
        GetLogger()->Warning("%s: no link socket for the companion.", "LaunchCompanion");
        return false;
    }
    // 16 random bytes fill four quint32 values and become a 32-character hex token.
    QByteArray raw(16, 0);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                         reinterpret_cast<quint32*>(raw.data() + raw.size()));
    m_token = raw.toHex();

    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments({QString::number(m_number)});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kCompanionTokenEnv, QString::fromLatin1(m_token));
    env.insert("TORVANE_HOME", QString::fromStdString(ProgramDirectory()));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    if (!process->waitForStarted(5000)) {
        GetLogger()->Warning("%s: %s did not start.", "LaunchCompanion", program.toUtf8().constData());
        delete process;
        m_token.clear();
        return false;
    }
    m_process = process;
    // Once deleteLater runs, the QPointer m_process becomes null, so Running is false again.
    connect(process, &QProcess::finished, this, [this, process] {
        process->deleteLater();
        m_token.clear();  // a token is good for one companion run
        emit CompanionEnded();
    });
    return true;
}
