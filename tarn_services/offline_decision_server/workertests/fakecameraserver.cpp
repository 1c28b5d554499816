// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fakecameraserver.h"

#include <QBuffer>
#include <QImage>
#include <QTcpSocket>

// Plays a camera over plain HTTP: new connections go to serve(), which collects the request head
// and passes the socket to answer(), which replies as m_mode says. It all runs on signals in one
// thread without locks, so an event loop has to run. listen() binds a port chosen by the system
// and therefore comes before url(). The limit here bounds how much of an unfinished request head
// is waited for.
static constexpr int maxRequestBytes = 8192;

FakeCameraServer::FakeCameraServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Several connections may be pending at one signal, so the queue is emptied.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

FakeCameraServer::~FakeCameraServer() = default;

bool FakeCameraServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}

QUrl FakeCameraServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/live").arg(m_server.serverPort()));
}

QByteArray FakeCameraServer::jpeg()
{
    // Encoded once, so that a test can compare a received frame with this value byte by byte.
    static const QByteArray bytes = [] {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return data;
    }();
    return bytes;
}

int FakeCameraServer::requestCount(const QByteArray &channel) const
{
    int count = 0;
    for (const QByteArray &line : m_requests) {
        if (line.contains("channel=" + channel))
            ++count;
    }
    return count;
}

void FakeCameraServer::serve(QTcpSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // One answer per connection; bytes that arrive later are ignored.
        if (socket->property("answered").toBool())
            return;
        // peek() leaves the bytes in the buffer, so a head that comes in pieces is seen from its
        // start each time.
        const QByteArray head = socket->peek(maxRequestBytes);
        if (!head.contains("\r\n\r\n")) {
            if (head.size() >= maxRequestBytes)
                socket->abort();
            return;
        }
        socket->setProperty("answered", true);
        // Noted before the answer, so requests that get none in Hang mode are counted too.
        m_requests.append(head.left(head.indexOf("\r\n")));
        answer(socket);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void FakeCameraServer::answer(QTcpSocket *socket)
{
    QByteArray body = jpeg();
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";
    switch (m_mode) {
    case Jpeg:
        break;
    case Fail:
        body = "camera offline";
        head = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n";
        break;
    case Html:
        body = "<html><body>login</body></html>";
        head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
        break;
    case Hang:
        return; // the connection stays open and silent
    case Partial:
        // Announces twice the bytes that follow: a body of 300 is declared as 600, and the
        // connection closes halfway.
        head += "Content-Length: " + QByteArray::number(body.size() * 2) +
                "\r\nConnection: close\r\n\r\n";
        socket->write(head + body);
        socket->disconnectFromHost();
        return;
    }
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    // Closes after the pending bytes have been sent, unlike abort().
    socket->disconnectFromHost();
}
