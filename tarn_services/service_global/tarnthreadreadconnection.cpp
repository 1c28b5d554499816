// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnthreadreadconnection.h"

#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThreadStorage>

#include <memory>

namespace {

// Negative: KiB rather than pages.
constexpr int readPageCacheKiB = -4096;

// A read visits most of its pages once and the files stay in the system's cache: each storage
// of a thread's connection keeps a small page cache, not the folder's large one, which a
// long list read would fill and the connection hold for as long as its thread lives.
void limitPageCache(const QString &connection)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    QStringList storages;
    if (query.exec(QStringLiteral("PRAGMA database_list"))) {
        while (query.next())
            storages.append(query.value(1).toString());
    }
    query.finish();
    for (const QString &storage : std::as_const(storages)) {
        if (storage == QLatin1String("temp"))
            continue;
        query.exec(QStringLiteral("PRAGMA %1.cache_size=%2")
                       .arg(kr::variantops::quotedIdentStr(storage, true))
                       .arg(readPageCacheKiB));
    }
}

class ThreadConnection
{
public:
    ~ThreadConnection() { remove(); }

    QString name()
    {
        if (!m_name.isEmpty()) {
            if (m_identity == KoDbConnect::localDatabaseIdentity() && isOpen())
                return m_name;
            remove();
        }
        m_name = KoDbConnect::newLocalConnection(QString()).connectionName();
        limitPageCache(m_name);
        m_identity = KoDbConnect::localDatabaseIdentity();
        return m_name;
    }

    QSqlQuery *prepared(const QString &sql)
    {
        const QString connection = name(); // a reopened connection has dropped its statements
        if (connection.isEmpty())
            return nullptr;
        if (const auto found = m_prepared.constFind(sql); found != m_prepared.cend())
            return found->get();
        if (m_prepared.size() >= TarnThreadReadConnection::maxPreparedQueries)
            m_prepared.clear();
        auto query = std::make_shared<QSqlQuery>(QSqlDatabase::database(connection, false));
        if (!query->prepare(sql))
            return nullptr;
        m_prepared.insert(sql, query);
        return query.get();
    }

private:
    bool isOpen() const { return QSqlDatabase::database(m_name, false).isOpen(); }

    void remove()
    {
        m_prepared.clear(); // statements go before their connection
        if (m_name.isEmpty())
            return;
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
    }

    QString m_name;
    QString m_identity;                                    // of the file the connection opened
    QHash<QString, std::shared_ptr<QSqlQuery>> m_prepared; // by statement text
};

} // namespace

static ThreadConnection &threadConnection()
{
    // Not thread_local: those of a QThread are destroyed after wait() on it has returned, and by
    // then the process may be ending, with Qt's list of connections gone. QThreadStorage's
    // go before wait() returns.
    static QThreadStorage<ThreadConnection *> connections;
    if (!connections.hasLocalData())
        connections.setLocalData(new ThreadConnection);
    return *connections.localData();
}

QString TarnThreadReadConnection::name()
{
    return threadConnection().name();
}

QSqlQuery *TarnThreadReadConnection::preparedQuery(const QString &sql)
{
    return threadConnection().prepared(sql);
}
