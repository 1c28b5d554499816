// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localrunconnection.h"

#include <krcore/kodbconnect.h>

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>

namespace {

// Guards every instance's state and the set; taken once a run, so one lock for all is enough.
QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<LocalRunConnection *> &registry()
{
    static QSet<LocalRunConnection *> connections;
    return connections;
}

} // namespace

LocalRunConnection::LocalRunConnection()
{
    QMutexLocker locker(&registryMutex());
    registry().insert(this);
}

LocalRunConnection::~LocalRunConnection()
{
    QMutexLocker locker(&registryMutex());
    registry().remove(this);
    closeLocked();
}

QString LocalRunConnection::take()
{
    QMutexLocker locker(&registryMutex());
    if (m_database.isValid()) {
        // Parked, the driver belongs to no thread and may be taken by this one.
        m_database.driver()->moveToThread(QThread::currentThread());
        m_parked = false;
        if (m_database.isOpen() && m_identity == KoDbConnect::localDatabaseIdentity())
            return m_database.connectionName();
        closeLocked();
    }
    m_database = KoDbConnect::newLocalConnection();
    m_identity = KoDbConnect::localDatabaseIdentity();
    return m_database.connectionName();
}

void LocalRunConnection::setBeforeClose(const std::function<void()> &beforeClose)
{
    QMutexLocker locker(&registryMutex());
    m_beforeClose = beforeClose;
}

void LocalRunConnection::park()
{
    QMutexLocker locker(&registryMutex());
    if (!m_database.isValid())
        return;
    QSqlQuery(m_database).exec(QStringLiteral("PRAGMA shrink_memory"));
    m_database.driver()->moveToThread(nullptr);
    m_parked = true;
}

void LocalRunConnection::drop()
{
    QMutexLocker locker(&registryMutex());
    closeLocked();
}

void LocalRunConnection::checkpointIfDue()
{
    // Taken by this run, the connection is not touched by closeParked(): no lock while the
    // pages are copied.
    if (!m_database.isOpen() ||
        (m_lastCheckpoint.isValid() && m_lastCheckpoint.elapsed() < checkpointInterval))
        return;
    m_lastCheckpoint.start();
    QSqlQuery(m_database).exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
}

void LocalRunConnection::closeParked()
{
    QMutexLocker locker(&registryMutex());
    for (LocalRunConnection *connection : std::as_const(registry())) {
        if (connection->m_parked)
            connection->closeLocked();
    }
}

void LocalRunConnection::closeLocked()
{
    if (!m_database.isValid())
        return;
    if (m_parked)
        m_database.driver()->moveToThread(QThread::currentThread());
    if (m_beforeClose)
        m_beforeClose();
    const QString name = m_database.connectionName();
    m_database = QSqlDatabase();
    m_parked = false;
    m_identity.clear();
    QSqlDatabase::removeDatabase(name);
}
