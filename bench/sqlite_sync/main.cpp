// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Pull of the synchronising local driver: rows of one entity from a fresh PostgreSQL database
// into an empty local folder (every object saved, read back and journalled), against psql's
// COPY piped into sqlite3 for the same rows. Then a push of journalled objects, in rows/s.
#include "ceilingcopy.h"
#include "sqlitetransport/sqlitetranportdriversync.h"
#include "sqltransport/sqltransport.h"

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/dbstructcollection.h>

#include <modelschemawriter.h>
#include <support/postgresaddress.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

static const char model[] = R"({"name": "bench", "entities": [
  {"entity": "users", "schema": "access_permissions_system", "table": "users", "primary_key": "id",
   "storage_type": 1, "fields": [{"name": "id", "type": "uuid", "not_null": true}]},
  {"entity": "item", "schema": "bench", "table": "item", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "uuid", "not_null": true},
              {"name": "date_vnes_inf", "type": "timestamp without time zone"},
              {"name": "date_time_mod", "type": "timestamp without time zone"},
              {"name": "obj_name", "type": "varchar", "not_null": true},
              {"name": "name", "type": "varchar"}, {"name": "amount", "type": "int4"}]}
]})";

static QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

static bool fail(const QString &what)
{
    out() << "failed: " << what << Qt::endl;
    return false;
}

static bool run(QSqlDatabase db, const QStringList &statements)
{
    QSqlQuery query(db);
    for (const QString &sql : statements) {
        if (!query.exec(sql))
            return fail(sql.left(200) + QStringLiteral(": ") + query.lastError().text());
    }
    return true;
}

static QStringList localColumn(QSqlDatabase db, const QString &sql)
{
    QStringList result;
    QSqlQuery query(db);
    query.exec(sql);
    while (query.next())
        result.append(query.value(0).toString());
    return result;
}

// A local folder with the entity's table and the journal tables.
static bool openLocal(kr::SqliteTransportDriver *driver, const QString &folder, bool journal)
{
    if (!driver->open(folder, {}, {}, {}, 0, {}) ||
        !driver->restoreClassScheme(QStringLiteral("item")))
        return fail(QStringLiteral("local folder: ") + driver->lastError().toString());
    if (journal && !driver->createInternalEntity())
        return fail(QStringLiteral("journal tables: ") + driver->lastError().toString());
    return true;
}

static double perSecond(qint64 rows, qint64 milliseconds)
{
    return milliseconds > 0 ? rows * 1000.0 / milliseconds : 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rows"), QStringLiteral("rows pulled"), QStringLiteral("n"),
                      QStringLiteral("50000")});
    parser.addOption({QStringLiteral("push"), QStringLiteral("objects pushed"), QStringLiteral("n"),
                      QStringLiteral("10000")});
    parser.process(app);
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    const int pushed = parser.value(QStringLiteral("push")).toInt();
    const auto address = TestSupport::postgresAddress();
    if (!address)
        return fail(QStringLiteral("TARN_TEST_PG_* not set")) ? 0 : 1;

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("model.json")));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(model);
    file.close();
    kr::DbStructCollection::setModelFile(file.fileName());
    kr::DbStructCollection::reset();

    // The central rows: a fresh database with the model's schema.
    TestSupport::PostgresAddress central = *address;
    central.database =
        QStringLiteral("i48_bench_sync_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    {
        QSqlDatabase admin =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        admin.setHostName(address->host);
        admin.setPort(address->port);
        admin.setUserName(address->user);
        admin.setPassword(address->password);
        admin.setDatabaseName(address->database);
        if (!admin.open() || !run(admin, {QStringLiteral("CREATE DATABASE ") + central.database}))
            return 1;
        QSqlDatabase db = QSqlDatabase::cloneDatabase(admin, QStringLiteral("central"));
        db.setDatabaseName(central.database);
        ModelSchemaWriter writer;
        if (!db.open() || !writer.loadFile(file.fileName()) || !run(db, {writer.schemaSql()}) ||
            !run(db, {QStringLiteral(
                          "INSERT INTO bench.item (id, date_vnes_inf, date_time_mod, obj_name, "
                          "name, amount) "
                          "SELECT ('00000000-0000-4000-8000-' || lpad(g::text, 12, '0'))::uuid, "
                          "timestamp '2026-01-01', timestamp '2026-01-01' + g * interval '1 ms', "
                          "'item', 'Item ' || g, g FROM generate_series(1, %1) g")
                          .arg(rows),
                      QStringLiteral("ANALYZE")}))
            return 1;
    }

    kr::SqlTransport pg;
    if (!pg.open(central.database, central.user, central.password, central.host, central.port, {}))
        return fail(QStringLiteral("pgsql: ") + pg.lastError().toString()) ? 0 : 1;
    const kr::DataConnection remote = kr::DataConnection::database(&pg, true);

    // Ceiling: the same rows, COPY into sqlite3, into a table of the local table's shape.
    kr::SqliteTranportDriverSync local;
    if (!openLocal(&local, dir.filePath(QStringLiteral("local")), true))
        return 1;
    const QString table =
        local.convTableRealName(QStringLiteral("item"), QStringLiteral("bench"), false, false);
    const QStringList shape = localColumn(
        local.connection(), QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = '%1' "
                                           "AND type IN ('table', 'index') AND sql IS NOT NULL")
                                .arg(table));
    const QStringList columns = localColumn(
        local.connection(), QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
    const QStringList selected{"id",       "date_vnes_inf", "date_time_mod",
                               "obj_name", "name",          "amount"};
    CeilingCopy ceiling(central, dir.filePath(QStringLiteral("ceiling.db")),
                        {QStringLiteral("PRAGMA synchronous=NORMAL;")});
    CeilingCopy::Figures ceilingFigures;
    QString error;
    if (!ceiling.copy(table, shape,
                      CeilingCopy::copySelect(QStringLiteral("SELECT * FROM bench.item"), columns,
                                              selected, {}),
                      &ceilingFigures, &error))
        return fail(QStringLiteral("ceiling: ") + error) ? 0 : 1;

    QElapsedTimer timer;
    timer.start();
    local.syncRemoteToLocal(remote, {QStringLiteral("item")});
    const qint64 pullMs = timer.elapsed();
    const qint64 pulledRows =
        localColumn(local.connection(), QStringLiteral("SELECT count(*) FROM ") + table)
            .value(0)
            .toLongLong();
    const double ours = perSecond(pulledRows, pullMs);
    const double best = perSecond(ceilingFigures.rows, ceilingFigures.milliseconds);
    out() << "pull: " << pulledRows << " rows in " << pullMs << " ms, " << qRound(ours)
          << " rows/s; ceiling " << ceilingFigures.rows << " rows in "
          << ceilingFigures.milliseconds << " ms, " << qRound(best) << " rows/s; ratio "
          << QString::number(best > 0 ? ours / best : 0, 'f', 3) << Qt::endl;

    // Push: objects saved locally (journalled), then sent. The central side when the pgsql
    // driver stores objects, else a second local folder.
    kr::SqliteTransportDriver folderRemote;
    kr::DataConnection target = remote;
    QString targetName = QStringLiteral("pgsql");
    {
        kr::DataObject probe(QStringLiteral("item"));
        probe.setIdValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        probe.setFieldData(QStringLiteral("obj_name"), QStringLiteral("item"));
        if (!pg.saveObject(&probe, true, false, nullptr, true, false, nullptr)) {
            out() << "pgsql saveObject not available (" << pg.lastError().toString()
                  << "): pushing to a local folder" << Qt::endl;
            if (!openLocal(&folderRemote, dir.filePath(QStringLiteral("remote")), false))
                return 1;
            target = kr::DataConnection::database(&folderRemote, true);
            targetName = QStringLiteral("local folder");
        }
    }
    local.startTransaction();
    for (int i = 0; i < pushed; ++i) {
        kr::DataObject object(QStringLiteral("item"));
        object.setFieldData(QStringLiteral("name"), QStringLiteral("Pushed %1").arg(i));
        object.setFieldData(QStringLiteral("amount"), i);
        if (!local.saveObject(&object, true, false, nullptr, true, false, nullptr))
            return fail(QStringLiteral("local save: ") + local.lastError().toString()) ? 0 : 1;
    }
    local.commit();
    timer.restart();
    local.syncLocalToRemoteDb(target, {QStringLiteral("item")});
    const qint64 pushMs = timer.elapsed();
    const qint64 left =
        localColumn(local.connection(), QStringLiteral("SELECT count(*) FROM new_object"))
            .value(0)
            .toLongLong();
    out() << "push to " << targetName << ": " << pushed << " objects in " << pushMs << " ms, "
          << qRound(perSecond(pushed - left, pushMs)) << " rows/s, " << left
          << " left in the journal" << Qt::endl;

    pg.close();
    QSqlDatabase::database(QStringLiteral("central")).close();
    run(QSqlDatabase::database(QStringLiteral("admin")),
        {QStringLiteral("DROP DATABASE IF EXISTS ") + central.database});
    return 0;
}
