// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitesessions.h"
#include "sqliteaccounts.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

// Turns a user of the local database into the current session and works out which branches that
// session may see. Both register methods first store a provisional session with just the user, ask
// the branch callbacks, and then store the complete one, so this order must be kept. The session
// object belongs to the caller and is changed in place, while the returned session is a copy. The
// runner, session and error objects must outlive this one, and the branch list is queried from the
// database at each request.
SqliteSessions::SqliteSessions(kr::SqlStatementRunner &runner, kr::Session *current,
                               Branches branches, kr::TransportError *error)
    : m_runner(runner), m_current(current), m_branches(std::move(branches)), m_error(error)
{
}

// An unknown users entity gives false without a reason in *m_error; later failures are left to
// SqliteAccounts to report there.
bool SqliteSessions::setSeededPasswords()
{
    // The seed script carries no password: the digest comes from the configured password.
    const QString password = SettingsHandler::getInstance()
                                 ->value(QStringLiteral("local_database"),
                                         QStringLiteral("admin_password"), QStringLiteral("vexol"))
                                 .toString();
    const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
    if (!users)
        return false;
    return SqliteAccounts(m_runner.connection(), *users).setSeededPasswords(password, m_error);
}

kr::Session SqliteSessions::registerLogin(const QString &login, const QString &password)
{
    const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
    if (!users) {
        qCritical() << "users entity not found, failed register session";
        return kr::Session();
    }
    SqliteAccounts::User user;
    // The check comes before *m_current is touched, so a refused login leaves the previous session
    // in place and returns an empty one.
    if (!SqliteAccounts(m_runner.connection(), *users).checkLogin(login, password, &user, m_error))
        return kr::Session();
    // The branches are those of the user logging in, not of the previous session's user.
    *m_current = kr::Session(user.id, login, QString(), QUuid(), QUuid(), {});
    // The main branches are fetched once and serve twice: the first becomes the session's branch,
    // and the whole list selects the available ones. With an empty list the session's branch is a
    // null id.
    const QList<QUuid> mainBranches = m_branches.mainIds();
    const QList<QUuid> available = availableBranchIds(mainBranches);
    *m_current = kr::Session(user.id, login, user.fullName, QUuid::createUuid(),
                             mainBranches.isEmpty() ? QUuid() : mainBranches.first(), available,
                             false, QString());
    // This has to follow the assignment above, which replaces the whole session object and would
    // discard a flag set earlier.
    m_current->setIsAllBranchesAvailable(m_branches.allAvailable());
    return *m_current;
}

// No password is asked for: the user is looked up by id alone, so the caller must already have
// settled whose session this is.
kr::Session SqliteSessions::registerUser(const QString &userIdText)
{
    const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
    if (!users) {
        qCritical() << "users entity not found, failed register session";
        return kr::Session();
    }
    const SqliteAccounts::User user =
        SqliteAccounts(m_runner.connection(), *users).userById(userIdText, m_error);
    // The branches are those of the user the session is for.
    *m_current = kr::Session(user.id, user.login, QString(), QUuid(), QUuid(), {});
    const QUuid mainBranch = m_branches.mainId();
    const QList<QUuid> available = allAvailableBranchIds();
    *m_current = kr::Session(user.id, user.login, user.fullName, QUuid::createUuid(), mainBranch,
                             available, false, QString());
    return *m_current;
}

void SqliteSessions::setBranch(const QUuid &branchId)
{
    m_current->setBranchId(branchId);
    // The available branches are worked out from the new branch alone, not from the user's main
    // branches. A null id still makes a list of one, so the filter in availableBranchIds stays on.
    m_current->setAvailableBranches(availableBranchIds({branchId}));
    m_current->setIsAllBranchesAvailable(m_branches.allAvailable());
}

QList<QUuid> SqliteSessions::allAvailableBranchIds()
{
    return availableBranchIds(m_branches.mainIds());
}

QList<QUuid> SqliteSessions::availableBranchIds(const QList<QUuid> &branchIds)
{
    QString sql = QStringLiteral("SELECT b.id FROM %1 b")
                      .arg(SqliteTableNames::storedTable(QStringLiteral("branches"),
                                                         QStringLiteral("config"), true, true));
    if (!branchIds.isEmpty()) {
        // An empty list adds no condition and so selects every branch. array_intersects is not
        // built into SQLite and must be registered on the connection, or the statement fails.
        sql += QStringLiteral(" WHERE array_intersects(b.ladder, %1)")
                   .arg(kr::variantops::variantToSqliteSql(
                       kr::variantops::uuidListToVariantList(branchIds)));
    }
    sql += QLatin1String(" ORDER BY b.level, b.parent_id, b.name");
    QList<QUuid> ids;
    QSqlQuery query(m_runner.connection());
    // A failed query returns the same empty list as a query without matches, so callers cannot
    // tell the two apart.
    if (!m_runner.execQuery(&query, sql, true))
        return ids;
    while (query.next())
        ids.append(QUuid::fromString(query.value(0).toString()));
    return ids;
}

} // namespace kr
