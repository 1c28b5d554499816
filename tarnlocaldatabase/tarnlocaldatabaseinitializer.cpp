// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocaldatabaseinitializer.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QLoggingCategory>
#include <QSqlQuery>
#include <QSqlRecord>

// Prepares the local SQLite database on a worker thread and leaves the outcome in a flag. run()
// makes two connections of its own, lets initDatabase() bring the tables in line and add the two
// system columns, and goes on to createIndexes() only if that returned true. The entity list,
// index list and column names are read without a lock, so they must be set before start().
static Q_LOGGING_CATEGORY(lcInitializer, "tarn.localdatabase.initializer")

    TarnLocalDatabaseInitializer::TarnLocalDatabaseInitializer(QObject *parent)
    : SqlTaskThread(parent)
{
}

TarnLocalDatabaseInitializer::~TarnLocalDatabaseInitializer()
{
    // The thread must have ended before the members it reads are destroyed. The interruption
    // request makes initDatabase() stop before its next entity; wait() returns at once if the
    // thread was not started.
    cancel();
    requestInterruption();
    wait();
}

void TarnLocalDatabaseInitializer::run()
{
    // Only the names outlive the block: Qt wants no QSqlDatabase handle left when removeDatabase()
    // is called.
    QString localName;
    QString dataName;
    {
        const QSqlDatabase local = KoDbConnect::newLocalConnection();
        localName = local.connectionName();
        dataName =
            kr::DataConnection::cloneConnection(kr::DataConnection::defaultConnection(), QString())
                .connectionName();
    }
    setIsInitialized(initDatabase(localName, dataName));
    if (isInitialized())
        createIndexes(localName);
    QSqlDatabase::database(localName, false).close();
    QSqlDatabase::removeDatabase(localName);
    kr::DataConnection::database(dataName, false).close();
    kr::DataConnection::removeDatabase(dataName);
    Q_EMIT initDatabaseFinished();
}

bool TarnLocalDatabaseInitializer::initDatabase(const QString &localConnectionName,
                                                const QString &dataConnectionName)
{
    kr::DbStructCollection::reset();
    kr::DataConnection data = kr::DataConnection::database(dataConnectionName, true);
    QMetaObject::Connection driverMessages;
    if (kr::TransportDriver *driver = data.driver()) {
        driverMessages = connect(
            driver, &kr::TransportDriver::message, driver,
            [](const QString &text) { qCInfo(lcInitializer).noquote() << text; },
            Qt::DirectConnection);
    }
    // Refused before the restore and the ALTER TABLE statements, so that no other database is
    // altered by them.
    if (data.type() != QLatin1String("local")) {
        qCCritical(lcInitializer).noquote()
            << tr("Соединение по умолчанию должно быть локальным!!!");
        disconnect(driverMessages);
        return false;
    }
    qCInfo(lcInitializer).noquote() << tr("Начало проверки структуры БД");
    data.fullRestoreClassScheme(true);
    QSqlQuery query(QSqlDatabase::database(localConnectionName, true));
    for (const SavingEntityInfo &entity : std::as_const(m_savingEntityList)) {
        if (isCanceled() || isInterruptionRequested())
            break;
        ensureColumn(&query, entity, m_systemSavedFieldName);
        ensureColumn(&query, entity, m_systemNotUpdateFieldName);
    }
    disconnect(driverMessages);
    qCInfo(lcInitializer).noquote() << tr("Проверка структуры БД окончена");
    return true;
}

void TarnLocalDatabaseInitializer::ensureColumn(QSqlQuery *query, const SavingEntityInfo &entity,
                                                const QString &column)
{
    const QString table = entity.localTableName();
    if (!executeQuery(query, QStringLiteral("PRAGMA table_info(%1);")
                                 .arg(kr::variantops::variantToSqliteSql(table))))
        return;
    while (query->next()) {
        if (query->record().value(QStringLiteral("name")).toString() == column)
            return;
    }
    // Table and column names come from the entity model and the settings, never from data.
    if (executeQuery(query, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 INTEGER DEFAULT(0);")
                                .arg(table, column))) {
        qCInfo(lcInitializer).noquote() << QStringLiteral("adding system field ") % column %
                                               QStringLiteral(" in table ") % table;
    }
}

void TarnLocalDatabaseInitializer::createIndexes(const QString &localConnectionName)
{
    // SQLite compares only the index name here: an index whose columns or condition change needs a
    // new name, or the old one stays.
    static const QString shablon = QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)");
    QSqlQuery query(QSqlDatabase::database(localConnectionName, true));
    bool failed = false;
    for (const LocalIndexInfo &index : std::as_const(m_indexesList)) {
        QString sql = shablon.arg(index.indexName(), index.tableName(),
                                  index.columnsList().join(QStringLiteral(", ")));
        // Example: index i on t with columns a, b and condition a > 0 ends in ON t(a, b) WHERE a >
        // 0, and holds only the rows that meet the condition.
        if (!index.condition().isEmpty())
            sql += QStringLiteral(" WHERE ") + index.condition();
        if (!executeQuery(&query, sql))
            failed = true;
        qCDebug(lcInitializer).noquote() << sql;
    }
    if (failed)
        qCCritical(lcInitializer).noquote()
            << tr("При проверке и создании индексов возникли ошибки!");
    else
        qCInfo(lcInitializer).noquote() << tr("Проверены индексы");
}

#include "moc_tarnlocaldatabaseinitializer.cpp"
