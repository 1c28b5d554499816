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

// A null id becomes an invalid QVariant, which is bound as SQL NULL. Without this the server would
// receive the all-zero UUID as text and take it for a real id.
static QVariant uuidValue(const QUuid &id)
{
    return id.isNull() ? QVariant() : QVariant(id.toString(QUuid::WithoutBraces));
}

// Keeps the driver's text, the server's text and the native code apart, so the caller can show its
// own short message and still tell failures from one another by code.
static kr::TransportError queryError(const QString &text, const QSqlError &error)
{
    return kr::TransportError(text, error.driverText(), error.databaseText(),
                              static_cast<int>(error.type()), error.nativeErrorCode());
}

// Expects surname, name and middle name in columns 0 to 2. An absent part leaves its space behind,
// so three empty parts give two spaces and not an empty text; the session builders call
// simplified() before they test for an empty name. The three-argument arg() fills all places in
// one pass, so a "%2" inside a name is not replaced.
static QString joinedName(const QSqlQuery &query)
{
    return QStringLiteral("%1 %2 %3")
        .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString());
}

// The error says the statement names something the server lacks (a function, table, schema or
// column): a central database without the server functions of its set-up.
static bool missingServerObject(const QSqlError &error)
{
    // The codes stand in the order function, table, schema, column. Any other failure, such as a
    // lost connection, gives false, so the callers report it at once instead of trying their
    // shorter statement.
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("42883") || code == QLatin1String("42P01")
        || code == QLatin1String("3F000") || code == QLatin1String("42703");
}

// Turns the text form of a server array into ids: "{a,b}" loses its braces, is split at the comma
// and gives the ids a and b in the server's order. Spaces around an element are dropped before it
// is parsed.
static QList<QUuid> branchIdsFromText(QString text)
{
    QList<QUuid> ids;
    text.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts)
        ids.append(QUuid::fromString(part.simplified()));
    return ids;
}

// The four places take login, password, session text and address list, in the order in which
// registerSession binds them. Both the full login statement and its plain fallback embed this
// call, so one list of values serves both.
static const char loginCall[] = "access_permissions_system.register_session(?,?,?,60*60*60*60,?)";
// The places take the session text and the address list. The alias fixes three result columns,
// which is why the session state that follows f.* starts at column 3.
static const char activityCall[] =
    "access_permissions_system.is_session_active(?, ?) as f(is_ok, user_id, user_login)";

// The session's branch, its branches and the number of all branches, read in the statement of
// a login or an activity test after the server function's own columns: one round trip.
QString SqlTransport::sessionStateColumns() const
{
    // The order of these three columns is a contract with applySessionState, which reads them by
    // position from the index its caller passes. The subquery puts the count into the same row as
    // the other two values.
    return QStringLiteral("access_permissions_system.get_current_session_branch_uuid(), "
                          "access_permissions_system.get_current_session_all_branches_arr(), "
                          "(SELECT COUNT(b.id) FROM %1 b)")
        .arg(convTableRealName(QStringLiteral("branches"), QStringLiteral("config"), true, true));
}

// The argument column is the index of the first state column: 6 after a login, 3 after an activity
// test. The query must already stand on its row.
void SqlTransport::applySessionState(const QSqlQuery &query, int column)
{
    m_currentSession.setBranchId(QUuid::fromString(query.value(column).toString()));
    m_currentSession.setAvailableBranches(branchIdsFromText(query.value(column + 1).toString()));
    // The flag compares the server's count with the list stored one line above, so the list has to
    // be set first. With 3 branches in the table, a session that holds 3 ids has them all and one
    // that holds 2 does not.
    m_currentSession.setIsAllBranchesAvailable(
        query.value(column + 2).toLongLong() == m_currentSession.availableBranches().size());
}

// Tries the login together with the session state in one statement and falls back to the bare
// login if the server lacks an object the statement names. A failure sets m_lastError and returns
// an empty session, while m_currentSession and m_hasServerSession keep their earlier values; both
// change only after the server has accepted the user.
kr::Session SqlTransport::registerSession(const QString &login, const QString &password)
{
    // The client chooses the session id and the server stores it with the login. The fallback
    // sends the same values, so both attempts speak of the same session.
    const QUuid sessionId = QUuid::createUuid();
    const QVariantList values{login, password, sessionText(sessionId), hostAddressList()};
    const QSqlDatabase db = QSqlDatabase::database(connectionName(), true);
    // The user's name and the session's branches come with the login's answer.
    const QString withState =
        QStringLiteral("SELECT r.user_id_out, r.error, r.must_change_password_out, u.surname, "
                       "u.name, u.middlename, %1 FROM %2 r LEFT JOIN "
                       "access_permissions_system.users u ON u.id = r.user_id_out")
            .arg(sessionStateColumns(), QLatin1String(loginCall));
    qDebug().noquote() << "auth query : " + withState;
    QSqlQuery *query = m_prepared.exec(db, withState, values);
    // True also for an error of another kind: there is then no second attempt, and the check below
    // reports that first error. If the login function itself is what is missing, the fallback
    // fails too and its error is the one reported.
    const bool stateRead = !query->lastError().isValid() || !missingServerObject(query->lastError());
    if (!stateRead) {
        // A server without the branch functions: the login alone, its state read piece by piece.
        const QString plain = QStringLiteral("SELECT * FROM %1;").arg(QLatin1String(loginCall));
        qDebug().noquote() << "auth query : " + plain;
        query = m_prepared.exec(db, plain, values);
    }
    if (query->lastError().isValid()) {
        qWarning().noquote() << "Failed to execute authorize query! Error: "
                                    + query->lastError().text();
        m_lastError = queryError(QStringLiteral("Failed to execute authorize query!"),
                                 query->lastError());
        return kr::Session();
    }
    // No row at all is told apart from a refusal, which comes as a row with a null user id and the
    // server's reason in column 1. The LEFT JOIN in the full statement keeps that row although no
    // user matches it.
    if (!query->next()) {
        qWarning().noquote() << tr("Не удалось проверить пользователя %1").arg(login);
        m_lastError = kr::TransportError(
            QStringLiteral("auth error"),
            tr("Не удалось проверить пользователя %1.\nФункция не вернула результат").arg(login),
            QString(), 0);
        return kr::Session();
    }
    if (query->value(0).isNull()) {
        const QString serverText = query->value(1).toString();
        qWarning().noquote() << "Ошибка инициализации неверный логин или пароль (" + serverText
                                    + ")";
        m_lastError = kr::TransportError(QStringLiteral("auth error"), serverText, QString(), 0);
        return kr::Session();
    }
    // Columns 0 to 2 mean user id, error and password flag in both statements, so the fallback's
    // SELECT * relies on the function returning them first and in this order. They are copied out
    // here because finish() below discards the row.
    const QUuid userId = QUuid::fromString(query->value(0).toString());
    const bool mustChangePassword = query->value(2).toBool();
    if (stateRead) {
        const QString fullName = QStringLiteral("%1 %2 %3")
                                     .arg(query->value(3).toString(), query->value(4).toString(),
                                          query->value(5).toString())
                                     .simplified();
        // Starts with a null branch and no branch list; applySessionState then fills both from
        // columns 6 to 8 of the row that is still open.
        m_currentSession = kr::Session(userId, login, fullName.isEmpty() ? login : fullName,
                                       sessionId, QUuid(), {}, mustChangePassword, QString());
        applySessionState(*query, 6);
        query->finish();
    } else {
        // Everything needed from the row has been copied, so the result is released before the
        // reads below run statements of their own on the connection.
        query->finish();
        const QString fullName = getUserFullName(userId).simplified();
        const QUuid branchId = getSessionCurrentBranchId();
        const QList<QUuid> branches = getSessionAvailableBranchIds();
        m_currentSession = kr::Session(userId, login, fullName.isEmpty() ? login : fullName,
                                       sessionId, branchId, branches, mustChangePassword,
                                       QString());
        m_currentSession.setIsAllBranchesAvailable(isAllBranchesAvailable());
    }
    m_hasServerSession = true;
    return m_currentSession;
}

// Builds a session from a user id alone, without a password and without the server's login
// function. If the user's row can't be read, the session is still made, with an empty login and
// name; a failed query also sets m_lastError.
kr::Session SqlTransport::registerSession(const QString &userIdText)
{
    QString fullName;
    QString login;
    if (const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"))) {
        QString bare = userIdText;
        // Ids may come with or without braces; dropping them gives the same literal for both
        // forms.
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

// The server call comes first because it needs the session id that clear() wipes. A failed call is
// only logged: the local session ends either way.
void SqlTransport::unregisterSession()
{
    const QSqlQuery *query =
        m_prepared.exec(QSqlDatabase::database(connectionName(), true),
                        QStringLiteral("SELECT access_permissions_system.unregister_session(?)"),
                        {sessionText(m_currentSession.sessionId())});
    if (query->lastError().isValid()) {
        qWarning().noquote() << "failed unregister session, query: " + query->lastQuery()
                                    + ", error: " + query->lastError().text();
    }
    m_currentSession.clear();
    m_hasServerSession = false;
}

// Asks the server whether it still knows the session and, in the same trip, takes over the
// session's current branches. A missing session id, a failed statement, an empty answer and a
// session of another user all give false, but only the failed statement sets m_lastError here.
bool SqlTransport::isSessionActive()
{
    if (m_currentSession.sessionId().isNull())
        return false;
    const QVariantList values{sessionText(m_currentSession.sessionId()), hostAddressList()};
    // No copy of the connection outlives the call: a closing driver removes it.
    auto run = [this, &values](const QString &sql) {
        return m_prepared.exec(QSqlDatabase::database(connectionName(), true), sql, values);
    };
    // The session's branches come with the server's answer.
    QSqlQuery *query = run(QStringLiteral("SELECT f.*, %1 FROM %2")
                               .arg(sessionStateColumns(), QLatin1String(activityCall)));
    // The same rule as in registerSession: only a missing server object leads to the shorter
    // statement, and the branches are then read separately at the end.
    const bool stateRead = !query->lastError().isValid() || !missingServerObject(query->lastError());
    if (!stateRead)
        query = run(QStringLiteral("SELECT * FROM %1;").arg(QLatin1String(activityCall)));
    if (query->lastError().isValid()) {
        qWarning().noquote() << "failed isSessionActive, query: " + query->lastQuery()
                                    + ", error: " + query->lastError().text();
        m_lastError = queryError(QStringLiteral("Failed to execute is_session_active query!"),
                                 query->lastError());
        return false;
    }
    if (!query->next())
        return false;
    // Both values are copied before any finish(), after which the row can no longer be read.
    const bool active = query->value(0).toBool();
    const QUuid serverUser = QUuid::fromString(query->value(1).toString());
    // The user is compared only for an active session. A different user means that the local
    // session and the server's no longer belong together, so the connection is closed and none of
    // the answer's branches are taken over.
    if (active && serverUser != m_currentSession.userId()) {
        query->finish();
        qCritical().noquote() << "isSessionActive return another user, in session: "
                                     + m_currentSession.userId().toString()
                                     + ", but in db: " + serverUser.toString();
        close();
        return false;
    }
    if (stateRead)
        applySessionState(*query, 3);
    query->finish();
    // Runs after finish(), since it sends further statements on the same connection.
    if (!stateRead)
        refreshSessionBranches();
    return active;
}

// The piecewise counterpart of applySessionState, for servers without the combined columns and for
// the time after a branch change. A failed read gives a null id or an empty list, and that
// replaces the earlier value.
void SqlTransport::refreshSessionBranches()
{
    m_currentSession.setBranchId(getSessionCurrentBranchId());
    m_currentSession.setAvailableBranches(getSessionAvailableBranchIds());
    m_currentSession.setIsAllBranchesAvailable(isAllBranchesAvailable());
}

// The session is stored before the test because isSessionActive takes the session id and user from
// m_currentSession. It stays stored when the test fails; only the flag and the result tell the
// difference.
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

// A null branch id is sent as NULL. The result is the server's own answer, false also when the
// statement fails or returns no row.
bool SqlTransport::setCurrentBranchId(const QUuid &branchId)
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT access_permissions_system.set_current_user_branch(?)"));
    query.addBindValue(uuidValue(branchId));
    if (!execPrepared(&query, true))
        return false;
    const bool chosen = query.next() && query.value(0).toBool();
    query.finish();
    // The branches are read again even if the server refused the choice, so the local session
    // follows the server's state and not the requested id. The answer was copied before, because
    // this runs new statements.
    refreshSessionBranches();
    return chosen;
}

// Lists the branches whose ladder shares at least one id with the user's main branches and, if
// branchIds is given, at least one with branchIds too. With main branch A and branchIds B, a
// ladder {A,B} passes and a ladder {A} does not.
QList<QUuid> SqlTransport::availableUserBrancheIds(const QList<QUuid> &branchIds)
{
    auto listText = [](const QList<QUuid> &ids) {
        return kr::variantops::variantToSql(kr::variantops::uuidListToVariantList(ids),
                                            QStringLiteral("NULL"), true, QStringLiteral("'{"),
                                            QStringLiteral("}'"), false);
    };
    const QList<QUuid> mainBranches = mainUserBranchIdList();
    // "WHERE true" lets each condition be added with a leading AND, whether none, one or both
    // apply. An empty list adds no condition, so it widens the result instead of emptying it.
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
    // A failed statement returns the same empty list as a search without matches; callers can't
    // tell them apart by the result.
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

// The server function checks and stores the password; this method passes the five values in its
// order and hands back its verdict. Each path sets error, with the server's text when a row came
// and a general message otherwise.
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
    // No return here: after a failed statement next() gives false, so control reaches the general
    // message below, which includes the statement's error text.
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

// Returns an empty text both for a failed statement and for an unknown user. The parts are joined
// but not trimmed, so registerSession simplifies the result itself.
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

// A null id stands for a failed read as well as for a session without a branch.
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
    QSqlQuery query(connection());
    if (!execQuery(&query,
                   QStringLiteral(
                       "SELECT access_permissions_system.get_current_session_all_branches_arr()"),
                   true)
        || !query.next()) {
        return {};
    }
    return branchIdsFromText(query.value(0).toString());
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

// Takes two statements: the user is the one the server holds for this connection, not the one in
// m_currentSession, and the name is then looked up by that id.
QString SqlTransport::getSessionUserFullName()
{
    return getUserFullName(getSessionUserId());
}

} // namespace kr
