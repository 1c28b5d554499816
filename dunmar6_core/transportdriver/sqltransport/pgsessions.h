// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "preparedstatements.h"

#include <krcore/session.h>

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

class QSqlQuery;

namespace kr {

class PgStatementRunner;
class SqlScriptWriter;

// Sessions kept by the server functions of access_permissions_system: login, the activity
// test, branches and password changes. Logins, passwords and session texts go to the server as
// bound values, so no statement text, log line or error carries them. The session itself is
// the driver's; a session from trustedSession(userId) is for trusted callers in this process:
// the server knows nothing of it, and testCurrent() does not test it.
class PgSessions
{
public:
    struct Hooks
    {
        // The session user's main branches, as stored with the user.
        std::function<QList<QUuid>()> mainBranchIds;
        std::function<QUuid()> mainBranchId;
        // The session's branches are all branches.
        std::function<bool()> allBranchesAvailable;
        // Ends the driver's connection.
        std::function<void()> close;
    };

    PgSessions(PgStatementRunner &runner, const kr::SqlScriptWriter &writer, kr::Session &session,
               Hooks hooks);

    kr::Session login(const QString &login, const QString &password);
    kr::Session trustedSession(const QString &userId);
    void logout();
    bool isActive();
    bool setCurrent(const kr::Session &session);
    bool testCurrent();
    bool setBranch(const QUuid &branchId);
    // The branches under the user's main ones, narrowed to those under branchIds when given.
    QList<QUuid> availableBranchIds(const QList<QUuid> &branchIds);
    bool changePassword(const QUuid &userId, const QString &lastPassword,
                        const QString &newPassword, const QString &newPasswordRepeat,
                        QString &error);
    QString userFullName(const QUuid &userId);
    QUuid serverBranchId();
    QList<QUuid> serverBranchIds();
    QUuid serverUserId();
    // Forgets the prepared statements; called whenever the connection is closed or opened.
    void forgetStatements() { m_prepared.clear(); }

private:
    // The session's branch, its branches and the all-branches flag, as the server has them.
    void refreshBranches();
    // The columns that read them in a login's or an activity test's statement, and their
    // values from the query's row, from the column on.
    static QString stateColumns();
    void applyState(const QSqlQuery &query, int column);

    PgStatementRunner &m_runner;
    const kr::SqlScriptWriter &m_writer;
    kr::Session &m_session;
    Hooks m_hooks;
    bool m_hasServerSession = false; // the server registered the current session
    PreparedStatements m_prepared;   // the session calls, prepared once per connection
};

} // namespace kr
