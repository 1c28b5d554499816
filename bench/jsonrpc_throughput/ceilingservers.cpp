// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "ceilingservers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

// Answers echo calls with Qt's own socket classes and nothing else, so that a load run against it
// shows what sockets and JSON alone cost. The WebSocket side turns each text frame into one answer
// frame. The HTTP side collects bytes per connection until a blank line ends a request, then
// builds the answer from the query string. Handlers hang on the socket they serve and go away with
// it.
BareWebSocketEchoServer::BareWebSocketEchoServer()
    : QWebSocketServer(QStringLiteral("bare"), QWebSocketServer::NonSecureMode)
{
    connect(this, &QWebSocketServer::newConnection, this, [this] {
        QWebSocket *socket = nextPendingConnection();
        socket->setParent(this);
        connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &text) {
            const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
            // The id goes back as it came, number or string, since JSON-RPC callers match answers
            // to calls by it.
            const QJsonObject answer{
                {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                {QStringLiteral("result"), request.value(QStringLiteral("params"))},
                {QStringLiteral("id"), request.value(QStringLiteral("id"))}};
            socket->sendTextMessage(
                QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
        });
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    });
}

void BareHttpEchoServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    // The bytes of a request may arrive over several readyRead signals, so the buffer has to
    // outlive each call of the handler. It belongs to the connection and is freed when the socket
    // is destroyed.
    auto *buffer = new QByteArray;
    connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
    connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
        *buffer += socket->readAll();
        qsizetype end;
        // One read may hold several requests or only part of one: each complete head is answered
        // in turn, and the rest waits for more bytes. Content-Length is not looked at, so requests
        // must come without a body.
        while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
            const QByteArray line = buffer->left(buffer->indexOf("\r\n"));
            buffer->remove(0, end + 4);
            // Parse the query like a real server, and answer the same JSON as the frame.
            const QByteArray target = line.split(' ').value(1);
            // "GET /api/1.0/echo?x=1 HTTP/1.1" gives the target "/api/1.0/echo?x=1", the query
            // "x=1" and so {"x":1} in the result.
            const QUrlQuery query(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
            QJsonObject result;
            for (const auto &item : query.queryItems())
                result.insert(item.first, item.second.toInt());
            result.insert(QStringLiteral("execution_time"), 0);
            const QByteArray body = QJsonDocument(result).toJson(QJsonDocument::Compact);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}
