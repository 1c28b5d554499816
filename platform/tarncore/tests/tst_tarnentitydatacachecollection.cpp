// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointtypecache.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudservicescache.h>

#include <support/testclasses.h>

#include <QSignalSpy>
#include <QTest>

static QVariantHash serviceRow(const QUuid &id, const QString &name)
{
    // service_uuid and api_key are new on each call, so two rows with the same id still belong to
    // different services unless the caller overwrites service_uuid. There is no date_time_mod.
    return QVariantHash{
        {QStringLiteral("id"), id},
        {QStringLiteral("service_uuid"), QUuid::createUuid().toString()},
        {QStringLiteral("api_key"), QUuid::createUuid()},
        {QStringLiteral("name"), name},
        {QStringLiteral("service_type_id"), 5},
    };
}

// A cache that answers to the services' change name too, and one without any name.
class SharingNameCache : public TarnAbstractUuidEntityDataCache
{
    Q_OBJECT
public:
    // appendCache is given just the type, so the instance and the entity name have to be reachable
    // through static functions.
    static SharingNameCache *globalInstance()
    {
        static SharingNameCache instance;
        return &instance;
    }
    static QString staticEntityName() { return QStringLiteral("sharing"); }
    // Repeats a name of the services cache and lists one of its own twice, so both kinds of
    // duplicate must be merged by the collection.
    QStringList notificationNames() const override
    {
        return {QStringLiteral("skud_services_changed"), QStringLiteral("sharing_removed"),
                QStringLiteral("sharing_removed")};
    }
    // The cache holds no rows and the overrides below do nothing, so a notification it shares with
    // the services cache causes no item signal from here.
    int count() const override { return 0; }
    QString entityName() const override { return staticEntityName(); }
    void reloadItem(const QUuid &, bool) override {}
    // The one way to get an item signal out of this cache, without going through a row.
    void emitChange(const QUuid &id) { Q_EMIT itemChanged(id); }

protected:
    void replaceRows(const QList<QVariantHash> &) override {}
    void beginReplace() override {}
    void addReplaceRow(const QVariantHash &) override {}
    void commitReplace() override {}
    void abortReplace() override {}
    void applyRow(const QVariantHash &, bool) override {}
    void removeRow(const QVariantHash &, bool) override {}
    bool hasRowKey(const QVariantHash &) const override { return false; }
};

// Hides the static functions of its base with its own. Without them, appendCache<SilentCache>()
// would pick up the instance and name of SharingNameCache.
class SilentCache : public SharingNameCache
{
    Q_OBJECT
public:
    static SilentCache *globalInstance()
    {
        static SilentCache instance;
        return &instance;
    }
    static QString staticEntityName() { return QStringLiteral("silent"); }
    QStringList notificationNames() const override { return {}; }
    QString entityName() const override { return staticEntityName(); }
};

class tst_TarnEntityDataCacheCollection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row.
    void init();
    void appendCacheRegistersOnce();
    void sharedNotificationNamesAreListedOnce();
    void flagsAreTakenAtRegistration();
    void cacheWithoutNotificationNamesIsRegistered();
    void itemSignalsReachTheRegistry();
    void notificationsReachTheCache();
    void serviceByUuidTakesTheNewestRow_data();
    void serviceByUuidTakesTheNewestRow();
    void servicesManagingACheckPointAreOrderedByName();
    void serviceFromRow_data();
    void serviceFromRow();
    void reloadWithoutDatabaseMarksTheCacheFilled();
    void globalInstancesLiveInTheApplicationThread();

private:
    // The global services cache, shared by the tests and not owned here.
    TarnSkudServicesCache *m_cache = nullptr;
};

void tst_TarnEntityDataCacheCollection::init()
{
    m_cache = TarnSkudServicesCache::globalInstance();
    QVERIFY(m_cache);
    m_cache->clear();
    // Without a connection the cache takes a row from the notification instead of reading it from
    // the database. Registration can change this flag, so it is set again for each test.
    m_cache->setIsDatabaseConnection(false);
}

// Registers the same cache twice and checks that neither the lists nor the signal connections are
// doubled.
void tst_TarnEntityDataCacheCollection::appendCacheRegistersOnce()
{
    TarnEntityDataCacheCollection collection;
    QVERIFY(!collection.fillFromCacheFile()); // nothing registered
    collection.appendCache<TarnSkudServicesCache>();
    // Set after the first registration and before the second, so the second call would be the one
    // to pass them on.
    collection.setIsDatabaseConnection(false);
    collection.setIsAutoSaveToCacheFile(true);
    collection.appendCache<TarnSkudServicesCache>(); // changes nothing, passes no flags

    const auto map = collection.cacheMap();
    QCOMPARE(map.keys(), QStringList{QStringLiteral("skud_services")});
    QCOMPARE(map.value(QStringLiteral("skud_services")).data(), m_cache);
    QCOMPARE(collection.notificationList(), (QStringList{QStringLiteral("skud_services_changed"),
                                                         QStringLiteral("skud_services_removed")}));
    QCOMPARE(collection.stateObject().value(QStringLiteral("caches_count")).toInt(), 1);

    // one connection: one signal per change
    QSignalSpy filled(&collection, &TarnEntityDataCacheCollection::cacheFilled);
    // The reload reports back even without a database. A second connection would bring the count
    // of signals to 2.
    m_cache->reloadData(false);
    QCOMPARE(filled.size(), 1);
}

// The notification names keep the order of registration with repeats left out, while the keys of
// cacheMap come out sorted: sharing stands before skud_services although it was added later.
void tst_TarnEntityDataCacheCollection::sharedNotificationNamesAreListedOnce()
{
    TarnEntityDataCacheCollection collection;
    collection.appendCache<TarnSkudServicesCache>();
    collection.appendCache<SharingNameCache>();
    QCOMPARE(collection.notificationList(), (QStringList{QStringLiteral("skud_services_changed"),
                                                         QStringLiteral("skud_services_removed"),
                                                         QStringLiteral("sharing_removed")}));
    QCOMPARE(collection.cacheMap().keys(),
             (QStringList{QStringLiteral("sharing"), QStringLiteral("skud_services")}));
}

void tst_TarnEntityDataCacheCollection::flagsAreTakenAtRegistration()
{
    TarnEntityDataCacheCollection collection;
    collection.setIsDatabaseConnection(false);
    collection.setIsAutoSaveToCacheFile(true);
    // The cache is given the opposite of both collection flags, so the checks below pass only if
    // registration overwrites them.
    m_cache->setIsDatabaseConnection(true);
    m_cache->setAutoSaveToCacheFile(false);
    collection.appendCache<TarnSkudServicesCache>();
    QVERIFY(!m_cache->isDatabaseConnection());
    QVERIFY(m_cache->isAutoSaveToCacheFile());
    // init() resets the database flag but not this one, so it is switched off here for the tests
    // that follow.
    m_cache->setAutoSaveToCacheFile(false);
}

// A cache that listens to nothing must still be registered, since refreshes and cache files work
// through the same map.
void tst_TarnEntityDataCacheCollection::cacheWithoutNotificationNamesIsRegistered()
{
    TarnEntityDataCacheCollection collection;
    collection.appendCache<SilentCache>();
    QCOMPARE(collection.cacheMap().keys(), QStringList{QStringLiteral("silent")});
    QVERIFY(collection.notificationList().isEmpty());
}

// Item signals of the caches come out of the collection with the entity name added, split by key
// type into uuidItemChanged and intItemChanged.
void tst_TarnEntityDataCacheCollection::itemSignalsReachTheRegistry()
{
    TarnEntityDataCacheCollection collection;
    collection.setIsDatabaseConnection(false);
    collection.appendCache<TarnSkudServicesCache>();
    collection.appendCache<TarnCheckPointTypeCache>();
    collection.appendCache<SharingNameCache>();
    QSignalSpy uuidChanges(&collection, &TarnEntityDataCacheCollection::uuidItemChanged);
    QSignalSpy intChanges(&collection, &TarnEntityDataCacheCollection::intItemChanged);

    const QUuid id = QUuid::createUuid();
    collection.processNotification(QStringLiteral("skud_services_changed"),
                                   serviceRow(id, QStringLiteral("a")));
    collection.processNotification(QStringLiteral("skud_services_changed"),
                                   serviceRow(id, QStringLiteral("b")));
    collection.processNotification(QStringLiteral("skud_services_removed"), {{"id", id}});
    // The row is already gone, so this second removal stays silent. The add, the change and the
    // first removal make the three signals counted below.
    collection.processNotification(QStringLiteral("skud_services_removed"), {{"id", id}});
    QCOMPARE(uuidChanges.size(), 3);
    QCOMPARE(uuidChanges.first().at(0).toString(), QStringLiteral("skud_services"));
    QCOMPARE(uuidChanges.last().at(1).toUuid(), id);

    // Carries the same id as before, so the entity name is what tells the two caches apart.
    SharingNameCache::globalInstance()->emitChange(id);
    QCOMPARE(uuidChanges.last().at(0).toString(), QStringLiteral("sharing"));

    auto *types = TarnCheckPointTypeCache::globalInstance();
    types->setIsDatabaseConnection(false);
    // Sent to the cache directly and not through the collection; the signal must reach the
    // collection all the same.
    types->processNotification(QStringLiteral("check_point_type_changed"),
                               {{QStringLiteral("id"), 3}, {QStringLiteral("name"), "Дверь"}});
    QCOMPARE(intChanges.size(), 1);
    QCOMPARE(intChanges.first().at(0).toString(), QStringLiteral("check_point_type"));
    // The integer key arrives as a 64-bit value, whatever the width of the column.
    QCOMPARE(intChanges.first().at(1).toLongLong(), 3);
    QCOMPARE(types->checkPointTypeById(3)->name(), QStringLiteral("Дверь"));
    // inherits() compares class names through the meta-object, so the base class must keep its
    // name and its Q_OBJECT macro.
    QVERIFY(types->inherits("TarnAbstractIntEntityDataCache"));
}

// Takes one service through add, rename and removal, and checks that the look-ups by id and by
// service_uuid stay in step.
void tst_TarnEntityDataCacheCollection::notificationsReachTheCache()
{
    TarnEntityDataCacheCollection collection;
    collection.setIsDatabaseConnection(false);
    collection.appendCache<TarnSkudServicesCache>();
    const QUuid id = QUuid::createUuid();
    QVariantHash row = serviceRow(id, QStringLiteral("first"));
    collection.processNotification(QStringLiteral("skud_services_changed"), row);
    QCOMPARE(m_cache->count(), 1);
    // serviceRow stores this value as text, so it has to be turned back into a QUuid for the
    // look-up.
    const QUuid serviceUuid =
        QUuid::fromString(row.value(QStringLiteral("service_uuid")).toString());
    const auto first = m_cache->serviceByUuid(serviceUuid);
    QCOMPARE(first->name(), QStringLiteral("first"));
    // Both indexes must hand out the same object, not two equal copies.
    QCOMPARE(m_cache->serviceById(id), first);

    row.insert(QStringLiteral("name"), QStringLiteral("renamed"));
    collection.processNotification(QStringLiteral("skud_services_changed"), row);
    QCOMPARE(m_cache->count(), 1);
    QCOMPARE(m_cache->serviceById(id)->name(), QStringLiteral("renamed"));
    QCOMPARE(first->name(), QStringLiteral("first")); // replaced, not changed

    // The collection has no cache for this name. The row would make a valid service, so the
    // unchanged count shows that the name decides where it goes.
    collection.processNotification(QStringLiteral("client_changed"),
                                   serviceRow(QUuid::createUuid(), QStringLiteral("x")));
    QCOMPARE(m_cache->count(), 1);

    collection.processNotification(QStringLiteral("skud_services_removed"),
                                   {{QStringLiteral("id"), id.toString()}});
    QCOMPARE(m_cache->count(), 0);
    QVERIFY(!m_cache->serviceById(id));
    QVERIFY(!m_cache->serviceByUuid(serviceUuid));
    // A null UUID must find nothing, not a row that lacks a service_uuid.
    QVERIFY(!m_cache->serviceByUuid(QUuid()));
}

void tst_TarnEntityDataCacheCollection::serviceByUuidTakesTheNewestRow_data()
{
    QTest::addColumn<QString>("firstTime");
    QTest::addColumn<QString>("secondTime");
    QTest::addColumn<bool>("secondArrivesFirst");
    QTest::addColumn<bool>("secondWins");
    QTest::newRow("second changed later") << "2026-01-01T10:00:00.000"
                                          << "2026-01-02T10:00:00.000" << false << true;
    QTest::newRow("second changed later, arriving first")
        << "2026-01-01T10:00:00.000"
        << "2026-01-02T10:00:00.000" << true << true;
    // Arrival order and time disagree here: the second row comes in last but is older, so the
    // first one wins.
    QTest::newRow("first changed later") << "2026-01-03T10:00:00.000"
                                         << "2026-01-02T10:00:00.000" << false << false;
    // The second row arrives first and still wins, so with equal times it is the id that decides
    // and not the order of arrival.
    QTest::newRow("equal times: the greater id") << "2026-01-01T10:00:00.000"
                                                 << "2026-01-01T10:00:00.000" << true << true;
}

// Several rows of one service: the one changed last stands for it, whatever the order they
// came in; removing it leaves the other.
void tst_TarnEntityDataCacheCollection::serviceByUuidTakesTheNewestRow()
{
    QFETCH(QString, firstTime);
    QFETCH(QString, secondTime);
    QFETCH(bool, secondArrivesFirst);
    QFETCH(bool, secondWins);
    TarnEntityDataCacheCollection collection;
    collection.setIsDatabaseConnection(false);
    collection.appendCache<TarnSkudServicesCache>();
    const QUuid serviceUuid = QUuid::createUuid();
    // Fixed ids instead of random ones, because the row with equal times depends on secondId being
    // the greater.
    const QUuid firstId(QStringLiteral("{10000000-0000-4000-8000-000000000000}"));
    const QUuid secondId(QStringLiteral("{20000000-0000-4000-8000-000000000000}"));
    QVariantHash first = serviceRow(firstId, QStringLiteral("first"));
    // Replaces the random service_uuid so that both rows stand for one service.
    first.insert(QStringLiteral("service_uuid"), serviceUuid.toString());
    first.insert(QStringLiteral("date_time_mod"), firstTime);
    QVariantHash second = serviceRow(secondId, QStringLiteral("second"));
    second.insert(QStringLiteral("service_uuid"), serviceUuid.toString());
    second.insert(QStringLiteral("date_time_mod"), secondTime);
    const QString changed = QStringLiteral("skud_services_changed");
    for (const QVariantHash &row : secondArrivesFirst ? QList{second, first} : QList{first, second})
        collection.processNotification(changed, row);
    // Both rows stay in the cache; the choice between them is made for the look-up by
    // service_uuid.
    QCOMPARE(m_cache->count(), 2);
    QCOMPARE(m_cache->serviceByUuid(serviceUuid)->name(),
             secondWins ? QStringLiteral("second") : QStringLiteral("first"));
    // Removes the row that currently stands for the service, so the look-up has to fall back to
    // the other one instead of coming back empty.
    collection.processNotification(
        QStringLiteral("skud_services_removed"),
        {{QStringLiteral("id"), (secondWins ? secondId : firstId).toString()}});
    QCOMPARE(m_cache->serviceByUuid(serviceUuid)->name(),
             secondWins ? QStringLiteral("first") : QStringLiteral("second"));
}

void tst_TarnEntityDataCacheCollection::servicesManagingACheckPointAreOrderedByName()
{
    const QUuid checkPoint = QUuid::createUuid();
    const QUuid zone = QUuid::createUuid();
    // Added out of order, so a result in order of arrival would give c before a.
    const QStringList names{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")};
    for (const QString &name : names) {
        QVariantHash row = serviceRow(QUuid::createUuid(), name);
        // Service b gets no zone and must be missing from the result, which leaves a and c.
        if (name != QStringLiteral("b"))
            row.insert(QStringLiteral("zones_id"), QVariantList{zone});
        m_cache->processNotification(m_cache->changedNotificationName(), row);
    }
    // The services cache looks the check point up in this second global cache, so the point has to
    // be there before the question is asked. init() doesn't clear it; the random id keeps other
    // points apart.
    auto *points = TarnCheckPointCache::globalInstance();
    points->setIsDatabaseConnection(false);
    // The zone is matched through building_id here, so a service that lists the building manages
    // the check points in it.
    points->processNotification(
        points->changedNotificationName(),
        {{QStringLiteral("id"), checkPoint}, {QStringLiteral("building_id"), zone}});
    const auto services = m_cache->servicesManageCheckPoint(checkPoint);
    QCOMPARE(services.size(), 2);
    QCOMPARE(services.at(0)->name(), QStringLiteral("a"));
    QCOMPARE(services.at(1)->name(), QStringLiteral("c"));
    // A null or unknown check point gives an empty list, not the services without zones.
    QVERIFY(m_cache->servicesManageCheckPoint(QUuid()).isEmpty());
    QVERIFY(m_cache->servicesManageCheckPoint(QUuid::createUuid()).isEmpty());
}

// The same service as typed values, as text and as raw bytes, since rows can come from a database
// or from a notification. Only a missing or unreadable id makes a row invalid.
void tst_TarnEntityDataCacheCollection::serviceFromRow_data()
{
    QTest::addColumn<QVariantHash>("row");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QDate>("dateBegin");
    QTest::addColumn<QDate>("dateEnd");
    QTest::addColumn<int>("configValue");
    const QUuid id = QUuid::createUuid();
    // date_end is a date with a time; the time is dropped and 2025-03-04 remains.
    QTest::addRow("typed values")
        << QVariantHash{{QStringLiteral("id"), id},
                        {QStringLiteral("date_begin"), QDate(2024, 1, 2)},
                        {QStringLiteral("date_end"), QDateTime(QDate(2025, 3, 4), QTime(10, 0))},
                        {QStringLiteral("config"), QVariantMap{{QStringLiteral("v"), 1}}}}
        << true << QDate(2024, 1, 2) << QDate(2025, 3, 4) << 1;
    QTest::addRow("text values")
        << QVariantHash{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
                        {QStringLiteral("date_begin"), QStringLiteral("2024-01-02")},
                        {QStringLiteral("date_end"), QStringLiteral("2025-03-04T10:00:00")},
                        {QStringLiteral("config"), QStringLiteral("{\"v\":2}")}}
        << true << QDate(2024, 1, 2) << QDate(2025, 3, 4) << 2;
    QTest::addRow("bytes config, no dates")
        << QVariantHash{{QStringLiteral("id"), id},
                        {QStringLiteral("config"), QByteArray("{\"v\":3}")},
                        {QStringLiteral("date_end"), QVariant()}}
        << true << QDate() << QDate() << 3;
    // Config text that isn't valid JSON doesn't spoil the row. The config is left without v, so
    // toInt() gives 0.
    QTest::addRow("broken config")
        << QVariantHash{{QStringLiteral("id"), id}, {QStringLiteral("config"), QStringLiteral("{")}}
        << true << QDate() << QDate() << 0;
    QTest::addRow("id not a uuid") << QVariantHash{{QStringLiteral("id"), QStringLiteral("7")}}
                                   << false << QDate() << QDate() << 0;
    QTest::addRow("no id") << QVariantHash{} << false << QDate() << QDate() << 0;
}

void tst_TarnEntityDataCacheCollection::serviceFromRow()
{
    QFETCH(QVariantHash, row);
    QFETCH(bool, valid);
    QFETCH(QDate, dateBegin);
    QFETCH(QDate, dateEnd);
    QFETCH(int, configValue);
    // fromRow returns null for a row without a usable id, so callers have to check the result
    // before reading from it.
    const auto service = TarnSkudServices::fromRow(row);
    QCOMPARE(bool(service), valid);
    if (!service)
        return;
    QCOMPARE(service->dateBegin(), dateBegin);
    QCOMPARE(service->dateEnd(), dateEnd);
    QCOMPARE(service->config().value(QStringLiteral("v")).toInt(), configValue);
}

void tst_TarnEntityDataCacheCollection::reloadWithoutDatabaseMarksTheCacheFilled()
{
    TarnEntityDataCacheCollection collection;
    collection.setIsDatabaseConnection(false);
    collection.appendCache<TarnSkudServicesCache>();
    QSignalSpy filled(&collection, &TarnEntityDataCacheCollection::cacheFilled);
    // Put in before the refresh: with no database to read from, the reload must keep this row and
    // not empty the cache.
    m_cache->processNotification(m_cache->changedNotificationName(),
                                 serviceRow(QUuid::createUuid(), QStringLiteral("a")));
    collection.refreshAllData(true);
    // The signal may arrive after refreshAllData returns, so the event loop has to run while the
    // test waits.
    QTRY_COMPARE(filled.size(), 1);
    QCOMPARE(filled.first().at(0).toString(), QStringLiteral("skud_services"));
    const QJsonObject state = m_cache->stateObject();
    QCOMPARE(state.value(QStringLiteral("count")).toInt(), 1);
    QCOMPARE(state.value(QStringLiteral("is_filled")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("entity_name")).toString(),
             QStringLiteral("skud_services"));
    QVERIFY(collection.isAllFilled());
}

// The first caller may be a worker thread, yet the object must belong to the application thread,
// because queued signals and events for it are handled in the thread it lives in.
void tst_TarnEntityDataCacheCollection::globalInstancesLiveInTheApplicationThread()
{
    TarnEntityDataCacheCollection *collection = nullptr;
    // The other tests in this class use collections of their own, so this call from the worker is
    // the first one they make for the global collection.
    std::unique_ptr<QThread> thread(QThread::create(
        [&collection] { collection = TarnEntityDataCacheCollection::globalInstance(); }));
    thread->start();
    // The application thread is blocked here and runs no event loop, so creating the object must
    // not wait for that loop. The pointer is read once the worker has ended.
    QVERIFY(thread->wait(10000));
    QVERIFY(collection);
    QCOMPARE(collection->thread(), QCoreApplication::instance()->thread());
    QCOMPARE(TarnEntityDataCacheCollection::globalInstance(), collection);
    QCOMPARE(m_cache->thread(), QCoreApplication::instance()->thread());
}

TARN_TEST_GUILESS_MAIN(tst_TarnEntityDataCacheCollection)

#include "tst_tarnentitydatacachecollection.moc"
