// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Access data on the road a site feeds it: rows written into the central database reach the
// access rule through the remote loader, the local copy, the manager's change notifications
// and the entity caches. The test writes no local row and sends no notification itself.
#include <decisioncaches.h>
#include <managersupport/centralaccesssite.h>
#include <managersupport/managertestfixture.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/localnotifymaker.h>
#include <tarnlocaldatabase/localtablenaming.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <tarnapihandler/tarncacheclientfindersource.h>
#include <tarnapihandler/tarnclientfinder.h>

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/testclasses.h>

#include <QSignalSpy>
#include <QTest>

using ManagerTest::CentralAccessSite;

// Qt Test runs the private slots in declaration order, so the name check comes before the slot
// that loads and changes central rows. That last slot is one long scenario in which each step
// starts from the state the step before it left, so its steps cannot be reordered freely.
class TestAccessDataRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cachesWatchTheNamesTheLocalDatabaseSends_data();
    void cachesWatchTheNamesTheLocalDatabaseSends();
    void centralChangesReachTheNextDecision();

private:
    void insertCentralSite();
    void changeCentrally(const QString &sql);
    TarnPermissionCheckResult decide() const;
    void verifyCardSearchFindsTheClient();
    // The board edits the client while the central server is out of reach; an operator then
    // blocks him centrally. Once the server is back, the next card is refused and the board's
    // edit no longer waits to be sent.
    void blockWhileTheBoardHoldsAnUnsentEdit();

    ManagerTest::ManagerTestFixture m_fixture;
    // Owned here and created only once the fixture is initialized. cleanupTestCase() destroys it
    // explicitly, before the fixture is cleaned up.
    std::unique_ptr<TarnLocalDatabaseManager> m_manager;
    // Borrowed from globalInstance() and never deleted by the test.
    TarnEntityDataCacheCollection *m_caches = nullptr;
    const CentralAccessSite m_site;
    // This and the other reference members are bound to fields of m_site, so m_site has to stay
    // declared above them: members are initialized in declaration order.
    const QDateTime &m_time = m_site.time;
    const qint64 m_cardNumber = m_site.cardNumber;
    const QUuid &m_zone = m_site.zone;
    const QUuid &m_checkPoint = m_site.checkPoint;
    const QUuid &m_client = m_site.client;
    const QUuid &m_card = m_site.card;
};

void TestAccessDataRoad::initTestCase()
{
    m_fixture.initialize();
    // A failed check inside a helper returns only from that helper, so the caller has to ask
    // whether the test has failed before it goes on.
    if (QTest::currentTestFailed())
        return;
    m_caches = TarnEntityDataCacheCollection::globalInstance();
    appendDecisionCaches(m_caches);
    m_manager = ManagerTest::ManagerTestFixture::newManager();
    // The decision service hands the manager's notifications to the caches, queued.
    connect(
        m_manager.get(), &TarnLocalDatabaseManager::notification, m_caches,
        [this](const QString &name, const QVariantHash &row) {
            // Being queued with m_caches as context, this runs in the thread of m_caches when its
            // event loop turns. The QTRY_ macros below process events while they wait; a plain
            // decide() straight after a central change could still see the old cache content.
            m_caches->processNotification(name, row);
        },
        Qt::QueuedConnection);
}

void TestAccessDataRoad::cleanupTestCase()
{
    // The manager is null when initTestCase() stopped early, and cleanup runs even then. Otherwise
    // listening ends first, then the manager goes, and only then the fixture.
    if (m_manager)
        m_manager->stopListen();
    m_manager.reset();
    m_fixture.cleanup();
}

void TestAccessDataRoad::cachesWatchTheNamesTheLocalDatabaseSends_data()
{
    QTest::addColumn<QString>("entity");
    const auto caches = m_caches->cacheMap();
    // The exact count guards the coverage: the rows below come from the map itself, so a cache
    // that dropped out of it would otherwise just produce one row fewer. Adding or removing a
    // cache means changing this number.
    QCOMPARE(caches.size(), 21);
    for (auto it = caches.cbegin(); it != caches.cend(); ++it)
        QTest::addRow("%s", qPrintable(it.key())) << it.key();
}

// A cache reads its entity's view in the local folder; the loader fills the table under that
// view and the local database announces its rows under that entity's names.
void TestAccessDataRoad::cachesWatchTheNamesTheLocalDatabaseSends()
{
    QFETCH(QString, entity);
    const kr::KoDbStruct *structure = kr::DbStructCollection::init(entity);
    QVERIFY(structure);
    QString view = LocalTableNaming::localTableName(*structure);
    // The view carries the table's name without the suffix: "skud_client_real" gives
    // "skud_client".
    view.chop(int(qstrlen("_real")));
    const QString viewSql =
        m_fixture
            .localValue(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'view' AND "
                                       "name = '%1'")
                            .arg(view))
            .toString();
    QVERIFY2(!viewSql.isEmpty(), qPrintable(view));

    ExchangeLocalInfo plan;
    QVERIFY(plan.fillFromFile(QStringLiteral(":/exchange_settings.json")));
    QString loadedEntity;
    const QList<LoadingEntityInfo> loaded = plan.loadingEntityList();
    for (const LoadingEntityInfo &info : loaded) {
        // The quotes on both sides make this a match of the whole identifier, so a table whose
        // name is merely part of a longer one is not taken. If the view names several loaded
        // tables, the last one in the plan's list wins.
        if (viewSql.contains(QLatin1Char('"') + info.localTableName() + QLatin1Char('"')))
            loadedEntity = info.entityName();
    }
    QVERIFY2(!loadedEntity.isEmpty(), qPrintable(viewSql));
    const QPointer<TarnAbstractEntityDataCache> cache = m_caches->cacheMap().value(entity);
    QVERIFY(cache);
    // The cache is looked up by the entity it serves, while the expected names come from the
    // entity that is loaded into the table under its view; the two may differ. A name missing on
    // either side fails the comparison.
    QCOMPARE(cache->notificationNames(), LocalNotifyMaker::notifyNamesForEntity(loadedEntity));
}

void TestAccessDataRoad::insertCentralSite()
{
    const QStringList rows = m_site.rows();
    // The statements run in the order the site gives them, and the first failure ends the loop
    // with the server's error and the statement in the message.
    for (const QString &sql : rows) {
        QString error;
        QVERIFY2(m_fixture.central.exec(sql, &error), qPrintable(error + QLatin1Char('\n') + sql));
    }
}

// A central application's change: the row and its change time, announced by the central
// trigger.
void TestAccessDataRoad::changeCentrally(const QString &sql)
{
    // The helper adds nothing to the statement, so the caller's SQL has to set date_time_mod
    // itself.
    QString error;
    QVERIFY2(m_fixture.central.exec(sql, &error), qPrintable(error + QLatin1Char('\n') + sql));
}

TarnPermissionCheckResult TestAccessDataRoad::decide() const
{
    return m_site.decide();
}

void TestAccessDataRoad::verifyCardSearchFindsTheClient()
{
    TarnClientFinder finder;
    finder.setSource(std::make_shared<TarnCacheClientFinderSource>());
    // Both spies are attached before the search starts, so an answer emitted during findClient()
    // is counted too.
    QSignalSpy found(&finder, &TarnClientFinder::clientFindFinished);
    QSignalSpy notAllowed(&finder, &TarnClientFinder::allowedClientNotFounded);
    const QUuid query = QUuid::createUuid();
    // The card number is passed as upper-case hexadecimal text without padding: 255 would become
    // "FF".
    QVERIFY(finder.findClient(QByteArray::number(m_cardNumber, 16).toUpper(), Tarn::CardIdentity,
                              query, m_checkPoint, Tarn::DefaultCardType));
    // Waiting for the sum of both signals lets a refusal end the wait at once instead of using up
    // the 30 seconds; the next check then tells which of the two arrived.
    QTRY_COMPARE_WITH_TIMEOUT(found.size() + notAllowed.size(), 1, 30000);
    QCOMPARE(found.size(), 1);
    const QList<QVariant> answer = found.constFirst();
    QCOMPARE(answer.at(0).toBool(), true);
    QCOMPARE(answer.at(1).toUuid(), m_client);
    QCOMPARE(answer.at(2).toUuid(), m_card);
    // The query id passed to findClient() has to come back, which ties the answer to this request.
    QCOMPARE(answer.at(4).toUuid(), query);
}

void TestAccessDataRoad::blockWhileTheBoardHoldsAnUnsentEdit()
{
    QString error;
    // New connections are forbidden before the existing sessions are ended; the other way round, a
    // client could reconnect in between.
    QVERIFY2(m_fixture.central.setConnectionsAllowed(false, &error), qPrintable(error));
    m_fixture.central.terminateOtherSessions();
    // The edit must be saved only after the manager has noticed the loss, or it could still be
    // sent to the centre straight away.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isServerConnected(), 60000);
    QVERIFY(m_manager->saveNewLocalData(QStringLiteral("client"),
                                        {{QStringLiteral("id"), m_client},
                                         {QStringLiteral("surname"), QStringLiteral("Иванов")},
                                         {QStringLiteral("name"), QStringLiteral("Иван")},
                                         {QStringLiteral("is_blocked"), false}},
                                        m_fixture.localConnection()));
    // Taken after the save has returned, so it is no earlier than the save itself. The wait below
    // then absorbs a difference between the clocks: if this machine runs 200 ms ahead of the
    // central server, the block is held back about that long, and its now() is later than this
    // moment.
    const QDateTime edited = QDateTime::currentDateTimeUtc();
    // The operator's block comes later by the central clock.
    QTRY_VERIFY(m_fixture.central
                    .scalar(QStringLiteral("SELECT clock_timestamp() > %1::timestamptz")
                                .arg(QLatin1Char('\'') + edited.toString(Qt::ISODateWithMs) +
                                     QLatin1Char('\'')))
                    .toBool());
    changeCentrally(
        QStringLiteral("UPDATE skud.client SET is_blocked = true, date_time_mod = now() "
                       "WHERE id = %1")
            .arg(CentralAccessSite::text(m_client)));
    // The block is already in the central database but cannot have reached the board, so the
    // client still passes. This shows that the refusal awaited below comes from the reconnection.
    QVERIFY(decide().allowed);
    QVERIFY2(m_fixture.central.setConnectionsAllowed(true, &error), qPrintable(error));

    QTRY_COMPARE_WITH_TIMEOUT(decide().eventType, Tarn::ClientBlockedEvent, 120000);
    // The refusal alone does not show what became of the board's own edit; its send mark has to
    // drop to 0 as well.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fixture
            .localValue(QStringLiteral("SELECT is_need_send_to_main FROM skud_client_real "
                                       "WHERE id = %1")
                            .arg(CentralAccessSite::text(m_client)))
            .toInt(),
        0, 30000);
    // The board's edit carried is_blocked = false, so a value still true here shows that it did
    // not overwrite the later block.
    QCOMPARE(m_fixture.central
                 .scalar(QStringLiteral("SELECT is_blocked FROM skud.client WHERE id = %1")
                             .arg(CentralAccessSite::text(m_client)))
                 .toBool(),
             true);

    // The client is let through again so that the caller's next refusal can come only from the
    // card.
    changeCentrally(
        QStringLiteral("UPDATE skud.client SET is_blocked = false, date_time_mod = now() "
                       "WHERE id = %1")
            .arg(CentralAccessSite::text(m_client)));
    QTRY_VERIFY_WITH_TIMEOUT(decide().allowed, 60000);
}

void TestAccessDataRoad::centralChangesReachTheNextDecision()
{
    insertCentralSite();
    if (QTest::currentTestFailed())
        return;
    // The service's start: listen (the first pass loads every entity), then fill the caches.
    m_fixture.startListening(m_manager.get());
    if (QTest::currentTestFailed())
        return;
    m_caches->refreshAllData(true);
    QTRY_VERIFY(m_caches->isAllFilled());
    // Filled caches could still lack this site's rows, so one zone, one check point type and the
    // client's permissions are looked up before the first decision relies on them.
    QVERIFY(TarnZonesCache::globalInstance()->zoneById(m_zone));
    QVERIFY(TarnCheckPointTypeCache::globalInstance()->checkPointTypeById(1));
    QVERIFY(TarnClientPermissionsCache::globalInstance()->clientPermissionsById(m_client));

    const TarnPermissionCheckResult allowed = decide();
    QVERIFY2(allowed.allowed, qPrintable(allowed.text));
    QCOMPARE(allowed.eventType, Tarn::NoCheckPointEvent);
    verifyCardSearchFindsTheClient();
    if (QTest::currentTestFailed())
        return;

    changeCentrally(
        QStringLiteral("UPDATE skud.client SET is_blocked = true, date_time_mod = now() "
                       "WHERE id = %1")
            .arg(CentralAccessSite::text(m_client)));
    QTRY_COMPARE_WITH_TIMEOUT(decide().eventType, Tarn::ClientBlockedEvent, 60000);
    // The polling macro does not keep the result it accepted, so the decision is taken once more
    // to check its other fields.
    TarnPermissionCheckResult refused = decide();
    QCOMPARE(refused.allowed, false);
    QCOMPARE(refused.text, QStringLiteral("Клиент заблокирован"));

    changeCentrally(
        QStringLiteral("UPDATE skud.client SET is_blocked = false, date_time_mod = now() "
                       "WHERE id = %1")
            .arg(CentralAccessSite::text(m_client)));
    // The next step expects an allowed client while the server is away, so the unblocking has to
    // arrive first.
    QTRY_VERIFY_WITH_TIMEOUT(decide().allowed, 60000);

    blockWhileTheBoardHoldsAnUnsentEdit();
    if (QTest::currentTestFailed())
        return;

    // The end date is counted from the site's own time, not from today's clock: if that time falls
    // on 10 May, the card ends on 9 May.
    changeCentrally(
        QStringLiteral("UPDATE skud.cards SET card_date_end = %1, date_time_mod = now() "
                       "WHERE id = %2")
            .arg(CentralAccessSite::text(m_time.date().addDays(-1)),
                 CentralAccessSite::text(m_card)));
    QTRY_COMPARE_WITH_TIMEOUT(decide().eventType, Tarn::IdentifierExpiredEvent, 60000);
    refused = decide();
    QCOMPARE(refused.allowed, false);
    QCOMPARE(refused.text, QStringLiteral("Истёк срок действия карты"));
}

TARN_TEST_GUILESS_MAIN(TestAccessDataRoad)

#include "tst_accessdataroad.moc"
