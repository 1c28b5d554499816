// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dbserver.h"

#include "autotrassireventsconverter.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

Q_LOGGING_CATEGORY(dbTrassirServer, "controllers.autotrassir.dbtrassirserver")

namespace db {

static const int GateStartMoveCode = 842360770;
static const int GateStopMoveCode = -994975116;
static const int PlateDetectedCode = 865778551;

static QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("Trassir database ") + QString::number(counter.fetchAndAddRelaxed(1) + 1);
}

// "?" for one channel, "?, ?, ?" for three.
static QString placeholders(qsizetype count)
{
    QString list = QStringLiteral("?");
    for (qsizetype i = 1; i < count; ++i)
        list += QStringLiteral(", ?");
    return list;
}

// A channel reference is "<channel>_<server>[_...]".
static void splitChannel(const QString &reference, QString *channel, QString *server)
{
    const QStringList parts = reference.split(QLatin1Char('_'));
    *channel = parts.value(0);
    *server = parts.size() >= 2 ? parts.at(1) : QString();
}

// The bound for a page that came back full: the records of its last time stamp may go on
// beyond the page, so they are left for the next request, unless the whole page is that one
// time stamp (then it is taken as read, so that the reader moves on).
static qint64 fullPageEnd(qint64 since, qint64 lastTimestamp)
{
    return lastTimestamp - 1 > since ? lastTimestamp - 1 : lastTimestamp;
}

DbServer::DbServer(QObject *parent) : ITrassirServer(parent), m_connectionName(nextConnectionName())
{
}

DbServer::~DbServer()
{
    disconnectFrom();
}

void DbServer::setConnectionParameters(const ConnectionParameters &parameters, bool reconnect)
{
    m_parameters = parameters;
    if (reconnect) {
        disconnectFrom();
        connectTo();
    }
}

bool DbServer::connectTo()
{
    if (m_parameters.host.isEmpty() || m_parameters.port == 0 ||
        m_parameters.databaseName.isEmpty() || m_parameters.user.isEmpty()) {
        qCCritical(dbTrassirServer) << "No connection parameters";
        return false;
    }
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
        return database.isOpen() || database.open();
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    database.setHostName(m_parameters.host);
    database.setPort(m_parameters.port);
    database.setDatabaseName(m_parameters.databaseName);
    database.setUserName(m_parameters.user);
    database.setPassword(m_parameters.password);
    const QString keepalive = QString::number(std::max(1, m_parameters.keepaliveSeconds));
    database.setConnectOptions(QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=%2;"
                                              "keepalives_interval=%2;keepalives_count=3")
                                   .arg(ConnectTimeoutSeconds)
                                   .arg(keepalive));
    if (!database.open())
        return false;
    // A statement that waits (a lock held by another session) ends at the server, and the
    // reader's thread is free again for the next poll and for its own end.
    QSqlQuery timeout(database);
    if (!timeout.exec(QStringLiteral("SET statement_timeout = %1")
                          .arg(std::max(1, m_parameters.statementTimeoutMs)))) {
        qCCritical(dbTrassirServer) << "Cannot set the statement time-out:" << timeout.lastError();
        database.close();
        return false;
    }
    return true;
}

void DbServer::disconnectFrom()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Runs one page query (the values bound in order) and hands each row to read, which returns
// the row's time stamp. Lowers *cut when the page came back full. False when the query failed.
template <typename Read>
static bool readPage(QSqlQuery &query, const QString &sql, const QVariantList &values, qint64 since,
                     qint64 *cut, const Read &read)
{
    query.setForwardOnly(true);
    // A prepare that failed (its time-out included) must not run as text with its "?" left in.
    if (!query.prepare(sql + QStringLiteral(" LIMIT ") +
                       QString::number(DbServer::MaxRowsPerQuery)))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        return false;
    int rows = 0;
    qint64 last = since;
    while (query.next()) {
        ++rows;
        last = read(query);
    }
    if (rows >= DbServer::MaxRowsPerQuery)
        *cut = std::min(*cut, fullPageEnd(since, last));
    return true;
}

void DbServer::fail(const QString &error, bool closeConnection)
{
    qCCritical(dbTrassirServer).noquote() << error;
    // The next request starts from a fresh connection; it is closed once the request's
    // queries are gone.
    m_closeConnection = m_closeConnection || closeConnection;
    Q_EMIT readFailed(error);
}

void DbServer::closeFailedConnection()
{
    if (m_closeConnection)
        disconnectFrom();
    m_closeConnection = false;
}

// A statement cancelled by its time-out, or a connection gone: the request ends there.
static bool endsRequest(const QSqlDatabase &database, const QSqlError &error)
{
    static const QString queryCanceled = QStringLiteral("57014");
    return error.type() == QSqlError::ConnectionError || error.nativeErrorCode() == queryCanceled ||
           !database.isOpen();
}

bool DbServer::readRecords(qint64 since, const AutoTrassirGateInfo &gateInfo,
                           QList<std::shared_ptr<BaseEvent>> *events, qint64 *readUpTo)
{
    if (!connectTo()) {
        const QSqlError error = QSqlDatabase::contains(m_connectionName)
                                    ? QSqlDatabase::database(m_connectionName, false).lastError()
                                    : QSqlError();
        fail(QStringLiteral("Cannot load events: ") + error.text().left(500), true);
        return false;
    }
    const QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    const QString channelList = placeholders(gateInfo.channels.size());
    QVariantList channels;
    for (const QString &channel : gateInfo.channels)
        channels.append(channel);
    qint64 cut = std::numeric_limits<qint64>::max();

    QSqlQuery plates(database);
    const QString platesSql =
        QStringLiteral("SELECT plate, channel, time_enter FROM public.auto_log WHERE ? < "
                       "time_enter and SPLIT_PART(channel, '_', 1) = ANY(ARRAY[%1]) ORDER BY "
                       "time_enter ASC")
            .arg(channelList);
    const bool platesRead = readPage(plates, platesSql, QVariantList{since} + channels, since, &cut,
                                     [events](const QSqlQuery &row) {
                                         QString channel;
                                         QString server;
                                         splitChannel(row.value(1).toString(), &channel, &server);
                                         const qint64 time = row.value(2).toLongLong();
                                         events->append(std::make_shared<PlateAuthenticatedEvent>(
                                             time, row.value(0).toString(), channel, server));
                                         return time;
                                     });
    if (!platesRead) {
        // A table that is missing leaves the gate's own records to read; a wait that ran out
        // ends the request with this one error.
        const bool ends = endsRequest(database, plates.lastError());
        fail(QStringLiteral("error on receive auto logs: ") + plates.lastError().text().left(500),
             ends);
        if (ends)
            return false;
    }

    if (!gateInfo.gateId.isEmpty()) {
        QSqlQuery gate(database);
        const QString gateSql =
            QStringLiteral("SELECT event_type, ts, origin, p2 FROM public.event_log WHERE ? < ts "
                           "AND ((p2 = '' AND origin = ?) OR (p2 <> '' AND SPLIT_PART(p2, '_', "
                           "1) = ANY(ARRAY[%1]))) ORDER BY ts ASC")
                .arg(channelList);
        const bool gateRead =
            readPage(gate, gateSql, QVariantList{since, gateInfo.gateId} + channels, since, &cut,
                     [events](const QSqlQuery &row) {
                         const int code = row.value(0).toInt();
                         const qint64 time = row.value(1).toLongLong();
                         const QString origin = row.value(2).toString();
                         if (code == GateStartMoveCode) {
                             events->append(std::make_shared<GateStartMoveEvent>(time, origin));
                         } else if (code == GateStopMoveCode) {
                             events->append(std::make_shared<GateStopMoveEvent>(time, origin));
                         } else if (code == PlateDetectedCode) {
                             QString channel;
                             QString server;
                             splitChannel(row.value(3).toString(), &channel, &server);
                             events->append(std::make_shared<PlateDetectedEvent>(time, channel,
                                                                                 server, origin));
                         }
                         return time;
                     });
        if (!gateRead) {
            fail(QStringLiteral("error on receive event logs: ") +
                     gate.lastError().text().left(500),
                 endsRequest(database, gate.lastError()));
            return false;
        }
    }

    if (cut != std::numeric_limits<qint64>::max()) {
        *readUpTo = cut;
        events->erase(std::remove_if(events->begin(), events->end(),
                                     [cut](const std::shared_ptr<BaseEvent> &event) {
                                         return event->timestamp() > cut;
                                     }),
                      events->end());
    }
    std::sort(events->begin(), events->end(),
              [](const std::shared_ptr<BaseEvent> &a, const std::shared_ptr<BaseEvent> &b) {
                  return a->timestamp() < b->timestamp();
              });
    return true;
}

void DbServer::receiveEvents(qint64 since, const AutoTrassirGateInfo &gateInfo)
{
    qint64 readUpTo = -1;
    // Without channels there is nothing to ask for: no connection attempt either.
    QList<std::shared_ptr<BaseEvent>> events;
    if (!gateInfo.channels.isEmpty() && readRecords(since, gateInfo, &events, &readUpTo) &&
        !events.isEmpty())
        Q_EMIT eventsReceived(events);
    closeFailedConnection();
    Q_EMIT readFinished(readUpTo);
}

void DbServer::receiveConvertedEvents(qint64 since, const AutoTrassirGateInfo &gateInfo,
                                      const QUuid &deviceId,
                                      const QMap<QString, AutoTrassirCameraRole> &roleMap)
{
    qint64 readUpTo = -1;
    QList<std::shared_ptr<BaseEvent>> events;
    if (!gateInfo.channels.isEmpty() && readRecords(since, gateInfo, &events, &readUpTo) &&
        !events.isEmpty()) {
        const QList<TarnAutonomousControllerEvent> converted =
            toAutonomousEvents(deviceId, roleMap, events);
        if (!converted.isEmpty())
            Q_EMIT eventsConverted(converted);
    }
    closeFailedConnection();
    Q_EMIT readFinished(readUpTo);
}

} // namespace db

#include "moc_dbserver.cpp"
