// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "localdatabase" with "reload_all" over WebSocket and HTTP on the in-process decision server
// whose remote loader reads a real central database.
#include <apitestbed/apitestbed.h>
#include <localdbsupport/centraltestdatabase.h>
#include <support/postgresaddress.h>
#include <support/testclasses.h>

#include <offline_decision_server/tarndecisionmanager.h>
#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/loadingentityinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QDateTime>
#include <QTest>

namespace {

const QString guestGroups = QStringLiteral("guest_groups");
const QString zones = QStringLiteral("zones");

} // namespace

class tst_LocalDatabaseReloadApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void reloadAll_data();
    void reloadAll();

private:
    ApiTest::Answer reload(bool webSocket, const QString &entity);
    // A row the loader once brought from the central database and that is gone there now:
    // only a full reload removes it.
    QUuid saveStaleRow(const QString &entity);
    bool hasLocalRow(const QString &entity, const QUuid &id) const;

    // Declared first: dropped after the bed has stopped the loader.
    LocalDbTest::CentralTestDatabase m_central;
    ApiTest::Bed m_bed;
};

void tst_LocalDatabaseReloadApi::initTestCase()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    QString error;
    QVERIFY2(m_central.create(address, &error), qPrintable(error));
    QVERIFY(m_bed.start());
    // The loader opens its central connection per run from the framework settings.
    m_central.useAsFrameworkCentralDatabase();
}

ApiTest::Answer tst_LocalDatabaseReloadApi::reload(bool webSocket, const QString &entity)
{
    const QJsonObject params{{QStringLiteral("reload_all"), true}};
    const QStringList path{QStringLiteral("state"), entity};
    const QString method = QStringLiteral("localdatabase");
    return webSocket ? m_bed.callWebSocket(method, params, path)
                     : m_bed.callHttp(method, params, path);
}

QUuid tst_LocalDatabaseReloadApi::saveStaleRow(const QString &entity)
{
    const QUuid id = QUuid::createUuid();
    QVariantHash row = ApiTest::baseRow(id);
    const QDateTime old(QDate(2020, 5, 6), QTime(7, 8));
    row.insert(QStringLiteral("date_vnes_inf"), old);
    row.insert(QStringLiteral("date_time_mod"), old);
    m_bed.saveCentralRows(entity, {row});
    return id;
}

bool tst_LocalDatabaseReloadApi::hasLocalRow(const QString &entity, const QUuid &id) const
{
    const QString table = m_bed.manager()
                              ->localDatabaseManager()
                              ->exchangeInfo()
                              ->loadingEntityInfo(entity)
                              .localTableName();
    return m_bed
               .localValue(QStringLiteral("SELECT count(*) FROM %1 WHERE lower(trim(id, '{}')) "
                                          "= '%2'")
                               .arg(table, ApiTest::plain(id)))
               .toInt() > 0;
}

void tst_LocalDatabaseReloadApi::reloadAll_data()
{
    QTest::addColumn<bool>("webSocket");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<int>("code");
    for (const bool webSocket : {true, false}) {
        const char *name = webSocket ? "WebSocket" : "HTTP";
        QTest::addRow("%s: guest_groups", name) << webSocket << guestGroups << 0;
        QTest::addRow("%s: unknown entity", name) << webSocket << QStringLiteral("nope") << -32602;
    }
}

void tst_LocalDatabaseReloadApi::reloadAll()
{
    QFETCH(bool, webSocket);
    QFETCH(QString, entity);
    QFETCH(int, code);

    // A guest group written centrally, one the central database no longer has and one made
    // here and not sent yet.
    const QUuid central = QUuid::createUuid();
    QVERIFY(m_central.exec(
        QStringLiteral("INSERT INTO guest.guest_groups(id, guest_count) VALUES ('%1', 3)")
            .arg(ApiTest::plain(central))));
    const QUuid stale = saveStaleRow(guestGroups);
    const QUuid own = QUuid::createUuid();
    QVERIFY(m_bed.manager()->localDatabaseManager()->saveNewLocalData(
        guestGroups, ApiTest::baseRow(own), m_bed.connection()));
    QVERIFY(hasLocalRow(guestGroups, stale));

    // Two requests in a row are both answered.
    for (int i = 0; i < 2; ++i) {
        const ApiTest::Answer answer = reload(webSocket, entity);
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QCOMPARE(answer.errorCode, code);
        QCOMPARE(answer.resultObject().value(QStringLiteral("is_full_reload_started")),
                 code == 0 ? QJsonValue(true) : QJsonValue(QJsonValue::Undefined));
    }
    // Full reloads run in the order they were asked for: once the marker's stale zone is gone,
    // a reload of the guest groups queued before it has run too.
    const QUuid marker = saveStaleRow(zones);
    const ApiTest::Answer answer = reload(webSocket, zones);
    QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
    QTRY_VERIFY_WITH_TIMEOUT(!hasLocalRow(zones, marker), 120000);

    QCOMPARE(hasLocalRow(guestGroups, stale), code != 0);
    QVERIFY(hasLocalRow(guestGroups, own));
    if (code == 0)
        QVERIFY(hasLocalRow(guestGroups, central));
}

TARN_TEST_GUILESS_MAIN(tst_LocalDatabaseReloadApi)
#include "tst_localdatabasereloadapi.moc"
