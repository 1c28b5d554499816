// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace FrameTest {

// An application server on 127.0.0.1 for services under test: accepts every session, answers
// "get_service_settings" with settings and every other request with true, and pushes
// "notify" requests and error answers on demand.
class FakeApplicationServer : public QObject
{
    Q_OBJECT
public:
    FakeApplicationServer();

    bool listen(quint16 port);
    quint16 serverPort() const { return m_server.serverPort(); }
    // Requests received with that method.
    QList<QJsonObject> requests(const QString &method) const;
    bool hasClient() const;
    void notify(const QString &name, const QJsonObject &row);
    // An error answer to request id, as the server sends one for a request it refuses.
    void sendError(const QString &id, int code, const QString &message, const QString &data);
    void send(const QJsonObject &json);
    void dropClients();

    const QJsonObject settings{{QStringLiteral("from_server"), true}};

private:
    void answer(QWebSocket *socket, const QString &text);

    QWebSocketServer m_server;
    QList<QPointer<QWebSocket>> m_sockets;
    QList<QJsonObject> m_received;
};

} // namespace FrameTest
