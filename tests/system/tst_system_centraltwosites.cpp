// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Two demo sites on one central database, each a real TarnDecisionServer in a folder of its
// own written by tarn-demo-site --central. Site A reaches the centre through a relay that the
// test cuts: A journals cards (OSDP simulator) and a guest memo while B, on the direct road,
// journals its own cards and loads past them. A then comes back with every central write of
// the journal and the memos slowed to a second, B loading meanwhile; B's local copy ends up
// holding every row A journalled and A's memo.
#include "demositeserver.h"

#include <demositeguestrows.h>
#include <demositeids.h>
#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <support/childprocess.h>
#include <support/frametesthelpers.h>
#include <support/postgresaddress.h>
#include <support/scratchdatabase.h>
#include <support/tcprelay.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace DemoSiteIds;

namespace {

const QString journalEvent = QStringLiteral("check_point_journal_event");
// A card read and a wait for a passage nobody made: no decision yet.
constexpr int identificationInProgress = 9;
constexpr int passageNotMade = 3;

QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

class tst_System_CentralTwoSites : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void slowLateSiteReachesTheOther();

private:
    // The central database's address as tarn-demo-site takes it, on the given port.
    static QString centralUrl(const TestSupport::PostgresAddress &address, quint16 port);
    // Runs a shell command line (psql and the schema tool) against the central database.
    static bool runShell(const QString &command, const TestSupport::PostgresAddress &address,
                         QString *output);
    // Reads journal notifications until a decision; each row's id goes to *ids. The decision's
    // type, or -1.
    static int nextDecision(FrameTest::WsClient *events, QSet<QString> *ids);
    // The first column of a statement on each of the site's local SQLite files, read while the
    // service runs.
    static QStringList localValues(const QString &siteFolder, const QString &sql);
    // The ids of the local copy's rows of a table.
    static QSet<QString> localIds(const QString &siteFolder, const QString &table);
    // The central time up to which the site's last load of the entity read.
    static QString localLoadBound(const QString &siteFolder, const QString &entity);
};

QString tst_System_CentralTwoSites::centralUrl(const TestSupport::PostgresAddress &address,
                                               quint16 port)
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
        .arg(address.user)
        .arg(port)
        .arg(address.database);
}

bool tst_System_CentralTwoSites::runShell(const QString &command,
                                          const TestSupport::PostgresAddress &address,
                                          QString *output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), address.password);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/lib/postgresql/15/bin:") +
                                                   environment.value(QStringLiteral("PATH")));
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        QStringLiteral("bash"),
        {QStringLiteral("-euo"), QStringLiteral("pipefail"), QStringLiteral("-c"), command},
        TestSupport::sourcePath(), 300000, environment);
    *output = QString::fromUtf8(result.standardOutput + result.standardError);
    return result.finished && result.exitCode == 0 && !output->contains(QLatin1String("ERROR"));
}

int tst_System_CentralTwoSites::nextDecision(FrameTest::WsClient *events, QSet<QString> *ids)
{
    while (const auto frame = events->next(120000)) {
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        if (params.value(QStringLiteral("payload")).toString() != journalEvent)
            continue;
        const QJsonObject row = params.value(QStringLiteral("data")).toObject();
        ids->insert(plain(QUuid::fromString(row.value(QStringLiteral("id")).toString())));
        const int type = row.value(QStringLiteral("check_point_event_type_id")).toInt();
        if (type != identificationInProgress && type != passageNotMade)
            return type;
    }
    return -1;
}

QStringList tst_System_CentralTwoSites::localValues(const QString &siteFolder, const QString &sql)
{
    // Each open reads the file's whole schema, the address register's hundred tables among
    // them, and the waits ask again and again: a statement goes to the file that answered it
    // before, to every file while none has.
    static QHash<QString, QString> answeringFile;
    const QString key = siteFolder + QLatin1Char('\n') + sql;
    const QDir localdb(siteFolder + QStringLiteral("/data/localdb"));
    const auto read = [&localdb, &sql](const QString &file, QStringList *values) {
        const QString name = QStringLiteral("two_sites_") + file;
        bool answered = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(localdb.filePath(file));
            db.setConnectOptions(
                QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
            QSqlQuery query(db);
            // The files hold different tables: a file without this one answers nothing.
            answered = db.open() && query.exec(sql);
            while (answered && query.next())
                values->append(query.value(0).toString());
        }
        QSqlDatabase::removeDatabase(name);
        return answered;
    };
    QStringList values;
    const QString known = answeringFile.value(key);
    if (!known.isEmpty() && read(known, &values))
        return values;
    for (const QString &file : localdb.entryList({QStringLiteral("*.db")}, QDir::Files)) {
        if (read(file, &values))
            answeringFile.insert(key, file);
    }
    return values;
}

QSet<QString> tst_System_CentralTwoSites::localIds(const QString &siteFolder, const QString &table)
{
    QSet<QString> ids;
    for (const QString &id :
         localValues(siteFolder, QStringLiteral("SELECT id FROM %1").arg(table)))
        ids.insert(plain(QUuid::fromString(id)));
    return ids;
}

QString tst_System_CentralTwoSites::localLoadBound(const QString &siteFolder, const QString &entity)
{
    const QStringList bounds = localValues(
        siteFolder, QStringLiteral("SELECT data_loaded_time FROM config_load_entity_data_info_real "
                                   "WHERE entity_name = '%1'")
                        .arg(entity));
    return bounds.isEmpty() ? QString() : bounds.constFirst();
}

void tst_System_CentralTwoSites::slowLateSiteReachesTheOther()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    TestSupport::ScratchDatabase central(server);
    QVERIFY2(central.isOpen(), qPrintable(central.error()));
    const TestSupport::PostgresAddress address = central.address();
    TestSupport::TcpRelay relay(address.host, quint16(address.port));
    QVERIFY(relay.start());
    // The tool takes the password from the environment, as run.sh gives it.
    qputenv("PGPASSWORD", address.password.toUtf8());

    // Site A on the relay, its bus on the OSDP simulator; site B on the server itself, its
    // cards from the test controller's FIFO. Then what run.sh adds to the central database.
    PtyPair pty;
    SimulatorProcess simulator;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    QVERIFY2(simulator.start(pty.firstPath(), 115200, QStringLiteral("1-4")),
             qPrintable(simulator.errorString()));
    DemoSiteServer siteA;
    DemoSiteServer siteB;
    QVERIFY(QFile::link(pty.secondPath(), siteA.folder() + QStringLiteral("/osdp-bus")));
    QString error;
    QVERIFY2(siteB.start({QStringLiteral("--central"), centralUrl(address, address.port)}, &error),
             qPrintable(error));
    QString output;
    QVERIFY2(runShell(QStringLiteral("psql -X -q -v ON_ERROR_STOP=1 -h %1 -p %2 -U %3 -d %4 "
                                     "-f tools/centraldb/server_functions.sql && "
                                     "'%5' --without-tables --change-notifications "
                                     "tarnlocaldatabase/exchange_settings.json "
                                     "platform/krcore/model/accessdata.json | "
                                     "psql -X -q -v ON_ERROR_STOP=1 -h %1 -p %2 -U %3 -d %4")
                          .arg(address.host)
                          .arg(address.port)
                          .arg(address.user, address.database,
                               TestSupport::buildPath(MODEL_SCHEMA_BINARY)),
                      address, &output),
             qPrintable(output));
    // B started before the announcements: started again, it listens to them.
    QVERIFY(siteB.stop());
    QVERIFY2(siteB.restart(&error), qPrintable(error));
    QVERIFY2(siteA.start({QStringLiteral("--central"), centralUrl(address, relay.port()),
                          QStringLiteral("--site-index"), QStringLiteral("1")},
                         {TestSupport::buildPath(OSDP_PLUGIN_FILE)}, &error),
             qPrintable(error));

    FrameTest::WsClient eventsA;
    FrameTest::WsClient eventsB;
    const QByteArray subscribe =
        R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"check_point_journal_event"}})";
    for (auto [events, site] : {std::pair{&eventsA, &siteA}, std::pair{&eventsB, &siteB}}) {
        // A busy machine may take longer than one attempt's wait to accept.
        QVERIFY2(QTest::qWaitFor([&] { return events->open(site->wsPort()); }, 120000),
                 qPrintable(site->output() + site->logText()));
        const auto answer = events->call(subscribe, DemoSiteServer::answerMs);
        QVERIFY(answer && answer->value(QStringLiteral("result")) == QJsonValue(true));
    }

    // A goes offline with a copy: its start loaded only what decisions read, the rest (the
    // guest memo's card and visit purpose) comes with its first pass over every entity.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return localIds(siteA.folder(), QStringLiteral("skud_temporary_cards_real"))
                                .contains(plain(DemoSiteGuestRows::poolCard(0))) &&
                            localIds(siteA.folder(),
                                     QStringLiteral("guest_guest_visit_purpose_real"))
                                .contains(plain(DemoSiteGuestRows::visitPurpose));
                 },
                 120000),
             qPrintable(siteA.logText()));
    // A offline: its cards are decided from its copy and journalled locally, with a guest
    // memo made at its office.
    relay.cut();
    QSet<QString> journalledAtA;
    for (const qint64 card : {cardNumber1, cardNumber3, cardNumber2, cardNumber1}) {
        simulator.send(
            QStringLiteral("card %1 %2 %3").arg(entranceAddress2).arg(card).arg(cardBits));
        QVERIFY2(nextDecision(&eventsA, &journalledAtA) > 0, qPrintable(siteA.logText()));
    }
    const QJsonObject guest{
        {"building_id", plain(building)},
        {"surname", "Поздний"},
        {"name", "Пётр"},
        {"patromic", "Ильич"},
        {"birthdate", "1990-05-06"},
        {"doc_num", "770060"},
        {"security_id", plain(client1)},
        {"client_responsible_id", plain(client2)},
        {"guest_visit_purpose_id", plain(DemoSiteGuestRows::visitPurpose)},
        {"private_data_consent_printed", true},
        {"temporary_card_uid", QString::number(DemoSiteGuestRows::poolNumber(0))}};
    const auto saved = FrameTest::httpRequest(
        siteA.httpPort(), "POST", "/api/1.0/save_guest_memo", QJsonDocument(guest).toJson(),
        {"X-Tarn-Service-Uuid: " + plain(siteA.serviceUuid()).toLatin1(),
         "X-Tarn-Api-Key: " + plain(siteA.apiKey()).toLatin1()});
    QVERIFY(saved);
    const QString memo =
        plain(QUuid::fromString(saved->json().value(QStringLiteral("id")).toString()));
    QVERIFY2(memo != plain(QUuid()), QJsonDocument(saved->json()).toJson().constData());
    for (const qint64 card : {cardNumber3, cardNumber1}) {
        simulator.send(QStringLiteral("card %1 %2 %3").arg(exitAddress2).arg(card).arg(cardBits));
        QVERIFY2(nextDecision(&eventsA, &journalledAtA) > 0, qPrintable(siteA.logText()));
    }
    // What A's copy holds besides: every row A journalled.
    // Waits below are bounded in time: each check reads SQLite files, longer than a QTRY step.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return localIds(siteA.folder(), QStringLiteral("skud_check_point_journal_real"))
                .contains(journalledAtA);
        },
        120000));
    journalledAtA.unite(localIds(siteA.folder(), QStringLiteral("skud_check_point_journal_real")));
    QVERIFY(journalledAtA.size() >= 6);

    // B journals after A's last row and loads its own row back: B's load bound has passed
    // every change time A's rows carry.
    QSet<QString> journalledAtB;
    {
        QFile fifo(siteB.cardsFifo());
        QVERIFY(fifo.open(QIODevice::WriteOnly));
        fifo.write(
            QStringLiteral("card %1 %2\n").arg(plain(entranceReader2)).arg(cardNumber1).toUtf8());
    }
    QVERIFY2(nextDecision(&eventsB, &journalledAtB) > 0, qPrintable(siteB.logText()));
    QSqlQuery query(central.database());
    QString rowStamp;
    const auto centralStamp = [&] {
        QStringList ids;
        for (const QString &id : std::as_const(journalledAtB))
            ids.append(QLatin1Char('\'') + id + QLatin1Char('\''));
        if (!query.exec(QStringLiteral("SELECT to_char(max(date_time_mod), "
                                       "'YYYY-MM-DD\"T\"HH24:MI:SS.MS'), count(*) FROM "
                                       "skud.check_point_journal WHERE id IN (%1)")
                            .arg(ids.join(QLatin1Char(',')))) ||
            !query.next() || query.value(1).toInt() != journalledAtB.size())
            return false;
        rowStamp = query.value(0).toString();
        return true;
    };
    QVERIFY(QTest::qWaitFor(centralStamp, 240000));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return localLoadBound(siteB.folder(), QStringLiteral("check_point_journal")) >=
                            rowStamp;
                 },
                 240000),
             qPrintable(rowStamp));
    // Still offline: none of A's rows is central yet.
    QVERIFY(localIds(siteB.folder(), QStringLiteral("skud_check_point_journal_real"))
                .intersect(journalledAtA)
                .isEmpty());
    QVERIFY(!localIds(siteB.folder(), QStringLiteral("guest_guest_memo_real")).contains(memo));

    // A back, every central write of its rows taking a second.
    QVERIFY2(query.exec(QStringLiteral(
                 "CREATE FUNCTION public.test_slow_write() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$BEGIN PERFORM pg_sleep(1); RETURN NEW; END$$")),
             qPrintable(query.lastError().text()));
    for (const QString &table :
         {QStringLiteral("skud.check_point_journal"), QStringLiteral("guest.guest_memo")}) {
        QVERIFY2(query.exec(QStringLiteral("CREATE TRIGGER test_slow_write BEFORE INSERT OR "
                                           "UPDATE ON %1 FOR EACH ROW EXECUTE FUNCTION "
                                           "public.test_slow_write()")
                                .arg(table)),
                 qPrintable(query.lastError().text()));
    }
    QVERIFY(relay.restore());

    // Every row A journalled, its memo among them, reaches B's copy.
    const auto missingAtB = [&] {
        QSet<QString> missing = journalledAtA;
        missing.subtract(localIds(siteB.folder(), QStringLiteral("skud_check_point_journal_real")));
        if (!localIds(siteB.folder(), QStringLiteral("guest_guest_memo_real")).contains(memo))
            missing.insert(QStringLiteral("memo ") + memo);
        return missing;
    };
    // On a time-out the comparison names the rows B lacks.
    if (!QTest::qWaitFor([&] { return missingAtB().isEmpty(); }, 600000))
        QCOMPARE(missingAtB(), QSet<QString>());
}

QTEST_GUILESS_MAIN(tst_System_CentralTwoSites)
#include "tst_system_centraltwosites.moc"
