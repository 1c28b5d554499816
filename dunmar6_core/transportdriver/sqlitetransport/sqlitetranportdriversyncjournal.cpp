// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The change journal (new_object, removed_object), the exchange dates (cache) and the failure
// record (failed_sync_object). Every value is bound: names and ids come from remote rows.
#include "sqlitetranportdriversync.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

static QString table(const char *name)
{
    return QString::fromLatin1(name);
}

// Milliseconds since the epoch as the cache stores them; 0 for a null date.
static QString msecsText(const QDateTime &date)
{
    return QString::number(date.isValid() ? date.toMSecsSinceEpoch() : 0);
}

static QDateTime fromMsecsText(const QVariant &text)
{
    return QDateTime::fromMSecsSinceEpoch(text.toString().toLongLong());
}

// The mark of a folder whose exchange dates this version wrote (the main file's user_version).
static constexpr int exchangeDatesFormat = 1;
// How far back an older version's exchange date is taken: its own date_load was on the site's
// clock, which may have been hours off the centre's. Reading a day again once is cheap; a
// change passed is lost.
static constexpr qint64 olderDatesMarginSecs = 24 * 60 * 60;

// "?,?,...": one marker per value.
static QString markers(qsizetype count)
{
    QString result;
    result.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i)
        result += i == 0 ? QLatin1String("?") : QLatin1String(",?");
    return result;
}

void SqliteTranportDriverSync::addNewObjectToList(const QString &entity, const QVariant &id)
{
    QSqlQuery query(connection());
    if (!execBound(&query,
                   QStringLiteral("INSERT OR REPLACE INTO %1 (obj_name, id) VALUES(?,?)")
                       .arg(table(TABLE_OBJ_NEW)),
                   {entity, idText(id)})) {
        qWarning().noquote() << "failed add entity " + entity + " with id " + idText(id) +
                                    " to new object list";
    }
    clearRemovedObjectList(entity, idText(id));
}

void SqliteTranportDriverSync::clearRemovedObjectList(const QString &entity, const QString &id)
{
    QSqlQuery query(connection());
    execBound(
        &query,
        QStringLiteral("DELETE FROM %1 WHERE obj_name=? and id=?").arg(table(TABLE_OBJ_FOR_DELETE)),
        {entity, id});
}

void SqliteTranportDriverSync::addRemovedObject(const QString &entity, const QVariant &id,
                                                const QDateTime &dateTimeMod)
{
    QSqlQuery query(connection());
    // With its milliseconds: the remote delete's guard compares the stored date with it.
    const QVariant date =
        dateTimeMod.isValid()
            ? QVariant(dateTimeMod.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
            : QVariant();
    if (!execBound(
            &query,
            QStringLiteral("INSERT OR REPLACE INTO %1 (obj_name, id, date_time_mod) VALUES(?,?,?)")
                .arg(table(TABLE_OBJ_FOR_DELETE)),
            {entity, idText(id), date})) {
        qWarning().noquote() << "failed add entity " + entity + " with id " + idText(id) +
                                    " to removed object list";
    }
    if (kr::DbStructCollection::init(entity)) {
        execBound(
            &query,
            QStringLiteral("DELETE FROM %1 WHERE obj_name = ? and id=?").arg(table(TABLE_OBJ_NEW)),
            {entity, idText(id)});
    }
}

void SqliteTranportDriverSync::clearNewObjectList(const QString &entity, const QString &id)
{
    QSqlQuery query(connection());
    if (id.isEmpty()) {
        execBound(&query,
                  QStringLiteral("DELETE FROM %1 WHERE obj_name=?").arg(table(TABLE_OBJ_NEW)),
                  {entity});
        return;
    }
    execBound(&query,
              QStringLiteral("DELETE FROM %1 WHERE obj_name=? and id=?").arg(table(TABLE_OBJ_NEW)),
              {entity, id});
}

bool SqliteTranportDriverSync::clearNewObjectList(const QString &entity, const QList<QVariant> ids)
{
    if (ids.isEmpty())
        return false;
    if (!kr::DbStructCollection::init(entity)) {
        qCritical().noquote() << "when clear new object list\nwhen get entity " + entity;
        return false;
    }
    // The journal holds ids as text, whatever the key's type, so they are compared as text.
    for (qsizetype from = 0; from < ids.size(); from += idsPerStatement) {
        const QList<QVariant> chunk = ids.mid(from, idsPerStatement);
        QVariantList values{entity};
        for (const QVariant &id : chunk)
            values.append(idText(id));
        QSqlQuery query(connection());
        if (!execBound(&query,
                       QStringLiteral("DELETE FROM %1 WHERE obj_name=? and id IN(%2)")
                           .arg(table(TABLE_OBJ_NEW), markers(chunk.size())),
                       values)) {
            qCritical() << "when exec query for clear new object list";
            return false;
        }
    }
    return true;
}

bool SqliteTranportDriverSync::clearSentRows(const QString &entity, const QList<qint64> &rowIds)
{
    for (qsizetype from = 0; from < rowIds.size(); from += idsPerStatement) {
        const QList<qint64> chunk = rowIds.mid(from, idsPerStatement);
        QVariantList values{entity};
        for (qint64 rowId : chunk)
            values.append(rowId);
        QSqlQuery query(connection());
        if (!execBound(&query,
                       QStringLiteral("DELETE FROM %1 WHERE obj_name=? and rowid IN(%2)")
                           .arg(table(TABLE_OBJ_NEW), markers(chunk.size())),
                       values)) {
            return false;
        }
    }
    return true;
}

void SqliteTranportDriverSync::addFailedObject(const QString &entity, const QVariant &id,
                                               TYPE_SYNC_OPERATION type)
{
    QSqlQuery query(connection());
    execBound(&query,
              QStringLiteral("INSERT INTO %1 (obj_name,id,type,datesync) VALUES(?,?,?,?)")
                  .arg(table(TABLE_OBJ_FAILED)),
              {entity, idText(id), int(type),
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
}

void SqliteTranportDriverSync::setSeenStamp(const QString &entity, const QVariant &id,
                                            const QDateTime &stamp)
{
    if (!stamp.isValid())
        return;
    QSqlQuery query(connection());
    // The centre's own text of the stamp: an hour the local clock skips has no local time.
    execBound(
        &query,
        QStringLiteral("INSERT OR REPLACE INTO %1 (obj_name, id, date_time_mod) VALUES(?,?,?)")
            .arg(table(TABLE_OBJ_SEEN)),
        {entity, idText(id), centralText(stamp)});
}

QDateTime SqliteTranportDriverSync::seenStamp(const QString &entity, const QString &id)
{
    QSqlQuery query(connection());
    if (!execBound(&query,
                   QStringLiteral("SELECT date_time_mod FROM %1 WHERE obj_name=? and id=?")
                       .arg(table(TABLE_OBJ_SEEN)),
                   {entity, id}) ||
        !query.next() || query.isNull(0)) {
        return QDateTime();
    }
    const QVariant value = query.value(0);
    // An older version kept the milliseconds of the central date and time read as a local one.
    if (value.typeId() != QMetaType::QString)
        return centralMoment(QDateTime::fromMSecsSinceEpoch(value.toLongLong()));
    return centralMoment(value);
}

void SqliteTranportDriverSync::clearSeenStamp(const QString &entity, const QString &id)
{
    QSqlQuery query(connection());
    execBound(&query,
              QStringLiteral("DELETE FROM %1 WHERE obj_name=? and id=?").arg(table(TABLE_OBJ_SEEN)),
              {entity, id});
}

bool SqliteTranportDriverSync::updateCacheTable(QString entity, QDateTime dateLoad,
                                                QDateTime dateUpdate)
{
    QSqlQuery query(connection());
    if (execBound(
            &query,
            QStringLiteral("SELECT date_load, date_update FROM %1 WHERE object_name = ? LIMIT 1")
                .arg(table(TABLE_OBJ_CACHE)),
            {entity}) &&
        query.next()) {
        if (!dateUpdate.isValid())
            dateUpdate = fromMsecsText(query.value(1));
        if (!dateLoad.isValid())
            dateLoad = fromMsecsText(query.value(0));
    }
    query.finish();
    return execBound(&query,
                     QStringLiteral("insert or replace INTO %1 (object_name,date_update,date_load) "
                                    "VALUES(?,?,?)")
                         .arg(table(TABLE_OBJ_CACHE)),
                     {entity, msecsText(dateUpdate), msecsText(dateLoad)});
}

void SqliteTranportDriverSync::getLastDateSync(QString entity, QDateTime *dateLoad,
                                               QDateTime *dateUpdate)
{
    QSqlQuery query(connection());
    const bool found =
        execBound(
            &query,
            QStringLiteral("SELECT date_load, date_update FROM %1 WHERE object_name = ? LIMIT 1")
                .arg(table(TABLE_OBJ_CACHE)),
            {entity}) &&
        query.next();
    const auto stored = [&query, found](int column) {
        return found ? fromMsecsText(query.value(column)) : QDateTime::fromMSecsSinceEpoch(0);
    };
    if (dateLoad)
        *dateLoad = stored(0);
    if (dateUpdate)
        *dateUpdate = stored(1);
}

QDateTime SqliteTranportDriverSync::fromOlderExchangeDate(const QDateTime &written)
{
    if (written.toMSecsSinceEpoch() <= 0)
        return written;
    // Written as the centre's date and time (its stamps, the push's), or as the site's clock
    // (the pull's date_load): the earlier of the two readings, and a day before it.
    const QDateTime asCentral(written.date(), written.time(), Qt::UTC);
    const QDateTime earlier = qMin(asCentral, written.toUTC());
    return keptStamp(earlier.addSecs(-olderDatesMarginSecs));
}

bool SqliteTranportDriverSync::adoptOlderExchangeDates()
{
    QSqlQuery query(connection());
    if (!execBound(&query, QStringLiteral("PRAGMA main.user_version"), {}) || !query.next())
        return false;
    if (query.value(0).toInt() == exchangeDatesFormat)
        return true;
    query.finish();
    // The dates and the mark in one step: converted twice, they would go back a day each time.
    if (!execBound(&query, QStringLiteral("SAVEPOINT exchange_dates"), {}))
        return false;
    auto convert = [this, &query] {
        if (!execBound(&query,
                       QStringLiteral("SELECT object_name, date_load, date_update FROM %1")
                           .arg(table(TABLE_OBJ_CACHE)),
                       {})) {
            return false;
        }
        QList<QVariantList> converted;
        while (query.next()) {
            converted.append({msecsText(fromOlderExchangeDate(fromMsecsText(query.value(2)))),
                              msecsText(fromOlderExchangeDate(fromMsecsText(query.value(1)))),
                              query.value(0)});
        }
        query.finish();
        for (const QVariantList &values : std::as_const(converted)) {
            if (!execBound(&query,
                           QStringLiteral("UPDATE %1 SET date_update = ?, date_load = ? "
                                          "WHERE object_name = ?")
                               .arg(table(TABLE_OBJ_CACHE)),
                           values)) {
                return false;
            }
        }
        return execBound(
            &query, QStringLiteral("PRAGMA main.user_version = %1").arg(exchangeDatesFormat), {});
    };
    if (convert())
        return execBound(&query, QStringLiteral("RELEASE exchange_dates"), {});
    QSqlQuery undo(connection());
    undo.exec(QStringLiteral("ROLLBACK TO exchange_dates"));
    undo.exec(QStringLiteral("RELEASE exchange_dates"));
    return false;
}

QDateTime SqliteTranportDriverSync::lastExchange(const QString &entity)
{
    QDateTime load;
    QDateTime update;
    getLastDateSync(entity, &load, &update);
    return qMax(load, update);
}

QDateTime SqliteTranportDriverSync::centralNow() const
{
    return keptStamp(siteClock());
}

QDateTime SqliteTranportDriverSync::keptStamp(const QDateTime &utc)
{
    // The skipped hours of the zones are whole and at most two: a minute back at a time.
    constexpr int skippedMinutes = 3 * 60;
    for (int back = 0; back <= skippedMinutes; ++back) {
        const QDateTime wall = utc.addSecs(-60 * back);
        const QDateTime kept(wall.date(), wall.time());
        if (kept.isValid() && kept.date() == wall.date() && kept.time() == wall.time())
            return kept;
    }
    return QDateTime();
}

QStringList SqliteTranportDriverSync::removeSystemEntity(QStringList entities)
{
    // Every occurrence: a system entity listed twice must not slip into the exchange.
    const QStringList system = getSystemEntity();
    for (const QString &name : system)
        entities.removeAll(name);
    return entities;
}

bool SqliteTranportDriverSync::pendingIds(const QString &entity, QList<QVariant> *ids)
{
    const kr::KoDbStruct *structure = kr::DbStructCollection::init(entity);
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!structure ||
        !execBound(&query,
                   QStringLiteral("SELECT id FROM %1 WHERE obj_name=?").arg(table(TABLE_OBJ_NEW)),
                   {entity})) {
        return false;
    }
    while (query.next())
        ids->append(idFromJournal(*structure, query.value(0)));
    return true;
}

} // namespace kr
