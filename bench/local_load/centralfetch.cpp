// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "centralfetch.h"

#include <tarncore/sqltaskthread.h>

#include <QElapsedTimer>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariantHash>

namespace {

// Times the reading of a select from PostgreSQL in portions, dropping each portion once its rows
// are built. run opens the connection and holds the timer, while fetchAll declares the cursor,
// fetches until a portion is empty and closes it. The time is set even when fetchAll fails.
bool fetchAll(QSqlQuery *query, const QString &select, int portion, CentralFetch::Figures *figures,
              QString *error)
{
    const QString cursor = QStringLiteral("bench_cursor");
    const QString fetch = QStringLiteral("FETCH FORWARD %1 FROM %2").arg(portion).arg(cursor);
    // WITH HOLD keeps the cursor open after its transaction ends, so each FETCH can run as a
    // separate statement.
    if (!query->exec(QStringLiteral("DECLARE %1 CURSOR WITH HOLD FOR %2").arg(cursor, select)) ||
        !query->exec(fetch)) {
        *error = query->lastError().text();
        return false;
    }
    QStringList columns;
    const QSqlRecord record = query->record();
    for (int i = 0; i < record.count(); ++i)
        columns.append(record.fieldName(i));
    // With 2500 rows and a portion of 1000 the fetches give 1000, 1000, 500 and 0 rows; the empty
    // one ends the loop.
    while (query->size() > 0) {
        QList<QVariantHash> rows;
        rows.reserve(query->size());
        while (query->next()) {
            QVariantHash row;
            row.reserve(columns.size());
            for (int i = 0; i < columns.size(); ++i)
                row.insert(columns.at(i), query->value(i));
            rows.append(std::move(row));
        }
        figures->rows += rows.size();
        if (!query->exec(fetch)) {
            *error = query->lastError().text();
            return false;
        }
    }
    return query->exec(QStringLiteral("CLOSE ") + cursor);
}

} // namespace

bool CentralFetch::run(const QString &select, int portion, Figures *figures, QString *error)
{
    QString name;
    bool done = false;
    {
        QSqlDatabase db = SqlTaskThread::newPSQLConnection();
        name = db.connectionName();
        if (!db.isOpen()) {
            *error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            QElapsedTimer timer;
            timer.start();
            done = fetchAll(&query, select, portion, figures, error);
            figures->milliseconds = timer.elapsed();
        }
    }
    // The inner block has destroyed the query and the connection object by now, which
    // removeDatabase requires.
    QSqlDatabase::removeDatabase(name);
    return done;
}
