// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// scripts/run.sh --central as a newcomer runs it: real PostgreSQL, TarnDecisionServer and the
// OSDP simulator. Client 1's card opens check point 1 and its journal row reaches the central
// table once; a card added and then deleted centrally opens and is then refused; the printed
// command blocks client 1 centrally and the next card is refused, an unblock allows it again;
// through a central outage cards are decided offline and their rows are delivered once afterwards;
// the watch line run.sh prints and the README's commands with TARN_DEMO_DIR reach this demo; no log
// line holds the api key or the central password.
#include "demorunprocess.h"

#include <demositeids.h>

#include <support/childprocess.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>

namespace {

const QString journalEvent = QStringLiteral("check_point_journal_event");
// Client 1's card at the entrances of check point 1 (with a pass sensor: the check point then
// waits for the passage) and of check point 2 (without: passed at once, the line run.sh prints).
const QByteArray cardAtCheckPoint1 = "card 1 1000001 26\n";
const QByteArray cardAtCheckPoint2 = "card 3 1000001 26\n";
// No card's decision: the end of a wait for a passage that nobody made, and the search for the
// card's owner.
constexpr int passageNotMade = 3;
constexpr int identificationInProgress = 9;
constexpr int clientBlocked = 5;

bool opens(int type)
{
    return type == 4 || type == 10;
}

} // namespace

class tst_System_CentralRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cardRowReachesTheCentralTableOnce();
    void centralBlockRefusesTheNextCard();
    void centralCardDeletionRefusesTheCard();
    void centralOutageKeepsDecidingAndDeliversOnceAfter();
    void readmeCommandsRunAgainstTheCentralDemo();
    void noSecretInAnyLogLine();

private:
    // Presents client 1's card at check point 2 (or 1); the decision's event type, or -1.
    int presentCard(bool atCheckPoint1 = false);
    // Presents a card line of the OSDP simulator at check point 2; the event type, or -1.
    int presentCardLine(const QByteArray &line);
    QSqlDatabase central(const QString &database = QStringLiteral("tarn_central"));
    bool centralExec(const QString &sql, const QString &database = QStringLiteral("tarn_central"));
    // Waits until the central journal holds exactly the rows the service reported, once each.
    void waitForCentralRows();
    // Whether the service's decision cache holds client 1 as blocked (its state API); nullopt
    // when it does not answer.
    std::optional<bool> client1BlockedInTheDecisionCache();

    DemoRunProcess m_run{DemoRunProcess::Mode::Central};
    std::unique_ptr<FrameTest::WsClient> m_journal;
    QUrl m_centralAddress;
    QString m_blockCommand;
    QString m_password;
    QSet<QString> m_rowIds;
};

void tst_System_CentralRoad::initTestCase()
{
    QString error;
    QVERIFY2(m_run.start(&error), qPrintable(error));
    static const QRegularExpression line(QStringLiteral("^central: (\\S+); block client 1: (.+)$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch printed = line.match(QString::fromUtf8(m_run.output()));
    QVERIFY2(printed.hasMatch(), m_run.output().constData());
    m_centralAddress = QUrl(printed.captured(1));
    m_blockCommand = printed.captured(2);
    QCOMPARE(m_centralAddress.scheme(), QStringLiteral("postgresql"));
    QVERIFY(m_centralAddress.password().isEmpty());
    // The password file the printed command names.
    QFile pgpass(m_run.demo() + QStringLiteral("/pgpass"));
    QVERIFY(pgpass.open(QIODevice::ReadOnly));
    QCOMPARE(pgpass.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    m_password = QString::fromUtf8(pgpass.readAll().trimmed()).section(QLatin1Char(':'), 4);
    QVERIFY(!m_password.isEmpty());
    m_journal = m_run.subscribe(journalEvent);
    QVERIFY2(m_journal, m_run.output().right(4000).constData());
}

void tst_System_CentralRoad::cleanupTestCase()
{
    m_journal.reset();
    for (const QString &name : QSqlDatabase::connectionNames())
        QSqlDatabase::removeDatabase(name);
    m_run.stop();
}

QSqlDatabase tst_System_CentralRoad::central(const QString &database)
{
    QSqlDatabase db = QSqlDatabase::database(database, false);
    if (!db.isValid())
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), database);
    if (!db.isOpen() || !QSqlQuery(db).exec(QStringLiteral("SELECT 1"))) {
        db.close();
        db.setHostName(m_centralAddress.host());
        db.setPort(m_centralAddress.port());
        db.setUserName(m_centralAddress.userName());
        db.setPassword(m_password);
        db.setDatabaseName(database);
        db.open();
    }
    return db;
}

bool tst_System_CentralRoad::centralExec(const QString &sql, const QString &database)
{
    QSqlQuery query(central(database));
    if (query.exec(sql))
        return true;
    qWarning() << sql << query.lastError().text();
    return false;
}

int tst_System_CentralRoad::presentCard(bool atCheckPoint1)
{
    return atCheckPoint1 ? presentCardLine(cardAtCheckPoint1) : presentCardLine(cardAtCheckPoint2);
}

int tst_System_CentralRoad::presentCardLine(const QByteArray &line)
{
    const bool atCheckPoint1 = line == cardAtCheckPoint1;
    if (!m_run.write(QStringLiteral("osdp-sim.fifo"), line))
        return -1;
    while (const auto row = DemoRunProcess::nextNotification(m_journal.get(), journalEvent)) {
        const int type = row->value(QStringLiteral("check_point_event_type_id")).toInt();
        m_rowIds.insert(row->value(QStringLiteral("id")).toString());
        if (type == passageNotMade || type == identificationInProgress)
            continue;
        if (QUuid::fromString(row->value(QStringLiteral("check_point_id")).toString()) !=
            (atCheckPoint1 ? DemoSiteIds::checkPoint1 : DemoSiteIds::checkPoint2))
            return -1;
        return type;
    }
    return -1;
}

void tst_System_CentralRoad::waitForCentralRows()
{
    const auto centralIds = [this] {
        QSet<QString> ids;
        int rows = 0;
        QSqlQuery query(central());
        if (query.exec(QStringLiteral("SELECT id::text FROM skud.check_point_journal"))) {
            while (query.next()) {
                ids.insert(query.value(0).toString());
                ++rows;
            }
        }
        return rows == ids.size() ? ids : QSet<QString>{QStringLiteral("twice")};
    };
    QSet<QString> expected;
    for (const QString &id : std::as_const(m_rowIds))
        expected.insert(QUuid::fromString(id).toString(QUuid::WithoutBraces));
    QTRY_COMPARE_WITH_TIMEOUT(centralIds(), expected, 120000);
}

std::optional<bool> tst_System_CentralRoad::client1BlockedInTheDecisionCache()
{
    const auto answer = m_run.get("/api/1.0/state/cache/client_permissions?client_id=" +
                                  DemoSiteIds::client1.toString(QUuid::WithoutBraces).toLatin1());
    if (!answer)
        return std::nullopt;
    QJsonObject state = *answer;
    if (state.contains(QStringLiteral("result")))
        state = state.value(QStringLiteral("result")).toObject();
    const QJsonValue blocked =
        state.value(QStringLiteral("client_info")).toObject().value(QStringLiteral("is_blocked"));
    if (!blocked.isBool())
        return std::nullopt;
    return blocked.toBool();
}

void tst_System_CentralRoad::cardRowReachesTheCentralTableOnce()
{
    QVERIFY(opens(presentCard(true)));
    waitForCentralRows();
    QVERIFY(!m_rowIds.isEmpty());
}

// The printed command pasted into a shell blocks client 1 centrally; the announcement makes
// the site reload the client into its local copy and its decision cache, and the next card of
// client 1 is refused. Unblocked, the card opens again. How long the road takes is measured
// by bench/central_road; here each step is waited for as an event.
void tst_System_CentralRoad::centralBlockRefusesTheNextCard()
{
    const auto clientChanges = m_run.subscribe(QStringLiteral("client_changed"));
    QVERIFY(clientChanges);
    const TestSupport::ProcessResult blocked = TestSupport::runProcess(
        QStringLiteral("bash"), {QStringLiteral("-c"), m_blockCommand}, m_run.clone());
    QVERIFY2(blocked.exitCode == 0, blocked.standardError.constData());
    QVERIFY2(
        DemoRunProcess::nextNotification(clientChanges.get(), QStringLiteral("client_changed")),
        "client 1's block did not reach the site");
    // The decision cache takes the reloaded row in its own thread.
    QTRY_COMPARE_WITH_TIMEOUT(client1BlockedInTheDecisionCache(), std::optional<bool>(true),
                              120000);
    QCOMPARE(presentCard(), clientBlocked);

    QVERIFY(centralExec(QStringLiteral("UPDATE skud.client SET is_blocked = false, "
                                       "date_time_mod = localtimestamp WHERE id = '%1'")
                            .arg(DemoSiteIds::client1.toString(QUuid::WithoutBraces))));
    QVERIFY(
        DemoRunProcess::nextNotification(clientChanges.get(), QStringLiteral("client_changed")));
    QTRY_COMPARE_WITH_TIMEOUT(client1BlockedInTheDecisionCache(), std::optional<bool>(false),
                              120000);
    QVERIFY(opens(presentCard()));
    waitForCentralRows();
}

// A card written into the central table by hand opens check point 2; deleted there, the
// deletion reaches the local copy (through the central deletion log the driver's set-up
// logs into) and the card is refused. Each step waits for the site's own notification.
void tst_System_CentralRoad::centralCardDeletionRefusesTheCard()
{
    const QString card = QStringLiteral("de305170-7a3c-4d10-9b01-00000000c060");
    const QByteArray line = "card 3 1000060 26\n";
    const auto changed = m_run.subscribe(QStringLiteral("cards_changed"));
    const auto removed = m_run.subscribe(QStringLiteral("cards_removed"));
    QVERIFY(changed && removed);
    QVERIFY(centralExec(QStringLiteral("INSERT INTO skud.cards (id, client_id, card_uid, "
                                       "card_date_begin) VALUES ('%1', '%2', 1000060, "
                                       "current_date - 365)")
                            .arg(card, DemoSiteIds::client1.toString(QUuid::WithoutBraces))));
    QVERIFY2(DemoRunProcess::nextNotification(changed.get(), QStringLiteral("cards_changed")),
             "the new card did not reach the site");
    QVERIFY(opens(presentCardLine(line)));
    QVERIFY(centralExec(QStringLiteral("DELETE FROM skud.cards WHERE id = '%1'").arg(card)));
    QVERIFY2(DemoRunProcess::nextNotification(removed.get(), QStringLiteral("cards_removed")),
             "the deletion did not reach the site");
    const int refused = presentCardLine(line);
    QVERIFY2(refused != -1 && !opens(refused), qPrintable(QString::number(refused)));
    waitForCentralRows();
}

// Connections refused and the running ones ended: cards are still decided from the local copy;
// once the server takes connections again every row arrives, each once.
void tst_System_CentralRoad::centralOutageKeepsDecidingAndDeliversOnceAfter()
{
    const QString admin = QStringLiteral("postgres");
    QVERIFY(
        centralExec(QStringLiteral("ALTER DATABASE tarn_central ALLOW_CONNECTIONS false"), admin));
    QVERIFY(centralExec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                       "WHERE datname = 'tarn_central'"),
                        admin));
    const int before = int(m_rowIds.size());
    for (int card = 0; card < 3; ++card)
        QVERIFY(opens(presentCard()));
    QVERIFY(m_rowIds.size() > before);
    QVERIFY(
        centralExec(QStringLiteral("ALTER DATABASE tarn_central ALLOW_CONNECTIONS true"), admin));
    waitForCentralRows();
}

// The watcher as run.sh's "watch:" line starts it, the README's card, opening and "state"
// with TARN_DEMO_DIR=demo-site-central, as the README says: each reaches this demo.
void tst_System_CentralRoad::readmeCommandsRunAgainstTheCentralDemo()
{
    static const QRegularExpression watchLine(QStringLiteral("^watch: (.+)$"),
                                              QRegularExpression::MultilineOption);
    const QRegularExpressionMatch printed = watchLine.match(QString::fromUtf8(m_run.output()));
    QVERIFY2(printed.hasMatch(), m_run.output().constData());
    QVERIFY2(printed.captured(1).contains(QStringLiteral("TARN_DEMO_DIR=")),
             qPrintable(printed.captured(0)));
    QProcess watcher;
    watcher.setProcessChannelMode(QProcess::MergedChannels);
    m_run.startShell(&watcher, printed.captured(1));
    QByteArray watched;
    QVERIFY2(TestSupport::waitForLine(
                 watcher, QRegularExpression(QStringLiteral("^watching ws://")), 60000, &watched)
                 .hasMatch(),
             watched.constData());

    const QString readme = QStringLiteral("README.md");
    QCOMPARE(m_run.runBlock(readme, QStringLiteral("card")), QByteArray());
    QVERIFY2(TestSupport::waitForLine(
                 watcher,
                 QRegularExpression(QStringLiteral("Проходная 2  вход  4 Проход совершён")), 120000,
                 &watched)
                 .hasMatch(),
             watched.constData());
    const QByteArray opened = m_run.runBlock(readme, QStringLiteral("open"));
    QVERIFY2(opened.contains("\"result\":true"), opened.constData());
    QVERIFY2(TestSupport::waitForLine(
                 watcher,
                 QRegularExpression(QStringLiteral("Проходная 2  вход  27 Открыт оператором")),
                 120000, &watched)
                 .hasMatch(),
             watched.constData());
    watcher.kill();
    watcher.waitForFinished(5000);
    const QByteArray state = m_run.runBlock(readme, QStringLiteral("state"));
    QVERIFY2(state.contains("\"controllers_state\"") &&
                 state.contains("\"check_point_journal_event_type_name\":\""),
             state.constData());
}

void tst_System_CentralRoad::noSecretInAnyLogLine()
{
    const QSettings ini(m_run.demo() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    const QByteArray apiKey = ini.value(QStringLiteral("service/api_key")).toByteArray();
    QVERIFY(!apiKey.isEmpty());
    QList<QByteArray> secrets{apiKey, m_password.toUtf8()};
    // Any 8 characters of either would do for a guess.
    for (const QByteArray &secret : QList<QByteArray>(secrets))
        secrets.append(secret.right(8));
    QByteArray logs = m_run.output();
    QDirIterator files(m_run.demo(), {QStringLiteral("*.log"), QStringLiteral("*.txt")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            logs += file.readAll();
    }
    QVERIFY(logs.size() > 1000);
    for (qsizetype i = 0; i < secrets.size(); ++i)
        QVERIFY2(!logs.contains(secrets.at(i)), qPrintable(QString::number(i)));
    // The service's session is registered centrally once the seed's function is there.
    QVERIFY(!logs.contains("EXECUTE ("));
}

QTEST_GUILESS_MAIN(tst_System_CentralRoad)
#include "tst_system_centralroad.moc"
