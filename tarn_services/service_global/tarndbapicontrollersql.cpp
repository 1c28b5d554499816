// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQL text of TarnDbApiController: table names and values in the controller's dialect.
#include "tarndbapicontroller.h"

#include "tarnthreadreadconnection.h"

#include <krcore/kr.h>
#include <krcore/variantops.h>
#include <tarnapihandler/jsonrpcmessage.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

// Turns table names and values into SQL text for two dialects, chosen by m_isLocal, and runs
// statements for the controller. A value travels in one of two ways: written into the text as a
// literal, with JSON first converted to a QVariant, or bound to a placeholder by executeQuery and
// readQuery. Each run ends in reportFailure, which logs an error and hands the result back. A
// query returned by readQuery is remembered in m_keptRead or m_readQuery and holds its rows only
// until the next readQuery or finishRead.
QString TarnDbApiController::realTableName(const QString &schema, const QString &table) const
{
    return realTableName(m_isLocal, schema, table);
}

QString TarnDbApiController::realTableName(bool local, const QString &schema, const QString &table)
{
    // For schema "a" and table "b" the name is a.b when not local, a_b_real when local with joined
    // storage, and a.b_real for other local storage.
    if (!local)
        return QStringLiteral("%1.%2").arg(schema, table);
    if (Kr::tableStorageType(schema, table) == Kr::StorageJoined)
        return QStringLiteral("%1_%2_real").arg(schema, table);
    return QStringLiteral("%1.%2_real").arg(schema, table);
}

QString TarnDbApiController::variantToSql(const QVariant &value, const QString &nullText) const
{
    return kr::variantops::variantToSql(value, nullText, !m_isLocal, QStringLiteral("'{"),
                                        QStringLiteral("}'"), false);
}

QString TarnDbApiController::variantToSqlForExp(const QVariant &value,
                                                const QString &nullText) const
{
    return kr::variantops::variantToSqlForExp(value, nullText, !m_isLocal);
}

// An undefined value is not isNull(), so it goes on to variantToSql as an invalid QVariant, with
// nullText still passed along.
QString TarnDbApiController::jsonValueToSql(const QJsonValue &value, const QString &nullText) const
{
    return value.isNull() ? nullText : variantToSql(jsonValueToVariant(value), nullText);
}

QString TarnDbApiController::jsonValueToSqlForExp(const QJsonValue &value,
                                                  const QString &nullText) const
{
    return value.isNull() ? nullText : variantToSqlForExp(jsonValueToVariant(value), nullText);
}

QVariant TarnDbApiController::jsonValueToVariant(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool();
    // Numbers come out as double even when whole: integers beyond 2^53 lose their last digits, so
    // 9007199254740993 becomes 9007199254740992.
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Object:
        return value.toObject();
    // Converts recursively and keeps positions: [1, [2, null]] becomes a list of 1.0 and an inner
    // list whose second element is an invalid QVariant.
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue &element : array)
            list.append(jsonValueToVariant(element));
        return list;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

QJsonValue TarnDbApiController::variantToJsonValue(const QVariant &value)
{
    return JsonRpcMessage::variantToJsonValue(value);
}

bool TarnDbApiController::executeQuery(QSqlQuery *query, const QString &sql)
{
    return reportFailure(query, query->exec(sql));
}

bool TarnDbApiController::executeQuery(QSqlQuery *query, const QString &sql,
                                       const QVariantList &values)
{
    // After a failed prepare nothing is run, and lastError() still holds the reason that gets
    // logged.
    if (!query->prepare(sql))
        return reportFailure(query, false);
    const bool sqlite = query->driver() && query->driver()->dbmsType() == QSqlDriver::SQLite;
    for (const QVariant &value : values)
        query->addBindValue(sqlite ? kr::variantops::variantToSqliteValue(value) : value);
    return reportFailure(query, query->exec());
}

QSqlQuery *TarnDbApiController::readQuery(const QString &sql, const QVariantList &values)
{
    // Must come first: the same text may give back the very statement the previous read left open,
    // and that one has to be finished before it is bound again.
    finishRead();
    QSqlQuery *kept = m_isLocal ? TarnThreadReadConnection::preparedQuery(sql) : nullptr;
    // Reached when not local, or when the statement could not be prepared; in the second case
    // executeQuery prepares it again and so logs the error.
    if (!kept) {
        m_readQuery =
            std::make_shared<QSqlQuery>(QSqlDatabase::database(readConnectionName(), true));
        return executeQuery(m_readQuery.get(), sql, values) ? m_readQuery.get() : nullptr;
    }
    // Stored before the run, so that finishRead also finishes a statement whose run failed.
    m_keptRead = kept;
    const bool sqlite = kept->driver() && kept->driver()->dbmsType() == QSqlDriver::SQLite;
    // finish() keeps bound values, so a reused statement needs a value for each placeholder, or
    // one from an earlier read would remain.
    for (int i = 0; i < values.size(); ++i) {
        kept->bindValue(i,
                        sqlite ? kr::variantops::variantToSqliteValue(values.at(i)) : values.at(i));
    }
    return reportFailure(kept, kept->exec()) ? kept : nullptr;
}

// A kept statement left unfinished would hold its read open on the thread's connection.
void TarnDbApiController::finishRead()
{
    // The kept statement belongs to the thread's connection and is only finished here; the
    // fallback query is owned by the controller and released by reset().
    if (m_keptRead)
        m_keptRead->finish();
    m_keptRead = nullptr;
    m_readQuery.reset();
}

// Returns ok unchanged, so callers can wrap a run and return its result in one expression.
bool TarnDbApiController::reportFailure(const QSqlQuery *query, bool ok)
{
    if (!ok) {
        // The statement may quote a request at any length and its secrets: the line is cut
        // and keys such as passwords and api keys are masked.
        qWarning().noquote() << tr("Ошибка выполнения запроса %1\n(%2)")
                                    .arg(JsonRpcMessage::redactedLogQuote(query->lastQuery()),
                                         JsonRpcMessage::redactedLogQuote(
                                             query->lastError().text()));
    }
    return ok;
}
