// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Services of the SQL driver base on the SQLite driver: placeholders and resource scripts,
// trigger re-creation, the result set, value literals, query results and temporary views.
#include "sqlitetransport/dataresultsqlite.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/dataquery.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using TestModel::field;

namespace {

// A result set class of its own, to show that clone ignores it.
class OtherResult : public kr::DataResult
{
public:
    bool fetch(int) override { return false; }
    bool fetchFirst() override { return false; }
    bool fetchLast() override { return false; }
    bool fetchNext() override { return false; }
    bool fetchPrevious() override { return false; }
    bool hasNext() override { return false; }
    kr::TransportError lastError() const override { return kr::TransportError(); }
    int count() override { return 42; }
    kr::DataRecord record() override { return kr::DataRecord(); }
};

} // namespace

class TestSqlBase : public QObject
{
    Q_OBJECT

private:
    bool runScript(const QByteArray &text)
    {
        QFile file(m_config.filePath(QStringLiteral("script.sql")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(text);
        file.close();
        return m_driver->execQueryFromResources(file.fileName(), kr::SqlBase::getSystemEntity());
    }

    std::shared_ptr<QSqlQuery> select(const QString &sql)
    {
        auto query = std::make_shared<QSqlQuery>(m_driver->connection());
        if (!query->exec(sql))
            return nullptr;
        return query;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        QJsonArray gadget = TestModel::systemFields(QStringLiteral("gadget"));
        gadget.append(field(QStringLiteral("name"), QStringLiteral("varchar")));
        QJsonObject view = TestModel::entity(
            QStringLiteral("gadget_view"), QStringLiteral("test"), QStringLiteral("gadget_view"),
            TestModel::systemFields(QStringLiteral("gadget_view")));
        view.insert(QStringLiteral("view_of"), QStringLiteral("gadget"));
        TestModel::install(
            m_config.filePath(QStringLiteral("model.json")),
            {TestModel::entity(QStringLiteral("users"), QStringLiteral("access_permissions_system"),
                               QStringLiteral("users"),
                               TestModel::systemFields(QStringLiteral("users"))),
             TestModel::entity(QStringLiteral("gadget"), QStringLiteral("test"),
                               QStringLiteral("gadget"), gadget),
             view});
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
        QVERIFY(m_driver->open(m_config.filePath(QStringLiteral("db")), QString(), QString(),
                               QString(), 0, QString()));
        QVERIFY(m_driver->restoreClassScheme(QStringLiteral("gadget")));
        QSqlQuery query(m_driver->connection());
        QVERIFY(query.exec(
            QStringLiteral("INSERT INTO test_gadget_real (id, name) VALUES ('a', 'x'), ('b', 'y'), "
                           "('c', 'z'), ('d', 'w')")));
    }

    void cleanupTestCase() { m_driver.reset(); }

    void replaceEntityName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entities");
        QTest::addColumn<QString>("expected");
        const QStringList system = kr::SqlBase::getSystemEntity();
        QTest::newRow("listed entity") << "SELECT * FROM :users:" << system
                                       << "SELECT * FROM access_permissions_system_users_real";
        QTest::newRow("entity not in the list")
            << "SELECT * FROM :gadget:" << system << "SELECT * FROM :gadget:";
        QTest::newRow("unknown entity")
            << "SELECT * FROM :nothing:" << QStringList() << "SELECT * FROM :nothing:";
        QTest::newRow("empty list replaces every known entity")
            << "SELECT * FROM :gadget:, :users:" << QStringList()
            << "SELECT * FROM test_gadget_real, access_permissions_system_users_real";
        QTest::newRow("capital form replaced with the matched one")
            << "SELECT * FROM :users: JOIN :USERS:" << system
            << "SELECT * FROM access_permissions_system_users_real JOIN "
               "access_permissions_system_users_real";
        QTest::newRow("capital form alone stays")
            << "SELECT * FROM :USERS:" << system << "SELECT * FROM :USERS:";
    }

    void replaceEntityName()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, entities);
        QFETCH(QString, expected);
        QCOMPARE(m_driver->replaceEntityName(text, entities), expected);
    }

    void resourceScripts()
    {
        QVERIFY(runScript("-- only a comment\n  \n"));
        QVERIFY(runScript(
            "CREATE TABLE script_probe (v TEXT);\nINSERT INTO script_probe VALUES ('last')"));
        auto query = select(QStringLiteral("SELECT v FROM script_probe"));
        QVERIFY(query && query->next());
        QCOMPARE(query->value(0).toString(), QStringLiteral("last"));

        TestSupport::LogCapture log;
        QVERIFY(
            !runScript("INSERT INTO script_probe VALUES ('a');\nINSERT INTO no_table VALUES (1);\n"
                       "INSERT INTO script_probe VALUES ('never')"));
        QVERIFY(log.contains(QStringLiteral("when executed query:"), QtCriticalMsg));
        query = select(QStringLiteral("SELECT count(*) FROM script_probe WHERE v = 'never'"));
        QVERIFY(query && query->next());
        QCOMPARE(query->value(0).toInt(), 0);
        QVERIFY(!m_driver->execQueryFromResources(QStringLiteral(":/no/such/script.sql"), {}));
        QVERIFY(log.contains(QStringLiteral("error open query resource file"), QtCriticalMsg));
    }

    void restoreTrigger()
    {
        QVERIFY(m_driver->restoreTrigger(QStringLiteral("gadget_view"), QStringLiteral("x"),
                                         QStringLiteral("bad sql")));
        QVERIFY(!m_driver->restoreTrigger(QStringLiteral("nothing"), QStringLiteral("x"),
                                          QStringLiteral("bad sql")));
        QVERIFY(
            m_driver->restoreTrigger(QStringLiteral("gadget"), QStringLiteral("gadget_touch"),
                                     QStringLiteral("CREATE TRIGGER gadget_touch AFTER UPDATE ON "
                                                    ":entity_native_name: BEGIN SELECT 1; END")));
        auto query = select(
            QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE name = 'gadget_touch'"));
        QVERIFY(query && query->next());
        QCOMPARE(query->value(0).toString(), QStringLiteral("test_gadget_real"));
        // Again: the old trigger is dropped first.
        QVERIFY(
            m_driver->restoreTrigger(QStringLiteral("gadget"), QStringLiteral("gadget_touch"),
                                     QStringLiteral("CREATE TRIGGER gadget_touch AFTER UPDATE ON "
                                                    ":entity_native_name: BEGIN SELECT 1; END")));
    }

    void resultSetCountKeepsTheCursor()
    {
        kr::DataResultSqlite result(
            select(QStringLiteral("SELECT id FROM test_gadget_real ORDER BY id")));
        QVERIFY(result.fetch(2));
        QCOMPARE(result.count(), 4);
        QVERIFY(result.fetchNext());
        QVERIFY(result.fetchPrevious());
        QVERIFY(result.fetchPrevious());
        QVERIFY(result.fetchFirst());
        QVERIFY(result.fetchLast());
        QVERIFY(!result.hasNext());

        kr::DataResultSqlite empty(
            select(QStringLiteral("SELECT id FROM test_gadget_real WHERE id = 'none'")));
        QCOMPARE(empty.count(), 0);
        QCOMPARE(empty.count(), 0);
    }

    void resultSetHasNextAdvances()
    {
        kr::DataResultSqlite result(
            select(QStringLiteral("SELECT id FROM test_gadget_real ORDER BY id")));
        kr::DataQuery query(QStringLiteral("gadget"));
        query.addField(kr::ObjectField(QStringLiteral("id")));
        result.setQuery(query);
        QVERIFY(result.hasNext());
        QVERIFY(result.hasNext());
        QCOMPARE(result.record().value(0).toString(), QStringLiteral("b"));
        QCOMPARE(result.count(), 4);

        kr::DataResultSqlite withoutFields(
            select(QStringLiteral("SELECT id FROM test_gadget_real")));
        QVERIFY(withoutFields.fetchNext());
        QVERIFY(withoutFields.record().isEmpty());
        kr::DataResultSqlite notSelect(
            select(QStringLiteral("UPDATE test_gadget_real SET name = name")));
        notSelect.setQuery(query);
        QVERIFY(notSelect.record().isEmpty());
    }

    void resultSetClone()
    {
        kr::DataResultSqlite source(
            select(QStringLiteral("SELECT id FROM test_gadget_real ORDER BY id")));
        kr::DataResultSqlite copy;
        copy.clone(&source);
        QVERIFY(source.fetchFirst());
        QVERIFY(copy.fetchNext()); // one cursor: the copy moves on from where the source stands
        QVERIFY(source.fetchNext());
        QVERIFY(source.fetchNext());
        QVERIFY(!copy.fetchNext());

        OtherResult other;
        kr::DataResultSqlite untouched;
        untouched.clone(&other);
        QCOMPARE(untouched.count(), 0);
    }

    void sqliteLiterals_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << QVariant() << "NULL";
        QTest::newRow("int") << QVariant(42) << "42";
        QTest::newRow("64-bit") << QVariant(qint64(1) << 40) << "1099511627776";
        QTest::newRow("date") << QVariant(QDate(2024, 5, 17)) << "date('2024-05-17')";
        QTest::newRow("date and time")
            << QVariant(QDateTime(QDate(2024, 5, 17), QTime(8, 30, 1, 5)))
            << "datetime('2024-05-17T08:30:01.005')";
        QTest::newRow("text with a quote") << QVariant(QStringLiteral("it's")) << "'it''s'";
    }

    void sqliteLiterals()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(m_driver->variantToSqlForExp(value, QStringLiteral("NULL")), expected);
    }

    void fieldCasts()
    {
        QCOMPARE(m_driver->castFieldNameForExp(QStringLiteral("d"), kr::FieldTypeDate),
                 QStringLiteral("date(d)"));
        QCOMPARE(m_driver->castFieldNameForExp(QStringLiteral("d"), kr::FieldTypeDateTime),
                 QStringLiteral("datetime(d)"));
        QCOMPARE(m_driver->castFieldNameForExp(QStringLiteral("d"), kr::FieldTypeTime),
                 QStringLiteral("time(d)"));
        QCOMPARE(m_driver->castFieldNameForExp(QStringLiteral("d"), kr::FieldTypeString),
                 QStringLiteral("d"));
    }

    void queryFailures()
    {
        // A query the writer refuses runs nothing.
        kr::DataQuery unknownField(QStringLiteral("gadget"));
        unknownField.addField(kr::ObjectField(QStringLiteral("nope")));
        QVERIFY(!m_driver->createResult(unknownField));
        QCOMPARE(m_driver->lastError().type(), 2);
        QCOMPARE(m_driver->lastError().text(), QStringLiteral("Failed to create SQL query"));
        QVERIFY(m_driver->createMultyGroupResults(unknownField).isEmpty());
        QVERIFY(m_driver->createView(unknownField, QString(), false).isEmpty());
        // A statement the database refuses: its own error.
        kr::DataQuery badFunction(QStringLiteral("gadget"));
        badFunction.addField(kr::DataFunction(QStringLiteral("no_such_function"))
                                 .append(kr::ObjectField(QStringLiteral("name"))));
        QVERIFY(!m_driver->createResult(badFunction));
        QVERIFY(m_driver->lastError().text().contains(QStringLiteral("no_such_function")));
        QVERIFY(m_driver->createMultyGroupResults(badFunction).isEmpty());
    }

    void resultOfAQuery()
    {
        kr::DataQuery query(QStringLiteral("gadget"), QStringLiteral("g"));
        query.addField(kr::ObjectField(QStringLiteral("name"), QStringLiteral("g")));
        query.append(kr::DataExpression(QStringLiteral("in"), kr::ObjectField(QStringLiteral("id")),
                                        kr::DataLiteral(QStringList{"a", "c"})));
        query.addOrderBy(
            kr::DataOrderBy(kr::ObjectField(QStringLiteral("name")), Qt::DescendingOrder));
        std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
        QVERIFY(result);
        QCOMPARE(result->count(), 2);
        QVERIFY(result->fetchFirst());
        QCOMPARE(result->record().value(QStringLiteral("name")).toString(), QStringLiteral("z"));
        QVERIFY(result->fetchNext());
        QCOMPARE(result->record().value(QStringLiteral("name")).toString(), QStringLiteral("x"));
        QCOMPARE(result->query().className(), QStringLiteral("gadget"));
        const QList<kr::DataResult *> results = m_driver->createMultyGroupResults(query);
        QCOMPARE(results.size(), 1);
        qDeleteAll(results);
    }

    void viewNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("length");
        QTest::newRow("empty name takes the class name") << QString() << false << "gadget7b" << 63;
        QTest::newRow("short base") << "rep" << false << "rep7b" << 63;
        QTest::newRow("base of 63 characters is cut")
            << QString(63, QLatin1Char('v')) << false << QString(63, QLatin1Char('v')) << 63;
        QTest::newRow("exact name")
            << QString(70, QLatin1Char('e')) << true << QString(70, QLatin1Char('e')) << 70;
    }

    void viewNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, exact);
        QFETCH(QString, prefix);
        QFETCH(int, length);
        kr::DataQuery query(QStringLiteral("gadget"));
        query.addField(kr::ObjectField(QStringLiteral("name")));
        query.append(kr::DataQuery::formEqCondition(kr::ObjectField(QStringLiteral("id")), "b"));
        const QString view = m_driver->createView(query, name, exact);
        QVERIFY2(view.startsWith(prefix), qPrintable(view));
        QCOMPARE(view.size(), length);
        const auto rows = select(QStringLiteral("SELECT name FROM \"%1\"").arg(view));
        QVERIFY(rows && rows->next());
        QCOMPARE(rows->value(0).toString(), QStringLiteral("y"));
        m_driver->dropTempViews({view});
    }

    void failedStatementIsNotRepeated()
    {
        TestSupport::LogCapture log;
        QSqlQuery query(m_driver->connection());
        QVERIFY(!m_driver->execQuery(&query, QStringLiteral("SELEC broken"), true));
        QVERIFY(log.contains(QStringLiteral("Error when exec query:"), QtWarningMsg));
        QVERIFY(m_driver->lastError().isValid());
        // The PostgreSQL sweep only leaves a warning and the last error on SQLite.
        m_driver->setLastError(kr::TransportError());
        log.clear();
        m_driver->killIdleSessions();
        QVERIFY(m_driver->lastError().isValid());
        QVERIFY(log.contains(QStringLiteral("pg_stat_activity"), QtWarningMsg));
    }

private:
    QTemporaryDir m_config;
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
};

TARN_TEST_GUILESS_MAIN(TestSqlBase)

#include "tst_sqlbase.moc"
