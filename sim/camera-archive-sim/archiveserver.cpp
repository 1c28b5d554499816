// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "archiveserver.h"

#include <simulator-common/simulatorhttp.h>
#include <simulator-common/simulatortls.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

// Serves frames over HTTP and HTTPS with an outcome chosen by the mode. Both listeners lead to
// onConnection, which ties each socket to onReadyRead; that gathers a request, reports it, and
// then keeps the socket unanswered, starts a delay or calls answer directly. answer writes one
// complete response and closes the link. The per-socket entries in m_pending and m_held last until
// the socket disconnects.
ArchiveServer::ArchiveServer(QObject *parent) : QObject(parent)
{
    connect(&m_http, &QTcpServer::pendingConnectionAvailable, this,
            [this] { onConnection(&m_http); });
    connect(&m_https, &QSslServer::pendingConnectionAvailable, this,
            [this] { onConnection(&m_https); });
    connect(&m_https, &QSslServer::errorOccurred, this,
            [this](QSslSocket *, QAbstractSocket::SocketError) {
                Q_EMIT reported(QStringLiteral("tls connection failed"));
            });
}

quint16 ArchiveServer::listenHttp(QString *error, quint16 port)
{
    if (!m_http.listen(QHostAddress::LocalHost, port)) {
        *error = m_http.errorString();
        return 0;
    }
    return m_http.serverPort();
}

quint16 ArchiveServer::listenHttps(const QString &certificateFile, const QString &keyFile,
                                   QString *error)
{
    return SimulatorTls::listen(&m_https, certificateFile, keyFile, error);
}

QByteArray ArchiveServer::frame(const QSize &size, const QString &channel, const QString &time)
{
    QImage image(size, QImage::Format_RGB32);
    // The remainder keeps the hue within 0 to 359, and the same channel gives the same hue: a hash
    // of 725 gives 5.
    image.fill(QColor::fromHsv(int(qHash(channel) % 360), 160, 200));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setText(QStringLiteral("channel"), channel);
    writer.setText(QStringLiteral("time"), time);
    writer.write(image);
    return data;
}

void ArchiveServer::onConnection(QTcpServer *server)
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Both entries go before the socket is deleted, so no dangling pointer stays behind as
            // a key or list item.
            m_pending.remove(socket);
            m_held.removeAll(socket);
            socket->deleteLater();
        });
        // Bytes may have arrived before readyRead was connected; without this call such a request
        // could wait for a signal that does not come.
        onReadyRead(socket);
    }
}

void ArchiveServer::onReadyRead(QTcpSocket *socket)
{
    const std::optional<QByteArray> taken = SimulatorHttp::takeTarget(socket, &m_pending[socket]);
    if (!taken)
        return;
    const QByteArray target = *taken;
    const QUrlQuery query(QUrl(QString::fromUtf8(target)));
    Q_EMIT reported(QStringLiteral("get channel=%1 time=%2")
                        .arg(query.queryItemValue(QStringLiteral("channel"), QUrl::FullyDecoded),
                             query.queryItemValue(QStringLiteral("time"), QUrl::FullyDecoded)));
    if (m_mode == Mode::Hang) {
        m_held.append(socket);
        return;
    }
    if (m_delayMs > 0) {
        // The socket is the timer's context, so its deletion cancels the answer. The mode is read
        // when the delay ends, not when the request came.
        QTimer::singleShot(m_delayMs, socket, [this, socket, target] { answer(socket, target); });
        return;
    }
    answer(socket, target);
}

void ArchiveServer::answer(QTcpSocket *socket, const QByteArray &target)
{
    const QUrlQuery query(QUrl(QString::fromUtf8(target)));
    QByteArray status = "200 OK";
    QByteArray type = "image/jpeg";
    QByteArray body;
    switch (m_mode) {
    case Mode::NotFound:
        status = "404 Not Found";
        type = "text/plain";
        body = "no frame";
        break;
    case Mode::Html:
        type = "text/html";
        body = "<html><body>Archive error: no record</body></html>";
        break;
    // Hang gets here when the mode is switched to it during a delay; the client then receives an
    // empty 200 response.
    case Mode::Empty:
    case Mode::Hang:
        break;
    case Mode::Large:
        body = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(33 * 1024 * 1024, '\0');
        break;
    case Mode::Frame:
        body = frame(m_size, query.queryItemValue(QStringLiteral("channel"), QUrl::FullyDecoded),
                     query.queryItemValue(QStringLiteral("time"), QUrl::FullyDecoded));
        break;
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closes after the buffered data is written, so even the large body is sent whole.
    socket->disconnectFromHost();
}

#include "moc_archiveserver.cpp"
