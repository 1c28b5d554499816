// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "subscriberpool.h"

#include "benchmeasures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

// Runs WebSocket clients in a thread of the pool's own and records how many rows each has received
// and how late. The constructor starts the thread and moves the pool into it; open() and the
// destructor hand their socket work over in blocking queued calls, so they must be called from
// another thread. onMessage() fills the counters there, and the getters read them under the same
// mutex. Call open() once, then reset() before each measured phase.
SubscriberPool::SubscriberPool()
{
    m_thread.start();
    moveToThread(&m_thread);
}

SubscriberPool::~SubscriberPool()
{
    // The sockets must be destroyed in the thread they live in, and while its event loop still
    // runs, hence before quit().
    QMetaObject::invokeMethod(
        this, [this] { m_sockets.clear(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool SubscriberPool::open(quint16 port, int count, const QString &event)
{
    QMetaObject::invokeMethod(
        this,
        [this, port, count, event] {
            for (int i = 0; i < count; ++i) {
                auto socket = std::make_unique<QWebSocket>();
                socket->setParent(nullptr);
                QWebSocket *raw = socket.get();
                connect(raw, &QWebSocket::connected, raw, [raw, event] {
                    raw->sendTextMessage(
                        QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"subscribe",)"
                                       R"("params":{"event":"%1"}})")
                            .arg(event));
                });
                connect(raw, &QWebSocket::textMessageReceived, this,
                        [this, i](const QString &text) { onMessage(i, text); });
                raw->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
                m_sockets.push_back(std::move(socket));
            }
            // No message handler can run before this function returns to the thread's event loop,
            // so m_received has its size before onMessage() indexes it.
            QMutexLocker locker(&m_mutex);
            m_received.assign(size_t(count), -1); // -1: the subscription is not answered yet
        },
        Qt::BlockingQueuedConnection);
    // The server answers from the caller's thread.
    BenchMeasures::waitFor([this] { return leastReceived() >= 0; }, 30000);
    return leastReceived() >= 0;
}

void SubscriberPool::reset()
{
    QMutexLocker locker(&m_mutex);
    std::fill(m_received.begin(), m_received.end(), 0);
    m_latencies.clear();
    m_lastArrival = 0;
}

qint64 SubscriberPool::leastReceived() const
{
    QMutexLocker locker(&m_mutex);
    // An empty pool gives -1, the same as a subscription not answered yet.
    return m_received.empty() ? -1 : *std::min_element(m_received.begin(), m_received.end());
}

QList<double> SubscriberPool::latenciesMs() const
{
    QMutexLocker locker(&m_mutex);
    return m_latencies;
}

qint64 SubscriberPool::lastArrivalNanos() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastArrival;
}

void SubscriberPool::onMessage(int socket, const QString &text)
{
    const qint64 now = BenchMeasures::steadyNanos();
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    QMutexLocker locker(&m_mutex);
    qint64 &received = m_received[size_t(socket)];
    if (message.contains(QStringLiteral("result"))) {
        // The answer to "subscribe" lifts -1 to 0; a count already above 0 stays as it is.
        received = std::max<qint64>(received, 0);
        return;
    }
    const QJsonObject data =
        message.value(QStringLiteral("params")).toObject().value(QStringLiteral("data")).toObject();
    const qint64 emitted = data.value(QStringLiteral("error_text")).toString().toLongLong();
    ++received;
    m_latencies.append(double(now - emitted) / 1e6);
    m_lastArrival = now;
}
