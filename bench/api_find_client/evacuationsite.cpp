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
        QList<QVariantList> rows;
        if (query.exec(QStringLiteral("SELECT * FROM skud_client_visit_history_real "
                                      "WHERE is_need_send_to_main = 1"))) {
            while (query.next()) {
                const QSqlRecord record = query.record();
                if (columns.isEmpty()) {
                    for (int i = 0; i < record.count(); ++i)
                        columns.append(record.fieldName(i));
                }
                QVariantList values;
                for (int i = 0; i < record.count(); ++i)
                    values.append(record.value(i));
                rows.append(values);
            }
        }
        *rowCount = int(rows.size());
        query.finish();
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
    int rows = 0;
    QString floorWork;
    const double floorMs = preparedInsertMs(&rows, &floorWork);
    if (floorMs < 0) {
        BenchMeasures::print(QStringLiteral("the prepared INSERT of the visit rows failed"));
        return false;
    }
    BenchMeasures::print(QStringLiteral("one prepared INSERT (warm) of the same %1 visit rows in "
                                        "one transaction: %2 ms (%5); evacuation / INSERT %3 "
                                        "(target 2 or less), load %4")
                             .arg(rows)
                             .arg(floorMs, 0, 'f', 1)
                             .arg(ms / floorMs, 0, 'f', 2)
                             .arg(BenchMeasures::loadAverage(), floorWork));
    return true;
}

} // namespace EvacuationSite
