// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "kodbconnect.h"
#include "configinfo.h"
#include "kr.h"
#include "krcorelogging.h"
#include "secretrule.h"
#include "settingshandler.h"
#include "variantops.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <sys/stat.h>

namespace {

// Opens named Qt SQL connections to the local database files and to the central database, and
// registers a service session on a central connection. Both openers reuse a connection already
// registered under the requested name, and hand back a closed one when opening fails, so callers
// must check isOpen(). registerSession() publishes its new session id only once the server has
// accepted it, and psqlSession() reads that id under the same mutex.
constexpr char localDriver[] = "SQLITEXT";
constexpr char webDriver[] = "PSQLWEB";
constexpr char postgresDriver[] = "QPSQL";
// The timeout is in milliseconds: a statement waits up to 10 seconds for another connection's lock
// before it fails as busy.
constexpr char localOptions[] = "QSQLITE_BUSY_TIMEOUT=10000";
constexpr char postgresOptions[] = "connect_timeout=15";
constexpr char webHostPrefix[] = "ws:";
constexpr char postgresGroup[] = "database_pgsql";
constexpr int sessionSeconds = 86400;

QMutex &sessionMutex()
{
    static QMutex mutex; // protects storedSession()
    return mutex;
}

// Hands out a reference, so callers hold sessionMutex() for as long as they use it. The id is null
// until a session has been registered.
QUuid &storedSession()
{
    static QUuid session;
    return session;
}

// A requested name is returned as it is, even when it is already registered. Generated names share
// one counter across prefixes: "krcore_local_1" may be followed by "krcore_pgsql_2". The counter
// is atomic, so two threads never draw the same number.
QString uniqueName(const QString &requested, const char *prefix)
{
    if (!requested.isEmpty())
        return requested;
    static QAtomicInteger<quint64> counter;
    QString name;
    do {
        name = QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(++counter);
    } while (QSqlDatabase::contains(name));
    return name;
}

// Adding a connection under an existing name would replace the one in use, so that one is returned
// instead, unopened. It keeps its own driver; the argument counts only for a new name.
QSqlDatabase connectionNamed(const QString &name, const QString &driver)
{
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name, false);
    return QSqlDatabase::addDatabase(driver, name);
}

} // namespace

// The same settings as the local folder's own connection: in WAL mode a commit then needs no
// fsync, and the page cache holds the indexes a bulk load keeps reading.
static void setLocalPragmas(const QSqlDatabase &db, const QString &prefix)
{
    static const char *const pragmas[] = {
        "PRAGMA %1synchronous=NORMAL", "PRAGMA %1cache_size=50000", "PRAGMA %1temp_store=MEMORY"};
    QSqlQuery query(db);
    for (const char *pragma : pragmas) {
        if (!query.exec(QString::fromLatin1(pragma).arg(prefix)))
            qCWarning(krcoreLog).noquote()
                << "cannot set" << query.lastQuery() << ":" << query.lastError().text();
    }
}

// Adds device and inode to the path, so that a file put in place of the old one under the same
// name can be told from it. While the file cannot be examined, the path alone is returned.
QString KoDbConnect::localDatabaseIdentity()
{
    const QString file = QDir(kr::config::Info::localdbPath())
                             .filePath(Kr::mainStorageName() + QLatin1String(".db"));
    struct stat info = {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return file;
    return QStringLiteral("%1|%2|%3").arg(file).arg(info.st_dev).arg(info.st_ino);
}

QSqlDatabase KoDbConnect::newLocalConnection(const QString &requestedName)
{
    return newLocalConnection(requestedName, Kr::separatelyStorages());
}

QSqlDatabase KoDbConnect::newLocalConnection(const QString &requestedName,
                                             const QStringList &attached)
{
    const QString name = uniqueName(requestedName, "krcore_local");
    QSqlDatabase db = connectionNamed(name, QLatin1String(localDriver));
    // A connection that is already open comes back unchanged; the schemas in `attached` are not
    // applied to it.
    if (db.isOpen())
        return db;
    const QDir folder(kr::config::Info::localdbPath());
    db.setDatabaseName(folder.filePath(Kr::mainStorageName() + QLatin1String(".db")));
    db.setConnectOptions(QLatin1String(localOptions));
    // The failed connection stays registered, so a later call with the same name finds it and
    // tries to open it again.
    if (!db.open()) {
        qCWarning(krcoreLog).noquote() << "cannot open the local database" << db.databaseName()
                                       << ":" << db.lastError().text();
        return db;
    }
    setLocalPragmas(db, QString());
    // Bulk loads touch the same index pages batch after batch: checkpointing less often
    // copies each of them to the database file once instead of after every commit.
    QSqlQuery checkpoint(db);
    if (!checkpoint.exec(QStringLiteral("PRAGMA wal_autocheckpoint=10000")))
        qCWarning(krcoreLog).noquote()
            << "cannot set the checkpoint interval:" << checkpoint.lastError().text();
    for (const QString &schema : attached) {
        const QString file = folder.filePath(schema + QLatin1String(".db"));
        // SQLite normally creates a missing file on ATTACH; skipping it avoids leaving an empty
        // database behind.
        if (!QFileInfo::exists(file))
            continue;
        QSqlQuery attach(db);
        const QString quoted = kr::variantops::quotedIdentStr(schema, true);
        const QString sql = QStringLiteral("ATTACH DATABASE %1 AS %2")
                                .arg(kr::variantops::variantToSqliteSql(file), quoted);
        if (attach.exec(sql))
            setLocalPragmas(db, quoted + QLatin1Char('.'));
        else
            qCWarning(krcoreLog).noquote()
                << "cannot attach" << file << ":" << attach.lastError().text();
    }
    return db;
}

QSqlDatabase KoDbConnect::newPGSQLConnection(const QString &requestedName)
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QLatin1String(postgresGroup);
    // Only the first entry of the comma-separated list is used: "a, b" gives "a". The database
    // name below is picked the same way.
    const QString host = settings->value(group, QStringLiteral("hosts"))
                             .toString()
                             .section(QLatin1Char(','), 0, 0)
                             .trimmed();
    // The host's prefix, in upper or lower case, selects the driver. It has to be known before
    // connectionNamed(), because a connection's driver is fixed when it is added.
    const bool web = host.startsWith(QLatin1String(webHostPrefix), Qt::CaseInsensitive);
    const QString name = uniqueName(requestedName, "krcore_pgsql");
    QSqlDatabase db = connectionNamed(name, QLatin1String(web ? webDriver : postgresDriver));
    if (db.isOpen())
        return db;
    db.setHostName(host);
    db.setDatabaseName(settings->value(group, QStringLiteral("databases"))
                           .toString()
                           .section(QLatin1Char(','), 0, 0)
                           .trimmed());
    // A missing or non-numeric port converts to 0, which leaves the port unset.
    const int port = settings->value(group, QStringLiteral("port")).toInt();
    if (port > 0)
        db.setPort(port);
    db.setUserName(settings->value(group, QStringLiteral("user")).toString());
    db.setPassword(settings->value(group, QStringLiteral("password")).toString());
    db.setConnectOptions(QLatin1String(postgresOptions));
    const bool opened = db.open();
    // The address libpq tried: without a host its Unix socket, without a port 5432.
    const QString address = QStringLiteral("%1:%2")
                                .arg(host.isEmpty() ? QStringLiteral("local socket") : host)
                                .arg(port > 0 ? port : 5432);
    // The address is part of the text, so the same error on another host counts as a new reason.
    const QString failure =
        opened ? QString() : address + QLatin1String(": ") + db.lastError().text();
    // Callers retry every few seconds while the central database is away: say it once, and again
    // only when the reason changes or after it was back.
    static QMutex failureMutex;
    static QString lastFailure;
    QMutexLocker locker(&failureMutex);
    if (failure != lastFailure && !failure.isEmpty())
        qCWarning(krcoreLog).noquote() << "cannot open the central database on" << failure;
    else if (!failure.isEmpty())
        qCDebug(krcoreLog).noquote() << "cannot open the central database on" << failure;
    // Success stores an empty text, which makes the next failure news again: the same error twice,
    // a success, then that error once more logs a warning, a debug line, nothing, and a warning.
    lastFailure = failure;
    return db;
}

QUuid KoDbConnect::psqlSession()
{
    QMutexLocker locker(&sessionMutex());
    return storedSession();
}

bool KoDbConnect::registerSession(const QString &connectionName, const QString &serviceUuid,
                                  const QString &apiKey)
{
    // Passing true opens a registered connection that is still closed; an unknown name gives an
    // invalid one, which the next test rejects.
    QSqlDatabase db = QSqlDatabase::database(connectionName, true);
    if (!db.isOpen())
        return false;
    // The id is made up here and sent to the server, not assigned by it.
    const QUuid session = QUuid::createUuid();
    QSqlQuery query(db);
    // A server without the function refuses the statement already here; run on, and the
    // warning would quote the driver's empty "EXECUTE" instead.
    const bool prepared = query.prepare(
        QStringLiteral("SELECT user_id_out, error FROM access_permissions_system.register_session"
                       "(?::varchar, ?::varchar, ?::varchar, ?::integer, ?::varchar)"));
    // The placeholders are positional, so the values must be added in the order of the function's
    // arguments.
    query.addBindValue(serviceUuid);
    query.addBindValue(apiKey);
    query.addBindValue(session.toString(QUuid::WithoutBraces));
    query.addBindValue(sessionSeconds);
    query.addBindValue(QHostInfo::localHostName());
    // The server's texts may quote the statement with its bound values: never the api key.
    if (!prepared || !query.exec() || !query.next()) {
        // The condition stops at the first step that fails, so after a failed prepare() nothing is
        // executed and lastError() still holds its reason. An answer without a row ends here too.
        qCWarning(krcoreLog).noquote()
            << "cannot register the service session of" << serviceUuid << ":"
            << kr::SecretRule::withoutValues(query.lastError().text(), {apiKey});
        return false;
    }
    // The server reports a refusal as a normal row: a null user id, with the reason in the second
    // column.
    if (query.value(0).isNull()) {
        qCWarning(krcoreLog).noquote()
            << "service session of" << serviceUuid
            << "refused:" << kr::SecretRule::withoutValues(query.value(1).toString(), {apiKey});
        return false;
    }
    // Locked only now, so readers of the session do not wait for the server. The failing paths
    // above return earlier and leave the previous session in place.
    QMutexLocker locker(&sessionMutex());
    storedSession() = session;
    return true;
}
