// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQLite driver's connection over a folder of files.
#include "sqlitetransportdriver.h"
#include "dataresultsqlite.h"
#include "sqlitefileremoval.h"
#include "sqlitefolder.h"
#include "sqlitetablenames.h"

#include <krcore/configinfo.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

SqliteTransportDriver::SqliteTransportDriver()
{
    if (!QSqlDatabase::isDriverAvailable(SqliteFolder::sqlDriverName())) {
        qCritical() << "No SQLITEXT database driver available! Invalid sqlite transport driver "
                       "initialized.";
        qDebug() << "List avaliable sql drivers: " << QSqlDatabase::drivers();
    }
}

SqliteTransportDriver::~SqliteTransportDriver()
{
    // Release the file handles of a connection the framework did not close.
    SqliteTransportDriver::close();
}

QString SqliteTransportDriver::name()
{
    return QObject::tr("Локальная");
}

QString SqliteTransportDriver::type() const
{
    return QStringLiteral("sqlite");
}

bool SqliteTransportDriver::open(const QString &folder, const QString &, const QString &,
                                 const QString &, int, const QString &)
{
    m_isOpen = false;
    m_isOpen = openDbFolder(folder.isEmpty() ? kr::config::Info::localdbPath() : folder);
    if (m_isOpen)
        return true;
    QSqlDatabase db = QSqlDatabase::database(connectionName(), false);
    kr::TransportError error(db.lastError());
    if (!QSqlDatabase::drivers().contains(SqliteFolder::sqlDriverName())) {
        error = kr::TransportError(QStringLiteral("open database failed"),
                                   QStringLiteral("SqliteTransport::open:error SQLITEXT not load"));
    }
    if (db.isOpen()) {
        QSqlQuery query(db);
        if (!execQuery(&query, QStringLiteral("PRAGMA temp_store = 2"), false))
            qWarning() << "can't make temp store in memory";
    }
    m_lastError = error;
    return false;
}

bool SqliteTransportDriver::openDbFolder(const QString &folder)
{
    // A re-open keeps the registered name: close, point at the folder, open, pragmas, attach.
    if (connectionName().isEmpty() || !QSqlDatabase::contains(connectionName()))
        setConnectionName(SqliteFolder::registerConnection());
    QSqlDatabase db = QSqlDatabase::database(connectionName(), false);
    if (!(folder == m_folder && db.isOpen())) {
        if (db.isOpen())
            db.close();
        QString path;
        if (!testDbPath(folder, QString(), &path)) {
            m_connectionFailed = true;
            m_lastError = kr::TransportError(db.lastError());
            qCritical() << "Error connect:" << db.lastError().text();
            return false;
        }
        m_folder = folder;
        db.setDatabaseName(path);
        db.setConnectOptions(SqliteFolder::connectOptions());
        if (!db.open()) {
            m_connectionFailed = true;
            m_lastError = kr::TransportError(db.lastError());
            qCritical() << "Error connect:" << db.lastError().text();
            return false;
        }
        makeDbPragmas(QString());
        const QStringList storages = Kr::separatelyStorages();
        for (const QString &schema : storages) {
            QString schemaPath;
            testDbPath(folder, schema, &schemaPath);
            QSqlQuery query(db);
            execQuery(&query,
                      QStringLiteral("ATTACH DATABASE %1 as %2")
                          .arg(kr::variantops::variantToSqliteSql(schemaPath),
                               kr::variantops::quotedIdentStr(schema)),
                      true);
            makeDbPragmas(schema);
        }
    }
    m_isOpen = true;
    m_connectionFailed = false;
    m_messenger.init(connectionName());
    return true;
}

bool SqliteTransportDriver::reopenConnection()
{
    QSqlDatabase::database(connectionName(), false).close();
    return openDbFolder(m_folder);
}

void SqliteTransportDriver::close()
{
    // At process exit Qt's connection registry may already be gone.
    if (QCoreApplication::instance() && !connectionName().isEmpty() &&
        QSqlDatabase::contains(logConnectionName())) {
        QSqlDatabase::database(logConnectionName(), false).close();
        QSqlDatabase::removeDatabase(logConnectionName());
    }
    m_folder.clear();
    m_inTransaction = false;
    kr::SqlBase::close();
}

bool SqliteTransportDriver::testDbPath(const QString &folder, const QString &schema,
                                       QString *path) const
{
    return SqliteFolder::prepare(folder, schema, path);
}

bool SqliteTransportDriver::makeDbPragmas(const QString &schema)
{
    QSqlQuery query(QSqlDatabase::database(connectionName(), false));
    for (const QString &pragma : SqliteFolder::pragmas(schema))
        execQuery(&query, pragma, false);
    return true;
}

bool SqliteTransportDriver::startTransaction()
{
    if (m_inTransaction)
        return true;
    QSqlQuery query(QSqlDatabase::database(connectionName(), false));
    m_inTransaction = query.exec(QStringLiteral("BEGIN IMMEDIATE TRANSACTION;"));
    return m_inTransaction;
}

static bool endTransaction(SqliteTransportDriver *driver, bool *inTransaction, const QString &sql,
                           const char *warning, kr::TransportError *lastError)
{
    if (!*inTransaction)
        return false;
    *inTransaction = false;
    QSqlQuery query(QSqlDatabase::database(driver->connectionName(), false));
    if (query.exec(sql))
        return true;
    *lastError = kr::TransportError(query.lastError());
    qWarning().noquote() << warning << lastError->toString();
    return false;
}

bool SqliteTransportDriver::commit()
{
    return endTransaction(this, &m_inTransaction, QStringLiteral("COMMIT;"),
                          "Failed commit transaction, error:\n", &m_lastError);
}

bool SqliteTransportDriver::rollback()
{
    return endTransaction(this, &m_inTransaction, QStringLiteral("ROLLBACK;"),
                          "Failed rollback transaction, error:\n", &m_lastError);
}

bool SqliteTransportDriver::truncateTable(QString entityName)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity) {
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(entityName));
        return false;
    }
    QSqlQuery query(connection());
    if (execQuery(
            &query,
            QStringLiteral("DELETE FROM %1")
                .arg(convTableRealName(entity->tableName(), entity->schemaName(), true, true)),
            true)) {
        return true;
    }
    qCritical().noquote() << QStringLiteral("Can`t truncate table %1\nErr: %2")
                                 .arg(entityName, query.lastError().text());
    return false;
}

QString SqliteTransportDriver::convTableName(const QString &table, const QString &schema,
                                             bool quoted, bool withSchema) const
{
    return SqliteTableNames::view(table, schema, quoted, withSchema);
}

QString SqliteTransportDriver::convTableRealName(const QString &table, const QString &schema,
                                                 bool quoted, bool withSchema) const
{
    return SqliteTableNames::storedTable(table, schema, quoted, withSchema);
}

QString SqliteTransportDriver::convSystemTableName(const QString &name, const QString &schema,
                                                   const QString &table, bool quoted) const
{
    return SqliteTableNames::systemObject(name, schema, table, quoted);
}

bool SqliteTransportDriver::removeFile(const QVariant &fileId)
{
    return SqliteFileRemoval(*this).remove(fileId, &m_lastError);
}

kr::DataResult *SqliteTransportDriver::createResult(std::shared_ptr<QSqlQuery> query)
{
    return new DataResultSqlite(std::move(query));
}

bool SqliteTransportDriver::testCurrentSession()
{
    return true;
}

} // namespace kr

#include "moc_sqlitetransportdriver.cpp"
