#pragma once
// The one-line requests the programs take on their local sockets (a second
// start asking to come forward, the companion reporting back).
#include <QByteArray>

#include <functional>

class QLocalServer;
class QLocalSocket;
class QObject;

// Hands the first line of each connection to onLine, trimmed; a peer that sends
// more than maxLength bytes without a line break is cut off. onLine may answer
// and closes the socket. context: the receiver whose life bounds the handling.
void ServeLines(QLocalServer& server, QObject* context, qint64 maxLength,
                std::function<void(QLocalSocket& socket, const QByteArray& line)> onLine);
