// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// New database set-up of the SQLite driver; its sessions and branches over their job.
#include "sqlitesessions.h"
#include "sqlitetransportdriver.h"

#include <QDebug>
#include <QSqlQuery>

namespace kr {

// Tells whether a database still needs seeding, seeds it, and passes session and branch questions
// to a SqliteSessions job. The sign of a seeded database is the fullrestoreschema table, which
// initDb creates last, so a seeding that stopped earlier still counts as new. Each job works on
// m_currentSession and m_lastError through pointers and must not outlive the driver.
bool SqliteTransportDriver::isNewDb()
{
    if (!m_isOpen)
        return false;
    const QStringList tables = QSqlDatabase::database(connectionName(), false).tables();
    return !tables.contains(QStringLiteral("fullrestoreschema"), Qt::CaseInsensitive);
}

// The order matters: internal entities, then system entities, then groups and users, and the
// marker only when all of these succeeded. A closed database gives false at once.
bool SqliteTransportDriver::initDb()
{
    if (!m_isOpen)
        return false;
    // Only a session without an id is replaced, so one that is already set stays in place during
    // the seeding.
    if (m_currentSession.sessionId().isNull()) {
        m_currentSession = kr::Session(QUuid(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1),
                                       QStringLiteral("fakeuser"), QStringLiteral("fakeuser"),
                                       QUuid::createUuid(), QUuid(), {}, false, QString());
    }
    if (!createInternalEntity())
        return false;
    const QStringList entities = getSystemEntity();
    for (const QString &entity : entities) {
        if (!restoreClassScheme(entity)) {
            qCritical() << "error restore system entity" << entity;
            return false;
        }
    }
    // Both calls run before either result is checked, so a failure with the groups does not keep
    // the user step from being tried.
    const bool groups = grantDefaultGroups();
    const bool users = createDefaultUser();
    if (!groups || !users) {
        qCritical() << "failed init clear db";
        return false;
    }
    // The marker that isNewDb looks for: a second start does not seed again.
    QSqlQuery query(connection());
    // The row is added only if the table statement succeeded. isNewDb looks at the table alone,
    // not at its rows.
    return execQuery(&query,
                     QStringLiteral(
                         "CREATE TABLE IF NOT EXISTS fullrestoreschema (restored_at TEXT NOT NULL "
                         "DEFAULT CURRENT_TIMESTAMP)"),
                     true) &&
           execQuery(&query, QStringLiteral("INSERT INTO fullrestoreschema DEFAULT VALUES"), true);
}

// The script runs first and the passwords are set only if it succeeded, since they belong to the
// users it creates.
bool SqliteTransportDriver::createDefaultUser()
{
    return execQueryFromResources(
               QStringLiteral(":/sql/dataForRestoreSchema/sqlite_createsuperuser.sql"),
               getSystemEntity()) &&
           setDefaultUserPasswords();
}

SqliteSessions SqliteTransportDriver::sessions()
{
    SqliteSessions::Branches branches;
    branches.mainIds = [this]() { return mainUserBranchIdList(); };
    branches.mainId = [this]() { return mainUserBranchId(); };
    branches.allAvailable = [this]() { return isAllBranchesAvailable(); };
    return SqliteSessions(*this, &m_currentSession, std::move(branches), &m_lastError);
}

bool SqliteTransportDriver::setDefaultUserPasswords()
{
    return sessions().setSeededPasswords();
}

kr::Session SqliteTransportDriver::registerSession(const QString &login, const QString &password)
{
    return sessions().registerLogin(login, password);
}

kr::Session SqliteTransportDriver::registerSession(const QString &userId)
{
    return sessions().registerUser(userId);
}

void SqliteTransportDriver::unregisterSession() {}

bool SqliteTransportDriver::isSessionActive()
{
    return true;
}

bool SqliteTransportDriver::setCurrentBranchId(const QUuid &branchId)
{
    sessions().setBranch(branchId);
    return true;
}

QList<QUuid> SqliteTransportDriver::allAvailableUserBrancheIds()
{
    return sessions().allAvailableBranchIds();
}

QList<QUuid> SqliteTransportDriver::availableUserBrancheIds(const QList<QUuid> &branchIds)
{
    return sessions().availableBranchIds(branchIds);
}

} // namespace kr
