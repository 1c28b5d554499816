// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Remote to local: the remote deletions are applied, then the rows changed remotely since the
// entity's last update are saved locally. Objects with unsent local changes are left alone. From
// a PostgreSQL remote, "since" is the bound of the last pull, so that a change committed after
// a pull by a transaction that was running then is read by the next one.
#include "sqlitetranportdriversync.h"

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataqueryexecutor.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QScopeGuard>
#include <QSet>
#include <QSqlQuery>

namespace kr {

static QSet<QString> idTexts(const QList<QVariant> &ids)
{
    QSet<QString> result;
    for (const QVariant &id : ids)
        result.insert(SqliteTranportDriverSync::idText(id));
    return result;
}

static QDateTime epoch()
{
    return QDateTime::fromMSecsSinceEpoch(0);
}

void SqliteTranportDriverSync::syncRemoteToLocal(const kr::DataConnection &remote,
                                                 const QStringList &entities)
{
    m_pull = Pull();
    const auto endPull = qScopeGuard([this] { m_pull = Pull(); });
    m_pull.start = centralNow();
    if (!readPullBound(remote)) {
        qCritical().noquote() << "Failed sync: no bound of the remote changes, last error:\n" +
                                     m_lastError.toString();
        return;
    }
    if (!deleteObjectFromLocalDb(remote, entities))
        return;
    const kr::ListForLoad list = listForLoadToLocalDb(remote, entities);
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        if (!loadObjectFromRemote(remote, it.key(), it.value())) {
            qCritical().noquote() << "Failed sync entity: " + it.key() + " last error:\n" +
                                         m_lastError.toString();
        }
    }
    // Listed with nothing changed since: their pull has finished too.
    for (const QString &name : std::as_const(m_pull.listed)) {
        if (!list.contains(name))
            finishPull(name, QDateTime());
    }
}

bool SqliteTranportDriverSync::finishPull(const QString &entity, const QDateTime &latest)
{
    const bool deletionsRead = m_pull.deletionsRead.contains(entity);
    m_seen.remove(entity);
    if (m_pull.bound.isValid()) {
        if (!updateCacheTable(entity, deletionsRead ? m_pull.bound : QDateTime(), m_pull.bound))
            return false;
        if (deletionsRead && m_pull.startsKnown) {
            m_seen.insert(entity, {m_pull.bound.toMSecsSinceEpoch(), m_pull.centralClock,
                                   m_pull.starts, m_pull.deletionsAtStarts.value(entity)});
        }
        return true;
    }
    // Nothing loaded: the stored date stays, so that the next pull does not start over.
    return updateCacheTable(entity, deletionsRead ? m_pull.start : QDateTime(),
                            latest > epoch() ? latest : QDateTime());
}

bool SqliteTranportDriverSync::deleteObjectFromLocalDb(const kr::DataConnection &remote,
                                                       const QStringList &entities)
{
    kr::DataConnection link = remote;
    const QStringList list = removeSystemEntity(
        entities.isEmpty() ? kr::DbStructCollection::completeEntitiesList() : entities);
    for (const QString &name : list) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        if (!entity)
            continue;
        QList<QVariant> pending;
        if (!pendingIds(name, &pending))
            return false;
        const QSet<QString> pendingTexts = idTexts(pending);
        QDateTime since;
        getLastDateSync(name, nullptr, &since);
        QList<QVariant> deleted;
        QList<Span> spans = unseenSpans(name);
        // From a centre, all that is stamped since the stored date (kept as the central UTC
        // date and time it is).
        if (spans.isEmpty() && m_pull.centralClock.isValid())
            spans.append({QDateTime(since.date(), since.time(), Qt::UTC), QDateTime()});
        if (spans.isEmpty() ? !link.getEntityLog(name, since, kr::LOG_TYPE_DELETE, &deleted)
                            : !deletedInSpans(remote, name, *entity, spans, &deleted)) {
            continue;
        }
        for (const QVariant &remoteId : std::as_const(deleted)) {
            // An object changed here and not yet sent keeps its change.
            if (pendingTexts.contains(idText(remoteId)))
                continue;
            const QVariant id = idFromJournal(*entity, idText(remoteId));
            m_pull.deletedCentrally[name].append(id);
            if (!hasLocalRow(*entity, id))
                continue;
            kr::DataObject object(name);
            object.setIdValue(id);
            // Gone on both sides: nothing to send. The central delete of a missing row fails,
            // and a journalled removal would fail in every later push.
            if (delObject(&object, true)) {
                clearRemovedObjectList(name, idText(id));
                clearSeenStamp(name, idText(id));
            } else
                addFailedObject(name, id, RemoteDeleteFailed);
        }
        // Recorded once the entity's pull has finished (finishPull()): a pull that fails later
        // has not seen the centre's changes.
        m_pull.deletionsRead.insert(name);
    }
    return true;
}

kr::ListForLoad SqliteTranportDriverSync::listForLoadToLocalDb(const kr::DataConnection &remote,
                                                               const QStringList &entities)
{
    const QStringList list = removeSystemEntity(
        entities.isEmpty() ? kr::DbStructCollection::completeEntitiesList() : entities);
    kr::ListForLoad result;
    for (const QString &name : list)
        result.insert(name, {{}, epoch()});

    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!execBound(&query,
                   QStringLiteral("SELECT object_name,date_update FROM %1")
                       .arg(QLatin1String(TABLE_OBJ_CACHE)),
                   {})) {
        // Without the dates every row would be loaded again; the next pull tries anew.
        qCritical() << "when read the exchange dates, nothing is loaded";
        return {};
    }
    const QStringList system = getSystemEntity();
    while (query.next()) {
        const QString name = query.value(0).toString();
        if (system.contains(name) || (!entities.isEmpty() && !entities.contains(name)))
            continue;
        result.insert(name,
                      {{}, QDateTime::fromMSecsSinceEpoch(query.value(1).toString().toLongLong())});
    }
    query.finish();

    kr::DataConnection link = remote;
    const QStringList names = result.keys();
    for (const QString &name : names) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        if (!entity)
            continue;
        const QDateTime lastDate = result.value(name).lastDate;
        const QList<Span> spans = unseenSpans(name);
        QList<QVariant> ids;
        QSet<QString> idsRead;
        bool listed = true;
        // At most spansPerStatement spans a statement: with many transactions running, a few
        // statements rather than one that grows with them.
        for (qsizetype first = 0; listed && (first == 0 || first < spans.size());
             first += spansPerStatement) {
            kr::DataQuery remoteQuery(name, QString());
            remoteQuery.addField(kr::ObjectField(entity->pKeyField()), QString());
            if (spans.isEmpty()) {
                remoteQuery.append(kr::DataExpression(
                    QStringLiteral(">"), kr::ObjectField(QStringLiteral("date_time_mod")),
                    kr::DataLiteral(lastDate)));
            } else {
                remoteQuery.append(spanCondition(spans.mid(first, spansPerStatement)));
            }
            // Rows of derived entities share the table of their base on the remote side.
            const kr::ObjectField objName = entity->field(QStringLiteral("obj_name"));
            if (!objName.isNull() && !objName.isNotNull()) {
                remoteQuery.append(kr::DataExpression(QStringLiteral("="),
                                                      kr::ObjectField(QStringLiteral("obj_name")),
                                                      kr::DataLiteral(name)));
            }
            kr::DataQueryExecutor executor(link);
            listed = executor.exec(remoteQuery);
            while (listed && executor.next()) {
                const QVariant id = executor.record().value(0);
                if (!idsRead.contains(idText(id))) {
                    idsRead.insert(idText(id));
                    ids.append(id);
                }
            }
        }
        if (listed) {
            m_pull.listed.insert(name);
            for (const QVariant &id : m_pull.deletedCentrally.value(name)) {
                if (!idsRead.contains(idText(id))) {
                    idsRead.insert(idText(id));
                    ids.append(id);
                }
            }
        }
        if (ids.isEmpty())
            result.remove(name);
        else
            result[name] = {ids, lastDate};
    }
    return result;
}

bool SqliteTranportDriverSync::loadObjectFromRemote(const kr::DataConnection &remote,
                                                    const QString &name,
                                                    const kr::EntityDataToSync &data)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
    if (!entity) {
        m_lastError = kr::TransportError(SqliteTransportDriver::tr("entity %1 no found").arg(name));
        return false;
    }
    QList<QVariant> pending;
    if (!pendingIds(name, &pending))
        return false;
    QSet<QString> pendingTexts = idTexts(pending);
    // A local deletion not sent yet is such a change too: the remote row must not bring the
    // object back (and its save would drop the journalled removal).
    QSqlQuery removals(connection());
    removals.setForwardOnly(true);
    if (!execBound(&removals,
                   QStringLiteral("SELECT id FROM %1 WHERE obj_name=?")
                       .arg(QLatin1String(TABLE_OBJ_FOR_DELETE)),
                   {name})) {
        return false;
    }
    while (removals.next())
        pendingTexts.insert(removals.value(0).toString());
    removals.finish();
    QList<QVariant> wanted;
    // The exchanges before this pull: its own dates are recorded when it has finished.
    const QDateTime before = lastExchange(name);
    for (const QVariant &id : data.ids) {
        const QString text = idText(id);
        // The remote version must not overwrite a local change that was not sent yet.
        if (!pendingTexts.contains(text))
            wanted.append(idFromJournal(*entity, text));
        // Nor does this pull count as having seen it: a row with no stamp keeps the exchanges
        // before it as its own, so that a deletion made here keeps the centre's change.
        else if (!seenStamp(name, text).isValid())
            setSeenStamp(name, text, centralMoment(before));
    }

    QSet<QString> present;
    const QString select =
        QStringLiteral("SELECT %1 FROM %2 WHERE %1 IN (%3)")
            .arg(kr::variantops::quotedIdentStr(entity->pKeyField()),
                 convTableRealName(entity->tableName(), entity->schemaName(), true, true));
    for (qsizetype from = 0; from < wanted.size(); from += idsPerStatement) {
        const QList<QVariant> chunk = wanted.mid(from, idsPerStatement);
        QVariantList values;
        for (const QVariant &id : chunk)
            values.append(kr::variantops::variantToSqliteValue(id));
        QStringList marks(values.size(), QStringLiteral("?"));
        QSqlQuery query(connection());
        query.setForwardOnly(true);
        if (!execBound(&query, select.arg(marks.join(QLatin1Char(','))), values)) {
            qCritical() << "error when load object from remote server";
            return false;
        }
        while (query.next())
            present.insert(idText(query.value(0)));
    }
    QList<QVariant> missingIds;
    QList<QVariant> presentIds;
    for (const QVariant &id : std::as_const(wanted))
        (present.contains(idText(id)) ? presentIds : missingIds).append(id);

    QDateTime latest = epoch();
    if (!missingIds.isEmpty() &&
        !updateLocalObjectFromRemoteDb(remote, name, {missingIds, data.lastDate}, latest, true)) {
        return false;
    }
    if (!presentIds.isEmpty() &&
        !updateLocalObjectFromRemoteDb(remote, name, {presentIds, data.lastDate}, latest, false)) {
        return false;
    }
    return finishPull(name, latest);
}

bool SqliteTranportDriverSync::updateLocalObjectFromRemoteDb(const kr::DataConnection &remote,
                                                             const QString &name,
                                                             const kr::EntityDataToSync &data,
                                                             QDateTime &latest, bool isNew)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
    if (!entity)
        return false;
    qInfo().noquote() << "Will sync " + QString::number(data.ids.size()) + " records for entity '" +
                             name + "'...";
    kr::DataConnection link = remote;
    kr::DataQueryExecutor executor(link);
    QList<QVariant> batch;
    qsizetype synced = 0;
    // The journal rows of the saves go with their batch: a pulled object is not sent back.
    auto commitBatch = [&] {
        if (!clearNewObjectList(name, batch)) {
            qCritical().noquote() << "when finished sync entity " + name + "from remote db ";
            rollback();
            return false;
        }
        if (!commit())
            return false;
        synced += batch.size();
        batch.clear();
        qDebug().noquote() << QString::number(synced) + " records synced.";
        return true;
    };
    startTransaction();
    for (qsizetype from = 0; from < data.ids.size(); from += idsPerStatement) {
        kr::DataQuery remoteQuery(name, QString());
        remoteQuery.setFields(entity->fieldList(false));
        remoteQuery.append(
            kr::DataExpression(QStringLiteral("in"), entity->field(entity->pKeyField()),
                               kr::DataLiteral(QVariant(data.ids.mid(from, idsPerStatement)))));
        if (!executor.exec(remoteQuery)) {
            m_lastError = executor.lastError();
            rollback();
            return false;
        }
        while (executor.next()) {
            const kr::DataRecord record = executor.record();
            kr::DataObject object(name);
            for (int i = record.count() - 1; i >= 0; --i)
                object.setFieldData(record.fieldName(i), record.value(i), false, false);
            // The stamp as this statement read it, exactly: one the local clock skips (a
            // summer-time change) comes, and is kept in the row, as the centre's text.
            const QDateTime stamp = centralMoment(record.value(QStringLiteral("date_time_mod")));
            const QDateTime modified = stamp.isValid() ? keptStamp(stamp) : QDateTime();
            if (modified > latest)
                latest = modified;
            // Read again (a pull from an older bound, or at a start still running): the copy
            // that holds this change keeps it.
            if (!isNew && stamp.isValid() && seenStamp(name, idText(object.idValue())) == stamp)
                continue;
            if (!saveObject(&object, isNew, true, nullptr, true, false, nullptr)) {
                rollback();
                return false;
            }
            setSeenStamp(name, object.idValue(), stamp);
            batch.append(object.idValue());
            if (batch.size() == m_objectsPerTransaction && (!commitBatch() || !startTransaction()))
                return false;
        }
    }
    if (batch.isEmpty()) {
        rollback();
        return true;
    }
    return commitBatch();
}

} // namespace kr
