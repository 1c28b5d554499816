// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// What a pull from a PostgreSQL remote reads of the centre's changes. A change is stamped with
// the start of its transaction, which may commit long after: the stored date of an entity goes
// back to the oldest start of a transaction running at its last pull. Within one process the
// next pull reads less: what is stamped since the last one began, and what is stamped at the
// start of a transaction that was running then (it may have committed since).
#include "sqlitetranportdriversync.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/centralreadbound.h>
#include <krcore/dataconnection.h>
#include <krcore/datanode.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

static kr::SqlBase *centralDriver(const kr::DataConnection &remote)
{
    kr::TransportDriver *driver = remote.driver();
    return driver && driver->type() == QLatin1String("pgsql") ? dynamic_cast<kr::SqlBase *>(driver)
                                                              : nullptr;
}

// The centre's UTC text ("YYYY-MM-DDTHH:MI:SS.MS") as the moment it is, whatever the zone here.
static QDateTime utcMoment(const QString &text)
{
    return QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs);
}

// A moment as a literal the centre reads as such, whatever its session's zone.
static QString momentText(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

bool SqliteTranportDriverSync::readPullBound(const kr::DataConnection &remote)
{
    kr::SqlBase *central = centralDriver(remote);
    if (!central)
        return true;
    QSqlQuery query(central->connection());
    if (!central->execQuery(&query, QLatin1String(kr::centralreadbound::probeSql), true) ||
        !query.next()) {
        m_lastError = kr::TransportError(query.lastError());
        return false;
    }
    const bool oldestFunction = query.value(0).toBool();
    const bool runningFunction = query.value(2).toBool();
    // Said once per connection to the centre (its name and server session): every pull would
    // say it again.
    const QString connection =
        central->connectionName() + QLatin1Char('/') + query.value(4).toString();
    if (!query.value(1).toBool() && !m_blindConnections.contains(connection)) {
        m_blindConnections.insert(connection);
        qWarning().noquote()
            << QStringLiteral("other roles' transactions of the remote database are not visible, "
                              "a change committed after a pull began may be missed: ") +
                   kr::centralreadbound::blindRemedy(oldestFunction, runningFunction,
                                                     query.value(3).toString(),
                                                     query.value(5).toBool());
    }
    if (!central->execQuery(&query,
                            kr::centralreadbound::runningStatement(runningFunction, oldestFunction),
                            true)) {
        m_lastError = kr::TransportError(query.lastError());
        return false;
    }
    int holder = 0;
    QDateTime oldest;
    while (query.next()) {
        const QString now = query.value(0).toString();
        m_pull.centralClock = utcMoment(now);
        if (!m_pull.centralClock.isValid()) {
            m_lastError =
                kr::TransportError(QStringLiteral("no bound of the remote changes: ") + now);
            return false;
        }
        if (query.isNull(2))
            continue;
        const QDateTime start = utcMoment(query.value(2).toString());
        if (!start.isValid()) {
            m_lastError = kr::TransportError(QStringLiteral("no bound of the remote changes: ") +
                                             query.value(2).toString());
            return false;
        }
        if (!oldest.isValid()) {
            oldest = start;
            holder = query.value(1).toInt();
        }
        if (m_pull.starts.isEmpty() || m_pull.starts.constLast() != start)
            m_pull.starts.append(start);
    }
    if (!m_pull.centralClock.isValid()) {
        m_lastError = kr::TransportError(QStringLiteral("no bound of the remote changes"));
        return false;
    }
    // The oldest start alone tells nothing of the others.
    m_pull.startsKnown = runningFunction || !oldestFunction;
    // A transaction that began in the bound's millisecond is stamped in it: one before it was
    // seen, that one not yet.
    m_pull.bound = keptStamp((oldest.isValid() ? oldest : m_pull.centralClock).addMSecs(-1));
    if (oldest.isValid())
        reportHolder(*central, holder, oldest);
    return true;
}

void SqliteTranportDriverSync::reportHolder(kr::SqlBase &central, int pid, const QDateTime &since)
{
    if (since.msecsTo(m_pull.centralClock) < kr::centralreadbound::heldLongMs)
        return;
    const QString holder = QString::number(pid) + QLatin1Char('@') + momentText(since);
    if (holder == m_reportedHolder)
        return;
    m_reportedHolder = holder;
    QString who = pid > 0 ? QStringLiteral("pid %1").arg(pid) : QStringLiteral("pid unknown");
    QSqlQuery query(central.connection());
    query.prepare(
        QStringLiteral("SELECT usename, application_name FROM pg_stat_activity WHERE pid = ?"));
    query.addBindValue(pid);
    if (pid > 0 && query.exec() && query.next()) {
        who += QStringLiteral(", user %1, application \"%2\"")
                   .arg(query.value(0).toString(), query.value(1).toString());
    }
    qWarning().noquote() << QStringLiteral(
                                "a central session (%1) has kept a transaction open since %2: "
                                "until it ends, each pull also reads what is stamped at its start, "
                                "and the first pull after a restart all that is stamped since then")
                                .arg(who, momentText(since));
}

QList<SqliteTranportDriverSync::Span> SqliteTranportDriverSync::unseenSpans(const QString &entity)
{
    const auto seen = m_seen.constFind(entity);
    if (seen == m_seen.constEnd())
        return {};
    QDateTime stored;
    getLastDateSync(entity, nullptr, &stored);
    if (stored.toMSecsSinceEpoch() != seen->stored)
        return {};
    // One millisecond back, as the bound: a transaction that began in the clock's millisecond.
    const QDateTime since = seen->centralClock.addMSecs(-1);
    // Each start its own millisecond, however many: a span over two would read again what
    // committed between them, a deletion applied again.
    QList<Span> spans;
    for (const QDateTime &start : seen->starts) {
        if (start >= since)
            break;
        spans.append({start, start.addMSecs(1)});
    }
    spans.append({since, QDateTime()});
    return spans;
}

kr::DataNode SqliteTranportDriverSync::spanCondition(const QList<Span> &spans)
{
    const kr::ObjectField stamp(QStringLiteral("date_time_mod"));
    kr::DataCondition any(QStringLiteral("OR"));
    for (const Span &span : spans) {
        const kr::DataExpression from(QStringLiteral(">="), stamp,
                                      kr::DataLiteral(momentText(span.from)));
        if (!span.to.isValid()) {
            any.append(from);
            continue;
        }
        kr::DataCondition within;
        within.append(from);
        within.append(
            kr::DataExpression(QStringLiteral("<"), stamp, kr::DataLiteral(momentText(span.to))));
        any.append(within);
    }
    return any;
}

bool SqliteTranportDriverSync::deletedInSpans(const kr::DataConnection &remote, const QString &name,
                                              const kr::KoDbStruct &entity,
                                              const QList<Span> &spans, QList<QVariant> *ids)
{
    kr::SqlBase *central = centralDriver(remote);
    if (!central)
        return false;
    QStringList from;
    QStringList to;
    for (const Span &span : spans) {
        from.append(momentText(span.from));
        // Up to this pull's bound of its own: a deletion stamped later is the next pull's,
        // which reads it whenever it commits. Read by both, it would delete again the row
        // inserted anew after it.
        to.append(momentText(span.to.isValid() ? span.to : m_pull.centralClock.addMSecs(-1)));
    }
    const auto arrayText = [](const QStringList &moments) -> QString {
        return QLatin1Char('{') + moments.join(QLatin1Char(',')) + QLatin1Char('}');
    };
    // One statement whatever the number of spans: each one a range of the log's stamp index.
    QSqlQuery query(central->connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT l.old_id, l.xmin::text || '/' || l.old_id, "
        "to_char(l.date_time_mod AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')\n"
        "FROM unnest(CAST(? AS timestamptz[]), CAST(? AS timestamptz[])) s(f, t)\n"
        "JOIN logs.base_logs l ON l.date_time_mod >= s.f AND l.date_time_mod < s.t\n"
        "WHERE l.object_name = ? AND l.flag_mod = 1 ORDER BY l.date_time_mod"));
    query.addBindValue(arrayText(from));
    query.addBindValue(arrayText(to));
    query.addBindValue(name);
    if (!query.exec()) {
        m_lastError = kr::TransportError(query.lastError());
        return false;
    }
    // A start that was running at the last pull: what that pull read in its millisecond is
    // applied, only what committed since is new. This pull's starts, for the next one.
    const auto seen = m_seen.constFind(name);
    const QSet<QString> applied =
        seen == m_seen.constEnd() ? QSet<QString>() : seen->deletionsAtStarts;
    QSet<QDateTime> starts(m_pull.starts.cbegin(), m_pull.starts.cend());
    QSet<QString> &atStarts = m_pull.deletionsAtStarts[name];
    QList<QVariant> found;
    while (query.next()) {
        const QString key = query.value(1).toString();
        if (starts.contains(utcMoment(query.value(2).toString())))
            atStarts.insert(key);
        if (!applied.contains(key))
            found.append(query.value(0));
    }
    // Each id once, by its newest deletion.
    const kr::ObjectField field = entity.field(entity.pKeyField());
    QSet<QString> listed;
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        if (!listed.contains(it->toString())) {
            listed.insert(it->toString());
            ids->prepend(kr::variantops::castVariant(*it, field.type()));
        }
    }
    return true;
}

QDateTime SqliteTranportDriverSync::centralMoment(const QVariant &stamp)
{
    if (stamp.typeId() == QMetaType::QString) {
        QString text = stamp.toString();
        if (text.endsWith(QLatin1Char('Z')))
            text.chop(1);
        return utcMoment(text.replace(QLatin1Char(' '), QLatin1Char('T')));
    }
    const QDateTime date = stamp.toDateTime();
    if (date.timeSpec() == Qt::UTC)
        return date;
    // One the local clock skips is invalid here, but keeps its date and time.
    const QDateTime moment(date.date(), date.time(), Qt::UTC);
    return moment.isValid() ? moment : QDateTime();
}

QString SqliteTranportDriverSync::centralText(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace kr
