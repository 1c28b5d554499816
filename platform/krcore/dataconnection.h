// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "dataobject.h"
#include "dataquery.h"
#include "krcore_export.h"
#include "session.h"
#include "transportdriver.h"
#include "transporterror.h"

#include <QDateTime>
#include <QList>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

namespace kr {

class DataResult;

// What a driver opens a connection with.
struct ConnectionParameters
{
    QString database;
    QString user;
    QString password;
    QString host;
    int port = 0;
    QString options;
};

// A named connection of the framework: a transport driver (from a plug-in, by driver key
// "local", "pgsql", ...) and the parameters it opens with. A handle: copies share the
// connection; the registry keeps it until removeDatabase(). A connection (its driver) is
// used by one thread at a time; other threads clone it.
class KRCORE_EXPORT DataConnection
{
public:
    using Parameters = ConnectionParameters;

    // An invalid connection.
    DataConnection();

    // The framework's default connection "default": driver key from the setting
    // "connection"/"protocol" ("local" when unset).
    static DataConnection defaultConnection();
    // The default connection on the "local" driver, "default_local".
    static DataConnection defaultLocalConnection();
    // The registered connection of that name (invalid when none), opened when `open`.
    static DataConnection database(const QString &name, bool open = true);
    // An unregistered connection over a driver the caller keeps: it neither owns nor closes
    // it, and open() only reports whether the driver is open. With `open`, a driver that is
    // not open gives an invalid connection.
    static DataConnection database(kr::TransportDriver *driver, bool open);
    // Registers a connection on a driver key; an existing one of the name is replaced.
    static DataConnection addDatabase(const QString &driverKey, const QString &name,
                                      const Parameters &parameters = Parameters());
    // A new connection with the source's driver key and parameters; an empty name makes a
    // fresh unique one. Opened when the source is open.
    static DataConnection cloneConnection(const DataConnection &source, const QString &name);
    // Closes and unregisters a connection.
    static void removeDatabase(const QString &name);
    static bool contains(const QString &name);
    static QStringList connectionNames();
    // The one process-wide lock every local writer holds.
    static QRecursiveMutex &globalQueryMutex();

    bool isValid() const { return d != nullptr; }
    // Opens the driver; a database the driver reports as new (isNewDb) is set up (initDb)
    // before open returns. A failed set-up closes the driver and fails with its error.
    bool open();
    void close();
    bool isOpen() const;
    // The driver key ("local" for the SQLite driver).
    QString type() const;
    QString driverName() const { return type(); }
    QString connectionName() const;
    Parameters parameters() const;
    // Null until open() created it; owned by the connection.
    kr::TransportDriver *driver() const;

    bool registerSession(const QString &user, const QString &password);
    kr::Session session() const;
    kr::TransportError lastError() const;

    // Brings every entity's tables in line with the model: the driver's restoreClassScheme
    // and restoreTriggers for each entity in model order. With stopOnError the first failure ends
    // the walk. True when every entity succeeded.
    bool fullRestoreClassScheme(bool stopOnError = true);
    bool getEntityLog(const QString &entity, const QDateTime &from, kr::LOG_TYPE_OPERATION kind,
                      QList<QVariant> *out);

    bool saveObject(kr::DataObject *object, bool asNew = false, bool reload = true);
    // skipExchange: the row is written as it is, without matching a stored record first.
    bool saveObject(kr::DataObject *object, bool asNew, bool reload, bool skipExchange);
    bool saveObjectList(QList<kr::DataObject> &list, bool asNew = false, bool reload = true);
    bool delObject(const kr::DataObject *object, bool idOnly = false);
    bool loadObject(kr::DataObject *object, const QVariant &id);
    QVariant findObject(const QVariant &value, const QString &entity,
                        QMap<QString, QVariant> *fields = nullptr);
    bool updateObjectFieldData(const QString &entity, const QString &field,
                               const QMap<QString, QVariant> &values);
    // A new result set owned by the caller, null on failure.
    kr::DataResult *createResult(const kr::DataQuery &query);

    struct Data; // opaque, shared by the copies of a connection

private:
    explicit DataConnection(std::shared_ptr<Data> data);
    // The registered connection of that name, registered on the driver key when missing.
    static DataConnection namedDefault(const QString &name, const QString &driverKey);
    // The driver, created on first use; null with the last error set when none is found.
    kr::TransportDriver *ensureDriver();
    void setError(const QString &text);

    std::shared_ptr<Data> d;
};

} // namespace kr
