// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "client_locality_info" on a site just written by the saver (no statistics yet): its
// statement, as the controller builds it, against a plain SELECT of the same rows (the rows
// stored in a table of their own), read whole in turn, three rounds, the best of each kept
// (a run's load moves within seconds; in turn both see the same). Every size runs
// in a child process of its own on a new folder. With --before N, the statement as it stood
// before is timed too, up to N clients (it grows with the square of the clients). With --lists,
// the site has a photo per client and 1 000 clients who sign memos and are admitted, and the
// three client lists of the reference lists are timed the same way, against a plain SELECT of
// their rows by the rows' keys and against SELECT * of a copy of the rows.
#include "benchmeasures.h"
#include "localfixture.h"

#include <appglobalcontrollers/codifiercontroller.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <offline_decision_server/localdbcontroller/clientcontroller.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

using BenchMeasures::print;

namespace {

constexpr int visitsPerClient = 3;
constexpr int batchRows = 3000;

QVariantHash centralRow(const QString &entity, const QVariant &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("obj_name"), entity},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

bool save(TarnLocalDatabaseManager *manager, const QString &connection, const QString &entity,
          const QList<QVariantHash> &rows, QString *error)
{
    for (qsizetype at = 0; at < rows.size(); at += batchRows) {
        if (!manager->saveForeignEntityDataList(entity, rows.mid(at, batchRows), connection)) {
            *error = QStringLiteral("saving %1 failed").arg(entity);
            return false;
        }
    }
    return true;
}

// For the reference lists: an active photo per client, and the first of them sign guest memos
// and are admitted to the building.
constexpr int listedClients = 1000;

// Clients with three visits each (the latest in the building), written the way the loader
// saves central rows: the visit order statement marks each client's last visit. With lists,
// the rows the three client lists read too.
bool writeSite(int clients, bool lists, QString *error)
{
    TarnLocalDatabaseManager manager;
    if (!manager.initLocalDatabase()) {
        *error = QStringLiteral("local database not initialised");
        return false;
    }
    const QUuid outside = QUuid::createUuid();
    const QUuid building = QUuid::createUuid();
    QList<QVariantHash> zones;
    for (const auto &[id, type, name] :
         {std::tuple{outside, 0, "Улица"}, std::tuple{building, 1, "Главный корпус"}}) {
        QVariantHash zone = centralRow(QStringLiteral("zones"), id);
        zone.insert(QStringLiteral("name"), QString::fromUtf8(name));
        zone.insert(QStringLiteral("zone_type_id"), type);
        zone.insert(QStringLiteral("maximum_days_in_zone"), 2);
        zones.append(zone);
    }
    QList<QVariantHash> types;
    for (int type = 1; type <= 2; ++type) {
        QVariantHash row = centralRow(QStringLiteral("client_type"), type);
        row.insert(QStringLiteral("name"), QStringLiteral("Тип %1").arg(type));
        types.append(row);
    }
    const QDateTime now = QDateTime::currentDateTime();
    QList<QVariantHash> people;
    QList<QVariantHash> visits;
    QList<QVariantHash> photos;
    for (int i = 0; i < clients; ++i) {
        const QUuid client = QUuid::createUuid();
        QVariantHash person = centralRow(QStringLiteral("client"), client);
        person.insert(QStringLiteral("surname"), QStringLiteral("Клиент%1").arg(i));
        person.insert(QStringLiteral("name"), QStringLiteral("Имя"));
        person.insert(QStringLiteral("client_type_id"), 1 + i % 2);
        if (lists && i < listedClients) {
            const QVariant admitted(QStringList{building.toString(QUuid::WithoutBraces)});
            person.insert(QStringLiteral("is_can_sing_guest_memo"), true);
            person.insert(QStringLiteral("building_admit_id"), admitted);
            person.insert(QStringLiteral("building_admit_group_id"), admitted);
        }
        people.append(person);
        if (lists) {
            QVariantHash photo = centralRow(QStringLiteral("photo"), QUuid::createUuid());
            photo.insert(QStringLiteral("client_id"), client);
            photo.insert(QStringLiteral("is_photo_active"), true);
            photos.append(photo);
        }
        for (int visit = 0; visit < visitsPerClient; ++visit) {
            QVariantHash row =
                centralRow(QStringLiteral("client_visit_history"), QUuid::createUuid());
            const QUuid zone = visit % 2 == 0 ? building : outside;
            row.insert(QStringLiteral("client_id"), client);
            row.insert(QStringLiteral("visit_zone_id"), zone);
            row.insert(QStringLiteral("visit_building_id"), zone);
            row.insert(QStringLiteral("visit_event_date"),
                       now.addSecs(-3600 * (visitsPerClient - visit) - i % 3600));
            visits.append(row);
        }
    }
    const QSqlDatabase db = KoDbConnect::newLocalConnection();
    const QString connection = db.connectionName();
    const bool ok =
        save(&manager, connection, QStringLiteral("zones"), zones, error) &&
        save(&manager, connection, QStringLiteral("client_type"), types, error) &&
        save(&manager, connection, QStringLiteral("client"), people, error) &&
        save(&manager, connection, QStringLiteral("client_visit_history"), visits, error) &&
        save(&manager, connection, QStringLiteral("photo"), photos, error);
    return ok;
}

// Reads every row and column of the statement once; ms, -1 on failure.
double readMs(const QSqlDatabase &db, const QString &sql, int *rows)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const qint64 start = BenchMeasures::steadyNanos();
    if (!query.exec(sql)) {
        print(QStringLiteral("failed: ") + query.lastError().text());
        return -1;
    }
    int read = 0;
    qint64 touched = 0;
    while (query.next()) {
        const QSqlRecord record = query.record();
        for (int column = 0; column < record.count(); ++column)
            touched += record.value(column).toString().size();
        ++read;
    }
    *rows = read;
    Q_UNUSED(touched)
    return double(BenchMeasures::steadyNanos() - start) / 1e6;
}

// The statements read in turn, three rounds, so that each sees the load the others see; the
// best of each in ms (-1 when one failed) and its rows.
QList<double> bestInTurn(const QSqlDatabase &db, const QStringList &statements, QList<int> *rows)
{
    QList<double> best(statements.size(), -1);
    rows->fill(0, statements.size());
    for (int round = 0; round < 3; ++round) {
        for (qsizetype i = 0; i < statements.size(); ++i) {
            const double ms = readMs(db, statements.at(i), &(*rows)[i]);
            if (ms < 0)
                return QList<double>(statements.size(), -1);
            if (best.at(i) < 0 || ms < best.at(i))
                best[i] = ms;
        }
    }
    return best;
}

// A plain SELECT of a list's rows: the same columns of the same rows of the same tables,
// each row found by its key (kept in a table of the keys, in the list's order), so that it
// reads the same scattered pages; the list pays only for finding and ordering them.
QString plainByKeys(const QString &text, const QString &keys)
{
    const QString columns = text.left(text.indexOf(QStringLiteral(" FROM ")));
    const bool admit = text.contains(QStringLiteral("skud_zones_real z"));
    QString sql = columns + QStringLiteral("\n FROM ") + keys +
                  QStringLiteral(" k JOIN skud_client_real c ON c.id = k.id\n"
                                 "LEFT JOIN skud_photo_real p ON p.id = k.photo_id\n");
    if (admit)
        sql += QStringLiteral("LEFT JOIN skud_zones_real z ON z.id = k.building_id\n");
    sql += QStringLiteral("LEFT JOIN skud_client_visit_history_real cv ON cv.id = k.visit_key\n");
    if (admit) {
        sql += QStringLiteral("LEFT JOIN guest_guest_visit_purpose_real vp "
                              "ON vp.id = k.guest_visit_purpose_id\n");
    }
    return sql + QStringLiteral("ORDER BY k.rowid");
}

// The three client lists on the same site, each against a plain SELECT of its rows by their
// keys and against SELECT * of a table holding the rows themselves.
int runLists(const QSqlDatabase &db, int clients)
{
    int code = 0;
    for (const char *name :
         {"client_can_sing_memo", "client_with_admin", "client_with_admin_group"}) {
        const QString text =
            CodifierController::storedText(QLatin1String(name), true, QDate::currentDate());
        const QString rows = QStringLiteral("temp.%1_rows").arg(QLatin1String(name));
        const QString keys = QStringLiteral("temp.%1_keys").arg(QLatin1String(name));
        QString keyed = text;
        keyed.replace(QStringLiteral("cv.visit_zone_id,"),
                      QStringLiteral("cv.id AS visit_key, cv.visit_zone_id,"));
        QSqlQuery copy(db);
        QList<int> read;
        const QList<double> ms =
            copy.exec(QStringLiteral("CREATE TABLE %1 AS %2").arg(rows, text)) &&
                    copy.exec(QStringLiteral("CREATE TABLE %1 AS %2").arg(keys, keyed))
                ? bestInTurn(
                      db, {text, plainByKeys(text, keys), QStringLiteral("SELECT * FROM ") + rows},
                      &read)
                : QList<double>(3, -1);
        if (ms.contains(-1) || read.count(read.value(0)) != read.size()) {
            print(QStringLiteral("%1: the statements failed").arg(QLatin1String(name)));
            code = 1;
            continue;
        }
        print(QStringLiteral("%1 clients, %2 listed: %3 %4 ms, plain SELECT by the rows' keys %5 "
                             "ms, %6 rows; ratio %7 (target 2 or less); SELECT * of the rows "
                             "copied %8 ms, ratio %9; load %10")
                  .arg(clients)
                  .arg(listedClients)
                  .arg(QLatin1String(name))
                  .arg(ms.at(0), 0, 'f', 1)
                  .arg(ms.at(1), 0, 'f', 1)
                  .arg(read.value(0))
                  .arg(ms.at(0) / ms.at(1), 0, 'f', 2)
                  .arg(ms.at(2), 0, 'f', 1)
                  .arg(ms.at(0) / ms.at(2), 0, 'f', 2)
                  .arg(BenchMeasures::loadAverage()));
    }
    return code;
}

int runOne(int clients, int beforeUpTo, bool lists)
{
    QTemporaryDir root;
    QString error;
    const qint64 writeStart = BenchMeasures::steadyNanos();
    if (!root.isValid() ||
        !LocalFixture::create(root.path(), QStringLiteral(TRANSPORT_PLUGIN_DIR), &error) ||
        !writeSite(clients, lists, &error)) {
        print(QStringLiteral("cannot write the site: ") + error);
        return 1;
    }
    const double writeS = double(BenchMeasures::steadyNanos() - writeStart) / 1e9;
    int code = 0;
    {
        const QSqlDatabase db = KoDbConnect::newLocalConnection();
        QSqlQuery probe(db);
        const bool statistics = probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_stat1")) &&
                                probe.next() && probe.value(0).toInt() > 0;
        // The controller's statement for a call without parameters, with its limit.
        QJsonObject params;
        QVariantList values;
        const QString limit = QStringLiteral("\nLIMIT %1\n ").arg(clients + 1);
        const QString statement = ClientController::localityQuery(true, &params, &values) + limit;
        // The plain rows: the statement's own, kept in a table of their own.
        QSqlQuery copy(db);
        QStringList statements{statement, QStringLiteral("SELECT * FROM temp.locality_rows")};
        if (clients <= beforeUpTo) {
            QString old = statement;
            old.replace(QStringLiteral("+v.is_last_row"), QStringLiteral("v.is_last_row"));
            statements.append(old);
        }
        QList<int> read;
        const QList<double> ms =
            copy.exec(QStringLiteral("CREATE TEMP TABLE locality_rows AS ") + statement)
                ? bestInTurn(db, statements, &read)
                : QList<double>(statements.size(), -1);
        const double serviceMs = ms.at(0);
        const double plainMs = ms.at(1);
        const int rows = read.value(0);
        if (serviceMs < 0 || plainMs < 0 || rows != read.value(1)) {
            print(QStringLiteral("%1 clients: the statements failed").arg(clients));
            code = 1;
        } else {
            QString before;
            if (statements.size() > 2) {
                before = QStringLiteral(", the statement before: %1 ms (%2 rows)")
                             .arg(ms.at(2), 0, 'f', 1)
                             .arg(read.value(2));
            }
            print(QStringLiteral("%1 clients (%2 visits, written in %3 s, statistics: %4): "
                                 "client_locality_info %5 ms, plain SELECT %6 ms, %7 rows; "
                                 "ratio %8 (target 2 or less)%9; load %10")
                      .arg(clients)
                      .arg(clients * visitsPerClient)
                      .arg(writeS, 0, 'f', 1)
                      .arg(statistics ? QStringLiteral("yes") : QStringLiteral("none"))
                      .arg(serviceMs, 0, 'f', 1)
                      .arg(plainMs, 0, 'f', 1)
                      .arg(rows)
                      .arg(serviceMs / plainMs, 0, 'f', 2)
                      .arg(before, BenchMeasures::loadAverage()));
        }
        if (lists && code == 0)
            code = runLists(db, clients);
    }
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    BenchMeasures::keepOnlyCriticalLogs();
    int beforeUpTo = 0;
    const qsizetype beforeAt = arguments.indexOf(QStringLiteral("--before"));
    if (beforeAt >= 0 && beforeAt + 1 < arguments.size()) {
        beforeUpTo = arguments.at(beforeAt + 1).toInt();
        arguments.remove(beforeAt, 2);
    }
    const bool lists = arguments.removeAll(QStringLiteral("--lists")) > 0;
    if (arguments.size() == 2 && arguments.at(0) == QStringLiteral("--one"))
        return runOne(arguments.at(1).toInt(), beforeUpTo, lists);
    QList<int> sizes;
    for (const QString &argument : std::as_const(arguments))
        sizes.append(argument.toInt());
    if (sizes.isEmpty())
        sizes = {2000, 4000, 8000, 100000};
    int failed = 0;
    for (int clients : std::as_const(sizes)) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        QStringList childArguments{QStringLiteral("--one"), QString::number(clients),
                                   QStringLiteral("--before"), QString::number(beforeUpTo)};
        if (lists)
            childArguments.append(QStringLiteral("--lists"));
        child.start(app.applicationFilePath(), childArguments);
        child.waitForFinished(-1);
        if (child.exitCode() != 0)
            ++failed;
    }
    return failed == 0 ? 0 : 1;
}
