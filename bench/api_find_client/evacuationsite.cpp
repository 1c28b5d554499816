// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "evacuationsite.h"

#include "benchmeasures.h"

#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>
#include <offline_decision_server/localdbcontroller/evacuationcontroller.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariantHash>

#include <sys/resource.h>

#include <algorithm>

namespace EvacuationSite {

namespace {

constexpr int batchRows = 2000;

// Processor time and minor page faults of the calling thread: on a shared machine the wall
// time of one call moves with the load, and first touches of fresh memory cost the most.
struct ThreadWork
{
    double processorMs = 0;
    long pageFaults = 0;

    static ThreadWork now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return {ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_minflt};
    }
    QString since(const ThreadWork &start) const
    {
        return QStringLiteral("processor %1 ms, page faults %2")
            .arg(processorMs - start.processorMs, 0, 'f', 0)
            .arg(pageFaults - start.pageFaults);
    }
};

QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// A central row as the loader hands it to the saver.
QVariantHash centralRow(const QString &entity)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), QUuid::createUuid()},
            {QStringLiteral("obj_name"), entity},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

QVariantHash zoneRow(const QUuid &id, int type, const QString &name)
{
    QVariantHash zone = centralRow(QStringLiteral("zones"));
    zone.insert(QStringLiteral("id"), id);
    zone.insert(QStringLiteral("name"), name);
    zone.insert(QStringLiteral("zone_type_id"), type);
    zone.insert(QStringLiteral("ladder"), QVariant(QStringList{plain(id)}));
    return zone;
}

// Batches of whole clients when rowsPerClient divides batchRows.
bool save(TarnLocalDatabaseManager *manager, const QString &connection, const QString &entity,
          const QList<QVariantHash> &rows, QString *error, int rowsPerClient = 1)
{
    const int batch = std::max(rowsPerClient, batchRows - batchRows % rowsPerClient);
    for (qsizetype at = 0; at < rows.size(); at += batch) {
        if (!manager->saveForeignEntityDataList(entity, rows.mid(at, batch), connection)) {
            *error = QStringLiteral("saving %1 failed").arg(entity);
            return false;
        }
    }
    return true;
}

// The visit rows the condition picks, column by column, with the column names.
QList<QVariantList> visitRows(const QSqlDatabase &db, const QString &condition,
                              QStringList *columns)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QList<QVariantList> rows;
    if (!query.exec(QStringLiteral("SELECT * FROM skud_client_visit_history_real WHERE ") +
                    condition))
        return rows;
    while (query.next()) {
        const QSqlRecord record = query.record();
        if (columns->isEmpty()) {
            for (int i = 0; i < record.count(); ++i)
                columns->append(record.fieldName(i));
        }
        QVariantList values;
        for (int i = 0; i < record.count(); ++i)
            values.append(record.value(i));
        rows.append(values);
    }
    return rows;
}

// The floor the evacuation is held against: the visit rows it wrote (own rows not sent yet),
// written again under new keys by one INSERT prepared before the clock starts, its values
// bound row by row, in one transaction on the same folder; a first pass, rolled back, warms
// the pages and the statement. Returns the timed pass from BEGIN to COMMIT in ms, -1 when it
// failed; *work tells the thread's processor time and page faults in that span.
double preparedInsertMs(int *rowCount, QString *work)
{
    const QSqlDatabase db = KoDbConnect::newLocalConnection();
    const QString connection = db.connectionName();
    double ms = -1;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        QStringList columns;
        const QList<QVariantList> rows =
            visitRows(db, QStringLiteral("is_need_send_to_main = 1"), &columns);
        *rowCount = int(rows.size());
        const qsizetype idColumn = columns.indexOf(QStringLiteral("id"));
        QSqlQuery insert(db);
        const bool prepared =
            !rows.isEmpty() &&
            insert.prepare(QStringLiteral("INSERT INTO skud_client_visit_history_real(%1) "
                                          "VALUES (%2)")
                               .arg(columns.join(QStringLiteral(", ")),
                                    QStringList(columns.size(), QStringLiteral("?"))
                                        .join(QStringLiteral(", "))));
        const auto pass = [&](const char *end) {
            if (!query.exec(QStringLiteral("BEGIN")))
                return false;
            for (const QVariantList &row : std::as_const(rows)) {
                for (qsizetype i = 0; i < row.size(); ++i)
                    insert.bindValue(int(i), i == idColumn ? QVariant(QUuid::createUuid().toString(
                                                                 QUuid::WithoutBraces))
                                                           : row.at(i));
                if (!insert.exec())
                    return false;
            }
            return query.exec(QLatin1String(end));
        };
        if (prepared && pass("ROLLBACK")) {
            const ThreadWork before = ThreadWork::now();
            const qint64 start = BenchMeasures::steadyNanos();
            if (pass("COMMIT"))
                ms = double(BenchMeasures::steadyNanos() - start) / 1e6;
            *work = ThreadWork::now().since(before);
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ms;
}

// The least an evacuation that writes the same rows has to do, as plain statements prepared
// on one connection: the clients inside read by the controller's own text, each one's visits
// read through the index of a client's visit times (what the visit order compares), its exit
// row inserted and its last visit closed by rowid, in one transaction. No row is read back or
// announced. A first pass, rolled back, warms the pages and the statements; the timed pass
// commits, and is undone after the clock stops (its rows deleted, the closed visits given
// their values back), so that the evacuation finds the site as it was. Returns ms, -1 when it
// failed.
double bareWritesMs(const QUuid &operatorId, QString *work)
{
    const QSqlDatabase db = KoDbConnect::newLocalConnection();
    const QString connection = db.connectionName();
    double ms = -1;
    {
        const QString table = QStringLiteral("skud_client_visit_history_real");
        QSqlQuery control(db);
        QSqlQuery inside(db);
        QSqlQuery history(db);
        QSqlQuery insert(db);
        QSqlQuery close(db);
        for (QSqlQuery *query : {&inside, &history})
            query->setForwardOnly(true);
        const bool prepared =
            inside.prepare(
                QStringLiteral("SELECT DISTINCT v.client_id, v.row_number FROM %1 v\n"
                               "LEFT JOIN skud_zones_real z ON z.id = v.visit_zone_id\n"
                               "WHERE v.is_last_row = true AND julianday(datetime('now', "
                               "'localtime')) - julianday(v.visit_event_date) < "
                               "COALESCE(z.maximum_days_in_zone, 1)\n"
                               " AND julianday(v.visit_event_date) <= julianday(datetime('now', "
                               "'localtime'))\n AND z.ladder like ?")
                    .arg(table)) &&
            history.prepare(QStringLiteral("SELECT rowid, visit_event_date, is_first_row, "
                                           "is_last_row, row_number, visit_event_date_end, "
                                           "remote_is_not_update FROM %1 WHERE client_id = ? "
                                           "ORDER BY visit_event_date")
                                .arg(table)) &&
            insert.prepare(QStringLiteral("INSERT INTO %1(id, date_vnes_inf, date_time_mod, "
                                          "obj_name, operator_id, client_id, visit_event_date, "
                                          "visit_zone_id, visit_building_id, "
                                          "check_point_journal_id, is_first_row, is_last_row, "
                                          "row_number, remote_is_not_update, "
                                          "is_need_send_to_main) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                                          "?, ?, 0, 1, ?, 1, 1)")
                               .arg(table)) &&
            close.prepare(QStringLiteral("UPDATE %1 SET is_last_row = ?, visit_event_date_end = "
                                         "?, remote_is_not_update = ? WHERE rowid = ?")
                              .arg(table));
        const QVariant outside = plain(QUuid::createUuid());
        const QVariant journal = plain(QUuid::createUuid());
        const QVariant officer = plain(operatorId);
        // What the pass changed: the rowids it inserted, and each closed visit as it was.
        QVariantList inserted;
        QList<QVariantList> closed;
        const auto pass = [&](const QString &end) {
            const QVariant now =
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            inserted.clear();
            closed.clear();
            if (!control.exec(QStringLiteral("BEGIN")))
                return false;
            inside.addBindValue(QString(QLatin1Char('%') + plain(building()) + QLatin1Char('%')));
            if (!inside.exec())
                return false;
            QList<QPair<QVariant, int>> clients;
            while (inside.next())
                clients.append({inside.value(0), inside.value(1).toInt()});
            inside.finish();
            for (const auto &[client, rowNumber] : std::as_const(clients)) {
                history.addBindValue(client);
                if (!history.exec())
                    return false;
                // The latest visit as it was: marked last, its end, its mark and its rowid.
                QVariant wasLast, ended, mark, rowid;
                while (history.next()) {
                    wasLast = history.value(3);
                    ended = history.value(5);
                    mark = history.value(6);
                    rowid = history.value(0);
                }
                history.finish();
                const QVariantList values{plain(QUuid::createUuid()),
                                          now,
                                          now,
                                          QStringLiteral("client_visit_history"),
                                          officer,
                                          client,
                                          now,
                                          outside,
                                          outside,
                                          journal,
                                          rowNumber + 1};
                for (const QVariant &value : values)
                    insert.addBindValue(value);
                for (const QVariant &value : {QVariant(0), now, QVariant(1), rowid})
                    close.addBindValue(value);
                if (!insert.exec() || !close.exec())
                    return false;
                inserted.append(insert.lastInsertId());
                closed.append({wasLast, ended, mark, rowid});
            }
            return control.exec(end);
        };
        // The site as it was: the inserted rows deleted, the closed visits' values put back.
        const auto undo = [&] {
            QSqlQuery remove(db);
            bool ok = control.exec(QStringLiteral("BEGIN")) &&
                      remove.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(table));
            for (const QVariant &rowid : std::as_const(inserted)) {
                remove.addBindValue(rowid);
                ok = ok && remove.exec();
            }
            for (const QVariantList &values : std::as_const(closed)) {
                for (const QVariant &value : values)
                    close.addBindValue(value);
                ok = ok && close.exec();
            }
            return control.exec(QLatin1String(ok ? "COMMIT" : "ROLLBACK")) && ok;
        };
        if (prepared && pass(QStringLiteral("ROLLBACK"))) {
            const ThreadWork before = ThreadWork::now();
            const qint64 start = BenchMeasures::steadyNanos();
            const bool committed = pass(QStringLiteral("COMMIT"));
            const double passMs = double(BenchMeasures::steadyNanos() - start) / 1e6;
            *work = ThreadWork::now().since(before);
            if (committed && undo())
                ms = passMs;
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ms;
}

// The hashes an evacuation holds at the least: each row it changed (its exit rows, at the
// latest visit time of the table, and the visits it closed at that time) as the hash of its
// non-null columns that a change signal carries, all kept until the signals are handled, and
// each exit row once more as the hash the controller hands to the saver; each changed row
// posted once to an object of this thread, as a queued change signal reaches the manager.
// The values are read before the clock starts; only the hashes and the posting are timed.
// Returns ms, -1 when there was nothing to build.
double rowHashesMs(int *changed, int *exits, QString *work)
{
    const QSqlDatabase db = KoDbConnect::newLocalConnection();
    const QString connection = db.connectionName();
    double ms = -1;
    {
        QStringList names;
        const QList<QVariantList> values =
            visitRows(db,
                      QStringLiteral("visit_event_date = (SELECT max(visit_event_date) FROM "
                                     "skud_client_visit_history_real) OR visit_event_date_end = "
                                     "(SELECT max(visit_event_date) FROM "
                                     "skud_client_visit_history_real)"),
                      &names);
        *changed = int(values.size());
        *exits = 0;
        const qsizetype lastColumn = names.indexOf(QStringLiteral("is_last_row"));
        QList<QVariantHash> rows;
        rows.reserve(values.size() * 2);
        QObject owner;
        const QString name = QStringLiteral("client_visit_history_changed");
        const ThreadWork before = ThreadWork::now();
        const qint64 start = BenchMeasures::steadyNanos();
        for (const QVariantList &row : std::as_const(values)) {
            QVariantHash hash;
            for (qsizetype i = 0; i < row.size(); ++i) {
                if (!row.at(i).isNull())
                    hash.insert(names.at(i), row.at(i));
            }
            if (row.value(lastColumn).toInt() == 1) {
                ++*exits;
                rows.append(hash);
                rows.last().detach();
            }
            QMetaObject::invokeMethod(
                &owner,
                [name, hash] {
                    Q_UNUSED(name)
                    Q_UNUSED(hash)
                },
                Qt::QueuedConnection);
            rows.append(std::move(hash));
        }
        if (!rows.isEmpty())
            ms = double(BenchMeasures::steadyNanos() - start) / 1e6;
        *work = ThreadWork::now().since(before);
    }
    QSqlDatabase::removeDatabase(connection);
    return ms;
}

// The folder's files read once, so that the evacuation finds its pages in the system's cache
// as the floor does after its first pass; and the visit table with each of its indexes read
// whole through the connection the evacuation writes through (given), so that its page cache
// is as warm as the floor's connection after its first pass.
void warmFiles(const QString &evacuating)
{
    const QSqlDatabase db = KoDbConnect::newLocalConnection();
    const QString connection = db.connectionName();
    const QString path = db.databaseName();
    for (const QString &name : QStringList{path, path + QStringLiteral("-wal")}) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.read(1 << 20).isEmpty()) {
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    QSqlQuery query(QSqlDatabase::database(evacuating));
    // Each index by its first column (count(*) would read the smallest one only).
    QStringList reads{QStringLiteral("SELECT sum(length(obj_name)) FROM "
                                     "skud_client_visit_history_real")};
    query.exec(QStringLiteral("SELECT l.name, i.name FROM "
                              "pragma_index_list('skud_client_visit_history_real') l, "
                              "pragma_index_info(l.name) i WHERE i.seqno = 0"));
    while (query.next()) {
        reads.append(QStringLiteral("SELECT sum(length(%2)) FROM skud_client_visit_history_real "
                                    "INDEXED BY %1")
                         .arg(query.value(0).toString(), query.value(1).toString()));
    }
    for (const QString &read : std::as_const(reads))
        query.exec(read);
    query.finish();
}

// The visit table as the evacuation left it: clients, clients with more than one visit marked
// last, and clients still inside by the evacuation's own reading.
QString visitTable()
{
    const QSqlDatabase db = KoDbConnect::newLocalConnection();
    const QString connection = db.connectionName();
    QString text;
    {
        QSqlQuery query(db);
        const auto number = [&query](const QString &sql) {
            return query.exec(sql) && query.next() ? query.value(0).toLongLong() : -1;
        };
        text = QStringLiteral("visit table: %1 clients, %2 rows, %3 clients with two or more "
                              "rows marked last, %4 rows marked last in the building")
                   .arg(number(QStringLiteral("SELECT count(DISTINCT client_id) FROM "
                                              "skud_client_visit_history_real")))
                   .arg(number(QStringLiteral("SELECT count(*) FROM "
                                              "skud_client_visit_history_real")))
                   .arg(number(QStringLiteral(
                       "SELECT count(*) FROM (SELECT client_id FROM "
                       "skud_client_visit_history_real WHERE is_last_row GROUP BY client_id "
                       "HAVING count(*) > 1)")))
                   .arg(number(QStringLiteral("SELECT count(*) FROM "
                                              "skud_client_visit_history_real WHERE is_last_row "
                                              "AND visit_zone_id = '%1'")
                                   .arg(plain(building()))));
    }
    QSqlDatabase::removeDatabase(connection);
    return text;
}

} // namespace

QUuid building()
{
    return QUuid(QStringLiteral("{6e0c7a52-1d4b-4c0e-9a63-0b5f2f3e7a10}"));
}

bool write(const EvacuationSize &size, QString *error)
{
    const QDateTime tenMinutesAgo = QDateTime::currentDateTime().addSecs(-600);
    const QUuid outside = QUuid::createUuid();
    // The saver's visit order statement numbers each client's visits and marks the last.
    QList<QVariantHash> visits;
    for (int i = 0; i < size.clientsInside; ++i) {
        const QUuid client = QUuid::createUuid();
        for (int visit = size.visitsPerClient - 1; visit >= 0; --visit) {
            const QUuid zone = visit % 2 == 0 ? building() : outside;
            QVariantHash row = centralRow(QStringLiteral("client_visit_history"));
            row.insert(QStringLiteral("client_id"), client);
            row.insert(QStringLiteral("visit_zone_id"), zone);
            row.insert(QStringLiteral("visit_building_id"), zone);
            row.insert(QStringLiteral("visit_event_date"), tenMinutesAgo.addSecs(-600 * visit));
            visits.append(row);
        }
    }
    QList<QVariantHash> groups;
    for (int i = 0; i < size.guestGroups; ++i) {
        QVariantHash group = centralRow(QStringLiteral("guest_groups"));
        group.insert(QStringLiteral("building_id"), building());
        group.insert(QStringLiteral("guest_count"), size.guestsPerGroup);
        groups.append(group);
    }
    // The service's own schema check adds the columns the saver keeps its marks in.
    TarnLocalDatabaseManager manager;
    if (!manager.initLocalDatabase()) {
        *error = QStringLiteral("local database not initialised");
        return false;
    }
    QString connection;
    bool ok = false;
    {
        const QSqlDatabase db = KoDbConnect::newLocalConnection();
        connection = db.connectionName();
        ok = save(&manager, connection, QStringLiteral("zones"),
                  {zoneRow(outside, 0, QStringLiteral("Улица")),
                   zoneRow(building(), 1, QStringLiteral("Главный корпус"))},
                  error) &&
             save(&manager, connection, QStringLiteral("client_visit_history"), visits, error,
                  size.visitsPerClient) &&
             save(&manager, connection, QStringLiteral("guest_groups"), groups, error);
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

bool timeOne(const QUuid &officer)
{
    TarnDecisionManager manager(QDateTime::currentDateTime());
    const QJsonObject request{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), 1},
        {QStringLiteral("method"), QStringLiteral("evacuation")},
        {QStringLiteral("params"),
         QJsonObject{{QStringLiteral("zone_id"), plain(building())},
                     {QStringLiteral("security_id"), plain(officer)},
                     {QStringLiteral("security_fio"), QStringLiteral("Охрана")},
                     {QStringLiteral("evacuation_type_id"), 1}}}};
    EvacuationController controller(QUuid::createUuid(), request, &manager);
    QString bareWork;
    const double bareMs = bareWritesMs(officer, &bareWork);
    if (bareMs < 0) {
        BenchMeasures::print(QStringLiteral("the bare reads and writes of the evacuation failed"));
        return false;
    }
    warmFiles(controller.localConnectionName());
    BenchMeasures::print(QStringLiteral("before, ") + visitTable());
    const ThreadWork before = ThreadWork::now();
    const qint64 start = BenchMeasures::steadyNanos();
    const QJsonObject answer = controller.makeResponceObject();
    const double ms = double(BenchMeasures::steadyNanos() - start) / 1e6;
    const QString work = ThreadWork::now().since(before);
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    if (result.isEmpty()) {
        BenchMeasures::print(
            QStringLiteral("evacuation refused: ") +
            QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
        return false;
    }
    BenchMeasures::print(
        QStringLiteral("evacuation of one zone: %1 ms (%6), clients %2, groups %3, guests %4, "
                       "load %5")
            .arg(ms, 0, 'f', 1)
            .arg(result.value(QStringLiteral("last_client_count")).toInt())
            .arg(result.value(QStringLiteral("last_groups_count")).toInt())
            .arg(result.value(QStringLiteral("last_groups_client_count")).toInteger())
            .arg(BenchMeasures::loadAverage(), work));
    BenchMeasures::print(QStringLiteral("after, ") + visitTable());
    // Read before the floor adds rows of its own.
    int changed = 0;
    int exits = 0;
    QString hashesWork;
    const double hashesMs = rowHashesMs(&changed, &exits, &hashesWork);
    int rows = 0;
    QString floorWork;
    const double floorMs = preparedInsertMs(&rows, &floorWork);
    const QList<std::pair<double, const char *>> failures{
        {floorMs, "the prepared INSERT of the visit rows failed"},
        {hashesMs, "no row changed by the evacuation was found"}};
    for (const auto &[measured, failure] : failures) {
        if (measured < 0) {
            BenchMeasures::print(QLatin1String(failure));
            return false;
        }
    }
    BenchMeasures::print(QStringLiteral("one prepared INSERT (warm) of the same %1 visit rows in "
                                        "one transaction: %2 ms (%5); evacuation / INSERT %3 "
                                        "(target 2 or less), load %4")
                             .arg(rows)
                             .arg(floorMs, 0, 'f', 1)
                             .arg(ms / floorMs, 0, 'f', 2)
                             .arg(BenchMeasures::loadAverage(), floorWork));
    BenchMeasures::print(QStringLiteral("the same reads and writes bare (prepared, nothing read "
                                        "back or announced, one commit): %1 ms (%2); bare / "
                                        "INSERT %3, evacuation / bare %4")
                             .arg(bareMs, 0, 'f', 1)
                             .arg(bareWork)
                             .arg(bareMs / floorMs, 0, 'f', 2)
                             .arg(ms / bareMs, 0, 'f', 2));
    BenchMeasures::print(QStringLiteral("its %1 changed rows as the hashes their signals carry "
                                        "and its %2 exit rows as the hashes it hands over, "
                                        "values already read, the changed ones posted: %3 ms "
                                        "(%4); these hashes / INSERT %5, bare and these hashes "
                                        "/ INSERT %6")
                             .arg(changed)
                             .arg(exits)
                             .arg(hashesMs, 0, 'f', 1)
                             .arg(hashesWork)
                             .arg(hashesMs / floorMs, 0, 'f', 2)
                             .arg((bareMs + hashesMs) / floorMs, 0, 'f', 2));
    return true;
}

} // namespace EvacuationSite
