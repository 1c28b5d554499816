// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Notification names and bodies, with rows read from a real SQLite database.
#include <tarnlocaldatabase/localnotifymaker.h>

#include <support/testclasses.h>

#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>

// Checks how database rows become pairs of a notification name and a JSON body. The rows are
// literal SELECTs run by selectOne on one in-memory connection, which initTestCase registers under
// a name and the other methods look up by that name, so no table or stored data is needed. Each
// _data method feeds the test of the same name. The size limit is static state shared by the
// tests, so cleanup puts it back after every run.
static const QString nilUuid = QStringLiteral("00000000-0000-0000-0000-000000000000");

class TestLocalNotifyMaker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void namesForEntity();
    void changedObjectCarriesIdentifyingColumns_data();
    void changedObjectCarriesIdentifyingColumns();
    void removedObjectCarriesOldId_data();
    void removedObjectCarriesOldId();
    void batches_data();
    void batches();
    void singleNotifierFollowsTheLimit();

private:
    QSqlRecord selectOne(const QString &select);

    const QString m_connection = QStringLiteral("notify_test");
};

void TestLocalNotifyMaker::initTestCase()
{
    // Only the local handle ends with this method; the connection stays registered under its name,
    // and an in-memory database lasts as long as its connection is open.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
}

void TestLocalNotifyMaker::cleanupTestCase()
{
    // The temporary handle is gone by the end of this statement, so removeDatabase finds no handle
    // still using the connection.
    QSqlDatabase::database(m_connection).close();
    QSqlDatabase::removeDatabase(m_connection);
}

void TestLocalNotifyMaker::cleanup()
{
    // Runs after every data row too, even a failed one. The 50 and 51 rows of batches_data count
    // on this value, while singleNotifierFollowsTheLimit changes it.
    LocalNotifyMaker::setMaxSizeToSendSingleNotify(50);
}

QSqlRecord TestLocalNotifyMaker::selectOne(const QString &select)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // A record carries values only while the query stands on a row, hence next() before record().
    // A failed statement or an empty result gives an empty record, which the data-driven callers
    // reject with isEmpty().
    if (!query.exec(select) || !query.next()) {
        qWarning() << query.lastError().text();
        return {};
    }
    return query.record();
}

void TestLocalNotifyMaker::namesForEntity()
{
    QCOMPARE(LocalNotifyMaker::notifyNamesForEntity(QStringLiteral("client")),
             (QStringList{"client_changed", "client_removed"}));
}

void TestLocalNotifyMaker::changedObjectCarriesIdentifyingColumns_data()
{
    const QString uuid = QStringLiteral("0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7F8");
    QTest::addColumn<QString>("select");
    QTest::addColumn<QJsonObject>("expected");
    // The uuid is upper case on purpose: id must come back exactly as selected, while building_id
    // and client_id must be lower case, with the braces of '{%1}' removed. The columns surname and
    // device_count must not appear.
    QTest::newRow("uuid columns lower case, others left out")
        << QStringLiteral("SELECT '%1' AS id, '{%1}' AS building_id, '%1' AS client_id, "
                          "'name' AS surname, 7 AS device_count")
               .arg(uuid)
        << QJsonObject{
               {"id", uuid}, {"building_id", uuid.toLower()}, {"client_id", uuid.toLower()}};
    QTest::newRow("null columns left out")
        << QStringLiteral("SELECT NULL AS id, NULL AS zone_id, '%1' AS device_id").arg(uuid)
        << QJsonObject{{"device_id", uuid.toLower()}};
    // Unlike NULL, a value that is present but does not parse as a uuid keeps its key. The first
    // literal reaches SQLite as x'y\z, and 42 arrives as an integer.
    QTest::newRow("not a uuid gives the nil uuid")
        << QStringLiteral("SELECT 'x''y\\z' AS check_point_id, 42 AS enter_zone_id, "
                          "'' AS enter_building_id")
        << QJsonObject{{"check_point_id", nilUuid},
                       {"enter_zone_id", nilUuid},
                       {"enter_building_id", nilUuid}};
    QTest::newRow("id of blanks left out") << QStringLiteral("SELECT '   ' AS id") << QJsonObject{};
    // Outer blanks go and inner runs, the tab included, shrink to one space, so id is treated as
    // text and not parsed as a uuid.
    QTest::newRow("id blanks simplified")
        << QStringLiteral("SELECT '  a \t b  c ' AS id") << QJsonObject{{"id", "a b c"}};
    QTest::newRow("numeric id as text")
        << QStringLiteral("SELECT 1234 AS id") << QJsonObject{{"id", "1234"}};
}

void TestLocalNotifyMaker::changedObjectCarriesIdentifyingColumns()
{
    QFETCH(QString, select);
    QFETCH(QJsonObject, expected);
    const QSqlRecord record = selectOne(select);
    QVERIFY(!record.isEmpty());
    QCOMPARE(LocalNotifyMaker::makeChangedNotifyObject(QStringLiteral("client"), record), expected);
    // One record is within the limit of 50, so the notifier must carry the same body as the object
    // built directly.
    const LocalNotifyMaker::Notifier single =
        LocalNotifyMaker::makeChangedNotifier(QStringLiteral("client"), record);
    QCOMPARE(single.first, QStringLiteral("client_changed"));
    QCOMPARE(single.second, expected);
}

void TestLocalNotifyMaker::removedObjectCarriesOldId_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("id");
    // Both columns are present with different values, so k1 in the result proves that old_id is
    // read and not id.
    QTest::newRow("old id") << "SELECT 'k1' AS old_id, 'x' AS id"
                            << "k1";
    QTest::newRow("no old_id column") << "SELECT 'k1' AS id"
                                      << "";
    QTest::newRow("null old_id") << "SELECT NULL AS old_id"
                                 << "";
}

void TestLocalNotifyMaker::removedObjectCarriesOldId()
{
    QFETCH(QString, select);
    QFETCH(QString, id);
    const QSqlRecord record = selectOne(select);
    QVERIFY(!record.isEmpty());
    // The id key is expected in every row, even where old_id is missing or NULL; only its value
    // differs.
    QCOMPARE(LocalNotifyMaker::makeRemoveNotifyObject(QStringLiteral("cards"), record),
             (QJsonObject{{"id", id}}));
}

void TestLocalNotifyMaker::batches_data()
{
    QTest::addColumn<int>("objects");
    QTest::addColumn<int>("notifiers");
    // Up to the limit each object gets its own notifier; beyond it a single one with an empty body
    // stands for them all. An empty list also gives one notifier, not none.
    QTest::newRow("none: one empty") << 0 << 1;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("50: one each") << 50 << 50;
    QTest::newRow("51: one empty") << 51 << 1;
}

void TestLocalNotifyMaker::batches()
{
    QFETCH(int, objects);
    QFETCH(int, notifiers);
    QList<QJsonObject> list;
    // Distinct ids let the loop below detect objects that are swapped or repeated.
    for (int i = 0; i < objects; ++i)
        list.append(QJsonObject{{"id", QString::number(i)}});

    const QList<LocalNotifyMaker::Notifier> changed =
        LocalNotifyMaker::makeChangedNotifiers(QStringLiteral("cards"), list);
    const QList<LocalNotifyMaker::Notifier> removed =
        LocalNotifyMaker::makeRemoveNotifiers(QStringLiteral("cards"), list);
    // QCOMPARE leaves the method on a mismatch, so the at(i) calls below stay within both lists.
    QCOMPARE(changed.size(), notifiers);
    QCOMPARE(removed.size(), notifiers);
    for (int i = 0; i < notifiers; ++i) {
        QCOMPARE(changed.at(i).first, QStringLiteral("cards_changed"));
        QCOMPARE(removed.at(i).first, QStringLiteral("cards_removed"));
        // Equal counts mean one body per object, as with 1 or 50. With 0 or 51 objects the single
        // notifier must be empty, and list.at(i) is not evaluated.
        const QJsonObject expected = notifiers == objects ? list.at(i) : QJsonObject();
        QCOMPARE(changed.at(i).second, expected);
        QCOMPARE(removed.at(i).second, expected);
    }
}

void TestLocalNotifyMaker::singleNotifierFollowsTheLimit()
{
    const QSqlRecord record = selectOne(QStringLiteral("SELECT 'k' AS id"));
    // With a limit of 0 even one record is too many: the name a_changed stays, but the body is
    // empty.
    LocalNotifyMaker::setMaxSizeToSendSingleNotify(0);
    QCOMPARE(LocalNotifyMaker::maxSizeToSendSingleNotify(), 0);
    QCOMPARE(LocalNotifyMaker::makeChangedNotifier(QStringLiteral("a"), record),
             LocalNotifyMaker::Notifier(QStringLiteral("a_changed"), QJsonObject()));
    // The limit is inclusive: three objects exceed 2 and collapse into one notifier, while two
    // objects still give two.
    LocalNotifyMaker::setMaxSizeToSendSingleNotify(2);
    QList<QJsonObject> three(3, QJsonObject{{"id", "k"}});
    QCOMPARE(LocalNotifyMaker::makeChangedNotifiers(QStringLiteral("a"), three).size(), 1);
    three.removeLast();
    QCOMPARE(LocalNotifyMaker::makeChangedNotifiers(QStringLiteral("a"), three).size(), 2);
}

TARN_TEST_GUILESS_MAIN(TestLocalNotifyMaker)

#include "tst_localnotifymaker.moc"
