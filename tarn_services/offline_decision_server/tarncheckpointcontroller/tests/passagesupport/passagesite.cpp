// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "passagesite.h"
#include <support/testpaths.h>

#include <decisioncaches.h>
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/pluginscollection.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTest>

namespace PassageTest {

// Builds a local database and a plug-ins folder for tests and fills them with linked rows.
// initialize() opens the database, links the plug-ins, then joins the manager to the global
// caches; after that save() writes through the manager and waits for the cache to report the
// change. addController(), addDoor() and addClient() compose rows on top of baseRow() and save
// records before the rows that refer to them. A failed QVERIFY leaves only the function it stands
// in, so the steps after a failed save still run.
static QVariantHash baseRow(const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

PassageSite::PassageSite() = default;

PassageSite::~PassageSite()
{
    cleanup();
}

void PassageSite::initialize(const QStringList &extraPluginFolders)
{
    // The member constructors have already tried to create both temporary folders; a failure there
    // first shows here.
    QVERIFY(m_config.isValid());
    QVERIFY(m_plugins.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.localsaver.info=false"));
    std::shared_ptr<ExchangeLocalInfo> plan;
    m_connection = LocalDbTest::openLocalTestDatabase(m_config.path(), &plan);
    // An empty name means the database was not opened. cleanup() relies on the same test to know
    // whether there is a connection to remove.
    QVERIFY(!m_connection.isEmpty());
    linkPlugins(extraPluginFolders);
    // A QVERIFY that fails in linkPlugins() returns only from there, so the failure has to be
    // asked for before going on.
    if (QTest::currentTestFailed())
        return;
    m_manager = std::make_unique<TarnLocalDatabaseManager>();
    auto *caches = TarnEntityDataCacheCollection::globalInstance();
    appendDecisionCaches(caches);
    // The decision service hands the manager's notifications to the caches, queued.
    QObject::connect(
        m_manager.get(), &TarnLocalDatabaseManager::notification, caches,
        [caches](const QString &name, const QVariantHash &row) {
            caches->processNotification(name, row);
        },
        Qt::QueuedConnection);
    caches->refreshAllData(true);
    // The wait keeps processing events while the caches fill, for up to 60 seconds. Rows saved
    // before this point would have no filled cache to arrive in.
    QTRY_VERIFY_WITH_TIMEOUT(caches->isAllFilled(), 60000);
}

// The transport plug-in and the test controller plug-ins in one folder, as a site's plug-ins
// folder holds the transport and the controller plug-ins.
void PassageSite::linkPlugins(const QStringList &extraFolders)
{
    const QStringList folders = QStringList{TestSupport::buildPath(TRANSPORT_PLUGIN_DIR),
                                            TestSupport::buildPath(CONTROLLER_TEST_PLUGIN_DIR)} +
                                extraFolders;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        // Only the transport of the build's plug-ins folder: the real controller plug-ins
        // beside it would make real controllers for the site's type names.
        const QStringList only = folder == TestSupport::buildPath(TRANSPORT_PLUGIN_DIR)
                                     ? QStringList{QStringLiteral("libdbtransportplugin.so")}
                                     : QStringList();
        // An empty filter list matches every file, so the test folder and the extra folders are
        // linked whole, while the transport folder gives one file at most.
        const QStringList files = dir.entryList(only, QDir::Files);
        // Linking fails when the name is already taken, so two folders that offer the same file
        // name fail the test instead of one hiding the other.
        for (const QString &file : files)
            QVERIFY(QFile::link(dir.absoluteFilePath(file), m_plugins.filePath(file)));
    }
    // The path is prepared before reload(). The environment variable belongs to the whole process
    // and stays set after cleanup().
    kr::PluginsCollection::setPluginsPath(QString());
    qputenv("TARN_PLUGINS_PATH", QFile::encodeName(m_plugins.path()));
    kr::PluginsCollection::instance()->reload();
}

// The manager goes first, so that it is gone when its database connection is removed. Clearing the
// name lets the destructor repeat the call after an explicit cleanup() with nothing left to do.
// The global caches and the plug-ins collection are not reset here.
void PassageSite::cleanup()
{
    m_manager.reset();
    if (!m_connection.isEmpty())
        QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

// Reaches the plug-ins only through their object name and the "typeNames" property, so no plug-in
// class is needed here. Every plug-in with the tag gets the list; a tag that matches none changes
// nothing and reports nothing.
void PassageSite::setPluginTypes(const QString &tag, const QStringList &names)
{
    const QList<QObject *> plugins = kr::PluginsCollection::instance()->plugins();
    for (QObject *plugin : plugins) {
        if (plugin->objectName() == tag)
            plugin->setProperty("typeNames", names);
    }
}

// Searches all recorded emissions, as other rows may have changed before the wanted one. Only
// argument 1, the id, is compared.
static bool hasChangeOf(const QSignalSpy &spy, const QUuid &id)
{
    for (const QList<QVariant> &change : spy) {
        if (change.at(1).toUuid() == id)
            return true;
    }
    return false;
}

// Needs a completed initialize(), since the manager and the connection are used without a check.
// The last row must carry an "id": without one the wait would look for a null id.
void PassageSite::save(const QString &entity, const QList<QVariantHash> &rows)
{
    // constLast() below must not be called on an empty list.
    QVERIFY(!rows.isEmpty());
    // The spy is set up before the write, so a change reported during it is not missed.
    QSignalSpy changes(TarnEntityDataCacheCollection::globalInstance(),
                       &TarnEntityDataCacheCollection::uuidItemChanged);
    QVERIFY(changes.isValid());
    // Central rows name their entity.
    QList<QVariantHash> central = rows;
    for (QVariantHash &row : central)
        row.insert(QStringLiteral("obj_name"), entity);
    QVERIFY(m_manager->saveForeignEntityDataList(entity, central, m_connection));
    // Only the last row is waited for. With a reader and a lock saved together, the wait ends on
    // the lock's change and the reader's is not checked.
    const QUuid last = rows.constLast().value(QStringLiteral("id")).toUuid();
    // Notifications come through a queued connection, so they need the event processing that this
    // wait provides; a plain check here would come too early.
    QTRY_VERIFY_WITH_TIMEOUT(hasChangeOf(changes, last), 30000);
}

QVariantHash PassageSite::controllerRow(const QUuid &id, const QString &name, const QString &type,
                                        const QJsonObject &config)
{
    QVariantHash row = baseRow(id);
    row.insert(QStringLiteral("name"), name);
    row.insert(QStringLiteral("controller_type_id"), int(Tarn::controllerTypeNameToType(type)));
    // The configuration is stored as JSON text, not as an object; an empty one becomes "{}".
    row.insert(QStringLiteral("config"),
               QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    return row;
}

QVariantHash PassageSite::deviceRow(const QUuid &id, const QString &name, Tarn::DeviceType type,
                                    const QUuid &controllerId)
{
    QVariantHash row = baseRow(id);
    row.insert(QStringLiteral("device_name"), name);
    row.insert(QStringLiteral("device_type_id"), int(type));
    row.insert(QStringLiteral("controller_id"), controllerId);
    return row;
}

// The id is returned even when the save failed, so it proves nothing until the caller has checked
// the test state.
QUuid PassageSite::addController(const QString &name, const QString &type,
                                 const QJsonObject &config)
{
    const QUuid id = QUuid::createUuid();
    save(QStringLiteral("controllers"), {controllerRow(id, name, type, config)});
    return id;
}

// An id given in the options is reused and, except for checkPointDevice, its record is taken as
// already saved. Passing the first door's checkPoint, for example, yields a second door at the
// same check point with a new reader, lock and controller.
Door PassageSite::addDoor(const DoorOptions &options)
{
    // The number keeps names apart within a site: the first door has "Считыватель 1" and "Замок
    // 1", the second "Считыватель 2" and "Замок 2".
    const int number = ++m_doors;
    Door door;
    door.controller = options.controller.isNull() ? QUuid::createUuid() : options.controller;
    // By default one controller serves both reader and lock. A separate lock controller must have
    // been saved before, for instance with addController(); no record is written for it here.
    door.lockController =
        options.lockController.isNull() ? door.controller : options.lockController;
    door.checkPoint = options.checkPoint.isNull() ? QUuid::createUuid() : options.checkPoint;
    door.checkPointDevice =
        options.checkPointDevice.isNull() ? QUuid::createUuid() : options.checkPointDevice;
    door.reader = QUuid::createUuid();
    door.lock = QUuid::createUuid();
    // A sensor id given without passSensor is ignored and door.sensor stays null.
    if (options.passSensor)
        door.sensor = options.sensor.isNull() ? QUuid::createUuid() : options.sensor;
    const QString suffix = QString::number(number);

    if (options.controller.isNull())
        save(QStringLiteral("controllers"),
             {controllerRow(door.controller, QStringLiteral("Контроллер ") + suffix,
                            options.controllerType)});
    QList<QVariantHash> devices{deviceRow(door.reader, QStringLiteral("Считыватель ") + suffix,
                                          options.readerType, door.controller),
                                deviceRow(door.lock, QStringLiteral("Замок ") + suffix,
                                          Tarn::LockDevice, door.lockController)};
    // A reused sensor already has its device row, so only a new one is added. Any new sensor sits
    // on the lock's controller, not the reader's.
    if (options.passSensor && options.sensor.isNull())
        devices.append(deviceRow(door.sensor, QStringLiteral("Датчик ") + suffix,
                                 Tarn::PassSensorDevice, door.lockController));
    save(QStringLiteral("devices"), devices);
    if (options.checkPoint.isNull()) {
        QVariantHash point = baseRow(door.checkPoint);
        // With QT_USE_STRINGBUILDER the sum is a builder expression, which does not turn into a
        // QVariant by itself; the explicit QString makes it one.
        point.insert(QStringLiteral("name"), QString(QStringLiteral("Проходная ") + suffix));
        // A zone that is not given leaves its column out of the row instead of writing a null id.
        if (!options.zone.isNull())
            point.insert(QStringLiteral("zone_id"), options.zone);
        if (!options.enterZone.isNull())
            point.insert(QStringLiteral("enter_zone_id"), options.enterZone);
        save(QStringLiteral("check_point"), {point});
    }
    // Written last because it names the check point, devices and controllers above. It is saved
    // even when its id came from the options, which choose only the id.
    QVariantHash device = baseRow(door.checkPointDevice);
    device.insert(QStringLiteral("check_point_id"), door.checkPoint);
    device.insert(QStringLiteral("device_id"), door.reader);
    device.insert(QStringLiteral("controller_id"), door.controller);
    device.insert(QStringLiteral("locking_device_id"), door.lock);
    device.insert(QStringLiteral("locking_controller_id"), door.lockController);
    device.insert(QStringLiteral("device_direction_id"), int(options.direction));
    device.insert(QStringLiteral("is_confirm_pass"), options.passSensor);
    if (options.passSensor)
        device.insert(QStringLiteral("confirm_pass_sensor_id"), door.sensor);
    save(QStringLiteral("check_point_device"), {device});
    return door;
}

} // namespace PassageTest

namespace PassageTest {

// Static and free of site state, so a test can build a row for an existing client's id with the
// other blocked value.
QVariantHash PassageSite::clientRow(const QUuid &id, bool blocked)
{
    QVariantHash row = baseRow(id);
    row.insert(QStringLiteral("surname"), QStringLiteral("Иванов"));
    row.insert(QStringLiteral("name"), QStringLiteral("Иван"));
    row.insert(QStringLiteral("is_blocked"), blocked);
    row.insert(QStringLiteral("is_vip_person"), false);
    return row;
}

// Access runs from the client through the link to the group, and from the group through the rule
// to the role and check point. Each call makes its own group and role, so one client's rule never
// lets in another.
Client PassageSite::addClient(const QUuid &checkPoint, quint64 cardNumber, bool blocked)
{
    Client client{QUuid::createUuid(), QUuid::createUuid(), cardNumber};
    const QUuid group = QUuid::createUuid();
    const QUuid role = QUuid::createUuid();
    save(QStringLiteral("client"), {clientRow(client.client, blocked)});
    QVariantHash card = baseRow(client.card);
    card.insert(QStringLiteral("client_id"), client.client);
    // The central column is a signed 64-bit number: a number with the top bit set is stored
    // by its bits.
    card.insert(QStringLiteral("card_uid"), qint64(cardNumber));
    // Starting a year back makes the card already valid today; no end date is written.
    card.insert(QStringLiteral("card_date_begin"), QDate::currentDate().addYears(-1));
    save(QStringLiteral("cards"), {card});
    QVariantHash groupRow = baseRow(group);
    groupRow.insert(QStringLiteral("name"), QStringLiteral("Сотрудники"));
    save(QStringLiteral("skud_groups"), {groupRow});
    QVariantHash roleRow = baseRow(role);
    roleRow.insert(QStringLiteral("name"), QStringLiteral("Проход"));
    save(QStringLiteral("skud_roles"), {roleRow});
    QVariantHash rule = baseRow(QUuid::createUuid());
    rule.insert(QStringLiteral("skud_group_id"), group);
    rule.insert(QStringLiteral("skud_role_id"), role);
    rule.insert(QStringLiteral("check_point_id"), checkPoint);
    save(QStringLiteral("skud_rules"), {rule});
    // Until this link is saved nothing joins the client to the group, so the rule does not yet
    // concern him.
    QVariantHash link = baseRow(QUuid::createUuid());
    link.insert(QStringLiteral("client_id"), client.client);
    link.insert(QStringLiteral("skud_group_id"), group);
    link.insert(QStringLiteral("is_group_active"), true);
    save(QStringLiteral("client_skud_groups"), {link});
    return client;
}

} // namespace PassageTest
