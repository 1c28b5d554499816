// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Rows the local database's saver writes read back through the query model: a "local"
// connection opened on the real model, central clients and an own passage record saved by
// TarnLocalDataSaver, and a query with a join, a function column and a date range run by
// DataQueryExecutor; then the same rows as a report table.
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>

#include <krcore/dataconnection.h>
#include <krcore/dataquery.h>
#include <krcore/dataqueryexecutor.h>
#include <krcore/transportdriver.h>

#include <support/testclasses.h>

#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using kr::ObjectField;

// Checks one shared local database from two sides: rows go in through the saver over the
// connection named by m_local, and come out through the framework's default connection, so both
// have to reach the same data. The setup slot opens that database and prepares the saver, the
// single test slot relies on both, and the cleanup slot stops the saver before the connections go.
// The report table at the end reuses the date condition of the first query, which ties the two
// results to the same passages.
class TestQueryModelRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Info and debug output of these categories is silenced; warnings still reach the test
        // log.
        QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.info=false\n"
                                                        "tarn.localdatabase.*.debug=false"));
        // Returns the connection name, empty on failure, and fills m_plan, which the saver needs
        // before its first save.
        m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
        QVERIFY(!m_local.isEmpty());
        m_saver = std::make_unique<TarnLocalDataSaver>();
        m_saver->setExchangeInfo(m_plan);
        auto settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
        // The photo folder lies inside the temporary directory, so it goes away with it.
        settings->setPhotoCashPath(m_config.filePath(QStringLiteral("photo")));
        m_saver->setServiceSettings(settings);
        m_saver->setServiceId(QUuid::createUuid());
    }

    void cleanupTestCase()
    {
        // The order matters: the saver is cancelled, waited for and destroyed before the
        // connection it was given is removed.
        m_saver->cancel();
        m_saver->wait();
        m_saver.reset();
        QSqlDatabase::removeDatabase(m_local);
        kr::DataConnection::removeDatabase(
            kr::DataConnection::defaultConnection().connectionName());
    }

    void savedRowsReadBackThroughTheQueryModel()
    {
        const QUuid ivanov = QUuid::createUuid();
        const QUuid obrien = QUuid::createUuid();
        // Clients go in first because the INNER join below drops a passage whose client is absent.
        // The apostrophe in the second surname makes the row depend on correct quoting or binding.
        QVERIFY(m_saver->saveCentralEntityDataList(
            QStringLiteral("client"),
            {{{QStringLiteral("id"), ivanov},
              {QStringLiteral("surname"), QStringLiteral("Иванов")}},
             {{QStringLiteral("id"), obrien},
              {QStringLiteral("surname"), QStringLiteral("O'Brien")}}},
            m_local));
        const QDateTime inRange(QDate(2026, 3, 5), QTime(10, 0));
        const QDateTime outOfRange(QDate(2025, 1, 1), QTime(10, 0));
        // The third passage belongs to a client who also has a passage in range, so only the date
        // condition can remove it, not the join.
        const QList<std::pair<QUuid, QDateTime>> passages{
            {ivanov, inRange}, {obrien, inRange.addSecs(60)}, {ivanov, outOfRange}};
        for (const auto &[client, when] : passages) {
            QVERIFY(m_saver->saveNewOwnEntityData(QStringLiteral("check_point_journal"),
                                                  {{QStringLiteral("id"), QUuid::createUuid()},
                                                   {QStringLiteral("event_date"), when},
                                                   {QStringLiteral("client_id"), client},
                                                   {QStringLiteral("is_confirmed"), 0},
                                                   {QStringLiteral("direction_id"), 1}},
                                                  m_local));
        }

        kr::DataQuery query(QStringLiteral("check_point_journal"), QStringLiteral("j"));
        // The returned alias names the joined table; the surname fields below are qualified with
        // it, so an empty one stops the test.
        const QString c =
            kr::addLinkToQuery(&query, QStringLiteral("client"), QStringLiteral("client_id"),
                               QString(), QStringLiteral("INNER"));
        QVERIFY(!c.isEmpty());
        query.addField(ObjectField(QStringLiteral("event_date"), QStringLiteral("j")));
        query.addField(ObjectField(QStringLiteral("surname"), c));
        // The appended field takes the place of %1, and the last argument is the name under which
        // the record returns the value.
        query.addField(kr::DataFunction(QStringLiteral("upper"), QStringLiteral("upper(%1)"))
                           .append(ObjectField(QStringLiteral("surname"), c)),
                       QStringLiteral("loud_surname"));
        ObjectField eventDate(QStringLiteral("event_date"));
        eventDate.setType(kr::FieldTypeDateTime);
        // BETWEEN includes both ends, and the upper one is midnight at the start of 31 March, so
        // later times that day fall outside. 5 March at 10:00 and 10:01 pass; 1 January 2025 does
        // not.
        query.append(
            kr::DataExpression(QStringLiteral("BETWEEN"), eventDate,
                               kr::DataLiteral(QDateTime(QDate(2026, 3, 1), QTime(0, 0))),
                               kr::DataLiteral(QDateTime(QDate(2026, 3, 31), QTime(0, 0)))));
        // The comparison below is by position, so the order of the rows must be fixed.
        query.addOrderBy(kr::DataOrderBy(ObjectField(QStringLiteral("event_date"))));

        kr::DataQueryExecutor executor(kr::DataConnection::defaultConnection());
        QVERIFY2(executor.exec(query), qPrintable(executor.lastError().text()));
        QStringList rows;
        while (executor.next()) {
            const kr::DataRecord record = executor.record();
            rows.append(
                record.value(QStringLiteral("event_date")).toDateTime().toString(Qt::ISODate) +
                QLatin1Char(' ') + record.value(QStringLiteral("surname")).toString() +
                QLatin1Char(' ') + record.value(QStringLiteral("loud_surname")).toString());
        }
        // The second time is the first plus 60 seconds. SQLite's built-in upper() by default
        // changes only ASCII letters, so the Cyrillic row also shows that upper-casing here covers
        // more than ASCII.
        QCOMPARE(rows, (QStringList{"2026-03-05T10:00:00 Иванов ИВАНОВ",
                                    "2026-03-05T10:01:00 O'Brien O'BRIEN"}));

        // The same rows as a report table of the journal's structure.
        kr::TransportDriver *driver = kr::DataConnection::defaultConnection().driver();
        kr::DataQuery journal(QStringLiteral("check_point_journal"), QStringLiteral("j"));
        journal.addField(ObjectField(QStringLiteral("id"), QStringLiteral("j")));
        journal.addField(ObjectField(QStringLiteral("client_id"), QStringLiteral("j")));
        // Carries the date range over without the join, so the table should hold the same passages
        // as the query above.
        journal.append(query.conditions().first());
        const QString table =
            driver->createTempTable(journal, QStringLiteral("check_point_journal"), false, false,
                                    QString(), QString(), QString());
        QVERIFY2(!table.isEmpty(), qPrintable(driver->lastError().text()));
        // Three passages were saved and the range leaves two. The count runs over m_local although
        // the default connection's driver made the table, so it must be visible from there too.
        QCOMPARE(LocalDbTest::localValue(m_local,
                                         QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table))
                     .toInt(),
                 2);
        QVERIFY(driver->dropTempTable(table));
    }

private:
    // Declared first and therefore destroyed last, so the folder outlives the members below.
    QTemporaryDir m_config;
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<TarnLocalDataSaver> m_saver;
};

TARN_TEST_GUILESS_MAIN(TestQueryModelRoad)
#include "tst_querymodelroad.moc"
