// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transporterror.h>

#include <QSqlDatabase>
#include <QString>
#include <QUuid>

namespace kr {

class KoDbStruct;

// The users of a local file as a session needs them: a login's password and expiry checked
// (a stored legacy MD5 digest is rewritten in the current form), the name to show, and the
// password of the seeded accounts. Works on the connection it is given, for one call.
class SqliteAccounts
{
public:
    struct User
    {
        QUuid id;
        QString login;
        QString fullName; // the login when the user has no name
    };

    SqliteAccounts(const QSqlDatabase &db, const kr::KoDbStruct &users);

    // False with the reason in *error. *error also gets the failures a login survives (the
    // digest's rewrite, the name's query).
    bool checkLogin(const QString &login, const QString &password, User *user,
                    kr::TransportError *error);
    // The user of the id; empty login and name when it is not found.
    User userById(const QString &userIdText, kr::TransportError *error);
    // Sets the seeded accounts' password digest.
    bool setSeededPasswords(const QString &password, kr::TransportError *error);

private:
    QString fullName(const QUuid &userId, kr::TransportError *error);

    QSqlDatabase m_db;
    QString m_view;
    QString m_table;
};

} // namespace kr
