// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Resource scripts, system entities and triggers of the SQL driver base.
#include "sqlbase.h"

#include <krcore/dbstructcollection.h>

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

QStringList SqlBase::getSystemEntity()
{
    // specific_groups_permissions is named by user.sql, so its table must exist before it runs.
    return {QStringLiteral("access_objects"),
            QStringLiteral("groups"),
            QStringLiteral("users"),
            QStringLiteral("roles"),
            QStringLiteral("specific_roles_permissions"),
            QStringLiteral("specific_users_permissions"),
            QStringLiteral("access_object_type"),
            QStringLiteral("base_tree_bigint"),
            QStringLiteral("session"),
            QStringLiteral("access"),
            QStringLiteral("access_settings"),
            QStringLiteral("specific_groups_permissions")};
}

QString SqlBase::replaceEntityName(QString text, const QStringList &entities) const
{
    static const QRegularExpression placeholder(QStringLiteral(":([A-z_][A-z0-9_]*):"));
    QRegularExpressionMatchIterator it = placeholder.globalMatch(text);
    QStringList names;
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!names.contains(name))
            names.append(name);
    }
    for (const QString &name : std::as_const(names)) {
        if (!entities.isEmpty() && !entities.contains(name))
            continue;
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        if (!entity)
            continue;
        const QString physical =
            convTableRealName(entity->tableName(), entity->schemaName(), false, true);
        text.replace(QLatin1Char(':') + name + QLatin1Char(':'), physical, Qt::CaseInsensitive);
    }
    return text;
}

// Nothing but white space and "--" comment lines: SQLite has no statement to run there.
static bool isBlankStatement(const QString &statement)
{
    const QStringList lines = statement.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1String("--")))
            return false;
    }
    return true;
}

bool SqlBase::execQueryFromResources(const QString &path, const QStringList &entities)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << QStringLiteral("error open query resource file %1: %2")
                                     .arg(file.fileName(), file.errorString());
        return false;
    }
    const QString text = replaceEntityName(QString::fromUtf8(file.readAll()), entities);
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, true);
    const QStringList statements = text.split(QLatin1Char(';'));
    for (const QString &statement : statements) {
        if (isBlankStatement(statement))
            continue;
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            qCritical().noquote() << "when executed query:" << query.lastQuery()
                                  << "\ttext error:" << query.lastError().text();
            return false;
        }
    }
    return true;
}

bool SqlBase::restoreTrigger(const QString &entityName, const QString &triggerName,
                             const QString &triggerSql)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity)
        return false;
    if (entity->isView())
        return true;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, true));
    const QList<std::pair<QString, QString>> params{
        {QStringLiteral("entity_native_name"),
         convTableRealName(entity->tableName(), entity->schemaName(), true, true)}};
    const bool dropped = dropTrigger(replaceParams(triggerName, params), entityName);
    if (!execQuery(&query, replaceParams(triggerSql, params), true)) {
        qCritical().noquote() << "Failed create trigger " << triggerName << "\nquery:\t"
                              << triggerSql;
        return false;
    }
    return dropped;
}

bool SqlBase::grantDefaultGroups()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, true);
    db.transaction();
    if (execQueryFromResources(QStringLiteral(":/sql/dataForRestoreSchema/user.sql"),
                               getSystemEntity()))
        return db.commit();
    qCritical() << "when grant default groups permissions";
    db.rollback();
    return false;
}

} // namespace kr
