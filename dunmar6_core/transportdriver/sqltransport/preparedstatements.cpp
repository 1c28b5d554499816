// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "preparedstatements.h"

#include <QSqlError>

namespace kr {

// SQLSTATE invalid_sql_statement_name: no prepared statement of that name on this connection.
static const char unknownStatement[] = "26000";

// Positions count from 0 in placeholder order, so the values must be listed as the placeholders
// appear in the text.
bool PreparedStatements::run(QSqlQuery *query, const QVariantList &values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        query->bindValue(static_cast<int>(i), values.at(i));
    return query->exec();
}

QSqlQuery *PreparedStatements::exec(const QSqlDatabase &db, const QString &sql,
                                    const QVariantList &values)
{
    auto found = m_queries.find(sql);
    if (found != m_queries.end()) {
        QSqlQuery *query = &found->second;
        // Other failures, such as a duplicate key, go back to the caller without a second run.
        if (run(query, values) ||
            query->lastError().nativeErrorCode() != QLatin1String(unknownStatement)) {
            return query;
        }
        m_queries.erase(found);
    }
    QSqlQuery fresh(db);
    if (!fresh.prepare(sql)) {
        // Kept outside the map, so the next call with this text prepares again while the caller
        // can still read the error.
        m_unprepared = std::move(fresh);
        return &*m_unprepared;
    }
    // Map nodes do not move, so the returned pointer survives later insertions, until this
    // statement is erased or cleared.
    QSqlQuery *query = &m_queries.insert_or_assign(sql, std::move(fresh)).first->second;
    run(query, values);
    return query;
}

void PreparedStatements::clear()
{
    m_queries.clear();
    m_unprepared.reset();
}

} // namespace kr
