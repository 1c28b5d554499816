// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "session.h"

namespace kr {

// Builds a session by copying the arguments into the members; the flag for access to all branches
// is no argument and stays false until its setter is called.
Session::Session(const QUuid &userId, const QString &login, const QString &name,
                 const QUuid &sessionId, const QUuid &branchId,
                 const QList<QUuid> &availableBranches, bool mustChangePassword,
                 const QString &text)
    : m_userId(userId), m_login(login), m_name(name), m_sessionId(sessionId), m_branchId(branchId),
      m_availableBranches(availableBranches), m_mustChangePassword(mustChangePassword), m_text(text)
{
}

} // namespace kr
