/*
 * Wires a local server so that each incoming connection's complete lines go to a handler, and each
 * socket is deleted once its peer disconnects.
 */
#include "uikit/LocalLines.h"

#include <QLocalServer>
#include <QLocalSocket>

void ServeLines(QLocalServer& server, QObject* context, qint64 maxLength,
                std::function<void(QLocalSocket& socket, const QByteArray& line)> onLine) {
    QObject::connect(&server, &QLocalServer::newConnection, context, [&server, context, maxLength, onLine] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, context, [socket, maxLength, onLine] {
                if (!socket->canReadLine()) {
                    // With no full line yet, it waits for more data unless the buffered bytes
                    // already exceed maxLength.
                    if (socket->bytesAvailable() > maxLength) socket->abort();
                    return;
                }
                // Each readyRead with a full line hands over one line, capped at maxLength and
                // trimmed.
                onLine(*socket, socket->readLine(maxLength).trimmed());
            });
        }
    });
}
