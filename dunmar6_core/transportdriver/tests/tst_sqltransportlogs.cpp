// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's reads of the change log on a fresh database of the test server:
// deleted rows in a time window and the ids the server logged for an entity.
#include "pgobjectsfixture.h"

#include <support/processzone.h>
#include <support/testclasses.h>

#include <QDateTime>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

// Columns of the seed's change log that every row fills.
static const char logColumns[] =
    "logs.%1(date_time_mod, flag_mod, base_user_id, client_host, object_name, hstore_value)";

// Three reads of one shared change log are checked here: deletions in a time window, the same
// window under differing time zones, and the ids logged for an entity. opened() fills the log, and
// each data-driven slot compares the driver's answer with a row of its _data() table. The data
// stays for the whole run, so slots that add rows keep out of the others' way: the zone test logs
// under its own object name, and entityLog() comes last because it removes the rows with flag_mod
// 0, one of which deletedRows() needs as a decoy.
class tst_SqlTransportLogs : public PgObjectsFixture::Suite
{
    Q_OBJECT

public:
    tst_SqlTransportLogs() : Suite(Scope::WholeRun) {}

private:
    // Rows go in through m_central while the tests read through driver(), so the driver's answers
    // are held against data it did not write. A failed QVERIFY2 returns from this method at once,
    // so the inserts are not tried without the child table.
    void opened() override
    {
        QString error;
        // A monthly child table, made the way the seed makes its log tables.
        QVERIFY2(m_central->exec(QStringLiteral("SELECT logs.create_full_log_table('gear', "
                                                "'logs.base_logs_2026_12')"),
                                 &error),
                 qPrintable(error));
        // 150 deletions of "gear" at one-minute steps: ids 1..100, ids 1..50 deleted again
        // later; the child table holds the later ones. Another table's and a non-deletion row
        // beside them.
        const QString base = QString::fromLatin1(logColumns).arg(QLatin1String("base_logs"));
        // AT TIME ZONE 'UTC' turns each plain timestamp into a fixed moment, whatever zone the
        // inserting session has. With g = 1 the first batch starts at 2026-12-01 00:01 UTC and
        // ends at 01:40; the second runs from 2026-12-02 00:01 to 00:50. Only the first batch has
        // the key "gone", with a NULL value, which deletedRows() looks up for id 75.
        QVERIFY2(
            m_central->exec(
                QStringLiteral("INSERT INTO %1 SELECT ('2026-12-01'::timestamp + g * "
                               "interval '1 minute') AT TIME ZONE 'UTC', 1, 'tarn', '127.0.0.1', "
                               "'gear', "
                               "hstore(ARRAY['id', 'name', 'gone'], ARRAY[g::text, 'old ' || "
                               "g, NULL]) FROM generate_series(1, 100) g;"
                               "INSERT INTO %2 SELECT ('2026-12-02'::timestamp + g * "
                               "interval '1 minute') AT TIME ZONE 'UTC', 1, 'tarn', '127.0.0.1', "
                               "'gear', "
                               "hstore(ARRAY['id', 'name'], ARRAY[g::text, 'new ' || g]) "
                               "FROM generate_series(1, 50) g;"
                               "INSERT INTO %1 VALUES ('2026-12-01 12:00+00', 1, 'tarn', "
                               "'127.0.0.1', 'other', 'id=>1'), ('2026-12-01 12:00+00', 0, "
                               "'tarn', '127.0.0.1', 'gear', 'id=>500');")
                    .arg(base,
                         QString::fromLatin1(logColumns).arg(QLatin1String("base_logs_2026_12"))),
                &error),
            qPrintable(error));
    }

private Q_SLOTS:
    void deletedRows_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name1");
        QTest::addColumn<QString>("name75");
        // The log's times are moments: the window's ends as well.
        const QTimeZone utc = QTimeZone::utc();
        // No zone is given, so start and end are midnights of the machine's local zone. The spare
        // day before and after the rows keeps all 150 inside the window for every offset: even at
        // UTC-12 the start is 2026-11-30 12:00 UTC, and at UTC+14 the end is 2026-12-02 10:00 UTC.
        const QDateTime start(QDate(2026, 11, 30), QTime(0, 0));
        const QDateTime end(QDate(2026, 12, 3), QTime(0, 0));
        // Ids 1 to 50 were deleted twice and count once, with the later values, so 150 rows give
        // 100 entries: id 1 answers "new 1", while id 75 has only its first deletion.
        QTest::addRow("150 deletions, the newest per id") << start << end << 100 << "new 1"
                                                          << "old 75";
        // The window closes at 2026-12-02 00:00 UTC, one minute before the first repeated
        // deletion, so id 1 still shows its old name.
        QTest::addRow("first day only")
            << start << QDateTime(QDate(2026, 12, 2), QTime(0, 0), utc) << 100 << "old 1"
            << "old 75";
        // Both ends are exactly the moment of the row with g = 1. If either end were exclusive,
        // the answer would be empty instead of one entry.
        QTest::addRow("both ends included")
            << QDateTime(QDate(2026, 12, 1), QTime(0, 1), utc)
            << QDateTime(QDate(2026, 12, 1), QTime(0, 1), utc) << 1 << "old 1" << QString();
        // A reversed window is an empty answer and not a failure: deletedRows() also requires that
        // no error was set.
        QTest::addRow("from after to") << end << start << 0 << QString() << QString();
    }

    void deletedRows()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(int, count);
        QFETCH(QString, name1);
        QFETCH(QString, name75);
        // The driver keeps its last error between calls, so it is cleared here; otherwise the
        // check after the read could report an earlier case's failure.
        driver().setLastError(kr::TransportError());
        const auto deleted = driver().getDeletedObjects(QStringLiteral("gear"), from, to);
        QCOMPARE(deleted.size(), count);
        // An id that is missing gives a default value at both levels of the lookup, that is an
        // empty text, which is what the rows without an expected name compare with.
        QCOMPARE(deleted.value(QStringLiteral("1")).value(QStringLiteral("name")), name1);
        QCOMPARE(deleted.value(QStringLiteral("75")).value(QStringLiteral("name")), name75);
        QVERIFY(!driver().lastError().isValid());
        // Only the rows that expect 100 entries have id 75. The contains() check is needed because
        // value() gives the same empty text for a missing key and for a present one with no value.
        if (count == 100) {
            // A JSON null is the empty text.
            QVERIFY(deleted.value(QStringLiteral("75")).contains(QStringLiteral("gone")));
            QCOMPARE(deleted.value(QStringLiteral("75")).value(QStringLiteral("gone")), QString());
        }
    }

    void deletedRowsOfAQuotedName()
    {
        // The name is a value: it matches no row and breaks no statement.
        driver().setLastError(kr::TransportError());
        // Pasted between quotes, the name below would read 'gear' OR ''='' and match every row.
        // The five-day window covers all the seeded deletions, so an empty answer is due to the
        // name and not to the time.
        const QDateTime start(QDate(2026, 11, 30), QTime(0, 0));
        QVERIFY(driver()
                    .getDeletedObjects(QStringLiteral("gear' OR ''='"), start, start.addDays(5))
                    .isEmpty());
        QVERIFY(!driver().lastError().isValid());
    }

    // A deletion logged now is found between a minute before and a minute after now, the
    // window given in the caller's zone, the driver's session in the server's.
    void deletionNowInEveryZonePair_data()
    {
        QTest::addColumn<QByteArray>("caller");
        QTest::addColumn<QString>("server");
        // The zones lie at UTC, behind it and ahead of it, and all nine pairs are tried, so a
        // shift in either direction shows up.
        for (const char *caller : {"UTC", "America/New_York", "Asia/Tokyo"}) {
            for (const char *server : {"UTC", "America/New_York", "Asia/Tokyo"}) {
                QTest::addRow("caller %s, server %s", caller, server)
                    << QByteArray(caller) << QString::fromLatin1(server);
            }
        }
    }

    void deletionNowInEveryZonePair()
    {
        QFETCH(QByteArray, caller);
        QFETCH(QString, server);
        // The zone is a setting of the session, so it has to be changed on the driver's own
        // connection, the one getDeletedObjects() reads through.
        QSqlQuery session(driver().connection());
        // A failed check leaves the method early, and the setting would then stay on the shared
        // connection for later cases. The guard is declared after the query it refers to, so it
        // runs before that query is destroyed.
        const auto resetZone =
            qScopeGuard([&session] { session.exec(QStringLiteral("RESET TIME ZONE")); });
        QVERIFY2(session.exec(QStringLiteral("SET TIME ZONE '%1'").arg(server)),
                 qPrintable(session.lastError().text()));
        // All nine rows log under "zoned" within moments of each other in the same database. A new
        // id each time makes sure the entry found is this case's own.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString error;
        // date_time_mod is left out, so the database stamps the row itself and no time computed in
        // the caller's zone gets into the log.
        QVERIFY2(m_central->exec(QStringLiteral("INSERT INTO logs.base_logs(flag_mod, "
                                                "base_user_id, client_host, object_name, "
                                                "hstore_value) VALUES (1, 'tarn', '127.0.0.1', "
                                                "'zoned', hstore('id', '%1'))")
                                     .arg(id),
                                 &error),
                 qPrintable(error));
        // Has to come before currentDateTime(), so that the window is built in the caller's zone.
        const TestSupport::ProcessZone site(caller);
        // The window is two minutes wide, while Tokyo and New York are 13 or 14 hours apart: an
        // end that lost its zone on the way would miss the row by hours. The minute on each side
        // leaves room for a small difference between the clocks.
        const QDateTime now = QDateTime::currentDateTime();
        const auto deleted =
            driver().getDeletedObjects(QStringLiteral("zoned"), now.addSecs(-60), now.addSecs(60));
        QVERIFY2(deleted.contains(id), qPrintable(QStringList(deleted.keys()).join(u',')));
    }

    void entityLog_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QVariantList>("expected");
        const QUuid uuid(QStringLiteral("{0e3b1f5a-9c2d-4e8f-a7b6-1d2c3e4f5a6b}"));
        QTest::addRow("uuid keys")
            << "gear" << QStringList{uuid.toString(QUuid::WithoutBraces)} << QVariantList{uuid};
        // 4294967301 is 2^32 + 5, so a key cut to 32 bits would come back as 5. It is logged
        // before 7, so an answer sorted by id would fail as well.
        QTest::addRow("bigint keys above 2^31")
            << "ledger" << QStringList{QStringLiteral("4294967301"), QStringLiteral("7")}
            << QVariantList{qlonglong(4294967301LL), qlonglong(7)};
        QTest::addRow("integer keys")
            << "counter" << QStringList{QStringLiteral("12")} << QVariantList{12};
        QTest::addRow("no rows") << "item" << QStringList() << QVariantList();
    }

    void entityLog()
    {
        QFETCH(QString, entity);
        QFETCH(QStringList, ids);
        QFETCH(QVariantList, expected);
        // Updates as the seed logs them (change kind 0, the new key); the server's log_info
        // answers them oldest first.
        QVERIFY(m_central->exec(QStringLiteral("DELETE FROM logs.base_logs WHERE flag_mod = 0")));
        // Entry i is stamped i minutes after 2026-06-01, which makes the order of the list the
        // order of the log.
        for (int i = 0; i < ids.size(); ++i) {
            QVERIFY(m_central->exec(
                QStringLiteral("INSERT INTO logs.base_logs(date_time_mod, flag_mod, base_user_id, "
                               "client_host, object_name, new_id) VALUES ('2026-06-01'::timestamp "
                               "+ %1 * interval '1 minute', 0, 'tarn', '127.0.0.1', '%2', '%3')")
                    .arg(i)
                    .arg(entity, ids.at(i))));
        }
        // The first element shows that the driver appends to the list: it has to be there still
        // after the call, and is taken off before the ids are compared.
        QList<QVariant> out{QStringLiteral("kept")};
        // The start lies before the June updates and before the seeded December deletions of
        // "gear", which must not appear among the updates. With no rows logged the call still has
        // to return true.
        QVERIFY(driver().getEntityLog(entity, QDateTime(QDate(2026, 1, 1), QTime(0, 0)),
                                      kr::LOG_TYPE_UPDATE, &out));
        QCOMPARE(out.takeFirst().toString(), QStringLiteral("kept"));
        QCOMPARE(out, expected);
        // An unknown entity is told apart from one without log rows: it returns false, where the
        // "no rows" case returns true with nothing added.
        QVERIFY(!driver().getEntityLog(QStringLiteral("nosuch"), QDateTime(), kr::LOG_TYPE_UPDATE,
                                       &out));
    }
};

// The class is declared in a source file, so the moc output that Q_OBJECT needs is included below,
// after the full class declaration.
TARN_TEST_GUILESS_MAIN(tst_SqlTransportLogs)
#include "tst_sqltransportlogs.moc"
