// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The small operations beside the objects: signatures of stored files,
// change-log tables, a data probe and field-list merging.
#include "sqliterecords.h"
#include "sqlitetransportdriver.h"

#include <krcore/dbstructcollection.h>
#include <krcore/fileservice.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>

namespace kr {

// Converts between data objects and SQL records through SqliteRecords, and runs a few
// single-purpose statements on the driver's connection. Table names pass through convTableRealName
// or convTableName before they reach SQL, so callers give entity names and schemas, not finished
// identifiers. Storing a signature writes two tables in a fixed order and fills m_lastError
// itself, while the log table and the probe run through execQuery. Merging field lists works on
// its arguments alone and needs no database.
QSqlRecord SqliteTransportDriver::generateRecord(const kr::DataObject *object,
                                                 QHash<QString, QStringList> &arrays,
                                                 bool allFields) const
{
    return SqliteRecords::fromObject(*object, arrays, allFields);
}

void SqliteTransportDriver::parseRecord(const QSqlRecord &record, kr::DataObject *object) const
{
    SqliteRecords::toObject(record, object);
}

// Adds the signature row first and then points the file's row at it through last_eds. No
// transaction is opened here, so the two writes stand or fall together only inside one held by the
// caller. True means that both statements ran, not that a row with this file id was found.
bool SqliteTransportDriver::insertEDS(const kr::KoDbStruct *signatures, const QVariant &fileId,
                                      const QString &sha1, const QVariant &signature)
{
    // Made here rather than by the database, because the same id is needed twice: as the key of
    // the signature row and as last_eds of the file.
    const QString id = QUuid::createUuid().toString();
    QSqlQuery query(connection());
    // Bound, not pasted: a signature or a hash text is outside input.
    query.prepare(
        QStringLiteral("INSERT INTO %1 (file_id,sha1,eds,id) VALUES(?,?,?,?)")
            .arg(convTableRealName(signatures->tableName(), signatures->schemaName(), true, true)));
    query.addBindValue(fileId.toString());
    query.addBindValue(sha1);
    query.addBindValue(signature.toString());
    query.addBindValue(id);
    if (!query.exec()) {
        qWarning().noquote() << "Error when exec query:" << query.lastError().text();
        m_lastError = kr::TransportError(query.lastError());
        return false;
    }
    const kr::KoDbStruct *files =
        kr::DbStructCollection::init(QLatin1String(kr::fileservice::FILEINFO_ENTITY));
    if (!files) {
        m_lastError = kr::TransportError(
            QString(),
            QStringLiteral("Can`t get %1").arg(QLatin1String(kr::fileservice::FILEINFO_ENTITY)),
            QString(), 3);
        return false;
    }
    query.prepare(QStringLiteral("UPDATE %1 SET last_eds=? WHERE id=?")
                      .arg(convTableRealName(files->tableName(), files->schemaName(), true, true)));
    query.addBindValue(id);
    query.addBindValue(fileId.toString());
    if (!query.exec()) {
        qWarning().noquote() << "Error when exec query:" << query.lastError().text();
        m_lastError = kr::TransportError(query.lastError());
        return false;
    }
    return true;
}

// Each "--" remark runs to the end of its line, so the pieces must be joined with line breaks;
// joined with spaces, the first remark would swallow the remaining columns. The bracket inside the
// last remark is part of that remark, which is why a separate piece closes the column list. A log
// table that already exists is left as it is, so a column added here does not reach it.
bool SqliteTransportDriver::createLogTable(const kr::KoDbStruct *entity)
{
    const QString name = convTableName(entity->tableName(), entity->schemaName(), false, false);
    const QString sql =
        QStringList{
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1( date_time_mod timestamp with time zone "
                           "NOT NULL, -- Дата и время модификации"),
            QStringLiteral(" operator_id bigint --Код оператора который изменил запись"),
            QStringLiteral(
                ", flag_mod smallint NOT NULL --Тип изменения: 0 - обновление; 1 - удаление;"),
            QStringLiteral(", base_user_id character varying NOT NULL --Пользователь под которым "
                           "правилось(на уровне базы)"),
            QStringLiteral(", client_host inet NOT NULL, value text --Данные до изменения)"),
            QStringLiteral(")")}
            .join(QLatin1Char('\n'))
            .arg(kr::variantops::quotedIdentStr(QLatin1String("logs_") + name));
    QSqlQuery query(connection());
    return execQuery(&query, sql, true);
}

bool SqliteTransportDriver::checkDataInTableExist(const QString &table, const QString &schema,
                                                  const QList<QString> &fields)
{
    QSqlQuery query(connection());
    // Field names go into the text as given, so the caller must pass them ready for SQL. Both
    // marks are filled in one pass, so a "%2" inside the table name would not be replaced.
    execQuery(&query,
              QStringLiteral("SELECT DISTINCT %2 FROM %1 limit 1")
                  .arg(convTableRealName(table, schema, true, true), fields.join(QLatin1Char(','))),
              true);
    if (query.first() && query.value(0).toInt() > 0)
        return true;
    query.finish();
    return false;
}

// Keeps the given fields in their order and appends the further ones that are not there yet, in
// key order, since QMap is sorted. Presence is judged by the map key against the field name, case
// included. With fields a and b and further fields b and c, the result is a, b, c.
kr::DataNodeList
SqliteTransportDriver::calcNewFieldList(const kr::DataNodeList &fields,
                                        QMap<QString, kr::ObjectField> furtherFields)
{
    kr::DataNodeList result = fields;
    for (auto it = furtherFields.cbegin(); it != furtherFields.cend(); ++it) {
        const bool present =
            std::any_of(result.cbegin(), result.cend(), [&it](const kr::DataNode &node) {
                return node.toObjectField().name() == it.key();
            });
        if (present)
            continue;
        // Changed on a copy, so the caller's map keeps its flag. The added field becomes nullable,
        // which lets rows without a value for it stand.
        kr::ObjectField field = it.value();
        field.setNotNull(false);
        result.append(kr::DataNode(field));
    }
    return result;
}

} // namespace kr
