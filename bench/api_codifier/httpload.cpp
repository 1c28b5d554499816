// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpload.h"

#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

namespace HttpLoad {

// The socket is a QObject tied to the thread that creates it, so a Client has to be made in the
// thread that calls get().
struct Client::Private
{
    explicit Private(quint16 serverPort) : port(serverPort) {}
    quint16 port;
    QTcpSocket socket;
};

Client::Client(quint16 port) : d(new Private(port)) {}

Client::~Client()
{
    delete d;
}

QByteArray Client::get(const QByteArray &path)
{
    QTcpSocket &socket = d->socket;
    // Connects on the first call and again whenever the connection was lost in between; otherwise
    // the open one is used again.
    if (socket.state() != QAbstractSocket::ConnectedState) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), d->port);
        if (!socket.waitForConnected(10000))
            return {};
    }
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    QByteArray buffer;
    qsizetype headerEnd = -1;
    // The header may arrive in several pieces, so the whole buffer is searched again after each
    // read until the blank line appears.
    while ((headerEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        if (!socket.waitForReadyRead(60000))
            return {};
        buffer += socket.readAll();
    }
    // Remains -1 without a Content-Length header; the read loop below is then skipped and the body
    // is what arrived together with the header.
    qint64 length = -1;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    for (const QByteArray &line : lines) {
        // Header names are compared in lower case since HTTP ignores their case. The name with its
        // colon is 15 characters long, and trimming removes the space and the trailing carriage
        // return.
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    QByteArray body = buffer.mid(headerEnd + 4);
    // Read into one buffer of the announced size: growing it would hold old and new copies
    // of a long body at once, counted against the server's answer.
    if (length > body.size())
        body.reserve(length);
    while (length >= 0 && body.size() < length) {
        if (!socket.waitForReadyRead(60000))
            return {};
        body += socket.readAll();
    }
    return body;
}

// Work supplies prepare(), which makes the state of one thread, and once(state), which returns
// true when the call counts. The lambdas capture locals by reference, which holds because all
// workers are joined before the function returns.
template <typename Work> double perSecond(int threads, int seconds, Work work)
{
    std::atomic<qint64> done{0};
    QList<QThread *> workers;
    QElapsedTimer clock;
    clock.start();
    const qint64 endMs = qint64(seconds) * 1000;
    for (int i = 0; i < threads; ++i) {
        workers.append(QThread::create([&] {
            // Runs inside the worker, so that sockets and database connections belong to the
            // thread that uses them.
            auto state = work.prepare();
            while (clock.elapsed() < endMs) {
                if (work.once(state))
                    ++done;
            }
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        worker->wait();
        delete worker;
    }
    // A call begun just before the end is finished and counted, so the divisor is the real time
    // and not the requested one: 16000 calls in 10500 ms give about 1524 per second.
    return double(done) * 1000.0 / double(clock.elapsed());
}

double callsPerSecond(quint16 port, const QByteArray &path, int clients, int seconds, int *failures)
{
    std::atomic<int> failed{0};
    struct Work
    {
        quint16 port;
        QByteArray path;
        std::atomic<int> *failed;
        std::shared_ptr<Client> prepare() const { return std::make_shared<Client>(port); }
        bool once(const std::shared_ptr<Client> &client) const
        {
            if (!client->get(path).isEmpty())
                return true;
            // A failed call raises this counter only and does not enter the rate.
            ++*failed;
            return false;
        }
    };
    const double rate = perSecond(clients, seconds, Work{port, path, &failed});
    *failures = failed;
    return rate;
}

double statementsPerSecond(const QString &sql, const QVariantList &values, int threads, int seconds)
{
    struct Work
    {
        QString sql;
        QVariantList values;
        // A QSqlDatabase connection may be used only in the thread that created it, so each worker
        // opens its own and keeps its name as the state.
        QString prepare() const { return KoDbConnect::newLocalConnection().connectionName(); }
        bool once(const QString &connection) const
        {
            QSqlQuery query(QSqlDatabase::database(connection));
            query.setForwardOnly(true);
            // Prepared anew for each execution, so the measured rate includes the cost of
            // preparing the statement.
            query.prepare(sql);
            for (const QVariant &value : values)
                query.addBindValue(kr::variantops::variantToSqliteValue(value));
            if (!query.exec())
                return false;
            while (query.next()) {
                const QSqlRecord record = query.record();
                // Each value is fetched and dropped, so that reading the columns is part of the
                // work and not just stepping over rows.
                for (int i = 0; i < record.count(); ++i)
                    (void)record.value(i);
            }
            return true;
        }
    };
    return perSecond(threads, seconds, Work{sql, values});
}

qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The kernel gives VmHWM in KiB, hence the factor 1024.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

void resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // When the file cannot be opened nothing is reported and the old peak stays in force.
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace HttpLoad
