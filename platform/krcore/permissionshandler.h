// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "dataconnection.h"
#include "krcore_export.h"

#include <QString>

namespace kr {

class KRCORE_EXPORT PermissionsHandler
{
public:
    // The stored digest of a password: the lower-case hexadecimal SHA-512 of its UTF-8
    // bytes (128 digits), the form the central database's login functions compare. The one
    // place that makes password digests: a stronger scheme changes this function only.
    static QString createPasswordHash(const QString &password);

    // Rights of the connection's session user on an entity, read from the rights tables of
    // the connection's database. The entity's access object is the access_objects row named
    // after the entity. The user's rights on it are the user's own row of
    // specific_users_permissions when there is one; else the bitwise OR of the rows of
    // specific_groups_permissions for the user's groups and of specific_roles_permissions
    // for the user's roles, when there is any; else the object's own permissions. A rights
    // text is read character by character: 1 read, 2 insert, 3 modify, 4 delete ('1' allows).
    // No connection, no logged-in session, no access object, a failed read or a missing
    // character answers false.
    static bool allowModify(const QString &entity,
                            DataConnection connection = DataConnection::defaultConnection());
    static bool allowDelete(const QString &entity,
                            DataConnection connection = DataConnection::defaultConnection());
    // The rights text of the session user on the entity (see above), empty when none.
    static QString rights(const QString &entity, DataConnection connection);
};

} // namespace kr
