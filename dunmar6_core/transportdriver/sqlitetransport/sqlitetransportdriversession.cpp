// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// New database set-up, sessions and branches of the SQLite driver.
#include "sqliteaccounts.h"
#include "sqlitetransportdriver.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

using kr::variantops::variantToSqliteSql;

bool SqliteTransportDriver::isNewDb()
{
    if (!m_isOpen)
        return false;
    const QStringList tables = QSqlDatabase::database(connectionName(), false).tables();
    return !tables.contains(QStringLiteral("fullrestoreschema"), Qt::CaseInsensitive);
}

bool SqliteTransportDriver::initDb()
{
    if (!m_isOpen)
        return false;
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
    const bool groups = grantDefaultGroups();
    const bool users = createDefaultUser();
    if (!groups || !users) {
        qCritical() << "failed init clear db";
        return false;
    }
    // The marker that isNewDb looks for: a second start does not seed again.
    QSqlQuery query(connection());
    return execQuery(&query,
                     QStringLiteral(
                         "CREATE TABLE IF NOT EXISTS fullrestoreschema (restored_at TEXT NOT NULL "
                         "DEFAULT CURRENT_TIMESTAMP)"),
                     true) &&
           execQuery(&query, QStringLiteral("INSERT INTO fullrestoreschema DEFAULT VALUES"), true);
}

bool SqliteTransportDriver::createDefaultUser()
{
    return execQueryFromResources(
               QStringLiteral(":/sql/dataForRestoreSchema/sqlite_createsuperuser.sql"),
               getSystemEntity()) &&
           setDefaultUserPasswords();
}

bool SqliteTransportDriver::setDefaultUserPasswords()
{
    // The seed script carries no password: the digest comes from the configured password.
    const QString password = SettingsHandler::getInstance()
                                 ->value(QStringLiteral("local_database"),
                                         QStringLiteral("admin_password"), QStringLiteral("vexol"))
                                 .toString();
    const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
    if (!users)
        return false;
    return SqliteAccounts(connection(), *users).setSeededPasswords(password, &m_lastError);
}

kr::Session SqliteTransportDriver::registerSession(const QString &login, const QString &password)
{
    const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
    if (!users) {
        qCritical() << "users entity not found, failed register session";
        return kr::Session();
    }
    SqliteAccounts::User user;
    if (!SqliteAccounts(connection(), *users).checkLogin(login, password, &user, &m_lastError))
        return kr::Session();
    // The branches are those of the user logging in, not of the previous session's user.
    m_currentSession = kr::Session(user.id, login, QString(), QUuid(), QUuid(), {});
    const QList<QUuid> mainBranches = mainUserBranchIdList();
    const QList<QUuid> available = availableUserBrancheIds(mainBranches);
    m_currentSession = kr::Session(user.id, login, user.fullName, QUuid::createUuid(),
                                   mainBranches.isEmpty() ? QUuid() : mainBranches.first(),
                                   available, false, QString());
    m_currentSession.setIsAllBranchesAvailable(isAllBranchesAvailable());
    return m_currentSession;
}

kr::Session SqliteTransportDriver::registerSession(const QString &userIdText)
{
    const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
    if (!users) {
        qCritical() << "users entity not found, failed register session";
        return kr::Session();
    }
    const SqliteAccounts::User user =
        SqliteAccounts(connection(), *users).userById(userIdText, &m_lastError);
    // The branches are those of the user the session is for.
    m_currentSession = kr::Session(user.id, user.login, QString(), QUuid(), QUuid(), {});
    const QUuid mainBranch = mainUserBranchId();
    const QList<QUuid> available = allAvailableUserBrancheIds();
    m_currentSession = kr::Session(user.id, user.login, user.fullName, QUuid::createUuid(),
                                   mainBranch, available, false, QString());
    return m_currentSession;
}

void SqliteTransportDriver::unregisterSession() {}

bool SqliteTransportDriver::isSessionActive()
{
    return true;
}

bool SqliteTransportDriver::setCurrentBranchId(const QUuid &branchId)
{
    m_currentSession.setBranchId(branchId);
    m_currentSession.setAvailableBranches(availableUserBrancheIds({branchId}));
    m_currentSession.setIsAllBranchesAvailable(isAllBranchesAvailable());
    return true;
}

QList<QUuid> SqliteTransportDriver::allAvailableUserBrancheIds()
{
    return availableUserBrancheIds(mainUserBranchIdList());
}

QList<QUuid> SqliteTransportDriver::availableUserBrancheIds(const QList<QUuid> &branchIds)
{
    QString sql = QStringLiteral("SELECT b.id FROM %1 b")
                      .arg(convTableRealName(QStringLiteral("branches"), QStringLiteral("config"),
                                             true, true));
    if (!branchIds.isEmpty()) {
        sql += QStringLiteral(" WHERE array_intersects(b.ladder, %1)")
                   .arg(variantToSqliteSql(kr::variantops::uuidListToVariantList(branchIds)));
    }
    sql += QLatin1String(" ORDER BY b.level, b.parent_id, b.name");
    QList<QUuid> ids;
    QSqlQuery query(connection());
    if (!execQuery(&query, sql, true))
        return ids;
    while (query.next())
        ids.append(QUuid::fromString(query.value(0).toString()));
    return ids;
}

} // namespace kr
