// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudservicescache.h>

#include <QSignalSpy>
#include <QTest>

static QVariantHash serviceRow(const QUuid &id, const QString &name)
{
    return QVariantHash{
        {QStringLiteral("id"), id},
        {QStringLiteral("service_uuid"), QUuid::createUuid().toString()},
        {QStringLiteral("api_key"), QUuid::createUuid()},
        {QStringLiteral("name"), name},
        {QStringLiteral("service_type_id"), 5},
    };
}

class tst_TarnEntityDataCacheCollection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void appendCacheRegistersOnce();
    void notificationsReachTheCache();
    void itemSignalsCarryTheEntityName();
    void servicesManagingACheckPointAreOrderedByName();
    void serviceFromRow_data();
    void serviceFromRow();
    void reloadMarksTheCacheFilled();
    void globalInstancesLiveInTheApplicationThread();

private:
    TarnSkudServicesCache *m_cache = nullptr;
};

void tst_TarnEntityDataCacheCollection::init()
{
    m_cache = TarnSkudServicesCache::globalInstance();
    QVERIFY(m_cache);
    m_cache->clear();
}

void tst_TarnEntityDataCacheCollection::appendCacheRegistersOnce()
{
    TarnEntityDataCacheCollection collection;
    QVERIFY(!collection.fillFromCacheFile()); // nothing registered
    collection.setIsDatabaseConnection(false);
    collection.setIsAutoSaveToCacheFile(true);
    collection.appendCache<TarnSkudServicesCache>();
    collection.appendCache<TarnSkudServicesCache>();

    const auto map = collection.cacheMap();
    QCOMPARE(map.keys(), QStringList{QStringLiteral("skud_services")});
    QCOMPARE(map.value(QStringLiteral("skud_services")).data(), m_cache);
    QCOMPARE(collection.notificationList(), (QStringList{QStringLiteral("skud_services_changed"),
                                                         QStringLiteral("skud_services_removed")}));
    QVERIFY(!m_cache->isDatabaseConnection());
    QVERIFY(m_cache->isAutoSaveToCacheFile());
    QVERIFY(!collection.fillFromCacheFile());

    collection.setIsDatabaseConnection(true);
    QVERIFY(m_cache->isDatabaseConnection());
}

void tst_TarnEntityDataCacheCollection::notificationsReachTheCache()
{
    TarnEntityDataCacheCollection collection;
    collection.appendCache<TarnSkudServicesCache>();
    const QUuid id = QUuid::createUuid();
    QVariantHash row = serviceRow(id, QStringLiteral("first"));
    collection.processNotification(QStringLiteral("skud_services_changed"), row);
    QCOMPARE(m_cache->count(), 1);
    const QUuid serviceUuid =
        QUuid::fromString(row.value(QStringLiteral("service_uuid")).toString());
    QCOMPARE(m_cache->serviceByUuid(serviceUuid)->name(), QStringLiteral("first"));
    QCOMPARE(m_cache->serviceById(id)->serviceTypeId(), 5);

    row.insert(QStringLiteral("name"), QStringLiteral("renamed"));
    collection.processNotification(QStringLiteral("skud_services_changed"), row);
    QCOMPARE(m_cache->count(), 1);
    QCOMPARE(m_cache->serviceById(id)->name(), QStringLiteral("renamed"));

    collection.processNotification(QStringLiteral("client_changed"),
                                   serviceRow(QUuid::createUuid(), QStringLiteral("x")));
    QCOMPARE(m_cache->count(), 1);

    collection.processNotification(QStringLiteral("skud_services_removed"),
                                   {{QStringLiteral("id"), id.toString()}});
    QCOMPARE(m_cache->count(), 0);
    QVERIFY(!m_cache->serviceById(id));
    QVERIFY(!m_cache->serviceByUuid(serviceUuid));
    QVERIFY(!m_cache->serviceByUuid(QUuid()));
}

void tst_TarnEntityDataCacheCollection::itemSignalsCarryTheEntityName()
{
    TarnEntityDataCacheCollection collection;
    collection.appendCache<TarnSkudServicesCache>();
    QSignalSpy added(&collection, &TarnEntityDataCacheCollection::itemAdded);
    QSignalSpy changed(&collection, &TarnEntityDataCacheCollection::itemChanged);
    QSignalSpy removed(&collection, &TarnEntityDataCacheCollection::itemRemoved);
    const QUuid id = QUuid::createUuid();
    m_cache->insertService(TarnSkudServices::fromRow(serviceRow(id, QStringLiteral("a"))));
    m_cache->insertService(TarnSkudServices::fromRow(serviceRow(id, QStringLiteral("b"))));
    m_cache->removeService(id);
    m_cache->removeService(id);
    QCOMPARE(added.size(), 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(added.first().at(0).toString(), QStringLiteral("skud_services"));
    QCOMPARE(removed.first().at(1).toUuid(), id);
}

void tst_TarnEntityDataCacheCollection::servicesManagingACheckPointAreOrderedByName()
{
    const QUuid checkPoint = QUuid::createUuid();
    const QStringList names{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")};
    for (const QString &name : names) {
        auto service = TarnSkudServices::fromRow(serviceRow(QUuid::createUuid(), name));
        if (name != QStringLiteral("b"))
            service->setManagedCheckPointIds({checkPoint});
        m_cache->insertService(service);
    }
    const auto services = m_cache->servicesManageCheckPoint(checkPoint);
    QCOMPARE(services.size(), 2);
    QCOMPARE(services.at(0)->name(), QStringLiteral("a"));
    QCOMPARE(services.at(1)->name(), QStringLiteral("c"));
    QVERIFY(m_cache->servicesManageCheckPoint(QUuid()).isEmpty());
    QVERIFY(m_cache->servicesManageCheckPoint(QUuid::createUuid()).isEmpty());
}

void tst_TarnEntityDataCacheCollection::serviceFromRow_data()
{
    QTest::addColumn<QVariantHash>("row");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QDate>("dateBegin");
    QTest::addColumn<QDate>("dateEnd");
    QTest::addColumn<int>("configValue");
    const QUuid id = QUuid::createUuid();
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
    const auto service = TarnSkudServices::fromRow(row);
    QCOMPARE(bool(service), valid);
    if (!service)
        return;
    QCOMPARE(service->dateBegin(), dateBegin);
    QCOMPARE(service->dateEnd(), dateEnd);
    QCOMPARE(service->config().value(QStringLiteral("v")).toInt(), configValue);
}

void tst_TarnEntityDataCacheCollection::reloadMarksTheCacheFilled()
{
    TarnEntityDataCacheCollection collection;
    collection.appendCache<TarnSkudServicesCache>();
    QSignalSpy filled(&collection, &TarnEntityDataCacheCollection::cacheFilled);
    m_cache->insertService(
        TarnSkudServices::fromRow(serviceRow(QUuid::createUuid(), QStringLiteral("a"))));
    collection.refreshAllData(true);
    QCOMPARE(filled.size(), 1);
    QCOMPARE(filled.first().at(0).toString(), QStringLiteral("skud_services"));
    const QJsonObject state = m_cache->stateObject();
    QCOMPARE(state.value(QStringLiteral("count")).toInt(), 1);
    QCOMPARE(state.value(QStringLiteral("is_filled")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("entity_name")).toString(),
             QStringLiteral("skud_services"));
}

void tst_TarnEntityDataCacheCollection::globalInstancesLiveInTheApplicationThread()
{
    TarnEntityDataCacheCollection *collection = nullptr;
    std::unique_ptr<QThread> thread(QThread::create(
        [&collection] { collection = TarnEntityDataCacheCollection::globalInstance(); }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QVERIFY(collection);
    QCOMPARE(collection->thread(), QCoreApplication::instance()->thread());
    QCOMPARE(TarnEntityDataCacheCollection::globalInstance(), collection);
    QCOMPARE(m_cache->thread(), QCoreApplication::instance()->thread());
}

QTEST_GUILESS_MAIN(tst_TarnEntityDataCacheCollection)
#include "tst_tarnentitydatacachecollection.moc"
