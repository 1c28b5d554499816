// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "codifier/check_point" (500 check points) and "client/client_locality_info" (100 000 clients
// in one zone) over 16 keep-alive HTTP clients of the decision manager, against the same
// statements read through QSqlQuery in 16 threads (the ceiling); then the peak memory of one
// "codifier/client_permissions" answer of 100 000 rows against its size.
#include "benchmeasures.h"
#include "decisionsite.h"
#include "httpload.h"

#include <appglobalcontrollers/appglobalapicontrollers.h>
#include <appglobalcontrollers/codifiercontroller.h>
#include <offline_decision_server/localdbcontroller/clientcontroller.h>
#include <offline_decision_server/localdbcontroller/localdbapicontrollers.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/kodbconnect.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

using namespace BenchMeasures;

namespace {

// Used both as the number of HTTP clients and as the number of statement threads, so the two rates
// in compare() are taken with equal parallelism.
constexpr int clients = 16;
constexpr int seconds = 10;

// Port 0 lets the system choose a free port. The listening server is destroyed on return, which
// releases the port for the server that is to use it.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Both date columns get the same moment, as the clock is read once for the row.
QVariantHash baseRow(const QVariant &id, const QString &entity)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("obj_name"), entity},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

// Every client of the site last seen in one zone.
bool writeVisits(const QString &local, const QUuid &zone, QString *error)
{
    TarnLocalDatabaseManager writer;
    QVariantHash zoneRow = baseRow(zone, QStringLiteral("zones"));
    zoneRow.insert(QStringLiteral("name"), QStringLiteral("Корпус"));
    // The zone is saved ahead of the visits that refer to it by id.
    if (!writer.saveForeignEntityDataList(QStringLiteral("zones"), {zoneRow}, local)) {
        *error = QStringLiteral("zone not saved");
        return false;
    }
    QSqlQuery ids(QSqlDatabase::database(local));
    if (!ids.exec(QStringLiteral("SELECT id FROM skud_client_real"))) {
        *error = QStringLiteral("clients not read");
        return false;
    }
    QList<QVariantHash> visits;
    // An empty batch counts as saved. With 100000 clients the loop sends 20 full batches of 5000,
    // and the last call after it finds nothing left to write.
    const auto flush = [&] {
        const bool saved =
            visits.isEmpty() ||
            writer.saveForeignEntityDataList(QStringLiteral("client_visit_history"), visits, local);
        visits.clear();
        return saved;
    };
    while (ids.next()) {
        QVariantHash visit = baseRow(QUuid::createUuid(), QStringLiteral("client_visit_history"));
        visit.insert(QStringLiteral("client_id"), ids.value(0));
        visit.insert(QStringLiteral("visit_zone_id"), zone);
        visit.insert(QStringLiteral("visit_event_date"), QDateTime::currentDateTime());
        // Each client gets exactly one visit here, so it is also the last one.
        visit.insert(QStringLiteral("is_last_row"), true);
        visits.append(visit);
        // Saving in batches of 5000 limits how many rows are held in memory at once.
        if (visits.size() == 5000 && !flush()) {
            *error = QStringLiteral("visits not saved");
            return false;
        }
    }
    if (!flush()) {
        *error = QStringLiteral("visits not saved");
        return false;
    }
    return true;
}

// The HTTP phase and the statement phase run one after the other, so they do not compete for the
// processor. The statement has to read what the path answers, or the ratio means nothing: 900
// calls against 1200 statements per second print as 0.75. A ceiling of 0 prints ratio 0 instead of
// dividing by it.
void compare(const QString &label, quint16 port, const QByteArray &path, const QString &sql,
             const QVariantList &values)
{
    int failures = 0;
    const double ours = HttpLoad::callsPerSecond(port, path, clients, seconds, &failures);
    const double ceiling = HttpLoad::statementsPerSecond(sql, values, clients, seconds);
    print(QStringLiteral("%1 | %2 | %3 | %4 | %5")
              .arg(label)
              .arg(ours, 0, 'f', 1)
              .arg(ceiling, 0, 'f', 1)
              .arg(ceiling > 0 ? ours / ceiling : 0, 0, 'f', 2)
              .arg(failures));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    keepOnlyCriticalLogs();

    DecisionSite site{DecisionSiteSize{100000, 100000, 500, 10}};
    QString error;
    const QUuid zone = QUuid::createUuid();
    // The short circuit leaves the site unwritten when opening it fails, so the printed error
    // belongs to the first step that failed.
    if (!site.open(&error) || !site.write(&error)) {
        print(QStringLiteral("site: %1").arg(error));
        return 1;
    }
    const QString local = KoDbConnect::newLocalConnection().connectionName();
    // Runs after the site is written, because it reads the client ids from the database and would
    // find none before.
    if (!writeVisits(local, zone, &error)) {
        print(error);
        return 1;
    }

    // The decision service's own services row: its settings come from there.
    const QUuid serviceUuid = QUuid::createUuid();
    // This key and the service uuid go both into the services row and into config.ini below; the
    // two places have to agree for the settings to be found.
    const QUuid apiKey = QUuid::createUuid();
    {
        QVariantHash service = baseRow(QUuid::createUuid(), QStringLiteral("skud_services"));
        service.insert(QStringLiteral("service_uuid"), serviceUuid);
        service.insert(QStringLiteral("api_key"), apiKey);
        service.insert(QStringLiteral("service_type_id"), 5);
        service.insert(QStringLiteral("config"), QStringLiteral(R"({"use_schedule":true})"));
        TarnLocalDatabaseManager writer;
        if (!writer.saveForeignEntityDataList(QStringLiteral("skud_services"), {service}, local)) {
            print(QStringLiteral("services row not saved"));
            return 1;
        }
    }
    // Declared in main's own scope, so the folder with config.ini exists until the program ends.
    QTemporaryDir folder;
    const quint16 httpPort = freePort();
    {
        // The block is needed: QSettings writes its file at the latest when it is destroyed, and
        // that has to happen before fillFromConfigIni() reads it.
        QSettings ini(QDir(folder.path()).filePath(QStringLiteral("config.ini")),
                      QSettings::IniFormat);
        ini.setValue(QStringLiteral("service/service_uuid"), serviceUuid.toString());
        ini.setValue(QStringLiteral("service/api_key"), apiKey.toString());
        ini.setValue(QStringLiteral("HttpTarnDecisionServer/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("HttpTarnDecisionServer/port"), httpPort);
        // Twice the number of load clients, so the configured limit lies above the 16 connections
        // open at once.
        ini.setValue(QStringLiteral("HttpTarnDecisionServer/maxThreads"), 32);
        ini.setValue(QStringLiteral("WssTarnDecisionServer/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("WssTarnDecisionServer/port"), freePort());
    }
    auto daemonSettings = std::make_shared<TarnBaseDaemonSettings>();
    if (!daemonSettings->fillFromConfigIni(folder.path()))
        return 1;
    // The controllers are registered before the manager starts, so that its HTTP side does not
    // begin without them.
    LocalDbApiControllers::registerControllers();
    AppGlobalApiControllers::registerControllers();
    TarnDecisionManager manager(QDateTime::currentDateTime());
    manager.setBaseDaemonSettings(daemonSettings);
    manager.start();
    auto *caches = TarnEntityDataCacheCollection::globalInstance();
    // The load must not begin earlier: requests sent while the caches fill would measure the start
    // and not the service.
    waitFor([&] { return !manager.isStarting() && caches->isAllFilled(); }, 600000);
    if (manager.isStarting()) {
        print(QStringLiteral("the decision manager did not start"));
        return 1;
    }

    // The HTTP workers and the ceiling's threads run while the main thread only waits.
    QThread *load = QThread::create([&] {
        print(QStringLiteral("%1 clients, %2 s a phase, %3 cores, load %4")
                  .arg(clients)
                  .arg(seconds)
                  .arg(QThread::idealThreadCount())
                  .arg(loadAverage()));
        // Memory first: the load phases below raise the peak far above one answer.
        HttpLoad::resetPeakResident();
        // Read straight after the reset, so it stands for the resident memory just before the
        // request.
        const qint64 before = HttpLoad::peakResidentBytes();
        HttpLoad::Client client(httpPort);
        const QByteArray answer = client.get("/api/1.0/codifier/client_permissions?limit=100000");
        // Client and server live in the same process, so the growth includes the client's copy of
        // the answer. A growth of 90 MB for an answer of 60 MB would print as ratio 1.50.
        const qint64 growth = HttpLoad::peakResidentBytes() - before;
        print(QStringLiteral("codifier/client_permissions limit 100000: answer %1 bytes, peak RSS "
                             "growth %2 bytes, ratio %3, load %4")
                  .arg(answer.size())
                  .arg(growth)
                  .arg(answer.isEmpty() ? 0 : double(growth) / answer.size(), 0, 'f', 2)
                  .arg(loadAverage()));
        print(QStringLiteral("call | ours calls/s | ceiling statements/s | ratio | failed"));
        const QString wrap = QStringLiteral("SELECT * FROM\n(\n    %1\n) as f\n\nLIMIT %2\n ");
        // The ceiling runs the controller's own stored text inside the wrapper. Its limit of 1000
        // is above the 500 check points of the site, so it cuts off no rows.
        compare(QStringLiteral("codifier/check_point"), httpPort, "/api/1.0/codifier/check_point",
                wrap.arg(CodifierController::storedText(QStringLiteral("check_point"), true,
                                                        QDate::currentDate()))
                    .arg(1000),
                {});
        QJsonObject params{{QStringLiteral("visit_zone_id"), zone.toString(QUuid::WithoutBraces)}};
        QVariantList values;
        // The call gets params and values by pointer, so it has to come before values is handed to
        // compare(), which binds them to the placeholders of this text. The zone in params is the
        // same one the request path names.
        const QString clientSql = ClientController::localityQuery(true, &params, &values);
        // The limit of 1000001 lies far above the 100000 clients of the zone, so the statement
        // returns all of them.
        compare(QStringLiteral("client/client_locality_info"), httpPort,
                "/api/1.0/client/client_locality_info?visit_zone_id=" +
                    zone.toString(QUuid::WithoutBraces).toLatin1(),
                clientSql + QStringLiteral("\nLIMIT 1000001\n "), values);
    });
    load->start();
    // The condition is polled from the main thread, and the load thread is deleted only after this
    // wait, as a running QThread must not be destroyed.
    waitFor([load] { return load->isFinished(); }, 3600000);
    delete load;
    // Comes after the load, since the load thread sends its requests to this manager.
    manager.stop();
    return 0;
}
