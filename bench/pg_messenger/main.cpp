// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Rows per second of a kr::SqlMessenger list insert with RETURNING against its ceiling, a
// prepared "INSERT ... RETURNING id" through QSqlQuery in one transaction into the same table;
// then the time and statement count of a restore of the whole model on an up-to-date database.
#include "benchdatabase.h"
#include "sqltransport/sqltransport.h"
#include "transportdriverplugin/sqlmessenger.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>
#include <QUuid>

#include <cstdio>
#include <stdexcept>

// Fills one table of a throwaway database twice, first row by row through a prepared statement and
// then through the messenger, and divides the two rates. Both runs start on an empty table, and
// each yields a rate of 0 when it fails. After that the schemes of the model's entities are
// restored twice: the first pass brings the database up to date, the second is timed and has its
// server transactions counted. The nested blocks in main set the order of teardown: the driver
// goes first, then the object that drops the database.
static const char itemTable[] = "CREATE SCHEMA bench; CREATE TABLE bench.item(id uuid PRIMARY "
                                "KEY DEFAULT gen_random_uuid(), name varchar, weight int4, "
                                "date_vnes_inf timestamp DEFAULT now(), date_time_mod timestamp "
                                "DEFAULT now())";

// The three lists run in parallel: entry i of records, ids and tables together describes one row.
// They are filled before the timer starts, so the rate covers the insert call and not the building
// of its input.
static double messengerRowsPerSecond(const QString &connection, int rows)
{
    QList<QSqlRecord> records;
    QList<QSqlField> ids;
    QList<QString> tables;
    for (int i = 0; i < rows; ++i) {
        QSqlRecord record;
        QSqlField name(QStringLiteral("name"), QMetaType(QMetaType::QString));
        name.setValue(QStringLiteral("Изделие %1").arg(i));
        QSqlField weight(QStringLiteral("weight"), QMetaType(QMetaType::Int));
        weight.setValue(i);
        record.append(name);
        record.append(weight);
        records.append(record);
        // A field made without a value is null; the check after the insert relies on that to see
        // whether an id came back.
        ids.append(QSqlField(QStringLiteral("id"), QMetaType(QMetaType::QUuid)));
        tables.append(QStringLiteral("\"bench\".\"item\""));
    }
    kr::SqlMessenger messenger;
    messenger.init(connection);
    QElapsedTimer timer;
    timer.start();
    try {
        // A runtime_error from the insert is printed and turned into a rate of 0, so the benchmark
        // still goes on to the restore.
        messenger.insert(records, ids, tables, true);
    } catch (const std::runtime_error &error) {
        out() << "messenger failed: " << error.what() << Qt::endl;
        return 0;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The last id started out null, so a value in it shows that the returned ids reached the end
    // of the list. If it is still null, the rate is 0.
    return ids.last().isNull() ? 0 : rows / seconds;
}

// The statement is prepared once and executed per row with new values. The timer covers the start
// of the transaction, the prepare and the commit as well, so 20000 rows in 2 s overall give 10000
// rows/s.
static double ceilingRowsPerSecond(QSqlDatabase db, int rows)
{
    QElapsedTimer timer;
    timer.start();
    db.transaction();
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("INSERT INTO bench.item(name, weight) VALUES (?, ?) RETURNING id"));
    for (int i = 0; i < rows; ++i) {
        query.bindValue(0, QStringLiteral("Изделие %1").arg(i));
        query.bindValue(1, i);
        // Stepping to the returned row is part of the work measured, since the messenger has to
        // deliver ids too. The first row that fails ends the run with 0.
        if (!query.exec() || !query.next())
            return 0;
    }
    db.commit();
    return rows / (timer.nsecsElapsed() / 1e9);
}

// Transactions the server counted for the database; with autocommit, one per statement.
static qint64 committed(QSqlDatabase db)
{
    QSqlQuery query(db);
    // A session reports its statistics to the server with a delay; this asks for the report at
    // once, so that statements just run are in the count.
    query.exec(QStringLiteral("SELECT pg_stat_force_next_flush()"));
    // Drops statistics this session may have cached, so that the next query reads current figures.
    query.exec(QStringLiteral("SELECT pg_stat_clear_snapshot()"));
    query.exec(QStringLiteral("SELECT xact_commit FROM pg_stat_database WHERE datname = "
                              "current_database()"));
    return query.next() ? query.value(0).toLongLong() : -1;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption rowsOption(QStringLiteral("rows"), QStringLiteral("rows to insert"),
                                        QStringLiteral("N"), QStringLiteral("20000"));
    parser.addOption(rowsOption);
    parser.process(app);
    const int rows = parser.value(rowsOption).toInt();
    if (!BenchDatabase::configured()) {
        std::fprintf(stderr, "set TARN_TEST_PG_HOST, _PORT, _USER, _PASSWORD and _DB\n");
        return 1;
    }
    int status = 1;
    {
        BenchDatabase database;
        if (!database.create(QStringLiteral("tarn_bench_")))
            return 1;
        kr::DbStructCollection::setModelFile(QStringLiteral(TARN_MODEL_FILE));
        {
            kr::SqlTransport driver;
            // The condition runs left to right, so the extension, schema and table are created
            // only on an open connection. They travel as one string of several statements.
            if (driver.open(database.name(), database.user(), database.password(), database.host(),
                            database.port(), QString()) &&
                run(driver.connection(), QStringLiteral("CREATE EXTENSION \"uuid-ossp\"; ") +
                                             QLatin1String(itemTable))) {
                const double ceiling = ceilingRowsPerSecond(driver.connection(), rows);
                // Empties the table, so that the messenger does not insert into a heap and index
                // already grown by the first run.
                run(driver.connection(), QStringLiteral("TRUNCATE bench.item"));
                const double ours = messengerRowsPerSecond(driver.connectionName(), rows);
                out() << "list insert of " << rows << " rows with RETURNING: messenger "
                      << qRound(ours) << " rows/s, prepared INSERT " << qRound(ceiling)
                      << " rows/s, ratio "
                      << QString::number(ceiling > 0 ? ours / ceiling : 0, 'f', 2) << Qt::endl;

                QStringList entities;
                // The names are copied into a string list, so both passes walk the same entities
                // in the same order.
                const QList<kr::KoDbStruct *> all =
                    kr::DbStructCollection::completeEntitiesInstances(true);
                for (const kr::KoDbStruct *entity : all)
                    entities.append(entity->entityName());
                bool built = true;
                // The call stands before "&& built" on purpose: the other way round, one failure
                // would skip the restore of the entities after it.
                for (const QString &entity : std::as_const(entities))
                    built = driver.restoreClassScheme(entity) && built;
                // Reading the counter commits transactions of its own. The first two readings give
                // that cost, the third is the starting point. With readings of 100, 103 and 106
                // and 129 after the pass, the result is 129 - 106 - 3 = 20 statements.
                const qint64 idle = committed(driver.connection());
                const qint64 probe = committed(driver.connection()) - idle;
                const qint64 before = committed(driver.connection());
                QElapsedTimer timer;
                timer.start();
                for (const QString &entity : std::as_const(entities))
                    built = driver.restoreClassScheme(entity) && built;
                const qint64 elapsedMs = timer.elapsed();
                const qint64 statements = committed(driver.connection()) - before - probe;
                out() << "restore of " << entities.size()
                      << " entities on an up-to-date database: " << elapsedMs << " ms, "
                      << statements << " statements" << (built ? "" : " (some entities failed)")
                      << Qt::endl;
                status = 0;
            } else {
                out() << "cannot open " << database.name() << ": " << driver.lastError().text()
                      << Qt::endl;
            }
        }
    }
    return status;
}
