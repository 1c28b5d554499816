// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace kr {

// The logged-in user of a driver. A session whose session id is null is not logged in.
class KRCORE_EXPORT Session
{
public:
    // Leaves all ids null, so isValid() is false.
    Session() = default;
    Session(const QUuid &userId, const QString &login, const QString &name, const QUuid &sessionId,
            const QUuid &branchId, const QList<QUuid> &availableBranches,
            bool mustChangePassword = false, const QString &text = QString());

    QUuid userId() const { return m_userId; }
    QString login() const { return m_login; }
    QString name() const { return m_name; }
    QUuid sessionId() const { return m_sessionId; }
    QUuid branchId() const { return m_branchId; }
    // Stores the id as given, without comparing it with availableBranches().
    void setBranchId(const QUuid &id) { m_branchId = id; }
    QList<QUuid> availableBranches() const { return m_availableBranches; }
    void setAvailableBranches(const QList<QUuid> &branches) { m_availableBranches = branches; }
    bool mustChangePassword() const { return m_mustChangePassword; }
    QString text() const { return m_text; }
    bool isAllBranchesAvailable() const { return m_allBranchesAvailable; }
    // Kept apart from the branch list: setting the flag does not fill or clear
    // availableBranches().
    void setIsAllBranchesAvailable(bool all) { m_allBranchesAvailable = all; }

    // Looks at the session id only, so a valid session can still have a null user id;
    // PermissionsHandler::rights() tests that separately.
    bool isValid() const { return !m_sessionId.isNull(); }
    // Assigning a fresh object returns every member to its default, the branch list and both flags
    // included, so a new member needs no extra line here.
    void clear() { *this = Session(); }

private:
    QUuid m_userId;
    QString m_login;
    QString m_name;
    QUuid m_sessionId;
    QUuid m_branchId;
    QList<QUuid> m_availableBranches;
    bool m_mustChangePassword = false;
    QString m_text;
    bool m_allBranchesAvailable = false;
};

} // namespace kr
