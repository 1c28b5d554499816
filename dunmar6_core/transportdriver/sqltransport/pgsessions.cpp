// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's sessions: login through the server functions, the activity test,
// branches and password changes. Logins, passwords and session texts go to the server as bound
// values, so no statement text, log line or error carries them.
#include "pgsessions.h"
#include "pgstatementrunner.h"
#include "sqltransportsql.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/sqlscriptwriter.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

using SqlTransportSql::driverTr;
using SqlTransportSql::qualifiedName;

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

// A null id is bound as SQL NULL and not as a uuid of zeros, which the server would take for a
// real value.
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
    // A missing part leaves its space behind, so callers that show the name or test it for
    // emptiness call simplified() on it first.
    return QStringLiteral("%1 %2 %3")
        .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString());
}

// The error says the statement names something the server lacks (a function, table, schema or
// column): a central database without the server functions of its set-up.
static bool missingServerObject(const QSqlError &error)
{
    // SQLSTATE codes, in the order named above. Other errors, such as a lost connection, must not
    // match, or the callers would answer them with the shorter statement.
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("42883") || code == QLatin1String("42P01") ||
           code == QLatin1String("3F000") || code == QLatin1String("42703");
}

// Takes the text form of a PostgreSQL array: "{a,b}" loses its braces, is split at the comma and
// gives two ids in the server's order.
static QList<QUuid> branchIdsFromText(QString text)
{
    QList<QUuid> ids;
    text.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts)
        ids.append(QUuid::fromString(part.simplified()));
    return ids;
}

// The marks are filled by position: login, password, session text, host addresses. The order must
// match the value list in login().
static const char loginCall[] = "access_permissions_system.register_session(?,?,?,60*60*60*60,?)";
// The alias list names three columns, so whatever a statement adds after f.* starts at index 3;
// isActive() counts on that.
static const char activityCall[] =
    "access_permissions_system.is_session_active(?, ?) as f(is_ok, user_id, user_login)";

// The session's branch, its branches and the number of all branches, read in the statement of
// a login or an activity test after the server function's own columns: one round trip.
PgSessions::PgSessions(PgStatementRunner &runner, const kr::SqlScriptWriter &writer,
                       kr::Session &session, Hooks hooks)
    : m_runner(runner), m_writer(writer), m_session(session), m_hooks(std::move(hooks))
{
}

// applyState() reads these three columns by position, so their order here and the offsets there
// must change together.
QString PgSessions::stateColumns()
{
    return QStringLiteral("access_permissions_system.get_current_session_branch_uuid(), "
                          "access_permissions_system.get_current_session_all_branches_arr(), "
                          "(SELECT COUNT(b.id) FROM %1 b)")
        .arg(qualifiedName(QStringLiteral("config"), QStringLiteral("branches")));
}

void PgSessions::applyState(const QSqlQuery &query, int column)
{
    m_session.setBranchId(QUuid::fromString(query.value(column).toString()));
    m_session.setAvailableBranches(branchIdsFromText(query.value(column + 1).toString()));
    // The flag compares counts, not ids: with 5 rows in config.branches it is set for 5 available
    // branches and not for 4. The list must be stored first, since its size is read back from the
    // session.
    m_session.setIsAllBranchesAvailable(query.value(column + 2).toLongLong() ==
                                        m_session.availableBranches().size());
}

// Registers a new session on the server and makes it the driver's session. Each failure sets the
// last error and returns an empty session, leaving m_session and m_hasServerSession as they were.
kr::Session PgSessions::login(const QString &login, const QString &password)
{
    // The id is made here and handed to the server, so it is known before the answer comes and the
    // fallback statement can send the same one.
    const QUuid sessionId = QUuid::createUuid();
    const QVariantList values{login, password, sessionText(sessionId), hostAddressList()};
    const QSqlDatabase db = QSqlDatabase::database(m_runner.connectionName(), true);
    // The user's name and the session's branches come with the login's answer.
    const QString withState =
        QStringLiteral("SELECT r.user_id_out, r.error, r.must_change_password_out, u.surname, "
                       "u.name, u.middlename, %1 FROM %2 r LEFT JOIN "
                       "access_permissions_system.users u ON u.id = r.user_id_out")
            .arg(stateColumns(), QLatin1String(loginCall));
    qDebug().noquote() << "auth query : " + withState;
    // The query is held by m_prepared, so it is finished here after reading and not deleted.
    QSqlQuery *query = m_prepared.exec(db, withState, values);
    // True also for errors other than a missing object. Those skip the fallback and are reported
    // by the error check below.
    const bool stateRead =
        !query->lastError().isValid() || !missingServerObject(query->lastError());
    if (!stateRead) {
        // A server without the branch functions: the login alone, its state read piece by piece.
        const QString plain = QStringLiteral("SELECT * FROM %1;").arg(QLatin1String(loginCall));
        qDebug().noquote() << "auth query : " + plain;
        query = m_prepared.exec(db, plain, values);
    }
    if (query->lastError().isValid()) {
        qWarning().noquote() << "Failed to execute authorize query! Error: " +
                                    query->lastError().text();
        m_runner.setLastError(
            queryError(QStringLiteral("Failed to execute authorize query!"), query->lastError()));
        return kr::Session();
    }
    // The statement ran but gave no row, so there is no server text to show and the message is
    // made here.
    if (!query->next()) {
        qWarning().noquote() << driverTr("Не удалось проверить пользователя %1").arg(login);
        m_runner.setLastError(kr::TransportError(
            QStringLiteral("auth error"),
            driverTr("Не удалось проверить пользователя %1.\nФункция не вернула результат")
                .arg(login),
            QString(), 0));
        return kr::Session();
    }
    // A null user id is how the server function refuses a login. Its own text from column 1
    // becomes the last error.
    if (query->value(0).isNull()) {
        const QString serverText = query->value(1).toString();
        qWarning().noquote() << "Ошибка инициализации неверный логин или пароль (" + serverText +
                                    ")";
        m_runner.setLastError(
            kr::TransportError(QStringLiteral("auth error"), serverText, QString(), 0));
        return kr::Session();
    }
    const QUuid userId = QUuid::fromString(query->value(0).toString());
    // Read by position in both forms of the statement, so the plain SELECT * relies on the
    // function returning user id, error and this flag in that order.
    const bool mustChangePassword = query->value(2).toBool();
    if (stateRead) {
        const QString fullName = QStringLiteral("%1 %2 %3")
                                     .arg(query->value(3).toString(), query->value(4).toString(),
                                          query->value(5).toString())
                                     .simplified();
        // The new session starts without branches and applyState() then fills them in. In the
        // other order this assignment would wipe them. A user without any name parts is shown by
        // login.
        m_session = kr::Session(userId, login, fullName.isEmpty() ? login : fullName, sessionId,
                                QUuid(), {}, mustChangePassword, QString());
        applyState(*query, 6);
        query->finish();
    } else {
        // The user id and the flag are already copied, so the result can be released before the
        // next three statements run on the connection.
        query->finish();
        const QString fullName = userFullName(userId).simplified();
        const QUuid branchId = serverBranchId();
        const QList<QUuid> branches = serverBranchIds();
        m_session = kr::Session(userId, login, fullName.isEmpty() ? login : fullName, sessionId,
                                branchId, branches, mustChangePassword, QString());
        // Asked after the session is replaced, because the hook answers for the branches of the
        // current session.
        m_session.setIsAllBranchesAvailable(m_hooks.allBranchesAvailable());
    }
    // From here on testCurrent() asks the server about this session.
    m_hasServerSession = true;
    return m_session;
}

// Builds a session from a user id alone, without a password and without registering it on the
// server. If the user cannot be read, name and login stay empty and the session is still built.
kr::Session PgSessions::trustedSession(const QString &userIdText)
{
    QString fullName;
    QString login;
    if (const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"))) {
        // The id may come with or without braces; they are dropped for the comparison in the
        // statement.
        QString bare = userIdText;
        bare.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
        const QString sql =
            QStringLiteral("SELECT surname, name, middlename,login FROM %1 WHERE id = %2")
                .arg(m_writer.entityTableName(*users),
                     m_writer.variantToSqlForExp(bare, QStringLiteral("NULL")));
        QSqlQuery query(QSqlDatabase::database(m_runner.connectionName(), true));
        if (!query.exec(sql)) {
            m_runner.setLastError(kr::TransportError(query.lastError()));
            qCritical().noquote() << "Failed to execute query: " + sql +
                                         ", Error: " + query.lastError().text();
        } else if (query.next()) {
            fullName = joinedName(query).simplified();
            login = query.value(3).toString();
        }
    }
    const QUuid userId = QUuid::fromString(userIdText);
    // The branches are those of the user the session is for, not of the previous session's.
    m_session = kr::Session(userId, login, QString(), QUuid(), QUuid(), {});
    // The hook and the branch query below work for the user in m_session, which is why a session
    // holding little more than the user was set first.
    const QUuid mainBranch = m_hooks.mainBranchId();
    const QList<QUuid> available = availableBranchIds({});
    // The second assignment completes the session with name, a fresh id and branches; it replaces
    // the first one as a whole.
    m_session = kr::Session(userId, login, fullName.isEmpty() ? login : fullName,
                            QUuid::createUuid(), mainBranch, available, false, QString());
    // Known to this process only: the server holds no session for it.
    m_hasServerSession = false;
    return m_session;
}

void PgSessions::logout()
{
    const QSqlQuery *query =
        m_prepared.exec(QSqlDatabase::database(m_runner.connectionName(), true),
                        QStringLiteral("SELECT access_permissions_system.unregister_session(?)"),
                        {sessionText(m_session.sessionId())});
    // A failed call is logged and nothing more: the local session is cleared either way, so logout
    // also works when the server cannot be reached.
    if (query->lastError().isValid()) {
        qWarning().noquote() << "failed unregister session, query: " + query->lastQuery() +
                                    ", error: " + query->lastError().text();
    }
    m_session.clear();
    m_hasServerSession = false;
}

// Asks the server whether the current session is still valid and takes over the branches it
// reports. A failed statement sets the last error; a missing row or an inactive session gives
// false without setting one here.
bool PgSessions::isActive()
{
    // Without a session id there is nothing to ask about, so no statement is sent.
    if (m_session.sessionId().isNull())
        return false;
    const QVariantList values{sessionText(m_session.sessionId()), hostAddressList()};
    // No copy of the connection outlives the call: a closing driver removes it.
    auto run = [this, &values](const QString &sql) {
        return m_prepared.exec(QSqlDatabase::database(m_runner.connectionName(), true), sql,
                               values);
    };
    // The session's branches come with the server's answer.
    QSqlQuery *query = run(
        QStringLiteral("SELECT f.*, %1 FROM %2").arg(stateColumns(), QLatin1String(activityCall)));
    const bool stateRead =
        !query->lastError().isValid() || !missingServerObject(query->lastError());
    // Same fallback as in login(): the server lacks one of the named objects, so activity is asked
    // alone and the branches are read separately below.
    if (!stateRead)
        query = run(QStringLiteral("SELECT * FROM %1;").arg(QLatin1String(activityCall)));
    if (query->lastError().isValid()) {
        qWarning().noquote() << "failed isSessionActive, query: " + query->lastQuery() +
                                    ", error: " + query->lastError().text();
        m_runner.setLastError(queryError(
            QStringLiteral("Failed to execute is_session_active query!"), query->lastError()));
        return false;
    }
    if (!query->next())
        return false;
    // Both values are copied before finish(), after which the row can no longer be read.
    const bool active = query->value(0).toBool();
    const QUuid serverUser = QUuid::fromString(query->value(1).toString());
    // An active session that belongs to someone else must not be used further, so the connection
    // is ended. The query is finished first because close() takes away the connection it runs on.
    if (active && serverUser != m_session.userId()) {
        query->finish();
        qCritical().noquote() << "isSessionActive return another user, in session: " +
                                     m_session.userId().toString() +
                                     ", but in db: " + serverUser.toString();
        m_hooks.close();
        return false;
    }
    // Index 3 follows is_ok, user_id and user_login. The branches are taken over even when the
    // session turns out to be inactive.
    if (stateRead)
        applyState(*query, 3);
    query->finish();
    // Runs after finish(), since it sends statements of its own on the connection.
    if (!stateRead)
        refreshBranches();
    return active;
}

// The piecemeal counterpart of applyState(). The flag comes last because its hook looks at the
// session's branches, which the two lines before have just set. A failed read leaves a null branch
// or an empty list.
void PgSessions::refreshBranches()
{
    m_session.setBranchId(serverBranchId());
    m_session.setAvailableBranches(serverBranchIds());
    m_session.setIsAllBranchesAvailable(m_hooks.allBranchesAvailable());
}

bool PgSessions::setCurrent(const kr::Session &session)
{
    // The session is stored before the test because isActive() reads its id and user from
    // m_session. It stays stored when the test fails.
    m_session = session;
    m_hasServerSession = isActive();
    return m_hasServerSession;
}

bool PgSessions::testCurrent()
{
    // A session the server never registered (a known user id, the set-up's placeholder)
    // has nothing to test after a reconnect.
    return !m_hasServerSession || isActive();
}

bool PgSessions::setBranch(const QUuid &branchId)
{
    QSqlQuery query(m_runner.connection());
    query.prepare(QStringLiteral("SELECT access_permissions_system.set_current_user_branch(?)"));
    // A null id reaches the server function as NULL.
    query.addBindValue(uuidValue(branchId));
    if (!m_runner.execPrepared(&query, true))
        return false;
    const bool chosen = query.next() && query.value(0).toBool();
    query.finish();
    // Read back whether or not the server accepted the choice, so the session shows the server's
    // branch and not the requested one. The result is finished beforehand.
    refreshBranches();
    return chosen;
}

QList<QUuid> PgSessions::availableBranchIds(const QList<QUuid> &branchIds)
{
    // Writes the ids as a PostgreSQL array literal such as '{a,b}'. Both uses below are guarded
    // against an empty list.
    auto listText = [](const QList<QUuid> &ids) {
        return kr::variantops::variantToSql(kr::variantops::uuidListToVariantList(ids),
                                            QStringLiteral("NULL"), true, QStringLiteral("'{"),
                                            QStringLiteral("}'"), false);
    };
    const QList<QUuid> mainBranches = m_hooks.mainBranchIds();
    // "WHERE true" lets either condition be added with AND, whichever of them is present.
    QString sql = QStringLiteral("SELECT b.id FROM %1 b WHERE true")
                      .arg(qualifiedName(QStringLiteral("config"), QStringLiteral("branches")));
    // && is true when two arrays share an element: for main branch A, a branch with ladder {A,B}
    // is kept and one with {C} is not.
    if (!mainBranches.isEmpty())
        sql += QStringLiteral(" AND %1 && b.ladder").arg(listText(mainBranches));
    // Added to the condition above, not put in its place, so a branch has to match both lists and
    // branchIds can narrow the result but not widen it.
    if (!branchIds.isEmpty())
        sql += QStringLiteral(" AND %1 && b.ladder").arg(listText(branchIds));
    sql += QLatin1String(" ORDER BY b.level, b.ladder, b.name");
    QList<QUuid> ids;
    QSqlQuery query(m_runner.connection());
    // A failed query gives the same empty list as a query without rows.
    if (!m_runner.execQuery(&query, sql, true))
        return ids;
    while (query.next())
        ids.append(QUuid::fromString(query.value(0).toString()));
    return ids;
}

bool PgSessions::changePassword(const QUuid &userId, const QString &lastPassword,
                                const QString &newPassword, const QString &newPasswordRepeat,
                                QString &error)
{
    QSqlQuery query(m_runner.connection());
    query.prepare(
        QStringLiteral("SELECT * FROM access_permissions_system.change_password(?,?,?,?,?) "
                       "as f(ret,error)"));
    // Bound in the order of the function's parameters. The new password and its repeat are not
    // compared here; both go to the server.
    query.addBindValue(uuidValue(userId));
    query.addBindValue(lastPassword);
    query.addBindValue(newPassword);
    query.addBindValue(newPasswordRepeat);
    query.addBindValue(hostAddressList());
    // A failure does not return here: next() then finds no row, and the end of the method fills
    // the error text.
    if (!m_runner.execPrepared(&query, true))
        qWarning() << "failed changePassword";
    if (query.next()) {
        // Set on success too, so callers should go by the return value and not by whether the text
        // is empty.
        error = query.value(1).toString();
        return query.value(0).toBool();
    }
    qWarning() << "changePassword don't return data";
    error = driverTr("Неизвестная ошибка\n%1").arg(query.lastError().text());
    return false;
}

// Gives an empty text both for an unknown user and for a failed query. The parts are joined as
// stored, so extra spaces are left to the caller.
QString PgSessions::userFullName(const QUuid &userId)
{
    QSqlQuery query(m_runner.connection());
    if (!m_runner.execQuery(&query,
                            QStringLiteral("SELECT surname, name, middlename FROM "
                                           "access_permissions_system.users WHERE id = %1")
                                .arg(m_writer.variantToSqlForExp(userId, QStringLiteral("NULL"))),
                            true) ||
        !query.next()) {
        return QString();
    }
    return joinedName(query);
}

QUuid PgSessions::serverBranchId()
{
    QSqlQuery query(m_runner.connection());
    // next() is reached only after the statement succeeded. A failure and a missing row both give
    // the null id.
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("SELECT access_permissions_system.get_current_session_branch_uuid()"),
            true) ||
        !query.next()) {
        return QUuid();
    }
    return QUuid::fromString(query.value(0).toString());
}

// An empty list stands for a failed statement or no row; otherwise the array text is split as for
// a login's state columns.
QList<QUuid> PgSessions::serverBranchIds()
{
    QSqlQuery query(m_runner.connection());
    if (!m_runner.execQuery(
            &query,
            QStringLiteral(
                "SELECT access_permissions_system.get_current_session_all_branches_arr()"),
            true) ||
        !query.next()) {
        return {};
    }
    return branchIdsFromText(query.value(0).toString());
}

// The user as the server sees it for this connection, independent of the user id held in
// m_session. A failure gives the null id.
QUuid PgSessions::serverUserId()
{
    QSqlQuery query(m_runner.connection());
    if (!m_runner.execQuery(
            &query, QStringLiteral("SELECT access_permissions_system.get_current_user_id()"),
            true) ||
        !query.next()) {
        return QUuid();
    }
    return QUuid::fromString(query.value(0).toString());
}

} // namespace kr
