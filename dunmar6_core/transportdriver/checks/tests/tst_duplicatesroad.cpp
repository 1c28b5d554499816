// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Person records and group rows that reach the local copy the way a site gets them (a real
// central database, the local database's loader and saver): sound records give no finding;
// two central rows of one group with equal search values give one duplicate group, and its
// merge keeps every reference on the local copy.
#include "../../tests/testmodel.h"
#include "checksfixture.h"
#include "signalrecorder.h"

#include <checks/checkduplicationrecords.h>
#include <checks/checkemptypatyents.h>
#include <sqlitetransport/sqlitetransportdriver.h>

#include <localdbsupport/centralload.h>
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/session.h>

#include <support/testclasses.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

const QString item = QStringLiteral("order_item");
// Used both for the central user row with its rights and for the driver's session. The two must
// match, or the session would belong to a user without the rights granted below.
const QString user = QStringLiteral("5b0c1a52-7c1e-4f57-9a0a-3c2d6a8e9f10");
// What the site loads besides its shipped plan: the groups, their referrers, the persons and
// the rights the merge asks for.
const QStringList loaded{QStringLiteral("orders"),
                         item,
                         QStringLiteral("item_ref"),
                         QStringLiteral("person_common_data"),
                         QStringLiteral("patient_card"),
                         QStringLiteral("access_objects"),
                         QStringLiteral("specific_users_permissions")};

// Pads the number with zeros to the twelve digits of the last UUID group: id(11) ends in
// 000000000011. The fixed width makes text order follow number order, which the sorted query on
// the merged items relies on.
QString id(int n)
{
    return QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

} // namespace

// Rows are inserted into a central PostgreSQL database, carried into the local database by the
// loader, and then examined and merged through a driver opened on that local database. The set-up
// has a strict order: model, local database, loading plan, central database. The test depends on
// all four being in place.
class tst_DuplicatesRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void loadedDuplicatesMergeKeepingReferences();

private:
    // Declared first and therefore destroyed last, after the plan and the central database that
    // were set up while it existed.
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    // Connection name of the local test database. It also gives the test a way to read rows
    // without going through the driver under test.
    QString m_local;
    // First filled by opening the local database, then replaced by the extended plan that the
    // loader uses.
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
};

void tst_DuplicatesRoad::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_config.isValid());
    // Silences debug and info output of the local database categories, while their warnings and
    // errors still reach the test log.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.*.info=false"));
    // The persons first: the central schema is made in model order, targets before links.
    QJsonArray extra = ChecksFixture::personEntities();
    for (const QJsonValue &entity : ChecksFixture::duplicateEntities())
        extra.append(entity);
    TestModel::install(QDir(m_config.path()).filePath(QStringLiteral("model.json")),
                       ChecksFixture::entities(extra));
    // Comes after the model is installed, because the local database is to hold the entities of
    // that model.
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
    QFile shipped(QStringLiteral(":/exchange_settings.json"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // Starts from the plan in the resources and adds to it, so the entities it already loads stay
    // in place.
    QJsonObject plan = QJsonDocument::fromJson(shipped.readAll()).object();
    QJsonArray loading = plan.value(QStringLiteral("loading_entities")).toArray();
    for (const QString &name : loaded)
        loading.append(QJsonObject{{QStringLiteral("name"), name}});
    // The array taken out above is a copy, so the lengthened one has to be put back for the plan
    // to change.
    plan.insert(QStringLiteral("loading_entities"), loading);
    // A new object is made instead of refilling the one received from the local database, so
    // whatever else holds that one does not see it change.
    m_plan = std::make_shared<ExchangeLocalInfo>();
    QVERIFY(m_plan->fillFromJson(plan));
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
    // Done once creation has succeeded, so that the framework is never pointed at a central
    // database that does not exist.
    m_central->useAsFrameworkCentralDatabase();
}

void tst_DuplicatesRoad::cleanupTestCase()
{
    // The central database is given up before the connections are removed by name below.
    m_central.reset();
    // The name is still empty when the set-up ended before the local database was opened, and then
    // there is no connection to remove.
    if (!m_local.isEmpty())
        QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    kr::DataConnection::removeDatabase(
        kr::DataConnection::defaultLocalConnection().connectionName());
}

void tst_DuplicatesRoad::loadedDuplicatesMergeKeepingReferences()
{
    // Central rows: two items of one order with the same code (the older one referred to by
    // a scalar and a list link), a third item of its own, a numbered person with a sound card.
    const QString order = id(1);
    // Older and newer refer to date_time_mod, 1 January against 2 January. The merge is expected
    // to keep the newer record.
    const QString older = id(11);
    const QString newer = id(12);
    const QString other = id(13);
    const QString ref = id(21);
    const QString person = id(31);
    const QString card = id(32);
    // The statements run in this order, so a row comes after the rows it refers to: order, items,
    // reference, then person and card, then user, objects and rights. The reference row holds item
    // 11 as its scalar link and {11,13} as its list, so a correct merge must change one element of
    // the list and leave the other.
    const QStringList rows{
        QStringLiteral("INSERT INTO public.orders(id, title) VALUES ('%1', 'o')").arg(order),
        QStringLiteral(
            "INSERT INTO public.order_item(id, order_id, code, date_time_mod) VALUES "
            "('%2', '%1', 'x', '2026-01-01 10:00'), ('%3', '%1', 'x', '2026-01-02 10:00'), "
            "('%4', '%1', 'y', '2026-01-01 10:00')")
            .arg(order, older, newer, other),
        QStringLiteral(
            "INSERT INTO public.item_ref(id, item_id, items_id) VALUES ('%1', '%2', '{%2,%3}')")
            .arg(ref, older, other),
        QStringLiteral("INSERT INTO public.person_common_data(id, number, surname, name, birthday, "
                       "sex) VALUES "
                       "('%1', '1', 'Петров', 'Пётр', '1980-02-03', 1)")
            .arg(person),
        QStringLiteral(
            "INSERT INTO public.patient_card(id, person_id, surname, name, birthday, sex) VALUES "
            "('%1', '%2', 'Петров', 'Пётр', '1980-02-03', 1)")
            .arg(card, person),
        QStringLiteral("INSERT INTO access_permissions_system.users(id, surname, name, birthday, "
                       "login, password) "
                       "VALUES ('%1', 'S', 'N', '1980-01-01', 'tester', 'p')")
            .arg(user),
        QStringLiteral("INSERT INTO access_permissions_system.access_object_type(id, name) VALUES "
                       "(1, 'entity')"),
        QStringLiteral(
            "INSERT INTO access_permissions_system.access_objects(id, name, description, "
            "access_object_type_id, permissions) VALUES (901, 'order_item', 'i', 1, B'1111'), "
            "(902, 'item_ref', 'r', 1, B'1111')"),
        QStringLiteral(
            "INSERT INTO access_permissions_system.specific_users_permissions(id, user_id, "
            "access_object_id, permissions) VALUES (901, '%1', 901, B'1111'), (902, '%1', 902, "
            "B'1111')")
            .arg(user)};
    QString error;
    // The statement is put in front of the error text, because a failure inside the loop would not
    // otherwise show which insert caused it.
    for (const QString &sql : rows)
        QVERIFY2(m_central->exec(sql, &error), qPrintable(sql + QLatin1String(": ") + error));
    {
        // The block ends the loader's life before the driver under test opens the same local
        // database.
        LocalDbTest::CentralLoad load(m_plan);
        for (const QString &entity : loaded)
            load.loadEntity(entity);
    }
    // Proves that the card and, below, the person really arrived. On empty tables the person check
    // could also report nothing, and its assertion would then prove little.
    QVERIFY(
        LocalDbTest::hasLocalRow(m_local, QStringLiteral("public_patient_card_real"), QUuid(card)));
    QVERIFY(LocalDbTest::hasLocalRow(m_local, QStringLiteral("public_person_common_data_real"),
                                     QUuid(person)));
    kr::SqliteTransportDriver driver;
    // Opens the local database at the path known to the configuration, so the checks work on the
    // rows just loaded.
    QVERIFY2(
        driver.open(kr::config::Info::localdbPath(), QString(), QString(), QString(), 0, QString()),
        qPrintable(driver.lastError().text()));
    // The session names the user who holds rights on both order_item and item_ref. Both matter,
    // since a merge removes a row of the first and rewrites links in the second.
    driver.setCurrentSession(kr::Session(QUuid(user), QStringLiteral("tester"),
                                         QStringLiteral("Tester"), QUuid::createUuid(), QUuid(),
                                         {}));

    CheckEmptyPatyents persons(&driver);
    SignalRecorder personFindings(&persons);
    persons.checkDatabase({QStringLiteral("patient_card")});
    // Asks for records without naming a kind, so an error or a message would fail this as well as
    // a finding.
    QCOMPARE(personFindings.texts(), QStringList());

    CheckDuplicationRecords duplicates(&driver);
    SignalRecorder recorder(&duplicates);
    duplicates.checkDatabase({item});
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    // Code 'x' occurs twice within the order and 'y' once, so a single group is reported and the
    // third item stays out of it.
    QCOMPARE(recorder.problems().size(), 1);
    QCOMPARE(recorder.problems().constFirst().description,
             QStringLiteral("В задаче \"order_item\" есть задвоенные записи (1)"));
    QVERIFY(duplicates.resolveConflicts(recorder.problems().constFirst()));
    // Fixes the direction of the merge: item 12 is named as the kept record and item 11 as the one
    // merged into it, followed by the total for the entity.
    QCOMPARE(recorder.texts(QStringLiteral("message")),
             (QStringList{
                 QStringLiteral("message(Объединена запись %1 с записями %2)").arg(newer, older),
                 QStringLiteral("message(Объединено записей 1 в order_item)")}));
    // Item 11 must be gone, leaving 12 and 13. The rows are joined into one string because the
    // helper returns a single value, and the inner query sorts them first to make that string
    // predictable.
    QCOMPARE(LocalDbTest::localValue(m_local,
                                     QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM "
                                                    "public_order_item_real ORDER BY id)"))
                 .toString(),
             QStringLiteral("%1,%2").arg(newer, other));
    // The scalar link goes from 11 to 12 and the list from {11,13} to {12,13}. Element 13 keeps
    // its place, and no link to the removed item remains.
    QCOMPARE(
        LocalDbTest::localValue(
            m_local, QStringLiteral("SELECT item_id || '|' || items_id FROM public_item_ref_real"))
            .toString(),
        QStringLiteral("%1|{%1,%2}").arg(newer, other));
    // Cleared so that the finding already resolved is not counted again for the second run.
    recorder.clear();
    duplicates.checkDatabase({item});
    // One item with code 'x' is left, so the group no longer exists.
    QCOMPARE(recorder.problems().size(), 0);
}

TARN_TEST_GUILESS_MAIN(tst_DuplicatesRoad)
#include "tst_duplicatesroad.moc"
