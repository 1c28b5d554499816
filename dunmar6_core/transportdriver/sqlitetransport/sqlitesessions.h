// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/session.h>
#include <krcore/transporterror.h>

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace kr {

class SqlStatementRunner;

// Sessions of a local folder: a login or a user id checked against the stored accounts, the
// session that follows with the user's branches, the branch a session works in, and the
// seeded accounts' password. The session is the driver's: the branch answers it is given read
// the session as it is being set up. Statements go through the runner it is given.
class SqliteSessions
{
public:
    // The driver's answers over the current session's user: the main branch ids, the first
    // of them, and whether every branch is available.
    struct Branches
    {
        std::function<QList<QUuid>()> mainIds;
        std::function<QUuid()> mainId;
        std::function<bool()> allAvailable;
    };

    // Failures leave their reason in *error.
    SqliteSessions(kr::SqlStatementRunner &runner, kr::Session *current, Branches branches,
                   kr::TransportError *error);

    // The new session, also the current one; an empty session when the login is refused.
    kr::Session registerLogin(const QString &login, const QString &password);
    kr::Session registerUser(const QString &userIdText);
    void setBranch(const QUuid &branchId);
    // The branches whose ladder holds one of the ids (every branch for none), in tree order.
    QList<QUuid> availableBranchIds(const QList<QUuid> &branchIds);
    QList<QUuid> allAvailableBranchIds();
    // The seeded accounts' password digest from the local administrator password setting.
    bool setSeededPasswords();

private:
    kr::SqlStatementRunner &m_runner;
    kr::Session *m_current;
    Branches m_branches;
    kr::TransportError *m_error;
};

} // namespace kr
