// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's reads of the central change log: deleted rows and logged ids.
#include "pgchangelog.h"
#include "pgstatementrunner.h"
#include "sqltransportsql.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/sqlscriptwriter.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

using SqlTransportSql::valueLiteral;

static constexpr int deletedRowsPage = 100;

// A moment as the log's times are kept: with its offset, so that neither the caller's zone nor
// the server session's moves it.
static QString momentLiteral(const QDateTime &value)
{
    if (!value.isValid())
        return valueLiteral(value, QStringLiteral("NULL"));
    return QLatin1Char('\'') + value.toUTC().toString(Qt::ISODateWithMs) + QLatin1Char('\'');
}

PgChangeLog::PgChangeLog(PgStatementRunner &runner, const kr::SqlScriptWriter &writer)
    : m_runner(runner), m_writer(writer)
{
}

QMap<QString, QMap<QString, QString>>
PgChangeLog::deletedObjects(const QString &objectName, const QDateTime &from, const QDateTime &to)
{
    QMap<QString, QMap<QString, QString>> deleted;
    QSqlQuery query(QSqlDatabase::database(m_runner.connectionName(), true));
    // Oldest first and page by page: the newest deletion of an id is the one kept, and a
    // window of any size is read whole.
    for (int offset = 0;; offset += deletedRowsPage) {
        const QString sql =
            QStringLiteral("SELECT 0, hstore_to_json(hstore_value) FROM logs.base_logs WHERE "
                           "flag_mod = 1 AND object_name = %1 AND date_time_mod BETWEEN %2 AND %3 "
                           "ORDER BY date_time_mod, tableoid, ctid LIMIT %4 OFFSET %5")
                .arg(valueLiteral(objectName, QStringLiteral("NULL")), momentLiteral(from),
                     momentLiteral(to))
                .arg(deletedRowsPage)
                .arg(offset);
        if (!m_runner.execQuery(&query, sql, true)) {
            m_runner.setLastError(kr::TransportError(query.lastError()));
            qDebug() << "Failed to get deleted objects";
            return {};
        }
        int rows = 0;
        while (query.next()) {
            ++rows;
            const QJsonObject json =
                QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object();
            QMap<QString, QString> values;
            for (auto it = json.constBegin(); it != json.constEnd(); ++it)
                values.insert(it.key(), it.value().toString());
            deleted.insert(values.value(QStringLiteral("id")), values);
        }
        if (rows < deletedRowsPage)
            return deleted;
    }
}

bool PgChangeLog::entityLog(const QString &entityName, const QDateTime &from,
                            kr::LOG_TYPE_OPERATION kind, QList<QVariant> *out)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity)
        return false;
    QSqlQuery query(m_runner.connection());
    const QString sql = QStringLiteral("select logs.log_info(%1,%2,%3)")
                            .arg(valueLiteral(entityName, QStringLiteral("NULL")),
                                 m_writer.variantToSqlForExp(from, QStringLiteral("NULL")))
                            .arg(int(kind));
    if (!m_runner.execQuery(&query, sql, true))
        return false;
    // Keys keep their own type: a bigint id above 2^31 stays whole.
    const kr::ObjectField key = entity->field(entity->pKeyField());
    while (query.next())
        out->append(kr::variantops::castVariant(query.value(0), key.type()));
    return true;
}

} // namespace kr
