// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The synchronising driver's own answers of the driver interface: the saves and deletes that
// are journalled, the service tables, and the shared statement and id helpers.
#include "sqlitetranportdriversync.h"

#include <krcore/dataobject.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace kr {

SqliteTranportDriverSync::SqliteTranportDriverSync() = default;

SqliteTranportDriverSync::~SqliteTranportDriverSync() = default;

bool SqliteTranportDriverSync::saveObject(kr::DataObject *object, bool isNew, bool reload,
                                          QMap<QString, QString> *idMap, bool skipExchange,
                                          bool keepExisting, QMap<QString, QString> *tableMap)
{
    // The row is journalled as soon as it is written: a reload that fails afterwards must not
    // keep the change from being sent.
    if (!SqliteTransportDriver::saveObject(object, isNew, false, idMap, skipExchange, keepExisting,
                                           tableMap)) {
        return false;
    }
    addNewObjectToList(object->className(), object->idValue());
    return !reload || loadObject(object, object->idValue());
}

bool SqliteTranportDriverSync::delObject(const kr::DataObject *object, bool skipExchangeMatch)
{
    if (!object)
        return SqliteTransportDriver::delObject(object, skipExchangeMatch);
    kr::DataObject stored(object->className());
    if (!loadObject(&stored, object->idValue()))
        return false;
    if (!SqliteTransportDriver::delObject(object, skipExchangeMatch))
        return false;
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    // The delete answers true also when its date guard held a newer row back: only a row
    // that is really gone is journalled for removal.
    if (entity && hasLocalRow(*entity, object->idValue()))
        return true;
    addRemovedObject(object->className(), object->idValue(),
                     stored.fieldData(QStringLiteral("date_time_mod")).toDateTime());
    // A row with no central stamp seen (a folder older than the stamps) takes the newest one
    // this side has exchanged for its entity: the centre's changes made after it keep the row.
    const QString id = idText(object->idValue());
    if (!seenStamp(object->className(), id).isValid())
        setSeenStamp(object->className(), id, centralMoment(lastExchange(object->className())));
    return true;
}

QMap<QString, QMap<QString, QString>>
SqliteTranportDriverSync::getDeletedObjects(const QString &entity, const QDateTime &,
                                            const QDateTime &)
{
    if (!kr::DbStructCollection::init(entity)) {
        m_lastError =
            kr::TransportError(SqliteTransportDriver::tr("entity %1 no found").arg(entity),
                               QString(), QString(), 0, QString());
    }
    return {};
}

bool SqliteTranportDriverSync::createSchema(QString)
{
    return false;
}

bool SqliteTranportDriverSync::createTable(const kr::KoDbStruct *)
{
    return false;
}

bool SqliteTranportDriverSync::createColumn(const kr::KoDbStruct *, const kr::ObjectField *)
{
    return false;
}

bool SqliteTranportDriverSync::setColumn(const kr::KoDbStruct *, const kr::ObjectField *)
{
    return false;
}

bool SqliteTranportDriverSync::schemaExists(QString)
{
    return false;
}

bool SqliteTranportDriverSync::tableExists(const kr::KoDbStruct *)
{
    return false;
}

bool SqliteTranportDriverSync::columnExists(const kr::KoDbStruct *, QString)
{
    return false;
}

QList<kr::ObjectField> SqliteTranportDriverSync::columnsFromBase(const kr::KoDbStruct *)
{
    return {};
}

bool SqliteTranportDriverSync::functionExists(kr::DataSourceFunction *)
{
    return false;
}

bool SqliteTranportDriverSync::open(const QString &folder, const QString &user,
                                    const QString &password, const QString &host, int port,
                                    const QString &options)
{
    if (!SqliteTransportDriver::open(folder, user, password, host, port, options))
        return false;
    // A new folder gets them with the rest of its set-up.
    return isNewDb() || createInternalEntity();
}

bool SqliteTranportDriverSync::createInternalEntity()
{
    const QStringList statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1(obj_name text ,id text,date_time_mod text)")
            .arg(QLatin1String(TABLE_OBJ_FOR_DELETE)),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1(obj_name text ,id text)")
            .arg(QLatin1String(TABLE_OBJ_NEW)),
        QStringLiteral("create table IF NOT EXISTS %1 ( object_name text primary key,  "
                       "date_update text, date_load text)")
            .arg(QLatin1String(TABLE_OBJ_CACHE)),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS %1(obj_name text ,id text, type int,datesync text)")
            .arg(QLatin1String(TABLE_OBJ_FAILED)),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1(obj_name text, id text, date_time_mod "
                       "integer, PRIMARY KEY(obj_name, id))")
            .arg(QLatin1String(TABLE_OBJ_SEEN)),
    };
    for (const QString &sql : statements) {
        QSqlQuery query(connection());
        if (!execQuery(&query, sql, true))
            return false;
    }
    return adoptOlderExchangeDates();
}

bool SqliteTranportDriverSync::execBound(QSqlQuery *query, const QString &sql,
                                         const QVariantList &values)
{
    auto run = [&] {
        if (!query->prepare(sql))
            return false;
        for (const QVariant &value : values)
            query->addBindValue(value);
        return query->exec();
    };
    if (run())
        return true;
    QSqlQuery probe(connection());
    if (!probe.exec(QStringLiteral("SELECT 1"))) {
        probe = QSqlQuery();
        connection().close();
        const QSqlDatabase db = connection();
        *query = QSqlQuery(db);
        if (db.isOpen() && run())
            return true;
    }
    // The statement's text only: bound values may be long, and they came from outside.
    qWarning().noquote() << QStringLiteral("Error when exec query: %2\n sql: %1")
                                .arg(sql.left(400), query->lastError().text());
    m_lastError = kr::TransportError(query->lastError());
    return false;
}

QString SqliteTranportDriverSync::idText(const QVariant &id)
{
    if (id.metaType().id() == QMetaType::QUuid)
        return id.toUuid().toString(QUuid::WithoutBraces);
    return id.toString();
}

QVariant SqliteTranportDriverSync::idFromJournal(const kr::KoDbStruct &entity, const QVariant &text)
{
    const kr::FieldType type = entity.field(entity.pKeyField()).type();
    if (type == kr::FieldTypeUuid || type == kr::FieldTypeString)
        return text.toString();
    return kr::variantops::castVariant(text.toString(), type);
}

bool SqliteTranportDriverSync::hasLocalRow(const kr::KoDbStruct &entity, const QVariant &id)
{
    QSqlQuery query(connection());
    const QString sql =
        QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?")
            .arg(convTableRealName(entity.tableName(), entity.schemaName(), true, true),
                 kr::variantops::quotedIdentStr(entity.pKeyField()));
    return execBound(&query, sql, {kr::variantops::variantToSqliteValue(id)}) && query.next();
}

} // namespace kr
