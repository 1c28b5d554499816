// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "objectsserver.h"

#include <simulator-common/simulatorhttp.h>
#include <simulator-common/simulatortls.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

// Answers HTTPS requests for an object list, or misbehaves as the current mode says. A connection
// passes from onConnection() to onReadyRead(), which gathers the head in m_pending, and then to
// answer(), at once or after a delay. The mode and the delay are shared by all connections and are
// looked at when a head is complete, not when the client connects. An answer closes its
// connection.
ObjectsServer::ObjectsServer(const QString &password,
                             const QList<QPair<QString, QString>> &channels, QObject *parent)
    : QObject(parent), m_password(password), m_channels(channels)
{
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &ObjectsServer::onConnection);
    connect(&m_server, &QSslServer::errorOccurred, this,
            [this](QSslSocket *, QAbstractSocket::SocketError) {
                Q_EMIT reported(QStringLiteral("web connection failed"));
            });
}

quint16 ObjectsServer::listen(const QString &certificateFile, const QString &keyFile,
                              QString *error)
{
    return SimulatorTls::listen(&m_server, certificateFile, keyFile, error);
}

void ObjectsServer::setMode(Mode mode, int delayMs)
{
    m_mode = mode;
    m_delayMs = delayMs;
}

void ObjectsServer::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            // Deleted later because the socket is still emitting this signal.
            socket->deleteLater();
        });
        // Data that came before readyRead was connected would raise no further signal, so it is
        // read now.
        onReadyRead(socket);
    }
}

void ObjectsServer::onReadyRead(QTcpSocket *socket)
{
    // The index operator creates an empty head for a new socket; the disconnected handler removes
    // it.
    const std::optional<QByteArray> taken = SimulatorHttp::takeTarget(socket, &m_pending[socket]);
    if (!taken)
        return;
    const QByteArray target = *taken;
    if (m_mode == Mode::Close) {
        Q_EMIT reported(QStringLiteral("web closed"));
        // Drops the connection without any reply.
        socket->abort();
        return;
    }
    if (m_mode == Mode::Slow) {
        // The socket is the timer's context, so nothing is answered if it is deleted before the
        // time is up. answer() reads the mode again then: a change to Error during the wait turns
        // this reply into a 500.
        QTimer::singleShot(m_delayMs, socket, [this, socket, target] { answer(socket, target); });
        return;
    }
    answer(socket, target);
}

QByteArray ObjectsServer::objectList() const
{
    QJsonArray objects;
    objects.append(QJsonObject{{QStringLiteral("class"), QStringLiteral("Server")},
                               {QStringLiteral("guid"), QStringLiteral("server")},
                               {QStringLiteral("name"), QStringLiteral("TRASSIR")}});
    for (const auto &channel : m_channels)
        objects.append(QJsonObject{{QStringLiteral("class"), QStringLiteral("Channel")},
                                   {QStringLiteral("guid"), channel.first},
                                   {QStringLiteral("name"), channel.second}});
    return QJsonDocument(objects).toJson(QJsonDocument::Compact);
}

void ObjectsServer::answer(QTcpSocket *socket, const QByteArray &target)
{
    const QUrl url(QString::fromUtf8(target));
    // Percent codes are decoded before the comparison, so "a%40b" matches the password "a@b"; a
    // plus sign stays a plus sign.
    const QString password =
        QUrlQuery(url).queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    const bool passwordOk = password == m_password;
    // The path is reported without its query, so the password given does not show in the output.
    Q_EMIT reported(QStringLiteral("web GET ") + url.path() + QStringLiteral(" password ") +
                    (passwordOk ? QStringLiteral("ok") : QStringLiteral("bad")));
    QByteArray status = "200 OK";
    QByteArray body;
    // The order decides which failure shows: an unknown path gives 404 whatever the password, and
    // a bad password gives 403 even in Error or Garbage mode.
    if (url.path() != QStringLiteral("/objects/")) {
        status = "404 Not Found";
    } else if (!passwordOk) {
        status = "403 Forbidden";
    } else if (m_mode == Mode::Error) {
        status = "500 Internal Server Error";
    } else if (m_mode == Mode::Garbage) {
        // Broken JSON under a 200 status, so the client can notice it only by parsing the body.
        body = "[{\"class\": \"Channel\", garbage";
    } else {
        body = objectList();
    }
    // The length is taken from the finished body, so the error replies, which have none, carry 0.
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Sends what is still buffered before it closes; the disconnected handler then frees the
    // socket.
    socket->disconnectFromHost();
}

#include "moc_objectsserver.cpp"
