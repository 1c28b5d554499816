// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Branch queries of the SQL driver base.
#include "sqlbase.h"

#include <krcore/variantops.h>

#include <QSqlQuery>

namespace kr {

// Looks up branches as pairs of id and display text, and finds the main branches of the session's
// user. Branch rows come from the table named here, while the main branch ids are parsed from one
// text column of the user's own row. A failed query comes back as an empty result or false, so the
// result alone doesn't tell a failed read from one that found nothing.
static QString branchesTable(const SqlBase *driver)
{
    return driver->convTableRealName(QStringLiteral("branches"), QStringLiteral("config"), true,
                                     true);
}

QList<std::pair<QUuid, QString>> SqlBase::allAvailableBranches()
{
    return availableBranches(allAvailableUserBrancheIds());
}

QList<std::pair<QUuid, QString>> SqlBase::availableBranches(const QList<QUuid> &ids)
{
    QString sql = QStringLiteral("SELECT b.id, b.name, b.code FROM %1 b").arg(branchesTable(this));
    // An empty id list adds no WHERE clause, so the query then reads the whole table.
    if (!ids.isEmpty()) {
        sql += QStringLiteral(" WHERE b.id IN %1")
                   .arg(variantToSqlForExp(kr::variantops::uuidListToVariantList(ids),
                                           QStringLiteral("NULL")));
    }
    sql += QLatin1String(" ORDER BY b.ladder, b.name, b.code");
    QList<std::pair<QUuid, QString>> branches;
    QSqlQuery query(connection());
    if (!execQuery(&query, sql, true))
        return branches;
    while (query.next()) {
        const QString code = query.value(2).toString();
        const QString name = query.value(1).toString();
        // Code "07" and name "North" give "07 North"; without a code the text is "North". Both
        // values go into one arg() call, so a "%1" inside the code isn't replaced by the name.
        branches.append({QUuid::fromString(query.value(0).toString()),
                         code.isEmpty() ? name : QStringLiteral("%1 %2").arg(code, name)});
    }
    return branches;
}

// *text is written only when true is returned; no row for the user counts as a failure too.
bool SqlBase::readMainBranchText(QString *text)
{
    const QString sql =
        QStringLiteral("SELECT b.branch_id FROM %1 b WHERE b.id = %2")
            .arg(convTableRealName(QStringLiteral("users"),
                                   QStringLiteral("access_permissions_system"), true, true),
                 kr::variantops::variantToSql(m_currentSession.userId(), QStringLiteral("NULL"),
                                              false, QStringLiteral("'{"), QStringLiteral("}'"),
                                              false));
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    if (!execQuery(&query, sql, true) || !query.next())
        return false;
    *text = query.value(0).toString();
    return true;
}

QList<QUuid> SqlBase::mainUserBranchIdList()
{
    QList<QUuid> ids;
    QString text;
    if (!readMainBranchText(&text))
        return ids;
    // The column can hold a list in array form: "{a,b}" becomes "a,b" and then two pieces. A piece
    // that isn't a UUID stays in the list as a null id.
    text.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const QStringList pieces = text.split(QLatin1Char(','));
    for (const QString &piece : pieces)
        ids.append(QUuid::fromString(piece.simplified()));
    return ids;
}

QUuid SqlBase::mainUserBranchId()
{
    QString text;
    if (!readMainBranchText(&text))
        return QUuid();
    // The whole text is parsed as a single UUID, with or without braces around it.
    return QUuid::fromString(text);
}

bool SqlBase::isAllBranchesAvailable()
{
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    if (!execQuery(&query, QStringLiteral("SELECT COUNT(b.id) FROM %1 b ").arg(branchesTable(this)),
                   true) ||
        !query.next()) {
        return false;
    }
    // Compares counts, not ids: 5 rows in the table against 5 branches in the session gives true.
    return query.value(0).toLongLong() == m_currentSession.availableBranches().size();
}

} // namespace kr
