// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "websocketincomingbudget.h"

#include "tarnbasedaemonsettings.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>

#include <sys/socket.h>

namespace {

// Header of a frame: 2 bytes, 8 of length, 4 of mask.
constexpr qint64 maxFrameHeaderBytes = 14;
// "Try Again Later" (RFC 6455 registry); QWebSocketProtocol has no name for it.
constexpr auto closeCodeTryAgainLater = QWebSocketProtocol::CloseCode(1013);
// The text frames of a message in parts are kept as UTF-16 until the message is whole.
constexpr qint64 bytesPerTextCharacter = 2;

// Bytes that came while the server's thread was busy are progress all the same.
bool hasUnreadBytes(QTcpSocket *transport)
{
    if (!transport || transport->socketDescriptor() < 0)
        return false;
    char byte = 0;
    return ::recv(int(transport->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

} // namespace

WebSocketIncomingBudget::WebSocketIncomingBudget(QObject *parent, SharedUse used,
                                                 std::shared_ptr<PeerLogSummary> refusals)
    : QObject(parent), m_limit(TarnBaseDaemonSettings::defaultWebSocketIncomingBudget),
      m_maxMessage(TarnBaseDaemonSettings::defaultWebSocketMaxMessageSize),
      m_used(used ? std::move(used) : std::make_shared<std::atomic<qint64>>(0)),
      m_stallMs(TarnBaseDaemonSettings::defaultWebSocketIncomingStallMs), m_stallCheck(this),
      m_refusals(refusals ? std::move(refusals) : refusalLog()), m_refusalFlush(this)
{
    connect(&m_stallCheck, &QTimer::timeout, this, &WebSocketIncomingBudget::closeStalled);
    setStallMs(m_stallMs);
    m_refusalFlush.setSingleShot(true);
    connect(&m_refusalFlush, &QTimer::timeout, this, &WebSocketIncomingBudget::flushRefusals);
}

void WebSocketIncomingBudget::setStallMs(qint64 ms)
{
    m_stallMs = ms;
    // A stalled client goes within a quarter of the stall time after it is due.
    m_stallCheck.setInterval(int(std::clamp<qint64>(ms / 4, 10, 1000)));
}

void WebSocketIncomingBudget::setLimit(qint64 bytes)
{
    m_limit = bytes;
}

void WebSocketIncomingBudget::setMaxMessageSize(qint64 bytes)
{
    m_maxMessage = bytes;
}

qint64 WebSocketIncomingBudget::anonymousLimit() const
{
    // The grant that a message of the largest size sent as one frame holds at most.
    const qint64 message = m_maxMessage + maxFrameHeaderBytes - baseBufferBytes;
    return m_limit - std::clamp<qint64>(m_limit - message, 0, message);
}

void WebSocketIncomingBudget::setRegistered(QWebSocket *socket)
{
    const auto it = m_readers.find(socket);
    if (it != m_readers.end())
        it->registered = true;
}

QTcpSocket *WebSocketIncomingBudget::transportOf(const QObject *holder, const QWebSocket *socket)
{
    const QList<QTcpSocket *> candidates = holder->findChildren<QTcpSocket *>();
    for (QTcpSocket *candidate : candidates) {
        if (candidate->peerPort() == socket->peerPort() &&
            candidate->peerAddress() == socket->peerAddress() &&
            candidate->localPort() == socket->localPort()) {
            return candidate;
        }
    }
    return nullptr;
}

bool WebSocketIncomingBudget::watch(QWebSocket *socket)
{
    // The accepted TCP socket stays with the server, not with the WebSocket: it is found by
    // its peer. Its read buffer holds a frame until the frame is complete.
    QTcpSocket *transport = parent() ? transportOf(parent(), socket) : nullptr;
    if (!transport)
        return false;
    transport->setReadBufferSize(baseBufferBytes);
    Reader reader;
    reader.transport = transport;
    reader.lastBytes.start();
    m_readers.insert(socket, reader);
    // After the WebSocket's own slot has taken every complete frame.
    connect(transport, &QIODevice::readyRead, this, [this, socket] { onBytesArrived(socket); });
    connect(socket, &QWebSocket::textFrameReceived, this,
            [this, socket](const QString &frame, bool isLast) {
                onPartReceived(socket, frame.size() * bytesPerTextCharacter, isLast);
            });
    connect(socket, &QWebSocket::binaryFrameReceived, this,
            [this, socket](const QByteArray &frame, bool isLast) {
                onPartReceived(socket, frame.size(), isLast);
            });
    // Unread bytes left in the kernel turn the close into a reset, and the client loses the
    // close frame that tells it why: they are read out, a bounded amount, and dropped.
    connect(socket, &QWebSocket::aboutToClose, this, [this, socket] { discardUnread(socket); });
    // Binary messages are not read by the server: handled as soon as they are whole.
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket] { messageHandled(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] {
        auto it = m_readers.find(socket);
        if (it == m_readers.end())
            return;
        release(&it.value());
        m_readers.erase(it);
    });
    return true;
}

void WebSocketIncomingBudget::onBytesArrived(QWebSocket *socket)
{
    auto it = m_readers.find(socket);
    if (it == m_readers.end() || it->refused || !it->transport)
        return;
    it->lastBytes.start();
    QTcpSocket *transport = it->transport;
    const qint64 size = transport->readBufferSize();
    // Room left: the frame is complete or its rest is on the way.
    if (transport->bytesAvailable() < size)
        return;
    // Full: the frame being read is larger than the buffer. Qt refuses a frame over the
    // message limit by its header, so the buffer never needs to grow beyond that.
    const qint64 cap = m_maxMessage + maxFrameHeaderBytes;
    if (size >= cap)
        return;
    const qint64 next = std::min(size * 2, cap);
    if (!take(next - size, *it)) {
        refuse(socket, &it.value(), next - size);
        return;
    }
    it->bufferGrant += next - size;
    transport->setReadBufferSize(next);
    watchStalls();
}

void WebSocketIncomingBudget::onPartReceived(QWebSocket *socket, qint64 bytes, bool isLast)
{
    auto it = m_readers.find(socket);
    if (it == m_readers.end() || it->refused || isLast)
        return;
    // The part is kept until the message is whole.
    if (!take(bytes, *it)) {
        refuse(socket, &it.value(), bytes);
        return;
    }
    it->partsGrant += bytes;
    it->lastBytes.start();
    watchStalls();
}

void WebSocketIncomingBudget::messageHandled(QWebSocket *socket)
{
    giveBack(takeMessageGrant(socket));
}

qint64 WebSocketIncomingBudget::takeMessageGrant(QWebSocket *socket)
{
    auto it = m_readers.find(socket);
    if (it == m_readers.end())
        return 0;
    const qint64 held = it->bufferGrant + it->partsGrant;
    it->bufferGrant = 0;
    it->partsGrant = 0;
    if (it->transport && !it->refused) {
        // What is buffered already belongs to the next message: it keeps its room.
        QTcpSocket *transport = it->transport;
        qint64 size = baseBufferBytes;
        while (size <= transport->bytesAvailable())
            size *= 2;
        m_used->fetch_add(size - baseBufferBytes);
        it->bufferGrant = size - baseBufferBytes;
        it->lastBytes.start();
        transport->setReadBufferSize(size);
        if (it->bufferGrant > 0)
            watchStalls();
    }
    return held;
}

void WebSocketIncomingBudget::giveBack(qint64 bytes)
{
    m_used->fetch_sub(bytes);
}

void WebSocketIncomingBudget::discardUnread(QWebSocket *socket)
{
    auto it = m_readers.find(socket);
    if (it == m_readers.end() || !it->transport)
        return;
    const qintptr descriptor = it->transport->socketDescriptor();
    if (descriptor < 0)
        return;
    char scratch[64 * 1024];
    qint64 left = m_maxMessage + maxFrameHeaderBytes;
    while (left > 0) {
        const ssize_t got = ::recv(int(descriptor), scratch,
                                   size_t(std::min<qint64>(left, sizeof scratch)), MSG_DONTWAIT);
        if (got <= 0)
            break;
        left -= got;
    }
}

bool WebSocketIncomingBudget::take(qint64 bytes, const Reader &reader)
{
    const qint64 limit = reader.registered ? m_limit : anonymousLimit();
    qint64 now = m_used->load();
    do {
        if (now + bytes > limit)
            return false;
    } while (!m_used->compare_exchange_weak(now, now + bytes));
    return true;
}

void WebSocketIncomingBudget::release(Reader *reader)
{
    m_used->fetch_sub(reader->bufferGrant + reader->partsGrant);
    reader->bufferGrant = 0;
    reader->partsGrant = 0;
}

void WebSocketIncomingBudget::refuse(QWebSocket *socket, Reader *reader, qint64 wanted)
{
    reader->refused = true;
    release(reader);
    const qint64 budget = reader->registered ? m_limit : anonymousLimit();
    m_refusals->add(socket->peerAddress(),
                    QStringLiteral("web socket client %1:%2: message refused, %3 more bytes would "
                                   "pass the incoming budget of %4 bytes")
                        .arg(socket->peerAddress().toString())
                        .arg(socket->peerPort())
                        .arg(wanted)
                        .arg(budget),
                    budget);
    PeerLogSummary::startFlush(&m_refusalFlush);
    socket->close(closeCodeTryAgainLater, QStringLiteral("incoming budget exhausted"));
}

void WebSocketIncomingBudget::flushRefusals()
{
    m_refusals->flushDue(&m_refusalFlush);
}

std::shared_ptr<PeerLogSummary> WebSocketIncomingBudget::refusalLog(PeerLogSummary::Clock clock)
{
    return std::make_shared<PeerLogSummary>(
        QtWarningMsg,
        [](const QHostAddress &peer, int count, qint64 ms, qint64 budget) {
            return QStringLiteral("web socket clients at %1: %2 more messages refused in %3 ms, "
                                  "the incoming budget of %4 bytes exhausted")
                .arg(peer.toString())
                .arg(count)
                .arg(ms)
                .arg(budget);
        },
        std::move(clock));
}

void WebSocketIncomingBudget::watchStalls()
{
    if (!m_stallCheck.isActive())
        m_stallCheck.start();
}

void WebSocketIncomingBudget::closeStalled()
{
    QList<QWebSocket *> stalled;
    bool anyGrant = false;
    for (auto it = m_readers.begin(); it != m_readers.end(); ++it) {
        if (it->refused || it->bufferGrant + it->partsGrant == 0)
            continue;
        if (it->lastBytes.elapsed() < m_stallMs || hasUnreadBytes(it->transport)) {
            anyGrant = true;
            continue;
        }
        stalled.append(it.key());
    }
    if (!anyGrant)
        m_stallCheck.stop();
    // Closing may call back into this object: the table is not walked meanwhile.
    for (QWebSocket *socket : std::as_const(stalled)) {
        auto it = m_readers.find(socket);
        if (it == m_readers.end() || it->refused)
            continue;
        const qint64 held = it->bufferGrant + it->partsGrant;
        it->refused = true;
        release(&it.value());
        qWarning().noquote() << QStringLiteral("web socket client %1:%2: no bytes for %3 ms while "
                                               "holding %4 bytes of the incoming budget, "
                                               "connection closed")
                                    .arg(socket->peerAddress().toString())
                                    .arg(socket->peerPort())
                                    .arg(m_stallMs)
                                    .arg(held);
        socket->close(closeCodeTryAgainLater, QStringLiteral("incoming message stalled"));
    }
}

#include "moc_websocketincomingbudget.cpp"
