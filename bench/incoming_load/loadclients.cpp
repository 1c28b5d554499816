// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "loadclients.h"

#include <QTimer>
#include <QUrl>
#include <QWebSocket>

LoadClients::LoadClients(quint16 port, int clients, qsizetype messageBytes)
    : m_port(port), m_count(clients)
{
    const QString head =
        QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"nosuch","params":{"x":")");
    const QString tail = QStringLiteral(R"("}})");
    // The filler takes what head and tail leave, so the message has messageBytes characters, all
    // ASCII and thus as many bytes in UTF-8.
    m_message = head + QString(messageBytes - head.size() - tail.size(), QLatin1Char('x')) + tail;
    moveToThread(&m_thread);
}

LoadClients::~LoadClients()
{
    stop();
}

void LoadClients::start()
{
    m_thread.start();
    // Runs in m_thread, so the sockets are created in the thread that uses and later destroys
    // them.
    QMetaObject::invokeMethod(this, [this] {
        for (int i = 0; i < m_count; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QWebSocket *raw = socket.get();
            // A limit above the message's size keeps it in a single frame.
            raw->setOutgoingFrameSize(quint64(m_message.size()) + 1024);
            connect(raw, &QWebSocket::connected, this, [this, raw] { sendNext(raw); });
            connect(raw, &QWebSocket::textMessageReceived, this, [this, raw] {
                ++m_answered;
                sendNext(raw);
            });
            // Told to try later, it drops the connection at once: the rest of its message
            // would keep the closing handshake from ever ending.
            connect(raw, &QWebSocket::stateChanged, this,
                    [raw](QAbstractSocket::SocketState state) {
                        if (state == QAbstractSocket::ClosingState)
                            raw->abort();
                    });
            connect(raw, &QWebSocket::disconnected, this, [this, raw] {
                ++m_closed;
                // With the socket as context, a pending reconnect is dropped if stop() destroys
                // the socket within the 100 ms.
                QTimer::singleShot(100, raw, [this, raw] { open(raw); });
            });
            // Moving the pointer leaves the socket where it is, so raw stays valid in the
            // handlers.
            m_sockets.push_back(std::move(socket));
            open(raw);
        }
    });
}

void LoadClients::stop()
{
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Without this, destroying the sockets could count as closures by the server and
            // schedule reconnects.
            for (auto &socket : m_sockets)
                socket->disconnect(this);
            m_sockets.clear();
            m_thread.quit();
        },
        Qt::BlockingQueuedConnection);
    // Once this returns the counters no longer change, so the caller can read final totals.
    m_thread.wait();
}

void LoadClients::open(QWebSocket *socket)
{
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
}

// Called on connecting and after each answer, so a socket has at most one message awaiting its
// answer.
void LoadClients::sendNext(QWebSocket *socket)
{
    socket->sendTextMessage(m_message);
}

#include "moc_loadclients.cpp"
