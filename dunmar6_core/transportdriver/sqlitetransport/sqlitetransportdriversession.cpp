// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// New database set-up, sessions and branches of the SQLite driver.
#include "sqlitetransportdriver.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/permissionshandler.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

using kr::variantops::variantToSqliteSql;

static const char seededAdminId[] = "67a0bf19-9f85-87d1-3728-e49f8885e162";
static const char seededSecurityAdminId[] = "e3dd51e1-1686-75c1-b7c5-39feed96c393";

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
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("UPDATE %1 SET password = ? WHERE id IN (?, ?)")
                      .arg(convTableRealName(users->tableName(), users->schemaName(), true, true)));
    query.addBindValue(kr::PermissionsHandler::createPasswordHash(password));
    query.addBindValue(QString::fromLatin1(seededAdminId));
    query.addBindValue(QString::fromLatin1(seededSecurityAdminId));
    if (query.exec())
        return true;
    m_lastError = kr::TransportError(query.lastError());
    qCritical() << "failed to set the seeded accounts' password:" << query.lastError().text();
    return false;
}

static QString simplifiedJoinedName(const QSqlQuery &query)
{
    return QStringLiteral("%1 %2 %3")
        .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString())
        .simplified();
}

static kr::TransportError authError(const QString &text)
{
    return kr::TransportError(QStringLiteral("auth error"), text, QString(), 0);
}

kr::Session SqliteTransportDriver::registerSession(const QString &login, const QString &password)
{
    const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
    if (!users) {
        qCritical() << "users entity not found, failed register session";
        return kr::Session();
    }
    const QString view = convTableName(users->tableName(), users->schemaName(), true, true);
    QSqlQuery query(connection());
    if (!query.exec(QStringLiteral("SELECT id,password FROM %2 WHERE login = %1 limit 1")
                        .arg(variantToSqliteSql(login), view))) {
        m_lastError = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query (Авторизация пользователя)! Error: "
                              << query.lastError().text();
        return kr::Session();
    }
    if (!query.next()) {
        m_lastError = authError(tr("Ошибка авторизации пользователя : пользователь не найден!"));
        return kr::Session();
    }
    if (query.value(0).isNull()) {
        qCritical().noquote()
            << "Ошибка авторизации пользователя : пустой идентификатор пользователя [" << login
            << "] получен при инициализации!";
        m_lastError =
            authError(tr("Ошибка авторизации пользователя : пустой идентификатор пользователя!"));
        return kr::Session();
    }
    const QVariant rowId = query.value(0);
    const QString stored = query.value(1).toString();
    query.finish();
    const QString digest = kr::PermissionsHandler::createPasswordHash(password);
    if (stored != digest) {
        const QString md5 = QString::fromLatin1(
            QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
        if (stored != md5) {
            // Only the login is logged: no password and no digest leave the process.
            qCritical().noquote() << "Ошибка авторизации пользователя : неверный пароль! login:"
                                  << login;
            m_lastError = authError(tr("Ошибка авторизации пользователя : неверный пароль!"));
            return kr::Session();
        }
        // Bound values: a failure is logged without the statement, which would carry the digest.
        QSqlQuery rewrite(connection());
        rewrite.prepare(
            QStringLiteral("UPDATE %1 SET password=? WHERE id=?")
                .arg(convTableRealName(users->tableName(), users->schemaName(), true, true)));
        rewrite.addBindValue(digest);
        rewrite.addBindValue(rowId);
        if (!rewrite.exec()) {
            m_lastError = kr::TransportError(rewrite.lastError());
            qWarning().noquote() << "can't rewrite the password digest of login" << login << ":"
                                 << rewrite.lastError().text();
        }
    }
    const QUuid userId = QUuid::fromString(rowId.toString());
    if (!query.exec(QStringLiteral("SELECT expiration_date FROM %2 WHERE id = %1")
                        .arg(variantToSqlForExp(userId, QStringLiteral("NULL")), view))) {
        m_lastError = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query (Проверка срока действия логина)! Error: "
                              << query.lastError().text();
        return kr::Session();
    }
    if (!query.next()) {
        qCritical().noquote()
            << "Ошибка авторизации пользователя : проверка несуществующей записи о пользователе ["
            << login << "].";
        m_lastError = authError(
            tr("Ошибка авторизации пользователя : проверка несуществующей записи о пользователе!"));
        return kr::Session();
    }
    const QDate expiry = QDate::fromString(query.value(0).toString().left(10), Qt::ISODate);
    query.finish();
    if (!expiry.isValid() || expiry < QDate::currentDate()) {
        qInfo().noquote() << "Срок действия логина [" << login << "] истек.";
        m_lastError =
            authError(tr("Ошибка авторизации пользователя : истек срок действия пароль!"));
        return kr::Session();
    }
    const QString nameSql = QStringLiteral("SELECT surname, name, middlename FROM %1 WHERE id = %2")
                                .arg(view, variantToSqlForExp(userId, QStringLiteral("NULL")));
    QString fullName;
    if (!query.exec(nameSql)) {
        m_lastError = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query: " << nameSql
                              << ", Error: " << query.lastError().text();
    } else if (query.next()) {
        fullName = simplifiedJoinedName(query);
    }
    query.finish();

    // The branches are those of the user logging in, not of the previous session's user.
    m_currentSession = kr::Session(userId, login, QString(), QUuid(), QUuid(), {});
    const QList<QUuid> mainBranches = mainUserBranchIdList();
    const QList<QUuid> available = availableUserBrancheIds(mainBranches);
    m_currentSession = kr::Session(
        userId, login, fullName.isEmpty() ? login : fullName, QUuid::createUuid(),
        mainBranches.isEmpty() ? QUuid() : mainBranches.first(), available, false, QString());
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
    QString bare = userIdText;
    bare.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const QString sql =
        QStringLiteral("SELECT surname, name, middlename,login FROM %1 WHERE id = %2")
            .arg(convTableName(users->tableName(), users->schemaName(), true, true),
                 variantToSqlForExp(bare, QStringLiteral("NULL")));
    QSqlQuery query(connection());
    QString fullName;
    QString login;
    if (!query.exec(sql)) {
        m_lastError = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query: " << sql
                              << ", Error: " << query.lastError().text();
    } else if (query.next()) {
        fullName = simplifiedJoinedName(query);
        login = query.value(3).toString();
    }
    query.finish();
    const QUuid userId = QUuid::fromString(userIdText);
    // The branches are those of the user the session is for.
    m_currentSession = kr::Session(userId, login, QString(), QUuid(), QUuid(), {});
    const QUuid mainBranch = mainUserBranchId();
    const QList<QUuid> available = allAvailableUserBrancheIds();
    m_currentSession = kr::Session(userId, login, fullName.isEmpty() ? login : fullName,
                                   QUuid::createUuid(), mainBranch, available, false, QString());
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
