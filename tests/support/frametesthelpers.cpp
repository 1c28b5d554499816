// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "frametesthelpers.h"

#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>

#include <tarncore/tarnskudservices.h>
#include <tarncore/tarnskudservicescache.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QLockFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

namespace FrameTest {

// The server answers a WebSocket hand-shake on its own thread, which whole messages being
// handled (large ones, on a loaded machine) may keep busy for many seconds.
constexpr int handshakeMs = 120000;

// Tries up to 500 random numbers; one is taken when its lock file can be had and a trial listen
// succeeds. The trial server closes on return, which frees the port for the caller.
quint16 freePort()
{
    // Below the range the demo writer takes its services' ports from (16384 up to the kernel's
    // ephemeral range) and below that range itself, so that neither the demo's services nor the
    // client sockets of tests running in parallel take the port between this check and the
    // server's listen. A lock file keeps it from the suite's other processes until this one
    // ends; a crashed holder's file counts as stale.
    static QMutex mutex;
    // Holds the locks until the process ends, since destroying a QLockFile releases it. This also
    // keeps later calls in this process from getting the same number.
    static std::vector<std::unique_ptr<QLockFile>> reserved;
    const QMutexLocker locker(&mutex);
    const QDir folder(QDir::temp().filePath(QStringLiteral("tarn-test-ports")));
    folder.mkpath(QStringLiteral("."));
    for (int attempt = 0; attempt < 500; ++attempt) {
        // The upper bound is exclusive: 10000 to 15999.
        const auto port = quint16(QRandomGenerator::global()->bounded(10000, 16000));
        auto lock = std::make_unique<QLockFile>(folder.filePath(QString::number(port)));
        // With 0 a lock never goes stale by age, however long a test runs; only a holder that is
        // no longer running makes it stale.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            continue;
        QTcpServer server;
        // If the port is in use, the lock goes out of scope here and the number is free for others
        // again.
        if (server.listen(QHostAddress::LocalHost, port)) {
            reserved.push_back(std::move(lock));
            return port;
        }
    }
    // Last resort: a port of the system's choice, with no lock to reserve it. 0 means that even
    // this failed.
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
}

bool writeConfig(const QString &folder, const QMap<QString, QVariant> &values)
{
    QSettings ini(QDir(folder).absoluteFilePath(QStringLiteral("config.ini")),
                  QSettings::IniFormat);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        ini.setValue(it.key(), it.value());
    // Writes the file now, so that status() covers write errors and a service can read the values
    // at once.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

void putServiceRecord(const QVariantHash &row)
{
    TarnSkudServicesCache *cache = TarnSkudServicesCache::globalInstance();
    cache->setIsDatabaseConnection(false); // take the row as it is
    cache->processNotification(QStringLiteral("skud_services_changed"), row);
}

void clearServiceRecords()
{
    TarnSkudServicesCache *cache = TarnSkudServicesCache::globalInstance();
    // A list of its own, so the loop does not depend on the cache's list while the removals run.
    const auto services = cache->servicesList();
    for (const auto &service : services) {
        cache->processNotification(QStringLiteral("skud_services_removed"),
                                   {{QStringLiteral("id"), service->id()}});
    }
}

// A body that is not a JSON object, such as an array or plain text, gives an empty object.
QJsonObject HttpReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

std::optional<HttpReply> httpRequest(quint16 port, const QByteArray &verb, const QByteArray &path,
                                     const QByteArray &body, const QList<QByteArray> &headers,
                                     int timeoutMs)
{
    // A null source address skips the bind, so the system picks the local address.
    return httpRequestFrom(QHostAddress(), port, verb, path, body, headers, timeoutMs);
}

// Sends the request and takes the end of the connection as the end of the reply. Gives nullopt
// when the bind fails, the connection is still open after timeoutMs, or what came has no complete
// header block or usable status line; a refused connection ends up there too, with nothing
// received.
std::optional<HttpReply> httpRequestFrom(const QHostAddress &source, quint16 port,
                                         const QByteArray &verb, const QByteArray &path,
                                         const QByteArray &body, const QList<QByteArray> &headers,
                                         int timeoutMs)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                     [&socket, &received] { received += socket.readAll(); });
    if (!source.isNull() && !socket.bind(source))
        return std::nullopt;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // "Connection: close" matters: the wait below ends only once the server closes the connection.
    QByteArray request =
        verb + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const QByteArray &header : headers)
        request += header + "\r\n";
    // A POST without a body still states a length of 0, so the server need not guess whether one
    // follows.
    if (!body.isEmpty() || verb == "POST")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    // The socket may still be connecting; it buffers the request and sends it once connected.
    socket.write(request);
    if (!QTest::qWaitFor([&socket] { return socket.state() == QAbstractSocket::UnconnectedState; },
                         timeoutMs)) {
        return std::nullopt;
    }
    received += socket.readAll();
    const qsizetype headerEnd = received.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = received.left(headerEnd).split('\n');
    HttpReply reply;
    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> statusParts = statusLine.split(' ');
    if (statusParts.size() < 2)
        return std::nullopt;
    reply.status = statusParts.at(1).toInt();
    // The reason may contain spaces, so it is cut by position: for "HTTP/1.1 404 Not Found" that
    // is 8 + 3 + 2 = 13, which leaves "Not Found".
    reply.reason = statusLine.mid(statusParts.at(0).size() + statusParts.at(1).size() + 2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            reply.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                 lines.at(i).mid(colon + 1).trimmed());
    }
    // Skips the four bytes of the blank-line separator; the body is kept just as it was received.
    reply.body = received.mid(headerEnd + 4);
    return reply;
}

std::unique_ptr<QTcpSocket> startSlowReader(quint16 port, const QByteArray &path)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Once 1024 bytes lie unread the socket stops taking data from the system, so the
    // back-pressure reaches the server.
    socket->setReadBufferSize(1024);
    socket->connectToHost(QHostAddress::LocalHost, port);
    // Nothing waits here: connecting and sending go on while the caller's event loop runs.
    socket->write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return socket;
}

std::unique_ptr<QTcpSocket> openRawWebSocket(quint16 port, qint64 readBufferSize)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->setReadBufferSize(readBufferSize);
    socket->connectToHost(QHostAddress::LocalHost, port);
    socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
    // Frames follow the server's answer to the upgrade, as a client's would.
    if (QTest::qWaitFor([&socket] { return socket->bytesAvailable() > 0; }, handshakeMs))
        socket->readAll();
    // Returned even if no answer came in time; the result is never null.
    return socket;
}

// For 5 bytes of payload the header is 0x81 0x85 and the mask, 6 bytes in all. For 70000 it is
// 0x81 0xFF, the length as 00 00 00 00 00 01 11 70, and the mask, 14 bytes in all.
QByteArray textFrameHeader(quint64 payloadBytes)
{
    // 0x81 marks a final fragment (0x80) of type text (0x01).
    QByteArray header(1, char(0x81));
    if (payloadBytes < 126) {
        header.append(char(0x80 | payloadBytes));
    } else {
        // 127 announces a length in the next eight bytes, highest byte first; 0x80 is the mask
        // bit.
        header.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((payloadBytes >> shift) & 0xff));
    }
    return header.append(4, '\0');
}

CloseFrame readCloseFrame(QTcpSocket *socket, int timeoutMs)
{
    // An unmasked close frame: 0x88, the payload length, two bytes of code, the reason.
    const auto whole = [socket] {
        // peek() leaves the bytes in place, so the check can run again until the frame is
        // complete. With a length byte of 5 it waits for 7 bytes. Control frames carry at most 125
        // bytes, so the short length form is enough.
        const QByteArray head = socket->peek(2);
        return head.size() == 2 && socket->bytesAvailable() >= 2 + (uchar(head.at(1)) & 0x7f);
    };
    if (!QTest::qWaitFor(whole, timeoutMs))
        return {};
    const QByteArray frame = socket->readAll();
    if (uchar(frame.at(0)) != 0x88 || frame.size() < 4)
        return {};
    // The code comes high byte first: 0x03 0xE8 gives 1000.
    return {(uchar(frame.at(2)) << 8) | uchar(frame.at(3)), frame.mid(4)};
}

WsClient::WsClient()
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { m_frames.append(text); });
}

// Tries until connected, refused or out of time. All attempts share one deadline, so retries do
// not extend the total wait.
bool WsClient::open(quint16 port)
{
    QDeadlineTimer deadline(handshakeMs);
    do {
        // Fresh for each attempt, so that an earlier failure does not end the next wait at once.
        bool failed = false;
        const auto onError =
            connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                    [&failed] { failed = true; });
        const auto onEnd =
            connect(&m_socket, &QWebSocket::disconnected, this, [&failed] { failed = true; });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        const bool settled = QTest::qWaitFor(
            [this, &failed] {
                return failed || m_socket.state() == QAbstractSocket::ConnectedState;
            },
            int(deadline.remainingTime()));
        // Both lambdas refer to this attempt's local flag and must be gone before it leaves scope.
        disconnect(onError);
        disconnect(onEnd);
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            return true;
        // A refusal means nobody listens on the port, so trying again would not help; an unsettled
        // wait has used up the deadline.
        if (!settled || m_socket.error() == QAbstractSocket::ConnectionRefusedError)
            break;
        // The server drops a hand-shake it has not read within its own bound; a thread kept
        // busy on a loaded machine may read it too late. A client tries again.
        qWarning().noquote() << "WebSocket: hand-shake ended:" << m_socket.errorString();
        // Brings the socket back to the unconnected state before the next open().
        m_socket.abort();
    } while (!deadline.hasExpired());
    return false;
}

void WsClient::send(const QByteArray &text)
{
    m_socket.sendTextMessage(QString::fromUtf8(text));
}

// Hands out frames in order of arrival, and at once if one is already queued.
std::optional<QString> WsClient::nextText(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return !m_frames.isEmpty(); }, timeoutMs))
        return std::nullopt;
    return m_frames.takeFirst();
}

// Text that is not a JSON object gives an empty object; nullopt stands for the time-out alone.
std::optional<QJsonObject> WsClient::next(int timeoutMs)
{
    const std::optional<QString> text = nextText(timeoutMs);
    if (!text)
        return std::nullopt;
    return QJsonDocument::fromJson(text->toUtf8()).object();
}

// The queue is not emptied first: a frame already waiting is returned ahead of the answer to this
// text.
std::optional<QJsonObject> WsClient::call(const QByteArray &text, int timeoutMs)
{
    send(text);
    return next(timeoutMs);
}

TarnBaseRequestMapper *TestServiceManager::createRequestMapper(const QString &iniFile,
                                                               QObject *parent)
{
    return new TarnBaseRequestMapper(iniFile, parent);
}

// The server gets this manager as well as its parent, while the mapper gets only the ini file and
// the parent.
TarnBaseWebSocketServer *TestServiceManager::createWebSocketServer(const QString &name,
                                                                   QWebSocketServer::SslMode mode,
                                                                   QObject *parent)
{
    return new TarnBaseWebSocketServer(name, mode, this, parent);
}

} // namespace FrameTest

#include "moc_frametesthelpers.cpp"
