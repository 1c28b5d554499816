// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Three demo sites on one central database, each a real TarnDecisionServer process with its own
// local copy, the database set up by the demo tool and the server's own scripts: the journal
// rows each site sends reach the other two sites' copies, and a client blocked centrally is
// blocked in all three before their next card, which each of them refuses. The controllers are
// the test plug-in's, reading their cards from FIFOs.
#include "demositeserver.h"

#include <demositeids.h>
#include <demositeindex.h>

#include <support/childprocess.h>
#include <support/frametesthelpers.h>
#include <support/postgresaddress.h>
#include <support/scratchdatabase.h>
#include <support/testpaths.h>
#include <tarnbaseservice/basehandlers/registeredcallergate.h>

#include <QFile>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <array>
#include <memory>
#include <optional>

namespace {

constexpr int siteCount = 3;
constexpr int opened = 4;
constexpr int clientBlocked = 5;
// Not a decision: the search for the card's owner, the end of a wait for a passage.
constexpr int identificationInProgress = 9;
constexpr int passageNotMade = 3;
constexpr int generousMs = 120000;

} // namespace

class tst_System_ThreeSites : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void rowsOfEachSiteReachTheOtherTwo();
    void centralBlockReachesEverySiteBeforeItsNextCard();

private:
    bool centralExec(const QString &sql);
    bool subscribeToJournal(int site);
    // Presents client 1's card at the exit of check point 2 of the site; the decision's row
    // (its id and event type), nullopt when none came.
    std::optional<std::pair<QString, int>> presentCard(int site);
    // Whether the site's decision cache holds client 1 as blocked; nullopt when it does not say.
    std::optional<bool> client1Blocked(int site) const;
    // How many of the journal rows the central journal, or the site's local copy, holds.
    int centralJournalRows(const QStringList &ids) const;
    int localJournalRows(int site, const QStringList &ids) const;

    TestSupport::PostgresAddress m_server;
    std::unique_ptr<TestSupport::ScratchDatabase> m_central;
    std::array<DemoSiteServer, siteCount> m_sites;
    std::array<std::unique_ptr<FrameTest::WsClient>, siteCount> m_journals;
};

void tst_System_ThreeSites::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    m_central = std::make_unique<TestSupport::ScratchDatabase>(m_server);
    QVERIFY2(m_central->isOpen(), qPrintable(m_central->error()));
    const TestSupport::PostgresAddress address = m_central->address();
    const QString url = QStringLiteral("postgresql://%1@%2:%3/%4")
                            .arg(address.user, address.host)
                            .arg(address.port)
                            .arg(address.database);
    // The demo tool reads the password from the environment, as the page of the road says.
    qputenv("PGPASSWORD", address.password.toUtf8());
    QString error;
    for (int site = 0; site < siteCount; ++site) {
        QVERIFY2(m_sites[site].write({QStringLiteral("--central"), url,
                                      QStringLiteral("--site-index"), QString::number(site)},
                                     &error),
                 qPrintable(error));
    }
    // The server functions and the change announcements, as a deployment installs them.
    QFile functions(TestSupport::sourcePath("tools/centraldb/server_functions.sql"));
    QVERIFY(functions.open(QIODevice::ReadOnly));
    QVERIFY(centralExec(QString::fromUtf8(functions.readAll())));
    const TestSupport::ProcessResult announcements = TestSupport::runProcess(
        TestSupport::buildPath(MODEL_SCHEMA_BINARY),
        {QStringLiteral("--without-tables"), QStringLiteral("--change-notifications"),
         TestSupport::sourcePath("tarnlocaldatabase/exchange_settings.json"),
         TestSupport::sourcePath("platform/krcore/model/accessdata.json")},
        QString(), 120000);
    QVERIFY2(announcements.finished && announcements.exitCode == 0,
             announcements.standardError.constData());
    QVERIFY(centralExec(QString::fromUtf8(announcements.standardOutput)));

    for (DemoSiteServer &site : m_sites)
        QVERIFY2(site.beginRestart(&error), qPrintable(error));
    for (DemoSiteServer &site : m_sites)
        QVERIFY2(site.finishRestart(&error), qPrintable(error));
    // A site busy loading its copy just after its start may not take the hand-shake yet.
    for (int site = 0; site < siteCount; ++site)
        QTRY_VERIFY_WITH_TIMEOUT(subscribeToJournal(site), generousMs);
}

void tst_System_ThreeSites::cleanupTestCase()
{
    for (auto &journal : m_journals)
        journal.reset();
    for (DemoSiteServer &site : m_sites)
        site.stop();
    m_central.reset();
}

bool tst_System_ThreeSites::centralExec(const QString &sql)
{
    QSqlQuery query(m_central->database());
    if (query.exec(sql))
        return true;
    qWarning().noquote() << query.lastError().text();
    return false;
}

bool tst_System_ThreeSites::subscribeToJournal(int site)
{
    auto client = std::make_unique<FrameTest::WsClient>();
    if (!client->open(m_sites[site].wsPort()))
        return false;
    const auto answer = client->call(R"({"jsonrpc":"2.0","id":1,"method":"subscribe",)"
                                     R"("params":{"event":"check_point_journal_event"}})",
                                     30000);
    if (!answer || answer->value(QStringLiteral("result")) != QJsonValue(true))
        return false;
    m_journals[site] = std::move(client);
    return true;
}

std::optional<std::pair<QString, int>> tst_System_ThreeSites::presentCard(int site)
{
    const QUuid reader = DemoSiteIndex::siteId(DemoSiteIds::exitReader2, site);
    QFile fifo(m_sites[site].cardsFifo());
    if (!fifo.open(QIODevice::WriteOnly))
        return std::nullopt;
    fifo.write(QStringLiteral("card %1 %2\n")
                   .arg(reader.toString(QUuid::WithoutBraces))
                   .arg(DemoSiteIds::cardNumber1)
                   .toUtf8());
    fifo.close();
    while (const auto frame = m_journals[site]->next(generousMs)) {
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        if (params.value(QStringLiteral("payload")).toString() !=
            QLatin1String("check_point_journal_event"))
            continue;
        const QJsonObject row = params.value(QStringLiteral("data")).toObject();
        const int type = row.value(QStringLiteral("check_point_event_type_id")).toInt();
        if (type != identificationInProgress && type != passageNotMade) {
            const QUuid id = QUuid::fromString(row.value(QStringLiteral("id")).toString());
            return std::make_pair(id.toString(QUuid::WithoutBraces), type);
        }
    }
    return std::nullopt;
}

std::optional<bool> tst_System_ThreeSites::client1Blocked(int site) const
{
    const QList<QByteArray> headers{
        RegisteredCallerGate::serviceUuidHeader + ": " +
            m_sites[site].serviceUuid().toString(QUuid::WithoutBraces).toLatin1(),
        RegisteredCallerGate::apiKeyHeader + ": " +
            m_sites[site].apiKey().toString(QUuid::WithoutBraces).toLatin1()};
    const auto reply =
        FrameTest::httpRequest(m_sites[site].httpPort(), "GET",
                               "/api/1.0/state/cache/client_permissions?client_id=" +
                                   DemoSiteIds::client1.toString(QUuid::WithoutBraces).toLatin1(),
                               QByteArray(), headers, 30000);
    if (!reply || reply->status != 200)
        return std::nullopt;
    QJsonObject state = reply->json();
    if (state.contains(QStringLiteral("result")))
        state = state.value(QStringLiteral("result")).toObject();
    const QJsonValue blocked =
        state.value(QStringLiteral("client_info")).toObject().value(QStringLiteral("is_blocked"));
    return blocked.isBool() ? std::optional<bool>(blocked.toBool()) : std::nullopt;
}

int tst_System_ThreeSites::centralJournalRows(const QStringList &ids) const
{
    QSqlQuery query(m_central->database());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM skud.check_point_journal WHERE id::text "
                                   "IN ('%1')")
                        .arg(ids.join(QStringLiteral("','")))) ||
        !query.next())
        return -1;
    return query.value(0).toInt();
}

int tst_System_ThreeSites::localJournalRows(int site, const QStringList &ids) const
{
    const QString connection = QStringLiteral("tst_threesites_local");
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(m_sites[site].folder() + QStringLiteral("/data/localdb/public.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        QSqlQuery query(db);
        if (db.open() &&
            query.exec(QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real "
                                      "WHERE id IN ('%1')")
                           .arg(ids.join(QStringLiteral("','")))) &&
            query.next())
            rows = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

// A card at each site: its row reaches the central journal and, announced from there, the
// local copies of the two other sites (the building is theirs too).
void tst_System_ThreeSites::rowsOfEachSiteReachTheOtherTwo()
{
    std::array<QString, siteCount> rows;
    for (int site = 0; site < siteCount; ++site) {
        const auto decision = presentCard(site);
        QVERIFY2(decision, qPrintable(m_sites[site].logText()));
        QCOMPARE(decision->second, opened);
        rows[site] = decision->first;
    }
    const QStringList all(rows.cbegin(), rows.cend());
    QTRY_COMPARE_WITH_TIMEOUT(centralJournalRows(all), siteCount, generousMs);
    for (int site = 0; site < siteCount; ++site)
        QTRY_COMPARE_WITH_TIMEOUT(localJournalRows(site, all), siteCount, generousMs);
}

void tst_System_ThreeSites::centralBlockReachesEverySiteBeforeItsNextCard()
{
    for (int site = 0; site < siteCount; ++site)
        QCOMPARE(client1Blocked(site), std::optional<bool>(false));
    QVERIFY(centralExec(QStringLiteral("UPDATE skud.client SET is_blocked = true WHERE id = '%1'")
                            .arg(DemoSiteIds::client1.toString(QUuid::WithoutBraces))));
    for (int site = 0; site < siteCount; ++site)
        QTRY_COMPARE_WITH_TIMEOUT(client1Blocked(site), std::optional<bool>(true), generousMs);
    for (int site = 0; site < siteCount; ++site) {
        const auto decision = presentCard(site);
        QVERIFY2(decision, qPrintable(m_sites[site].logText()));
        QCOMPARE(decision->second, clientBlocked);
    }
}

QTEST_GUILESS_MAIN(tst_System_ThreeSites)
#include "tst_system_threesites.moc"
