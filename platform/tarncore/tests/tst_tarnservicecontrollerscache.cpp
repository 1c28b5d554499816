// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarnservicecontrollerscache.h>

#include <support/testclasses.h>

#include <QSignalSpy>
#include <QTest>

// The service's device list and the controller records it names, with the caches fed as the
// local database's change notifications feed them.
class tst_TarnServiceControllersCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void namesEachControllerOnceInDeviceOrder();
    void changesOnlyOnADifferentList_data();
    void changesOnlyOnADifferentList();

private:
    // Qt Test runs all the slots on one object, so these random ids stay the same from the fixture
    // in initTestCase through to every expected list.
    QUuid m_readerController = QUuid::createUuid();
    QUuid m_lockController = QUuid::createUuid();
    QUuid m_otherController = QUuid::createUuid();
    QUuid m_deviceA = QUuid::createUuid();
    QUuid m_deviceB = QUuid::createUuid();
};

void tst_TarnServiceControllersCache::initTestCase()
{
    // This slot runs once, before the other tests, and the records go into process-wide instances,
    // so both tests read the same three controllers and two devices.
    TarnControllersCache *controllers = TarnControllersCache::globalInstance();
    controllers->setIsDatabaseConnection(false);
    for (const QUuid &id : {m_readerController, m_lockController, m_otherController}) {
        controllers->processNotification(
            QStringLiteral("controllers_changed"),
            {{QStringLiteral("id"), id}, {QStringLiteral("name"), id.toString()}});
    }
    TarnCheckPointDeviceCache *devices = TarnCheckPointDeviceCache::globalInstance();
    devices->setIsDatabaseConnection(false);
    // The two devices overlap on purpose: m_deviceA names the reader and lock controllers,
    // m_deviceB the other and reader controllers. The shared reader is what lets a test see a
    // duplicate being dropped.
    devices->processNotification(QStringLiteral("check_point_device_changed"),
                                 {{QStringLiteral("id"), m_deviceA},
                                  {QStringLiteral("controller_id"), m_readerController},
                                  {QStringLiteral("locking_controller_id"), m_lockController}});
    devices->processNotification(QStringLiteral("check_point_device_changed"),
                                 {{QStringLiteral("id"), m_deviceB},
                                  {QStringLiteral("controller_id"), m_otherController},
                                  {QStringLiteral("locking_controller_id"), m_readerController}});
}

void tst_TarnServiceControllersCache::namesEachControllerOnceInDeviceOrder()
{
    TarnServiceControllersCache cache;
    const QUuid unknownDevice = QUuid::createUuid();
    // The list mixes id forms: text without braces, text that is no uuid, and QUuid values, one of
    // which has no device record.
    cache.setCheckPointDeviceIdList(
        QVariantList{m_deviceB.toString(QUuid::WithoutBraces), QStringLiteral("not a uuid"),
                     QVariant::fromValue(unknownDevice), QVariant::fromValue(m_deviceA)});
    // Only the unparsable text is dropped. The unknown id keeps its place, because the id list
    // does not depend on a device record being there.
    QCOMPARE(cache.checkPointDeviceIdList(), (QList<QUuid>{m_deviceB, unknownDevice, m_deviceA}));
    QList<QUuid> ids;
    for (const auto &controller : cache.controllersList())
        ids << controller->id();
    // Within a device, controller_id comes before locking_controller_id. Here m_deviceB gives
    // other and reader, the unknown device gives nothing, and m_deviceA gives reader, already
    // listed, then lock.
    QCOMPARE(ids, (QList<QUuid>{m_otherController, m_readerController, m_lockController}));
}

void tst_TarnServiceControllersCache::changesOnlyOnADifferentList_data()
{
    QTest::addColumn<bool>("reordered");
    QTest::addColumn<int>("changes");
    QTest::newRow("same list") << false << 0;
    // Order counts as part of the value, since it decides the order of controllersList(), so
    // swapping the same two ids must signal once.
    QTest::newRow("same ids reordered") << true << 1;
}

void tst_TarnServiceControllersCache::changesOnlyOnADifferentList()
{
    QFETCH(bool, reordered);
    QFETCH(int, changes);
    TarnServiceControllersCache cache;
    cache.setCheckPointDeviceIdList(QList<QUuid>{m_deviceA, m_deviceB});
    // The spy is attached after the first assignment, so the change from an empty list is not
    // counted and the expected number covers the second call alone.
    QSignalSpy spy(&cache, &TarnServiceControllersCache::checkPointDeviceIdListChanged);
    cache.setCheckPointDeviceIdList(reordered ? QList<QUuid>{m_deviceB, m_deviceA}
                                              : QList<QUuid>{m_deviceA, m_deviceB});
    QCOMPARE(spy.count(), changes);
}

// Q_OBJECT sits in a .cpp file here, so the generated .moc has to be included after the class
// definition.
TARN_TEST_GUILESS_MAIN(tst_TarnServiceControllersCache)
#include "tst_tarnservicecontrollerscache.moc"
