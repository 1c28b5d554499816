// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqliteaccounts.h"
#include "sqlitesqltext.h"
#include "sqlitetablenames.h"

#include <krcore/kodbstruct.h>
#include <krcore/permissionshandler.h>
#include <krcore/sqlitescriptwriter.h>
#include <krcore/variantops.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

// Answers who a user of a local file is and whether a login may enter. Reads go through the users'
// view and updates go to the stored table, both names being worked out once in the constructor.
// checkLogin() passes through the user's row, the password digest and the expiry date in that
// order, and fills *user only after all three. SQL failures are turned into the caller's error
// object and logged, and a missing name falls back to the login.
static const char seededAdminId[] = "67a0bf19-9f85-87d1-3728-e49f8885e162";
static const char seededSecurityAdminId[] = "e3dd51e1-1686-75c1-b7c5-39feed96c393";

// Takes a QVariant so that a QUuid and an id given as text can share it.
static QString idLiteral(const QVariant &id)
{
    return kr::SqliteScriptWriter::sqliteLiteral(id, QStringLiteral("NULL"));
}

// Expects surname, name and middle name as the first three columns. A NULL part becomes empty and
// simplified() closes the gap, so "A", NULL, "C" gives "A C"; three empty parts give an empty
// string, which the callers' fallback to the login depends on.
static QString simplifiedJoinedName(const QSqlQuery &query)
{
    return QStringLiteral("%1 %2 %3")
        .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString())
        .simplified();
}

// For refusals decided in this code; failures of a statement are built from its QSqlError instead.
static kr::TransportError authError(const QString &text)
{
    return kr::TransportError(QStringLiteral("auth error"), text, QString(), 0);
}

// The QSqlDatabase copy is a handle to the same connection, so statements here take part in
// whatever transaction is open on it.
SqliteAccounts::SqliteAccounts(const QSqlDatabase &db, const kr::KoDbStruct &users)
    : m_db(db), m_view(SqliteTableNames::view(users.tableName(), users.schemaName(), true, true)),
      m_table(SqliteTableNames::storedTable(users.tableName(), users.schemaName(), true, true))
{
}

// On false, *user is left untouched. On true, *error may still be filled, so the return value and
// not the error decides whether the login passed.
bool SqliteAccounts::checkLogin(const QString &login, const QString &password, User *user,
                                kr::TransportError *error)
{
    QSqlQuery query(m_db);
    // Both arguments go in with a single arg() call, so a login that contains "%2" is not expanded
    // a second time.
    if (!query.exec(QStringLiteral("SELECT id,password FROM %2 WHERE login = %1 limit 1")
                        .arg(kr::variantops::variantToSqliteSql(login), m_view))) {
        *error = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query (Авторизация пользователя)! Error: "
                              << query.lastError().text();
        return false;
    }
    if (!query.next()) {
        *error = authError(sqliteTr("Ошибка авторизации пользователя : пользователь не найден!"));
        return false;
    }
    if (query.value(0).isNull()) {
        qCritical().noquote()
            << "Ошибка авторизации пользователя : пустой идентификатор пользователя [" << login
            << "] получен при инициализации!";
        *error = authError(
            sqliteTr("Ошибка авторизации пользователя : пустой идентификатор пользователя!"));
        return false;
    }
    // The values are copied out first because finish() gives up the result row, and the same query
    // object runs again for the expiry date.
    const QVariant rowId = query.value(0);
    const QString stored = query.value(1).toString();
    query.finish();
    // The current digest is compared first; MD5 is computed only when that differs, and a match
    // there leads to the rewrite.
    const QString digest = kr::PermissionsHandler::createPasswordHash(password);
    if (stored != digest) {
        const QString md5 = QString::fromLatin1(
            QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
        if (stored != md5) {
            // Only the login is logged: no password and no digest leave the process.
            qCritical().noquote() << "Ошибка авторизации пользователя : неверный пароль! login:"
                                  << login;
            *error = authError(sqliteTr("Ошибка авторизации пользователя : неверный пароль!"));
            return false;
        }
        // Bound values: a failure is logged without the statement, which would carry the digest.
        QSqlQuery rewrite(m_db);
        // Written to the stored table, with the id just as it was read, so that the condition
        // meets the same row whatever its text form.
        rewrite.prepare(QStringLiteral("UPDATE %1 SET password=? WHERE id=?").arg(m_table));
        rewrite.addBindValue(digest);
        rewrite.addBindValue(rowId);
        // A failed rewrite does not refuse the login, since the password has already matched. The
        // MD5 digest then stays stored and the next login tries the rewrite again.
        if (!rewrite.exec()) {
            *error = kr::TransportError(rewrite.lastError());
            qWarning().noquote() << "can't rewrite the password digest of login" << login << ":"
                                 << rewrite.lastError().text();
        }
    }
    const QUuid userId = QUuid::fromString(rowId.toString());
    if (!query.exec(QStringLiteral("SELECT expiration_date FROM %2 WHERE id = %1")
                        .arg(idLiteral(userId), m_view))) {
        *error = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query (Проверка срока действия логина)! Error: "
                              << query.lastError().text();
        return false;
    }
    // The row was found by login before and is now looked up by its parsed id, so an id that does
    // not lead back to a row is refused here.
    if (!query.next()) {
        qCritical().noquote()
            << "Ошибка авторизации пользователя : проверка несуществующей записи о пользователе ["
            << login << "].";
        *error = authError(sqliteTr(
            "Ошибка авторизации пользователя : проверка несуществующей записи о пользователе!"));
        return false;
    }
    // Only the date part counts: "2026-01-31T00:00:00" is cut to "2026-01-31".
    const QDate expiry = QDate::fromString(query.value(0).toString().left(10), Qt::ISODate);
    query.finish();
    // The expiry day itself is still valid: with 2026-01-31 stored, a login passes on that day and
    // is refused on 1 February. A missing or unreadable date is refused as well.
    if (!expiry.isValid() || expiry < QDate::currentDate()) {
        qInfo().noquote() << "Срок действия логина [" << login << "] истек.";
        *error =
            authError(sqliteTr("Ошибка авторизации пользователя : истек срок действия пароль!"));
        return false;
    }
    user->id = userId;
    user->login = login;
    // A failure of this query ends up in *error, but the login goes through with the fallback
    // below.
    user->fullName = fullName(userId, error);
    if (user->fullName.isEmpty())
        user->fullName = login;
    return true;
}

// Empty when there is no such row, when the name parts are blank and when the query fails; only
// the last sets *error.
QString SqliteAccounts::fullName(const QUuid &userId, kr::TransportError *error)
{
    const QString sql = QStringLiteral("SELECT surname, name, middlename FROM %1 WHERE id = %2")
                            .arg(m_view, idLiteral(userId));
    QSqlQuery query(m_db);
    if (!query.exec(sql)) {
        *error = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query: " << sql
                              << ", Error: " << query.lastError().text();
        return QString();
    }
    return query.next() ? simplifiedJoinedName(query) : QString();
}

SqliteAccounts::User SqliteAccounts::userById(const QString &userIdText, kr::TransportError *error)
{
    // QUuid::toString() puts braces around an id by default. They are removed here so that the id
    // is compared in its bare form.
    QString bare = userIdText;
    bare.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const QString sql =
        QStringLiteral("SELECT surname, name, middlename,login FROM %1 WHERE id = %2")
            .arg(m_view, idLiteral(bare));
    QSqlQuery query(m_db);
    User user;
    // Set before the query, so the id is filled even when no row is found; an id that came back
    // does not prove that the user exists.
    user.id = QUuid::fromString(userIdText);
    if (!query.exec(sql)) {
        *error = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query: " << sql
                              << ", Error: " << query.lastError().text();
    } else if (query.next()) {
        user.fullName = simplifiedJoinedName(query);
        user.login = query.value(3).toString();
    }
    if (user.fullName.isEmpty())
        user.fullName = user.login;
    return user;
}

// Both accounts change in one statement, so they cannot end up with different passwords through a
// failure in between. True means the statement ran, even if neither id matched a row.
bool SqliteAccounts::setSeededPasswords(const QString &password, kr::TransportError *error)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE %1 SET password = ? WHERE id IN (?, ?)").arg(m_table));
    // The placeholders are positional: the digest must be bound first, then the two ids.
    query.addBindValue(kr::PermissionsHandler::createPasswordHash(password));
    query.addBindValue(QString::fromLatin1(seededAdminId));
    query.addBindValue(QString::fromLatin1(seededSecurityAdminId));
    if (query.exec())
        return true;
    *error = kr::TransportError(query.lastError());
    qCritical() << "failed to set the seeded accounts' password:" << query.lastError().text();
    return false;
}

} // namespace kr
