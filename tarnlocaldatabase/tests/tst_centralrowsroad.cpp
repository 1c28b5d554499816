// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Central rows as operators and other programs write them, on a central database the "pgsql"
// driver set up (its own stamping and logging triggers), read by the real loader into the local
// copy and decided through the decision service's caches: writers in other session time zones,
// dates the local copy cannot hold, a row its table refuses, and two first logged changes of a
// table at once.
#include <decisioncaches.h>
#include <managersupport/centralaccesssite.h>
#include <managersupport/managertestfixture.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <tarncore/tarncardcache.h>

#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

using ManagerTest::CentralAccessSite;

namespace {

// A central session of its own (an operator's, another program's), closed with the object.
class CentralSession
{
public:
    explicit CentralSession(const TestSupport::PostgresAddress &address)
        : m_name(TestSupport::openPostgres(address, &m_error))
    {
    }
    ~CentralSession()
    {
        if (m_name.isEmpty())
            return;
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    CentralSession(const CentralSession &) = delete;
    CentralSession &operator=(const CentralSession &) = delete;

    bool isOpen() const { return !m_name.isEmpty(); }
    QString error() const { return m_error; }
    bool exec(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (query.exec(sql))
            return true;
        m_error = query.lastError().text();
        return false;
    }
    QVariant scalar(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }

private:
    QString m_error;
    const QString m_name;
};

// Marks of the two warnings: a row set aside, a row stored with a date brought into range.
const QString setAsideMark = QStringLiteral("отложена");
const QString broughtMark = QStringLiteral("записана ближайшей");

// The log lines that name all the parts.
int linesWith(const TestSupport::LogCapture &log, const QStringList &parts)
{
    int count = 0;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records) {
        bool all = true;
        for (const QString &part : parts)
            all = all && record.text.contains(part);
        count += all ? 1 : 0;
    }
    return count;
}

} // namespace

class TestCentralRowsRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void twoFirstLoggedChangesOfATableBothCommit();
    void writersInOtherZonesReachTheNextDecision_data();
    void writersInOtherZonesReachTheNextDecision();
    void datesTheCopyCannotHoldKeepTheirMeaning_data();
    void datesTheCopyCannotHoldKeepTheirMeaning();
    void ruleDatesNoDecisionReadsKeepTheRule_data();
    void ruleDatesNoDecisionReadsKeepTheRule();
    void journalRowsTheCopyCannotHoldHoldBackNone();
    void aBoundPortionTheCopyRefusesIsSaidWithItsStatement();

private:
    void changeCentrally(const QString &sql);
    // A row of the local table, by key.
    bool hasLocal(const QString &table, const QUuid &id) const
    {
        return m_fixture.hasLocalRow(table, id);
    }

    ManagerTest::ManagerTestFixture m_fixture;
    std::unique_ptr<TarnLocalDatabaseManager> m_manager;
    TarnEntityDataCacheCollection *m_caches = nullptr;
    const CentralAccessSite m_site;
    // A second check point of the site, that rules of the tests open.
    const QUuid m_otherCheckPoint = QUuid::createUuid();
};

void TestCentralRowsRoad::initTestCase()
{
    m_fixture.initialize(LocalDbTest::CentralTestDatabase::Tables::TransportDriver);
    if (QTest::currentTestFailed())
        return;
    // The set-up's second step: the server functions.
    QFile functions(TestSupport::sourcePath(TARN_SERVER_FUNCTIONS_SQL));
    QVERIFY(functions.open(QIODevice::ReadOnly));
    changeCentrally(QString::fromUtf8(functions.readAll()));
    m_caches = TarnEntityDataCacheCollection::globalInstance();
    appendDecisionCaches(m_caches);
    m_manager = ManagerTest::ManagerTestFixture::newManager();
    connect(
        m_manager.get(), &TarnLocalDatabaseManager::notification, m_caches,
        [this](const QString &name, const QVariantHash &row) {
            m_caches->processNotification(name, row);
        },
        Qt::QueuedConnection);

    QStringList rows = m_site.rows();
    rows << QStringLiteral("INSERT INTO skud.check_point(id, name, check_point_type_id, zone_id, "
                           "building_id) VALUES (%1, 'Склад', 1, %2, %2)")
                .arg(CentralAccessSite::text(m_otherCheckPoint),
                     CentralAccessSite::text(m_site.zone))
         // The site's service row: its building's journal is loaded.
         << QStringLiteral("INSERT INTO services.skud_services(id, service_uuid, api_key, "
                           "service_type_id, config) VALUES (%1, %2, %3, 5, "
                           "'{\"buildings\": [\"%4\"]}')")
                .arg(CentralAccessSite::text(QUuid::createUuid()),
                     CentralAccessSite::text(m_manager->serviceUuid()),
                     CentralAccessSite::text(m_manager->apiKey()),
                     m_site.zone.toString(QUuid::WithoutBraces));
    for (const QString &sql : std::as_const(rows))
        changeCentrally(sql);
    m_fixture.startListening(m_manager.get());
    if (QTest::currentTestFailed())
        return;
    m_caches->refreshAllData(true);
    QTRY_VERIFY(m_caches->isAllFilled());
    const TarnPermissionCheckResult allowed = m_site.decide();
    QVERIFY2(allowed.allowed, qPrintable(allowed.text));
}

void TestCentralRowsRoad::cleanupTestCase()
{
    if (m_manager)
        m_manager->stopListen();
    m_manager.reset();
    m_fixture.cleanup();
}

void TestCentralRowsRoad::changeCentrally(const QString &sql)
{
    QString error;
    QVERIFY2(m_fixture.central.exec(sql, &error), qPrintable(error + QLatin1Char('\n') + sql));
}

// The first logged change of a table in a month makes its log tables: a second transaction
// changing the table meanwhile waits for the first and then logs into the same tables.
void TestCentralRowsRoad::twoFirstLoggedChangesOfATableBothCommit()
{
    const QString logTable =
        m_fixture.central
            .scalar(QStringLiteral("SELECT 'logs.skud_roles' || to_char(now() AT TIME ZONE 'UTC', "
                                   "'_YYYY_MM')"))
            .toString();
    QVERIFY(
        m_fixture.central.scalar(QStringLiteral("SELECT to_regclass('%1') IS NULL").arg(logTable))
            .toBool());
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    QVERIFY(m_fixture.centralSilently(
        QStringLiteral("INSERT INTO skud.skud_roles(id, name) VALUES (%1, 'Склад'), "
                       "(%2, 'Гараж')")
            .arg(CentralAccessSite::text(first), CentralAccessSite::text(second))));

    CentralSession deleting(m_fixture.central.address());
    QVERIFY2(deleting.isOpen(), qPrintable(deleting.error()));
    QVERIFY2(deleting.exec(QStringLiteral("BEGIN")), qPrintable(deleting.error()));
    QVERIFY2(deleting.exec(QStringLiteral("DELETE FROM skud.skud_roles WHERE id = %1")
                               .arg(CentralAccessSite::text(first))),
             qPrintable(deleting.error()));

    // The other transaction, on a thread and a connection of its own.
    std::atomic<int> updatingPid{0};
    std::atomic<bool> updated{false};
    QString updateError;
    std::thread updating([&] {
        CentralSession session(m_fixture.central.address());
        updatingPid = session.scalar(QStringLiteral("SELECT pg_backend_pid()")).toInt();
        updated = session.exec(QStringLiteral("UPDATE skud.skud_roles SET name = 'Парковка' "
                                              "WHERE id = %1")
                                   .arg(CentralAccessSite::text(second)));
        updateError = session.error();
    });
    auto join = qScopeGuard([&] {
        deleting.exec(QStringLiteral("ROLLBACK"));
        updating.join();
    });
    QTRY_VERIFY(updatingPid != 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_fixture.central
            .scalar(QStringLiteral("SELECT wait_event_type = 'Lock' FROM pg_stat_activity "
                                   "WHERE pid = %1")
                        .arg(updatingPid.load()))
            .toBool(),
        30000);
    QVERIFY2(deleting.exec(QStringLiteral("COMMIT")), qPrintable(deleting.error()));
    join.dismiss();
    updating.join();
    QVERIFY2(updated, qPrintable(updateError));
    QCOMPARE(m_fixture.central
                 .scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE coalesce(old_id, new_id) "
                                        "IN ('%2', '%3')")
                             .arg(logTable, first.toString(QUuid::WithoutBraces),
                                  second.toString(QUuid::WithoutBraces)))
                 .toInt(),
             2);
}

void TestCentralRowsRoad::writersInOtherZonesReachTheNextDecision_data()
{
    QTest::addColumn<QString>("zone");
    QTest::newRow("UTC-5") << "America/New_York";
    QTest::newRow("UTC+3") << "Europe/Moscow";
}

// An operator's session in its own time zone blocks the client: the change is stamped on the
// central clock, and the site's next load reads it.
void TestCentralRowsRoad::writersInOtherZonesReachTheNextDecision()
{
    QFETCH(QString, zone);
    CentralSession operatorSession(m_fixture.central.address());
    QVERIFY2(operatorSession.isOpen(), qPrintable(operatorSession.error()));
    QVERIFY2(operatorSession.exec(QStringLiteral("SET TIME ZONE '%1'").arg(zone)),
             qPrintable(operatorSession.error()));
    const QString block = QStringLiteral("UPDATE skud.client SET is_blocked = %1 WHERE id = %2");
    const QString client = CentralAccessSite::text(m_site.client);
    QVERIFY2(operatorSession.exec(block.arg(QStringLiteral("true"), client)),
             qPrintable(operatorSession.error()));
    QTRY_COMPARE_WITH_TIMEOUT(m_site.decide().eventType, Tarn::ClientBlockedEvent, 60000);
    QVERIFY2(operatorSession.exec(block.arg(QStringLiteral("false"), client)),
             qPrintable(operatorSession.error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_site.decide().allowed, 60000);
}

void TestCentralRowsRoad::datesTheCopyCannotHoldKeepTheirMeaning_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("allowed");
    const QString begin = QStringLiteral("card_date_begin");
    const QString end = QStringLiteral("card_date_end");
    const QStringList unheld{"infinity", "-infinity", "10000-01-01", "4713-01-01 BC"};
    for (const QString &value : unheld) {
        const bool early =
            value.startsWith(QLatin1Char('-')) || value.endsWith(QLatin1String("BC"));
        QTest::addRow("card from %s", qPrintable(value))
            << "cards" << QStringList{begin} << QStringList{value} << early;
        QTest::addRow("card until %s", qPrintable(value))
            << "cards" << QStringList{end} << QStringList{value} << !early;
        QTest::addRow("birth date %s", qPrintable(value))
            << "client" << QStringList{"birthdate"} << QStringList{value} << true;
    }
    QTest::newRow("card from -infinity until infinity")
        << "cards" << QStringList{begin, end} << QStringList{"-infinity", "infinity"} << true;
}

// A date the local copy cannot hold is stored as the nearest one it holds: the card's validity
// compares as the central one does, a birth date no decision reads keeps the client, and one
// line names the row's key and column.
void TestCentralRowsRoad::datesTheCopyCannotHoldKeepTheirMeaning()
{
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, values);
    QFETCH(bool, allowed);
    TestSupport::LogCapture log;
    const QUuid id = table == QLatin1String("cards") ? m_site.card : m_site.client;
    QStringList assignments;
    for (qsizetype i = 0; i < columns.size(); ++i)
        assignments << QStringLiteral("%1 = '%2'").arg(columns.at(i), values.at(i));
    const QString card = CentralAccessSite::text(m_site.card);
    const auto restoreCentrally = [&] {
        changeCentrally(QStringLiteral("UPDATE skud.cards SET card_date_begin = %1, "
                                       "card_date_end = NULL WHERE id = %2; UPDATE skud.client "
                                       "SET birthdate = NULL WHERE id = %3")
                            .arg(CentralAccessSite::text(m_site.time.date().addYears(-1)), card,
                                 CentralAccessSite::text(m_site.client)));
    };
    auto restore = qScopeGuard(restoreCentrally);
    changeCentrally(
        QStringLiteral("UPDATE skud.%1 SET %2 WHERE id = %3")
            .arg(table, assignments.join(QLatin1String(", ")), CentralAccessSite::text(id)));

    const auto bound = [](const QString &value) {
        return value.startsWith(QLatin1Char('-')) || value.endsWith(QLatin1String("BC"))
                   ? QDate(1, 1, 1)
                   : QDate(9999, 12, 31);
    };
    // The local row and the cache the decision reads hold the new version.
    const auto held = [&] {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const QString local =
                m_fixture
                    .localValue(QStringLiteral("SELECT %1 FROM skud_%2_real WHERE id = '%3'")
                                    .arg(columns.at(i), table, id.toString(QUuid::WithoutBraces)))
                    .toString();
            if (local != bound(values.at(i)).toString(Qt::ISODate))
                return false;
            if (table != QLatin1String("cards"))
                continue;
            const std::shared_ptr<TarnCard> cached =
                TarnCardCache::globalInstance()->cardById(m_site.card);
            if (!cached || (columns.at(i) == QLatin1String("card_date_begin")
                                ? cached->cardDateBegin()
                                : cached->cardDateEnd()) != bound(values.at(i)))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(held(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_site.decide().allowed, allowed, 60000);
    QTRY_COMPARE(
        linesWith(log, QStringList{id.toString(QUuid::WithoutBraces), broughtMark} + columns), 1);
    QCOMPARE(linesWith(log, {id.toString(QUuid::WithoutBraces)}), 1);

    // Later loads read the row again (a window before the bound): not said again.
    const QUuid another = QUuid::createUuid();
    changeCentrally(QStringLiteral("INSERT INTO skud.cards(id, client_id, card_uid) VALUES "
                                   "(%1, %2, %3)")
                        .arg(CentralAccessSite::text(another),
                             CentralAccessSite::text(m_site.client),
                             QString::number(QRandomGenerator::global()->generate())));
    QTRY_VERIFY_WITH_TIMEOUT(hasLocal(QStringLiteral("skud_cards_real"), another), 60000);
    QCOMPARE(linesWith(log, {id.toString(QUuid::WithoutBraces)}), 1);
    QCOMPARE(m_site.decide().allowed, allowed);

    restore.dismiss();
    restoreCentrally();
    QTRY_VERIFY_WITH_TIMEOUT(m_site.decide().allowed, 60000);
}

void TestCentralRowsRoad::ruleDatesNoDecisionReadsKeepTheRule_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("infinity") << "infinity";
    QTest::newRow("-infinity") << "-infinity";
    QTest::newRow("10000") << "10000-01-01 00:00:00";
    QTest::newRow("4713 BC") << "4713-01-01 00:00:00 BC";
}

// A rule entered with a time the copy cannot hold is stored with the nearest one it holds: it
// opens its check point, and one line names it.
void TestCentralRowsRoad::ruleDatesNoDecisionReadsKeepTheRule()
{
    QFETCH(QString, value);
    TestSupport::LogCapture log;
    const QUuid rule = QUuid::createUuid();
    const auto text = [](const QUuid &id) { return CentralAccessSite::text(id); };
    changeCentrally(
        QStringLiteral("INSERT INTO skud.skud_rules(id, skud_group_id, skud_role_id, "
                       "check_point_id, schedule_id, date_vnes_inf) VALUES (%1, %2, %3, %4, %5, "
                       "'%6')")
            .arg(text(rule), text(m_site.group), text(m_site.role), text(m_otherCheckPoint),
                 text(m_site.schedule), value));
    QTRY_VERIFY_WITH_TIMEOUT(hasLocal(QStringLiteral("skud_skud_rules_real"), rule), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(m_site.decide(m_otherCheckPoint).allowed, 60000);
    QTRY_COMPARE(linesWith(log, {rule.toString(QUuid::WithoutBraces),
                                 QStringLiteral("date_vnes_inf"), broughtMark}),
                 1);
    changeCentrally(QStringLiteral("DELETE FROM skud.skud_rules WHERE id = %1").arg(text(rule)));
    QTRY_VERIFY_WITH_TIMEOUT(!m_site.decide(m_otherCheckPoint).allowed, 60000);
}

// Journal rows of the building with a date the local copy cannot hold are stored with the
// nearest one it holds; one with a NULL where its table declares NOT NULL is set aside, said
// once by key with the error, and the rows after it are loaded.
void TestCentralRowsRoad::journalRowsTheCopyCannotHoldHoldBackNone()
{
    TestSupport::LogCapture log;
    const auto text = [](const QUuid &id) { return CentralAccessSite::text(id); };
    const QString building = text(m_site.zone);
    const QString journal = QStringLiteral(
        "INSERT INTO skud.check_point_journal(id, event_date, building_id, check_point_id) "
        "VALUES (%1, %2, %3, %4)");
    const QList<std::pair<QUuid, QString>> unheld{{QUuid::createUuid(), "'10000-01-01'"},
                                                  {QUuid::createUuid(), "'infinity'"},
                                                  {QUuid::createUuid(), "'4713-01-01 BC'"}};
    QStringList statements{QStringLiteral("BEGIN")};
    for (const auto &[id, date] : unheld)
        statements << journal.arg(text(id), date, building, text(m_site.checkPoint));
    const QUuid after = QUuid::createUuid();
    statements << journal.arg(text(after), QStringLiteral("now()"), building,
                              text(m_site.checkPoint))
               << QStringLiteral("COMMIT");
    changeCentrally(statements.join(QStringLiteral("; ")));
    QTRY_VERIFY_WITH_TIMEOUT(hasLocal(QStringLiteral("skud_check_point_journal_real"), after),
                             60000);
    // A date before the journal's window is not read at all.
    for (const auto &row : unheld) {
        QCOMPARE(hasLocal(QStringLiteral("skud_check_point_journal_real"), row.first),
                 !row.second.contains(QLatin1String("BC")));
    }

    // A table of another program, whose event time may be missing; the local table declares
    // it NOT NULL. The row carries a long text that no log line quotes whole.
    changeCentrally(QStringLiteral("ALTER TABLE skud.auth_journal ALTER COLUMN event_date "
                                   "DROP NOT NULL"));
    const QUuid missing = QUuid::createUuid();
    const QUuid next = QUuid::createUuid();
    const QString auth = QStringLiteral("INSERT INTO skud.auth_journal(id, event_date, "
                                        "building_id, fio_dr) VALUES (%1, %2, %3, %4)");
    changeCentrally(
        QStringLiteral("BEGIN; ") +
        auth.arg(text(missing), QStringLiteral("NULL"), building,
                 QStringLiteral("repeat('Ж', 200000)")) +
        QStringLiteral("; ") +
        auth.arg(text(next), QStringLiteral("now()"), building, QStringLiteral("'Иванов'")) +
        QStringLiteral("; COMMIT"));
    QTRY_VERIFY_WITH_TIMEOUT(hasLocal(QStringLiteral("skud_auth_journal_real"), next), 60000);
    QVERIFY(!hasLocal(QStringLiteral("skud_auth_journal_real"), missing));
    QTRY_COMPARE(linesWith(log, {missing.toString(QUuid::WithoutBraces), QStringLiteral("NOT NULL"),
                                 setAsideMark}),
                 1);
    for (const auto &row : unheld) {
        QCOMPARE(linesWith(log, {row.first.toString(QUuid::WithoutBraces),
                                 QStringLiteral("event_date"), broughtMark}),
                 row.second.contains(QLatin1String("BC")) ? 0 : 1);
    }
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records)
        QVERIFY2(record.text.size() < 5000, qPrintable(record.text.left(200)));
}

// A portion too large to be read back is written through statements of bound values; one the
// local table refuses is said with its statement (placeholders, not the rows' values), and the
// row is set aside.
void TestCentralRowsRoad::aBoundPortionTheCopyRefusesIsSaidWithItsStatement()
{
    TestSupport::LogCapture log;
    const auto text = [](const QUuid &id) { return CentralAccessSite::text(id); };
    changeCentrally(QStringLiteral("ALTER TABLE skud.auth_journal ALTER COLUMN event_date "
                                   "DROP NOT NULL"));
    const QString auth = QStringLiteral("INSERT INTO skud.auth_journal(id, event_date, "
                                        "building_id, fio_dr) VALUES (%1, %2, %3, %4)");
    const QUuid missing = QUuid::createUuid();
    QStringList statements{QStringLiteral("BEGIN"),
                           auth.arg(text(missing), QStringLiteral("NULL"), text(m_site.zone),
                                    QStringLiteral("repeat('Ж', 1000)"))};
    QUuid last;
    for (int i = 0; i < 80; ++i) {
        last = QUuid::createUuid();
        statements << auth.arg(text(last), QStringLiteral("now()"), text(m_site.zone),
                               QStringLiteral("'Иванов'"));
    }
    statements << QStringLiteral("COMMIT");
    changeCentrally(statements.join(QStringLiteral("; ")));
    QTRY_VERIFY_WITH_TIMEOUT(hasLocal(QStringLiteral("skud_auth_journal_real"), last), 60000);
    QTRY_COMPARE(linesWith(log, {missing.toString(QUuid::WithoutBraces), QStringLiteral("NOT NULL"),
                                 setAsideMark}),
                 1);
    const QList<TestSupport::LogRecord> records = log.records();
    const auto saidWithStatement = [](const TestSupport::LogRecord &record) {
        return record.text.startsWith(
                   QStringLiteral("Ошибка при выполнении подготовленного запроса для сохранения: "
                                  "INSERT INTO skud_auth_journal_real(")) &&
               record.text.contains(QStringLiteral("?")) &&
               !record.text.contains(QStringLiteral("ЖЖЖ")) &&
               !record.text.contains(QStringLiteral("Иванов"));
    };
    QVERIFY(std::any_of(records.cbegin(), records.cend(), saidWithStatement));
}

TARN_TEST_GUILESS_MAIN(TestCentralRowsRoad)

#include "tst_centralrowsroad.moc"
