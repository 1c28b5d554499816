// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "decisionsite.h"
#include "benchmeasures.h"

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabaseinitializer.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>

#include <tarncore/tarn.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarndevicescache.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudgroupscache.h>
#include <tarncore/tarnskudrolescache.h>
#include <tarncore/tarnskudrulescache.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>

// Generates a test site in a local database and loads it into the process-wide caches. open()
// comes first: it points settings and plug-ins at temporary folders, prepares the database and
// makes the connection and manager that save() works with. write() then builds the rows table by
// table from baseRow(), stores them through save() and keeps the ids and card numbers which the
// accessors hand out. fillCaches() reads what was stored, so it comes last.
static constexpr int batchRows = 2000;

// The columns that the rows of each table here start with; callers insert the entity's own beside
// them. Both time stamps come from one reading of the clock, so they are equal within a row.
static QVariantHash baseRow(const QUuid &id, const QString &entity)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("obj_name"), entity},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

// Clients 0, 50, 100 and so on are blocked, 2000 of the default 100000. write() stores the result
// and passingCardNumbers() filters by it, so a change here reaches both.
static bool isBlocked(int client)
{
    return client % 50 == 0;
}

QList<quint64> DecisionSite::passingCardNumbers() const
{
    QList<quint64> cards;
    for (int n = 0; n < m_cardNumbers.size(); ++n) {
        // Card n belongs to client n % clients, as write() deals them out, so the index alone
        // gives the owner. With 100000 clients, card 100050 belongs to the blocked client 50 and
        // is left out; card 100051 stays.
        if (!isBlocked(n % m_size.clients))
            cards.append(m_cardNumbers.at(n));
    }
    return cards;
}

DecisionSite::DecisionSite(const DecisionSiteSize &size) : m_size(size) {}

DecisionSite::~DecisionSite()
{
    // Qt wants a connection out of use before it is removed, so the manager, which save() hands
    // this connection's name, goes first.
    m_manager.reset();
    // The name is still empty when open() was not called or failed before its last steps.
    if (!m_connection.isEmpty())
        QSqlDatabase::removeDatabase(m_connection);
}

// The first step that fails puts its text in error, which must not be null, and ends the set-up
// with m_manager still unset. save() uses the manager unchecked, so write() may follow only a true
// result.
bool DecisionSite::open(QString *error)
{
    // QTemporaryDir creates its folder in the constructor, which cannot report a failure, so it is
    // asked for here.
    if (!m_config.isValid() || !m_plugins.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The transport plug-in and the fake controller plug-in in one plug-ins folder.
    for (const QString &folder :
         {QStringLiteral(TRANSPORT_PLUGIN_DIR), QStringLiteral(CONTROLLER_TEST_PLUGIN_DIR)}) {
        const QDir dir(folder);
        // Only the transport of the build's plug-ins folder: the real controller plug-ins
        // beside it would make real controllers for the site's type names.
        const QStringList only = folder == QLatin1String(TRANSPORT_PLUGIN_DIR)
                                     ? QStringList{QStringLiteral("libdbtransportplugin.so")}
                                     : QStringList();
        // An empty filter list lets every file through, so the fake plug-in's folder is taken
        // whole, while the transport's folder yields at most the one library.
        const QStringList files = dir.entryList(only, QDir::Files);
        for (const QString &file : files)
            QFile::link(dir.absoluteFilePath(file), m_plugins.filePath(file));
    }
    // Paths and environment are set before the first connection is made, so that whatever reads
    // them from here on gets the temporary folders.
    SettingsHandler::initialize(m_config.path());
    kr::config::Info::pathInitialize(m_config.path());
    qputenv("TARN_PLUGINS_PATH", QFile::encodeName(m_plugins.path()));
    // The same name as the default controllerType of DecisionSiteSize. The two have to agree for
    // the fake plug-in to serve the controller that write() stores.
    qputenv("TARN_FAKE_CONTROLLER_TYPES", "OsdpController");
    kr::DataConnection connection = kr::DataConnection::defaultConnection();
    if (!connection.open() ||
        !connection.registerSession(
            TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName(),
            TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword())) {
        *error = connection.lastError().text();
        return false;
    }
    // The path starts with ":/", so the plan is a Qt resource built into the program and not a
    // file on disk. It decides which entities and indexes the initializer below is given.
    ExchangeLocalInfo plan;
    if (!plan.fillFromFile(QStringLiteral(":/exchange_settings.json"))) {
        *error = QStringLiteral("no exchange plan");
        return false;
    }
    TarnLocalDatabaseInitializer initializer;
    initializer.setSavingEntityList(plan.savingEntityMap().values());
    initializer.setIndexesList(plan.indexesList());
    initializer.setSystemSavedFieldName(TarnLocalDatabaseManagerSettings::systemSavedFieldName());
    initializer.setSystemNotUpdateFieldName(
        TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName());
    initializer.start();
    // Ten minutes at most. The end of the wait says only that the work is over, so its success is
    // asked for separately.
    if (!initializer.wait(QDeadlineTimer(600000)) || !initializer.isInitialized()) {
        *error = QStringLiteral("local database not initialised");
        return false;
    }
    // Only the name is kept: Qt's registry finds the connection by it, and the destructor removes
    // it by the same name.
    m_connection = KoDbConnect::newLocalConnection().connectionName();
    m_manager = std::make_unique<TarnLocalDatabaseManager>();
    return true;
}

// Stores the rows in slices of batchRows: 100000 clients take 50 calls, an empty list none, which
// counts as success. The first slice that fails ends it, and the slices before it are not undone
// here.
bool DecisionSite::save(const QString &entity, const QList<QVariantHash> &rows, QString *error)
{
    for (qsizetype at = 0; at < rows.size(); at += batchRows) {
        // mid() shortens the last slice to what is left: 4500 rows go as 2000, 2000 and 500.
        if (!m_manager->saveForeignEntityDataList(entity, rows.mid(at, batchRows), m_connection)) {
            *error = QStringLiteral("saving %1 failed").arg(entity);
            return false;
        }
    }
    return true;
}

bool DecisionSite::setControllerConfig(const QJsonObject &config, QString *error)
{
    // The id is the one write() made, so each later call saves under the same id, with fresh time
    // stamps and the new configuration.
    QVariantHash controllerRow = baseRow(m_controller, QStringLiteral("controllers"));
    controllerRow.insert(QStringLiteral("name"), QStringLiteral("Контроллер"));
    controllerRow.insert(QStringLiteral("controller_type_id"),
                         int(Tarn::controllerTypeNameToType(m_size.controllerType)));
    // The column takes compact JSON text; the empty object that write() passes becomes "{}".
    controllerRow.insert(QStringLiteral("config"),
                         QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    return save(QStringLiteral("controllers"), {controllerRow}, error);
}

// Goes from rows that others refer to towards the rows that refer to them, ending with the cards.
// A failed save() ends it with the earlier tables already stored. The id lists are appended to and
// not cleared, so call it once per object.
bool DecisionSite::write(QString *error)
{
    m_controller = QUuid::createUuid();
    const QUuid controller = m_controller;
    if (!setControllerConfig(QJsonObject(), error))
        return false;

    QList<QVariantHash> devices;
    QList<QVariantHash> points;
    QList<QVariantHash> pointDevices;
    QList<QUuid> pointIds;
    for (int i = 0; i < m_size.checkPoints; ++i) {
        const QUuid point = QUuid::createUuid();
        const QUuid reader = QUuid::createUuid();
        const QUuid lock = QUuid::createUuid();
        const QUuid pointDevice = QUuid::createUuid();
        pointIds.append(point);
        // These four lists grow together, so one index means the same door in each: the benchmark
        // pairs reader i with lock i.
        m_checkPoints.append(point);
        m_readers.append(reader);
        m_locks.append(lock);
        m_checkPointDevices.append(pointDevice);
        // Reader and lock go into the same table and differ in id and type, so 500 check points
        // give 1000 devices.
        for (const auto &[id, type] :
             {std::pair{reader, Tarn::CardReaderDevice}, std::pair{lock, Tarn::LockDevice}}) {
            QVariantHash device = baseRow(id, QStringLiteral("devices"));
            device.insert(QStringLiteral("device_name"), QStringLiteral("Устройство %1").arg(i));
            device.insert(QStringLiteral("device_type_id"), int(type));
            device.insert(QStringLiteral("controller_id"), controller);
            devices.append(device);
        }
        QVariantHash pointRow = baseRow(point, QStringLiteral("check_point"));
        pointRow.insert(QStringLiteral("name"), QStringLiteral("Проходная %1").arg(i));
        points.append(pointRow);
        // One row ties a check point to its reader and its lock. Both controller columns hold the
        // same id, since the site has a single controller.
        QVariantHash pointDeviceRow = baseRow(pointDevice, QStringLiteral("check_point_device"));
        pointDeviceRow.insert(QStringLiteral("check_point_id"), point);
        pointDeviceRow.insert(QStringLiteral("device_id"), reader);
        pointDeviceRow.insert(QStringLiteral("controller_id"), controller);
        pointDeviceRow.insert(QStringLiteral("locking_device_id"), lock);
        pointDeviceRow.insert(QStringLiteral("locking_controller_id"), controller);
        pointDeviceRow.insert(QStringLiteral("device_direction_id"), 1);
        pointDeviceRow.insert(QStringLiteral("is_confirm_pass"), false);
        pointDevices.append(pointDeviceRow);
    }
    if (!save(QStringLiteral("devices"), devices, error) ||
        !save(QStringLiteral("check_point"), points, error) ||
        !save(QStringLiteral("check_point_device"), pointDevices, error))
        return false;

    const QUuid role = QUuid::createUuid();
    QVariantHash roleRow = baseRow(role, QStringLiteral("skud_roles"));
    roleRow.insert(QStringLiteral("name"), QStringLiteral("Проход"));
    QList<QUuid> groups;
    QList<QVariantHash> groupRows;
    QList<QVariantHash> rules;
    for (int g = 0; g < m_size.groups; ++g) {
        const QUuid group = QUuid::createUuid();
        groups.append(group);
        QVariantHash groupRow = baseRow(group, QStringLiteral("skud_groups"));
        groupRow.insert(QStringLiteral("name"), QStringLiteral("Группа %1").arg(g));
        groupRows.append(groupRow);
        // Each group gets a rule for each check point, 20 x 500 = 10000 rules by default, so a
        // client's group does not limit where he may pass.
        for (const QUuid &point : std::as_const(pointIds)) {
            QVariantHash rule = baseRow(QUuid::createUuid(), QStringLiteral("skud_rules"));
            rule.insert(QStringLiteral("skud_group_id"), group);
            rule.insert(QStringLiteral("skud_role_id"), role);
            rule.insert(QStringLiteral("check_point_id"), point);
            rules.append(rule);
        }
    }
    if (!save(QStringLiteral("skud_roles"), {roleRow}, error) ||
        !save(QStringLiteral("skud_groups"), groupRows, error) ||
        !save(QStringLiteral("skud_rules"), rules, error))
        return false;

    QList<QVariantHash> clients;
    QList<QVariantHash> links;
    QList<QUuid> clientIds;
    for (int c = 0; c < m_size.clients; ++c) {
        const QUuid client = QUuid::createUuid();
        clientIds.append(client);
        QVariantHash row = baseRow(client, QStringLiteral("client"));
        row.insert(QStringLiteral("surname"), QStringLiteral("Клиент %1").arg(c));
        row.insert(QStringLiteral("is_blocked"), isBlocked(c));
        clients.append(row);
        QVariantHash link = baseRow(QUuid::createUuid(), QStringLiteral("client_skud_groups"));
        link.insert(QStringLiteral("client_id"), client);
        // Clients are dealt to the groups in turn: of 20 groups, client 45 gets number 5. The
        // remainder needs at least one group once there is a client.
        link.insert(QStringLiteral("skud_group_id"), groups.at(c % groups.size()));
        link.insert(QStringLiteral("is_group_active"), true);
        links.append(link);
    }
    if (!save(QStringLiteral("client"), clients, error) ||
        !save(QStringLiteral("client_skud_groups"), links, error))
        return false;
    QList<QVariantHash> cards;
    // A start one year back puts today inside the term of each card.
    const QDate begin = QDate::currentDate().addYears(-1);
    for (int n = 0; n < m_size.cards; ++n) {
        // Steps of 7919 keep the numbers distinct: card 0 is 268435456, card 1 is 268443375, and
        // the last of 200000 is 1852227537. The cast comes before the product, so it is computed
        // in 64 bits.
        const quint64 number = 0x10000000ULL + quint64(n) * 7919;
        m_cardNumbers.append(number);
        QVariantHash card = baseRow(QUuid::createUuid(), QStringLiteral("cards"));
        // 200000 cards over 100000 clients give two each: client 0 holds cards 0 and 100000.
        // passingCardNumbers() relies on this order.
        card.insert(QStringLiteral("client_id"), clientIds.at(n % clientIds.size()));
        card.insert(QStringLiteral("card_uid"), qint64(number));
        card.insert(QStringLiteral("card_date_begin"), begin);
        cards.append(card);
    }
    return save(QStringLiteral("cards"), cards, error);
}

void DecisionSite::fillCaches()
{
    // The collection belongs to the process and not to a site, which is why this method can be
    // static.
    auto *caches = TarnEntityDataCacheCollection::globalInstance();
    caches->appendCache<TarnCheckPointCache>();
    caches->appendCache<TarnControllersCache>();
    caches->appendCache<TarnDevicesCache>();
    caches->appendCache<TarnCheckPointDeviceCache>();
    caches->appendCache<TarnCardCache>();
    caches->appendCache<TarnSkudRolesCache>();
    caches->appendCache<TarnSkudRulesCache>();
    caches->appendCache<TarnSkudGroupsCache>();
    caches->appendCache<TarnClientPermissionsCache>();
    caches->appendCache<TarnClientSkudGroupsCache>();
    // Refreshed only after all ten caches are registered, so that this call and the check below
    // cover every one of them.
    caches->refreshAllData(true);
    // The wait runs the event loop instead of blocking, so events for this thread are still
    // handled while the caches load.
    BenchMeasures::waitFor([caches] { return caches->isAllFilled(); }, 600000);
}
