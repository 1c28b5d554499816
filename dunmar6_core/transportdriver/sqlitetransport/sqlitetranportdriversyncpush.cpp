// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Local to remote: the journalled removals are deleted remotely, then the journalled saves are
// sent entity by entity. Only what reached the remote side leaves the journal.
#include "sqlitetranportdriversync.h"

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataqueryexecutor.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

namespace {

struct Removal
{
    QString entity;
    QVariant id;
};

} // namespace

void SqliteTranportDriverSync::syncLocalToRemoteDb(const kr::DataConnection &remote,
                                                   const QStringList &entities)
{
    // Removals that fail stay journalled and recorded; they do not hold back the saves.
    if (!deleteObjectFromRemoteDb(remote, QStringList()))
        qCritical().noquote() << m_lastError.toString();
    const kr::ListForLoad list = listForLoadToRemoteDb(entities);
    const QString names = QLatin1Char('(') + entities.join(QLatin1String(", ")) + QLatin1Char(')');
    if (list.isEmpty()) {
        qDebug().noquote() << "sync " + names + " successful";
        return;
    }
    bool ok = true;
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        if (!loadObjectFromLocal(remote, it.key(), it.value())) {
            ok = false;
            qCritical().noquote() << "Failed sync entity " + it.key() + "\nerror:\n" +
                                         m_lastError.toString();
        }
    }
    qDebug().noquote() << "sync " + names + (ok ? " successful" : " failed");
}

bool SqliteTranportDriverSync::deleteObjectFromRemoteDb(const kr::DataConnection &remote,
                                                        const QStringList &entities)
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!execBound(&query,
                   QStringLiteral("SELECT id,obj_name,date_time_mod FROM %1 ORDER BY obj_name")
                       .arg(QLatin1String(TABLE_OBJ_FOR_DELETE)),
                   {})) {
        qCritical() << "when get list object for remove, from remote db";
        return false;
    }
    QList<Removal> removals;
    while (query.next()) {
        const QString entity = query.value(1).toString();
        if (!entities.isEmpty() && !entities.contains(entity))
            continue;
        const kr::KoDbStruct *structure = kr::DbStructCollection::init(entity);
        const QVariant id = structure ? idFromJournal(*structure, query.value(0)) : query.value(0);
        removals.append({entity, id});
    }
    query.finish();
    if (removals.isEmpty())
        return true;

    kr::DataConnection link = remote;
    const qsizetype total = removals.size();
    QHash<QString, QList<QVariant>> keptRemotely;
    // A removal can wait for another one (a row its link points to): passes until one
    // deletes nothing.
    bool deletedSome = true;
    while (deletedSome && !removals.isEmpty()) {
        deletedSome = false;
        for (qsizetype i = removals.size() - 1; i >= 0; --i) {
            const Removal &removal = removals.at(i);
            QSqlQuery check(connection());
            if (!execBound(&check,
                           QStringLiteral("SELECT id FROM %1 WHERE obj_name=? and id=?")
                               .arg(QLatin1String(TABLE_OBJ_NEW)),
                           {removal.entity, idText(removal.id)})) {
                return false;
            }
            // Saved again since: the object is not to be deleted remotely.
            if (check.next() && !check.value(0).isNull())
                continue;
            check.finish();
            // The remote side stamps a row with its arrival time, later than the local change:
            // its guard compares the row's stamp with the one this side last saw of it. A remote
            // change made after that keeps the row, and it comes back here. Only central times
            // are compared (the row's local time is on the site's clock and zone): with no stamp,
            // the entity's last exchange stands for it.
            const QString text = idText(removal.id);
            QDateTime seen = seenStamp(removal.entity, text);
            if (!seen.isValid())
                seen = centralMoment(lastExchange(removal.entity));
            kr::DataObject object(removal.entity);
            object.setIdValue(removal.id);
            // As the centre's text: it compares it exactly, also a moment the local clock skips.
            object.setFieldData(QStringLiteral("date_time_mod"), centralText(seen), false, false);
            const bool deleted = link.delObject(&object);
            // A delete that failed on a row already gone remotely is done all the same.
            const RemoteRow row = remoteRow(link, removal.entity, removal.id);
            if (deleted ? row == RemoteRow::Unknown : row != RemoteRow::Absent)
                continue;
            if (row == RemoteRow::Present)
                keptRemotely[removal.entity].append(removal.id);
            clearRemovedObjectList(removal.entity, text);
            clearSeenStamp(removal.entity, text);
            removals.removeAt(i);
            deletedSome = true;
        }
    }
    // Brought back now: a pull made while the removal waited has already passed their change.
    for (auto it = keptRemotely.cbegin(); it != keptRemotely.cend(); ++it) {
        QDateTime latest;
        if (!updateLocalObjectFromRemoteDb(link, it.key(), {it.value(), QDateTime()}, latest,
                                           true)) {
            qCritical().noquote() << "can`t bring back objects of " + it.key() +
                                         " changed remotely after their local deletion";
        }
    }
    if (removals.isEmpty())
        return true;
    for (const Removal &removal : std::as_const(removals))
        addFailedObject(removal.entity, removal.id, LocalSendFailed);
    m_lastError = kr::TransportError(
        QStringLiteral("sync error"),
        QStringLiteral("Ошибка удаления объектов из удаленной базы,\nудалено %1 объектов из %2")
            .arg(total - removals.size())
            .arg(total),
        QString(), 0, QString());
    return false;
}

SqliteTranportDriverSync::RemoteRow
SqliteTranportDriverSync::remoteRow(const kr::DataConnection &remote, const QString &entity,
                                    const QVariant &id)
{
    const kr::KoDbStruct *structure = kr::DbStructCollection::init(entity);
    if (!structure)
        return RemoteRow::Unknown;
    kr::DataConnection link = remote;
    kr::DataQuery query(entity, QString());
    query.addField(kr::ObjectField(structure->pKeyField()), QString());
    query.append(kr::DataExpression(QStringLiteral("="), kr::ObjectField(structure->pKeyField()),
                                    kr::DataLiteral(id)));
    kr::DataQueryExecutor executor(link);
    if (!executor.exec(query))
        return RemoteRow::Unknown;
    return executor.next() ? RemoteRow::Present : RemoteRow::Absent;
}

kr::ListForLoad SqliteTranportDriverSync::listForLoadToRemoteDb(const QStringList &entities)
{
    const QStringList list = removeSystemEntity(
        entities.isEmpty() ? kr::DbStructCollection::completeEntitiesList() : entities);
    kr::ListForLoad result;
    for (const QString &name : list) {
        if (!kr::DbStructCollection::init(name))
            continue;
        // Only entities no other entity derives from are sent.
        if (!kr::DbStructCollection::childrenOfParent(name).isEmpty())
            continue;
        QList<QVariant> ids;
        if (!pendingIds(name, &ids)) {
            qWarning().noquote() << QStringLiteral(
                                        "failed get id list new object from system table ") +
                                        QLatin1String(TABLE_OBJ_NEW);
            continue;
        }
        if (!ids.isEmpty())
            result.insert(name, {ids, QDateTime()});
    }
    return result;
}

bool SqliteTranportDriverSync::loadObjectFromLocal(const kr::DataConnection &remote,
                                                   const QString &name,
                                                   const kr::EntityDataToSync &data)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
    if (!entity)
        return false;
    // The rows to clear are those read now: rows journalled while the entity is sent stay for
    // the next push.
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!execBound(&query,
                   QStringLiteral("SELECT rowid, id FROM %1 WHERE obj_name=?")
                       .arg(QLatin1String(TABLE_OBJ_NEW)),
                   {name})) {
        return false;
    }
    QMultiHash<QString, qint64> rowsOfId;
    while (query.next())
        rowsOfId.insert(query.value(1).toString(), query.value(0).toLongLong());
    query.finish();

    kr::DataConnection link = remote;
    QDateTime exchanged;
    QList<qint64> sentRows;
    QSet<QString> failed;
    for (const QVariant &id : data.ids) {
        const QString text = idText(id);
        qDebug().noquote() << "syncing entity " + name + " with id " + text;
        kr::DataObject object(name);
        if (!loadObject(&object, id)) {
            qWarning().noquote() << "can`t get object with id " + text + " from local server";
            addFailedObject(name, id, LocalSendFailed);
            failed.insert(text);
            continue;
        }
        // Updated, or inserted when the remote side has no such row: an object sent before
        // and changed since is a row the remote side already holds.
        // The reload gives back the remote stamp of this write.
        const bool saved = link.saveObject(&object, false, true);
        if (saved)
            setSeenStamp(name, id,
                         centralMoment(object.fieldData(QStringLiteral("date_time_mod"))));
        if (link.loadObject(&object, id))
            exchanged =
                qMax(exchanged, object.fieldData(QStringLiteral("date_time_mod")).toDateTime());
        if (!saved) {
            qCritical().noquote() << "can`t save object with id " + text + " to remote server";
            addFailedObject(name, id, LocalSendFailed);
            failed.insert(text);
        }
    }
    for (const QVariant &id : data.ids) {
        const QString text = idText(id);
        if (!failed.contains(text))
            sentRows.append(rowsOfId.values(text));
    }
    if (!clearSentRows(name, sentRows))
        return false;
    return updateCacheTable(name, exchanged, QDateTime());
}

} // namespace kr
