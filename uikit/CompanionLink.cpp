/*
 * Finds the per-user runtime folder and checks that it is a private folder of this user, derives
 * the link socket path from it, and sends the companion's one-line messages over that socket with
 * the token from the environment.
 */
#include "uikit/CompanionLink.h"

#include <QDir>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

QString RuntimeFolder() {
    QString dir = qEnvironmentVariable("TORVANE_RUNTIME_DIR");
    if (dir.isEmpty()) {
        const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // For example, with only XDG_RUNTIME_DIR=/run/user/1000 set this is
        // /run/user/1000/torvane; with neither variable set and uid 1000 it is /tmp/torvane-1000.
        dir = !xdg.isEmpty() ? xdg + "/torvane" : QString("/tmp/torvane-%1").arg(getuid());
    }
    const QByteArray path = QFile::encodeName(dir);
    // An existing entry is accepted here and checked below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return QString();
    struct stat st {};
    // lstat: a symlink planted by someone else is refused, not followed.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        return QString();
    return dir;
}

QString CompanionSocketPath(quint64 number) {
    const QString dir = RuntimeFolder();
    // Number 42 gives <folder>/Torvane-42.sock; the result is empty when the folder is refused.
    return dir.isEmpty() ? QString() : QString("%1/Torvane-%2.sock").arg(dir).arg(number);
}

namespace {

// Writes "<verb> <token>\n" to the main program's link socket; with answer,
// waits for its one-line answer.
bool TellMainProgram(quint64 number, const char* verb, int timeoutMs, QByteArray* answer) {
    const QString path = CompanionSocketPath(number);
    const QByteArray token = qgetenv(kCompanionTokenEnv);
    if (path.isEmpty() || token.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(QByteArray(verb) + " " + token + "\n");
    bool ok = socket.waitForBytesWritten(timeoutMs);
    if (ok && answer) {
        // Waits until a full line has arrived or a wait times out, then reads it with a 16-byte
        // cap.
        while (!socket.canReadLine() && socket.waitForReadyRead(timeoutMs)) {
        }
        *answer = socket.readLine(16).trimmed();
    }
    socket.disconnectFromServer();
    // True means only that the line was written; the answer may still be empty.
    return ok;
}

}  // namespace

bool SendCompanionClosed(quint64 number, int timeoutMs) { return TellMainProgram(number, "1124", timeoutMs, nullptr); }

bool CheckCompanionToken(quint64 number, int timeoutMs) {
    QByteArray answer;
    return TellMainProgram(number, "check", timeoutMs, &answer) && answer == "ok";
}
