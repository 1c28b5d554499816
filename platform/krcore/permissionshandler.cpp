// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "permissionshandler.h"
#include "dataresult.h"
#include "transportdriver.h"
#include "variantops.h"

#include <QCryptographicHash>
#include <QSet>

#include <memory>

namespace kr {

namespace {

// Answers what the session user may do with an entity by querying the rights tables through the
// caller's connection. rights() finds the access object, looks for a row of the user's own, then
// merges group and role rows, and falls back to the object's own text. allowModify() and
// allowDelete() test one character of what it returns. Nothing is cached, so a new call runs the
// queries again. A query that yields no result object ends in an empty text, which both checks
// read as a refusal.
constexpr int modifyRight = 2;
// Both constants are zero-based positions in the rights text: with "0010" modify is allowed and
// delete is not.
constexpr int deleteRight = 3;

// The first column of every row of a query on the connection; false when it cannot be run.
bool firstColumn(DataConnection &connection, const DataQuery &query, QVariantList *values)
{
    std::unique_ptr<DataResult> result(connection.createResult(query));
    if (!result)
        return false;
    while (result->fetchNext())
        values->append(result->record().value(0));
    // No rows still counts as success, so the caller can tell "no row" from "could not be run".
    return true;
}

DataQuery rowsOf(const QString &entity, const QStringList &fields)
{
    DataQuery query(entity, QStringLiteral("a"));
    query.setDistinct(false);
    // The list order fixes the column index: callers read the fields back with value(0) and
    // value(1).
    for (const QString &field : fields)
        query.addField(ObjectField(field, query.alias()), QString());
    return query;
}

DataExpression equals(const QString &field, const QVariant &value)
{
    // The alias must be the one rowsOf() gives its query, or the condition would refer to another
    // table.
    return DataQuery::formEqCondition(ObjectField(field, QStringLiteral("a")), value);
}

// '1' where either text has it.
QString orRights(const QString &a, const QString &b)
{
    // Starting from the longer text keeps its extra positions, and a position missing in the
    // shorter one counts as not set: "1" with "0110" gives "1110".
    QString result = a.size() >= b.size() ? a : b;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const bool set = (i < a.size() && a.at(i) == QLatin1Char('1')) ||
                         (i < b.size() && b.at(i) == QLatin1Char('1'));
        result[i] = set ? QLatin1Char('1') : QLatin1Char('0');
    }
    return result;
}

QSet<QString> idTexts(const QVariant &array)
{
    QSet<QString> ids;
    const QStringList texts = variantops::parseStringToArray(array);
    for (const QString &text : texts) {
        // A text that is no UUID parses to a null id and is dropped, so it can match no owner row.
        const QUuid id(text);
        if (!id.isNull())
            ids.insert(id.toString(QUuid::WithoutBraces));
    }
    return ids;
}

// OR of the permissions of the rows whose owner column is one of the owners; empty when no row.
bool ownedRights(DataConnection &connection, const QString &entity, const QString &ownerField,
                 const QVariant &object, const QSet<QString> &owners, QString *rights)
{
    // The query narrows by access object only; the owner is matched here against the set, so one
    // query serves any number of groups or roles.
    DataQuery query = rowsOf(entity, {ownerField, QStringLiteral("permissions")});
    query.append(equals(QStringLiteral("access_object_id"), object));
    std::unique_ptr<DataResult> result(connection.createResult(query));
    if (!result)
        return false;
    while (result->fetchNext()) {
        // Passing the stored id through QUuid gives it the same spelling as the entries of
        // idTexts(), whatever its case or braces.
        const QString owner =
            QUuid(result->record().value(0).toString()).toString(QUuid::WithoutBraces);
        // Adds to the caller's text instead of resetting it, which lets rights() merge groups and
        // roles in two calls.
        if (owners.contains(owner))
            *rights = orRights(*rights, result->record().value(1).toString());
    }
    return true;
}

} // namespace

QString PermissionsHandler::createPasswordHash(const QString &password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha512).toHex());
}

QString PermissionsHandler::rights(const QString &entity, DataConnection connection)
{
    if (!connection.isValid() || entity.isEmpty())
        return QString();
    const TransportDriver *driver = connection.driver();
    // The driver's current session takes precedence; the connection's own session counts only when
    // there is no driver.
    const Session session = driver ? driver->currentSession() : connection.session();
    if (!session.isValid() || session.userId().isNull())
        return QString();
    const QVariant user = session.userId().toString(QUuid::WithoutBraces);

    DataQuery objectQuery = rowsOf(QStringLiteral("access_objects"),
                                   {QStringLiteral("id"), QStringLiteral("permissions")});
    objectQuery.append(equals(QStringLiteral("name"), entity));
    std::unique_ptr<DataResult> objects(connection.createResult(objectQuery));
    if (!objects || !objects->fetchNext())
        return QString();
    const QVariant object = objects->record().value(0);
    const QString objectRights = objects->record().value(1).toString();
    // Releases this result before the next query runs on the same connection.
    objects.reset();

    DataQuery ownQuery =
        rowsOf(QStringLiteral("specific_users_permissions"), {QStringLiteral("permissions")});
    ownQuery.append(equals(QStringLiteral("user_id"), user));
    ownQuery.append(equals(QStringLiteral("access_object_id"), object));
    QVariantList own;
    if (!firstColumn(connection, ownQuery, &own))
        return QString();
    // A row of the user's own ends the search even when its text is empty or all zeros, so it can
    // take away what a group would grant.
    if (!own.isEmpty())
        return own.first().toString();

    DataQuery userQuery =
        rowsOf(QStringLiteral("users"), {QStringLiteral("groups_id"), QStringLiteral("roles_id")});
    userQuery.append(equals(QStringLiteral("id"), user));
    std::unique_ptr<DataResult> users(connection.createResult(userQuery));
    // A user without a users row gets no rights at all, not the object's default ones.
    if (!users || !users->fetchNext())
        return QString();
    const QSet<QString> groups = idTexts(users->record().value(0));
    const QSet<QString> roles = idTexts(users->record().value(1));
    users.reset();
    QString granted;
    if (!ownedRights(connection, QStringLiteral("specific_groups_permissions"),
                     QStringLiteral("group_id"), object, groups, &granted) ||
        !ownedRights(connection, QStringLiteral("specific_roles_permissions"),
                     QStringLiteral("role_id"), object, roles, &granted)) {
        return QString();
    }
    // A matching row of "0000" leaves granted non-empty and so still overrides the object's text.
    return granted.isEmpty() ? objectRights : granted;
}

static bool hasRight(const QString &rights, int position)
{
    // The size test comes first because at() needs a valid index: "111" has no position 3, so
    // delete is refused.
    return rights.size() > position && rights.at(position) == QLatin1Char('1');
}

bool PermissionsHandler::allowModify(const QString &entity, DataConnection connection)
{
    return hasRight(rights(entity, connection), modifyRight);
}

bool PermissionsHandler::allowDelete(const QString &entity, DataConnection connection)
{
    return hasRight(rights(entity, connection), deleteRight);
}

} // namespace kr
