// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's sessions: login through the server functions, the activity test,
// branches and password changes. Logins, passwords and session texts go to the server as bound
// values, so no statement text, log line or error carries them.
#include "sqltransport.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

// The addresses of every interface of this machine, joined with ";".
static QString hostAddressList()
{
    QStringList addresses;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : all)
        addresses.append(address.toString());
    return addresses.join(QLatin1Char(';'));
}

// The session text the server keeps for a session id: the same text in every call.
static QString sessionText(const QUuid &sessionId)
{
    return sessionId.toString(QUuid::WithoutBraces);
}

static QVariant uuidValue(const QUuid &id)
{
    return id.isNull() ? QVariant() : QVariant(id.toString(QUuid::WithoutBraces));
}

static kr::TransportError queryError(const QString &text, const QSqlError &error)
{
    return kr::TransportError(text, error.driverText(), error.databaseText(),
                              static_cast<int>(error.type()), error.nativeErrorCode());
}

static QString joinedName(const QSqlQuery &query)
{
    return QStringLiteral("%1 %2 %3")
        .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString());
}

kr::Session SqlTransport::registerSession(const QString &login, const QString &password)
{
    const QUuid sessionId = QUuid::createUuid();
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    query.prepare(QStringLiteral("SELECT * FROM access_permissions_system.register_session(?,?,?,"
                                 "60*60*60*60,?);"));
    query.addBindValue(login);
    query.addBindValue(password);
    query.addBindValue(sessionText(sessionId));
    query.addBindValue(hostAddressList());
    qDebug().noquote() << "auth query : " + query.lastQuery();
    if (!query.exec()) {
        qWarning().noquote() << "Failed to execute authorize query! Error: "
                                    + query.lastError().text();
        m_lastError = queryError(QStringLiteral("Failed to execute authorize query!"),
                                 query.lastError());
        return kr::Session();
    }
    if (!query.next()) {
        qWarning().noquote() << tr("Не удалось проверить пользователя %1").arg(login);
        m_lastError = kr::TransportError(
            QStringLiteral("auth error"),
            tr("Не удалось проверить пользователя %1.\nФункция не вернула результат").arg(login),
            QString(), 0);
        return kr::Session();
    }
    if (query.value(0).isNull()) {
        const QString serverText = query.value(1).toString();
        qWarning().noquote() << "Ошибка инициализации неверный логин или пароль (" + serverText
                                    + ")";
        m_lastError = kr::TransportError(QStringLiteral("auth error"), serverText, QString(), 0);
        return kr::Session();
    }
    const QUuid userId = QUuid::fromString(query.value(0).toString());
    const bool mustChangePassword = query.value(2).toBool();
    query.finish();
    const QString fullName = getUserFullName(userId).simplified();
    const QUuid branchId = getSessionCurrentBranchId();
    const QList<QUuid> branches = getSessionAvailableBranchIds();
    m_currentSession = kr::Session(userId, login, fullName.isEmpty() ? login : fullName, sessionId,
                                   branchId, branches, mustChangePassword, QString());
    m_hasServerSession = true;
    m_currentSession.setIsAllBranchesAvailable(isAllBranchesAvailable());
    return m_currentSession;
}

kr::Session SqlTransport::registerSession(const QString &userIdText)
{
    QString fullName;
    QString login;
    if (const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"))) {
        QString bare = userIdText;
        bare.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
        const QString sql =
            QStringLiteral("SELECT surname, name, middlename,login FROM %1 WHERE id = %2")
                .arg(convTableName(users->tableName(), users->schemaName(), true, true),
                     variantToSqlForExp(bare, QStringLiteral("NULL")));
        QSqlQuery query(QSqlDatabase::database(connectionName(), true));
        if (!query.exec(sql)) {
            m_lastError = kr::TransportError(query.lastError());
            qCritical().noquote() << "Failed to execute query: " + sql
                    + ", Error: " + query.lastError().text();
        } else if (query.next()) {
            fullName = joinedName(query).simplified();
            login = query.value(3).toString();
        }
    }
    const QUuid userId = QUuid::fromString(userIdText);
    // The branches are those of the user the session is for, not of the previous session's.
    m_currentSession = kr::Session(userId, login, QString(), QUuid(), QUuid(), {});
    const QUuid mainBranch = mainUserBranchId();
    const QList<QUuid> available = allAvailableUserBrancheIds();
    m_currentSession = kr::Session(userId, login, fullName.isEmpty() ? login : fullName,
                                   QUuid::createUuid(), mainBranch, available, false, QString());
    // Known to this process only: the server holds no session for it.
    m_hasServerSession = false;
    return m_currentSession;
}

void SqlTransport::unregisterSession()
{
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    query.prepare(QStringLiteral("SELECT access_permissions_system.unregister_session(?)"));
    query.addBindValue(sessionText(m_currentSession.sessionId()));
    if (!query.exec()) {
        qWarning().noquote() << "failed unregister session, query: " + query.lastQuery()
                                    + ", error: " + query.lastError().text();
    }
    m_currentSession.clear();
    m_hasServerSession = false;
}

bool SqlTransport::isSessionActive()
{
    if (m_currentSession.sessionId().isNull())
        return false;
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    query.prepare(QStringLiteral("SELECT * FROM access_permissions_system.is_session_active(?, ?) "
                                 "as f(is_ok, user_id, user_login);"));
    query.addBindValue(sessionText(m_currentSession.sessionId()));
    query.addBindValue(hostAddressList());
    if (!query.exec()) {
        qWarning().noquote() << "failed isSessionActive, query: " + query.lastQuery()
                                    + ", error: " + query.lastError().text();
        m_lastError = queryError(QStringLiteral("Failed to execute is_session_active query!"),
                                 query.lastError());
        return false;
    }
    if (!query.next())
        return false;
    const bool active = query.value(0).toBool();
    const QUuid serverUser = QUuid::fromString(query.value(1).toString());
    query.finish();
    if (active && serverUser != m_currentSession.userId()) {
        qCritical().noquote() << "isSessionActive return another user, in session: "
                                     + m_currentSession.userId().toString()
                                     + ", but in db: " + serverUser.toString();
        close();
        return false;
    }
    refreshSessionBranches();
    return active;
}

void SqlTransport::refreshSessionBranches()
{
    m_currentSession.setBranchId(getSessionCurrentBranchId());
    m_currentSession.setAvailableBranches(getSessionAvailableBranchIds());
    m_currentSession.setIsAllBranchesAvailable(isAllBranchesAvailable());
}

bool SqlTransport::setCurrentSession(const kr::Session &session)
{
    m_currentSession = session;
    m_hasServerSession = isSessionActive();
    return m_hasServerSession;
}

bool SqlTransport::testCurrentSession()
{
    // A session the server never registered (a known user id, the set-up's placeholder)
    // has nothing to test after a reconnect.
    return !m_hasServerSession || isSessionActive();
}

bool SqlTransport::setCurrentBranchId(const QUuid &branchId)
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT access_permissions_system.set_current_user_branch(?)"));
    query.addBindValue(uuidValue(branchId));
    if (!execPrepared(&query, true))
        return false;
    const bool chosen = query.next() && query.value(0).toBool();
    query.finish();
    refreshSessionBranches();
    return chosen;
}

QList<QUuid> SqlTransport::availableUserBrancheIds(const QList<QUuid> &branchIds)
{
    auto listText = [](const QList<QUuid> &ids) {
        return kr::variantops::variantToSql(kr::variantops::uuidListToVariantList(ids),
                                            QStringLiteral("NULL"), true, QStringLiteral("'{"),
                                            QStringLiteral("}'"), false);
    };
    const QList<QUuid> mainBranches = mainUserBranchIdList();
    QString sql = QStringLiteral("SELECT b.id FROM %1 b WHERE true")
                      .arg(convTableRealName(QStringLiteral("branches"), QStringLiteral("config"),
                                             true, true));
    if (!mainBranches.isEmpty())
        sql += QStringLiteral(" AND %1 && b.ladder").arg(listText(mainBranches));
    if (!branchIds.isEmpty())
        sql += QStringLiteral(" AND %1 && b.ladder").arg(listText(branchIds));
    sql += QLatin1String(" ORDER BY b.level, b.ladder, b.name");
    QList<QUuid> ids;
    QSqlQuery query(connection());
    if (!execQuery(&query, sql, true))
        return ids;
    while (query.next())
        ids.append(QUuid::fromString(query.value(0).toString()));
    return ids;
}

QList<QUuid> SqlTransport::allAvailableUserBrancheIds()
{
    return availableUserBrancheIds({});
}

bool SqlTransport::changePassword(const QUuid &userId, const QString &lastPassword,
                                  const QString &newPassword, const QString &newPasswordRepeat,
                                  QString &error)
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT * FROM access_permissions_system.change_password(?,?,?,?,?) "
                                 "as f(ret,error)"));
    query.addBindValue(uuidValue(userId));
    query.addBindValue(lastPassword);
    query.addBindValue(newPassword);
    query.addBindValue(newPasswordRepeat);
    query.addBindValue(hostAddressList());
    if (!execPrepared(&query, true))
        qWarning() << "failed changePassword";
    if (query.next()) {
        error = query.value(1).toString();
        return query.value(0).toBool();
    }
    qWarning() << "changePassword don't return data";
    error = tr("Неизвестная ошибка\n%1").arg(query.lastError().text());
    return false;
}

QString SqlTransport::getUserFullName(const QUuid &userId)
{
    QSqlQuery query(connection());
    if (!execQuery(&query,
                   QStringLiteral("SELECT surname, name, middlename FROM "
                                  "access_permissions_system.users WHERE id = %1")
                       .arg(variantToSqlForExp(userId, QStringLiteral("NULL"))),
                   true)
        || !query.next()) {
        return QString();
    }
    return joinedName(query);
}

QUuid SqlTransport::getSessionCurrentBranchId()
{
    QSqlQuery query(connection());
    if (!execQuery(&query,
                   QStringLiteral("SELECT access_permissions_system.get_current_session_branch_uuid()"),
                   true)
        || !query.next()) {
        return QUuid();
    }
    return QUuid::fromString(query.value(0).toString());
}

QList<QUuid> SqlTransport::getSessionAvailableBranchIds()
{
    QList<QUuid> ids;
    QSqlQuery query(connection());
    if (!execQuery(&query,
                   QStringLiteral(
                       "SELECT access_permissions_system.get_current_session_all_branches_arr()"),
                   true)
        || !query.next()) {
        return ids;
    }
    QString text = query.value(0).toString();
    text.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts)
        ids.append(QUuid::fromString(part.simplified()));
    return ids;
}

QUuid SqlTransport::getSessionUserId()
{
    QSqlQuery query(connection());
    if (!execQuery(&query, QStringLiteral("SELECT access_permissions_system.get_current_user_id()"),
                   true)
        || !query.next()) {
        return QUuid();
    }
    return QUuid::fromString(query.value(0).toString());
}

QString SqlTransport::getSessionUserFullName()
{
    return getUserFullName(getSessionUserId());
}

} // namespace kr
