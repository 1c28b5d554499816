// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dataconnection.h"
#include "dbstructcollection.h"
#include "itransportdriverplugin.h"
#include "krcorelogging.h"
#include "pluginscollection.h"
#include "settingshandler.h"

#include <QAtomicInteger>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace kr {

namespace {

// Hands out named connections as handles onto shared Data records and forwards the work to a
// transport driver found among the plug-ins. A process-wide registry maps names to records; its
// mutex guards the map, not the use of the records or their drivers. Operations go through
// ensureDriver(), which creates the driver on first use but does not open it; opening is the
// separate step open(). When a driver call fails, its error is copied into the shared record,
// where lastError() finds it through any copy of the handle.
constexpr char defaultName[] = "default";
constexpr char defaultLocalName[] = "default_local";
constexpr char localKey[] = "local";
constexpr char connectionGroup[] = "connection";
constexpr char protocolKey[] = "protocol";

} // namespace

// Shared by the copies of a handle, so a session or error set through one copy is seen through the
// others. Either driver or borrowed is used, not both: ensureDriver() returns a borrowed driver
// before it would create an owned one.
struct DataConnection::Data
{
    QString name;
    QString driverKey;
    Parameters parameters;
    std::unique_ptr<TransportDriver> driver;
    // A driver the connection works over without owning it (database(driver, open)).
    TransportDriver *borrowed = nullptr;
    // Set on failure and not cleared by a later success, so it is meaningful only right after a
    // call that failed.
    TransportError lastError;
    Session session;
};

namespace {

struct ConnectionRegistry
{
    QMutex mutex; // protects connections
    // Shared pointers let a record taken out of the map live on while a handle still refers to it.
    QHash<QString, std::shared_ptr<DataConnection::Data>> connections;
};

ConnectionRegistry &connectionRegistry()
{
    static ConnectionRegistry instance;
    return instance;
}

} // namespace

DataConnection::DataConnection() = default;

DataConnection::DataConnection(std::shared_ptr<Data> data) : d(std::move(data)) {}

// Connection parameters of a driver key from the settings group "database_<key>".
static DataConnection::Parameters parametersFromSettings(const QString &driverKey)
{
    DataConnection::Parameters parameters;
    if (driverKey == QLatin1String(localKey))
        return parameters; // the local driver opens the configured folder
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QStringLiteral("database_") + driverKey;
    // Only the first entry of a comma-separated list is used: "main , archive" gives "main". The
    // hosts below are cut the same way.
    parameters.database = settings->value(group, QStringLiteral("databases"))
                              .toString()
                              .section(QLatin1Char(','), 0, 0)
                              .trimmed();
    parameters.host = settings->value(group, QStringLiteral("hosts"))
                          .toString()
                          .section(QLatin1Char(','), 0, 0)
                          .trimmed();
    // Text that is not a number gives port 0.
    parameters.port = settings->value(group, QStringLiteral("port")).toInt();
    parameters.user = settings->value(group, QStringLiteral("user")).toString();
    parameters.password = settings->value(group, QStringLiteral("password")).toString();
    return parameters;
}

DataConnection DataConnection::namedDefault(const QString &name, const QString &driverKey)
{
    ConnectionRegistry &r = connectionRegistry();
    QMutexLocker locker(&r.mutex);
    // A reference into the hash, valid only while the lock keeps others from changing the map.
    // Lookup and creation share one lock, so two threads asking at once get the same record.
    std::shared_ptr<Data> &data = r.connections[name];
    if (!data) {
        data = std::make_shared<Data>();
        data->name = name;
        data->driverKey = driverKey;
        // Settings are read only when the record is created. Later calls return the existing
        // record, even with another driver key, until it is removed or replaced.
        data->parameters = parametersFromSettings(driverKey);
    }
    return DataConnection(data);
}

DataConnection DataConnection::defaultConnection()
{
    const QString key = SettingsHandler::getInstance()
                            ->value(QLatin1String(connectionGroup), QLatin1String(protocolKey),
                                    QLatin1String(localKey))
                            .toString();
    return namedDefault(QLatin1String(defaultName), key);
}

DataConnection DataConnection::defaultLocalConnection()
{
    // Has its own record, so even when the default connection is local too, the two have separate
    // drivers and sessions.
    return namedDefault(QLatin1String(defaultLocalName), QLatin1String(localKey));
}

DataConnection DataConnection::database(const QString &name, bool open)
{
    // The lock covers only the lookup. Opening happens after it is released, so a slow open does
    // not block the registry, and code run by the driver may use the registry without deadlocking
    // on this non-recursive mutex.
    std::shared_ptr<Data> data;
    {
        ConnectionRegistry &r = connectionRegistry();
        QMutexLocker locker(&r.mutex);
        data = r.connections.value(name);
    }
    DataConnection connection(data);
    if (data && open && !connection.isOpen())
        connection.open();
    return connection;
}

DataConnection DataConnection::database(TransportDriver *driver, bool open)
{
    if (!driver || (open && !driver->isOpen()))
        return DataConnection();
    auto data = std::make_shared<Data>();
    // The name is the driver's address in hexadecimal, so a driver at 0x1f40 gives
    // "borrowed_1f40". It is not entered in the registry and cannot be looked up.
    data->name = QStringLiteral("borrowed_%1").arg(quintptr(driver), 0, 16);
    data->driverKey = driver->type();
    data->borrowed = driver;
    return DataConnection(data);
}

DataConnection DataConnection::addDatabase(const QString &driverKey, const QString &name,
                                           const Parameters &parameters)
{
    // Only the record is made here; the driver is created and opened later. Handles to a replaced
    // record keep using the old one, which is not closed by the replacement.
    auto data = std::make_shared<Data>();
    data->name = name;
    data->driverKey = driverKey;
    data->parameters = parameters;
    ConnectionRegistry &r = connectionRegistry();
    QMutexLocker locker(&r.mutex);
    r.connections.insert(name, data);
    return DataConnection(data);
}

DataConnection DataConnection::cloneConnection(const DataConnection &source, const QString &name)
{
    if (!source.d)
        return DataConnection();
    QString cloneName = name;
    if (cloneName.isEmpty()) {
        static QAtomicInteger<quint64> counter;
        // Counts up across all sources and skips names already registered: the first clone of
        // "default" becomes "default_clone_1". contains() and addDatabase() take the registry lock
        // themselves, so it must not be held here.
        do {
            cloneName = QStringLiteral("%1_clone_%2").arg(source.d->name).arg(++counter);
        } while (contains(cloneName));
    }
    DataConnection clone = addDatabase(source.d->driverKey, cloneName, source.d->parameters);
    // The clone gets a driver of its own. It is returned and stays registered even if opening
    // fails; the caller can tell from isOpen() and lastError().
    if (source.isOpen())
        clone.open();
    return clone;
}

void DataConnection::removeDatabase(const QString &name)
{
    std::shared_ptr<Data> data;
    {
        ConnectionRegistry &r = connectionRegistry();
        QMutexLocker locker(&r.mutex);
        // Taken out under the lock but closed after it, so a slow close does not hold up other
        // lookups. Remaining handles keep the record and see a closed driver.
        data = r.connections.take(name);
    }
    if (data && data->driver)
        data->driver->close();
}

bool DataConnection::contains(const QString &name)
{
    ConnectionRegistry &r = connectionRegistry();
    QMutexLocker locker(&r.mutex);
    return r.connections.contains(name);
}

QStringList DataConnection::connectionNames()
{
    ConnectionRegistry &r = connectionRegistry();
    QMutexLocker locker(&r.mutex);
    return r.connections.keys();
}

QRecursiveMutex &DataConnection::globalQueryMutex()
{
    // Recursive, so a writer already holding it can call another function that locks it on the
    // same thread.
    static QRecursiveMutex mutex;
    return mutex;
}

void DataConnection::setError(const QString &text)
{
    d->lastError = TransportError(text, QString(), QString(), 0, QString());
}

TransportDriver *DataConnection::ensureDriver()
{
    if (!d)
        return nullptr;
    if (d->borrowed)
        return d->borrowed;
    if (d->driver)
        return d->driver.get();
    const QList<ITransportDriverPlugin *> plugins =
        PluginsCollection::instance()->getPluginList<ITransportDriverPlugin>();
    // The first plug-in that lists the key and returns a driver wins; one that returns null is
    // passed over. A failed search is not remembered, so the next call searches again.
    for (ITransportDriverPlugin *plugin : plugins) {
        if (!plugin->listDrivers().contains(d->driverKey))
            continue;
        // The record takes ownership and deletes the driver when the last handle and the registry
        // entry are gone.
        d->driver.reset(plugin->getDriver(d->driverKey));
        if (d->driver)
            return d->driver.get();
    }
    setError(QStringLiteral("no transport driver \"%1\" in the plug-ins of %2")
                 .arg(d->driverKey, PluginsCollection::instance()->pluginsPath()));
    qCWarning(krcoreLog).noquote() << "connection" << d->name << ":" << d->lastError.text();
    return nullptr;
}

bool DataConnection::open()
{
    TransportDriver *driver = ensureDriver();
    if (!driver)
        return false;
    if (d->borrowed)
        return driver->isOpen(); // the owner opens and closes it
    const Parameters &p = d->parameters;
    if (!driver->open(p.database, p.user, p.password, p.host, p.port, p.options)) {
        d->lastError = driver->lastError();
        return false;
    }
    // A database that was never set up gets its system tables and seed accounts now, before
    // anyone logs in to it.
    if (!driver->isNewDb() || driver->initDb())
        return true;
    // Copied before close() so that closing cannot replace the reason for the failure. It is then
    // put back on the driver, so the driver and the connection report the same error.
    TransportError error = driver->lastError();
    if (error.text().isEmpty())
        error = TransportError(QStringLiteral("cannot set up the new database of connection ") +
                               d->name);
    driver->close();
    driver->setLastError(error);
    d->lastError = error;
    // The whole error: its text names the step, the rest says why it failed.
    qCWarning(krcoreLog).noquote() << "connection" << d->name << ":" << error.toString();
    return false;
}

void DataConnection::close()
{
    // Checks the owned driver only, which leaves a borrowed one open. The driver object is kept,
    // so open() can use it again with the same parameters.
    if (d && d->driver)
        d->driver->close();
}

bool DataConnection::isOpen() const
{
    // Uses driver() and not ensureDriver(), so asking about the state does not create a driver.
    const TransportDriver *current = driver();
    return current && current->isOpen();
}

QString DataConnection::type() const
{
    return d ? d->driverKey : QString();
}

QString DataConnection::connectionName() const
{
    return d ? d->name : QString();
}

DataConnection::Parameters DataConnection::parameters() const
{
    return d ? d->parameters : Parameters();
}

TransportDriver *DataConnection::driver() const
{
    if (!d)
        return nullptr;
    return d->borrowed ? d->borrowed : d->driver.get();
}

bool DataConnection::registerSession(const QString &user, const QString &password)
{
    TransportDriver *driver = ensureDriver();
    if (!driver)
        return false;
    // The stored session is replaced even when the login fails, so an earlier valid session is not
    // kept.
    d->session = driver->registerSession(user, password);
    if (d->session.isValid())
        return true;
    d->lastError = driver->lastError();
    return false;
}

Session DataConnection::session() const
{
    return d ? d->session : Session();
}

TransportError DataConnection::lastError() const
{
    // An invalid handle has no record to hold an error, so a fixed one is made up for it.
    if (!d)
        return TransportError(QStringLiteral("invalid connection"), QString(), QString(), 0,
                              QString());
    return d->lastError;
}

bool DataConnection::fullRestoreClassScheme(bool stopOnError)
{
    TransportDriver *driver = ensureDriver();
    if (!driver)
        return false;
    // Stays true when there are no entities. When the walk goes on after failures, lastError()
    // holds the last one and the log has one warning for each.
    bool allRestored = true;
    const QList<KoDbStruct *> entities = DbStructCollection::completeEntitiesInstances(true);
    // The triggers are attempted only once the tables were restored, because && stops at the first
    // false.
    for (const KoDbStruct *entity : entities) {
        // A table without its triggers would hide its changes and deletions from the sites.
        if (driver->restoreClassScheme(entity->entityName()) &&
            driver->restoreTriggers(entity->entityName()))
            continue;
        allRestored = false;
        d->lastError = driver->lastError();
        qCWarning(krcoreLog).noquote()
            << "cannot restore the tables of" << entity->entityName() << ":" << d->lastError.text();
        if (stopOnError)
            return false;
    }
    return allRestored;
}

// Runs one driver operation and keeps the driver's error when it fails.
template <typename Result, typename Call>
static Result runOnDriver(TransportDriver *driver, TransportError *error, Result failed, Call call)
{
    // Must come before any use of error: an invalid handle passes null for both pointers. When a
    // valid handle has no driver, ensureDriver() has already recorded why.
    if (!driver)
        return failed;
    Result result = call(driver);
    // The failed value is also the marker compared against: false for the bool calls, a null
    // pointer for createResult().
    if (result == failed)
        *error = driver->lastError();
    return result;
}

bool DataConnection::getEntityLog(const QString &entity, const QDateTime &from,
                                  LOG_TYPE_OPERATION kind, QList<QVariant> *out)
{
    // The lambda captures by reference, which is fine because runOnDriver() calls it before
    // returning and does not store it.
    return runOnDriver(
        ensureDriver(), d ? &d->lastError : nullptr, false,
        [&](TransportDriver *driver) { return driver->getEntityLog(entity, from, kind, out); });
}

bool DataConnection::saveObject(DataObject *object, bool asNew, bool reload)
{
    // Takes the normal path, with skipExchange off.
    return saveObject(object, asNew, reload, false);
}

bool DataConnection::saveObject(DataObject *object, bool asNew, bool reload, bool skipExchange)
{
    return runOnDriver(
        ensureDriver(), d ? &d->lastError : nullptr, false, [&](TransportDriver *driver) {
            return driver->saveObject(object, asNew, reload, nullptr, skipExchange, false, nullptr);
        });
}

bool DataConnection::saveObjectList(QList<DataObject> &list, bool asNew, bool reload)
{
    return runOnDriver(
        ensureDriver(), d ? &d->lastError : nullptr, false, [&](TransportDriver *driver) {
            return driver->saveObjectList(list, asNew, reload, nullptr, false, false, nullptr);
        });
}

bool DataConnection::delObject(const DataObject *object, bool idOnly)
{
    return runOnDriver(ensureDriver(), d ? &d->lastError : nullptr, false,
                       [&](TransportDriver *driver) { return driver->delObject(object, idOnly); });
}

bool DataConnection::loadObject(DataObject *object, const QVariant &id)
{
    return runOnDriver(ensureDriver(), d ? &d->lastError : nullptr, false,
                       [&](TransportDriver *driver) { return driver->loadObject(object, id); });
}

QVariant DataConnection::findObject(const QVariant &value, const QString &entity,
                                    QMap<QString, QVariant> *fields)
{
    TransportDriver *driver = ensureDriver();
    if (!driver)
        return QVariant();
    const QVariant found = driver->findObject(value, entity, fields);
    // Failure shows as an invalid variant, so validity is tested here instead of the comparison in
    // runOnDriver().
    if (!found.isValid())
        d->lastError = driver->lastError();
    return found;
}

bool DataConnection::updateObjectFieldData(const QString &entity, const QString &field,
                                           const QMap<QString, QVariant> &values)
{
    return runOnDriver(ensureDriver(), d ? &d->lastError : nullptr, false,
                       [&](TransportDriver *driver) {
                           return driver->updateObjectFieldData(entity, field, values);
                       });
}

DataResult *DataConnection::createResult(const DataQuery &query)
{
    // The cast makes Result a DataResult pointer; a bare nullptr would be deduced as
    // std::nullptr_t and the driver's result would not convert to it.
    return runOnDriver(ensureDriver(), d ? &d->lastError : nullptr,
                       static_cast<DataResult *>(nullptr),
                       [&](TransportDriver *driver) { return driver->createResult(query); });
}

} // namespace kr
