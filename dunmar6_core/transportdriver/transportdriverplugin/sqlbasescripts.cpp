// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Resource scripts, system entities and triggers of the SQL driver base.
#include "sqlbase.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

// Runs SQL that names tables by ":entity:" placeholders and sets up the basic access rights. A
// script or trigger text first gets the physical table names, then runs on the driver's named
// connection. The entity list returned here limits which placeholders are replaced when the
// default group script runs. That script runs in one transaction, while the super group's rights
// for a single entity are saved as two linked objects, the second holding the id of the first.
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

// With an empty entity list any known name is replaced. Names outside a given list, or without a
// structure in the collection, stay in the text as they were.
QString SqlBase::replaceEntityName(QString text, const QStringList &entities) const
{
    // The name can't start with a digit, so the ":30:" in a time such as "12:30:45" is not taken
    // for a placeholder.
    static const QRegularExpression placeholder(QStringLiteral(":([A-z_][A-z0-9_]*):"));
    QRegularExpressionMatchIterator it = placeholder.globalMatch(text);
    // Names are gathered before the text is changed, without repeats, since one replace() call
    // handles all places where a name occurs.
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
        // Case is ignored here, so once ":users:" has been found, ":Users:" is replaced along with
        // it.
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
        // A comment line followed by SQL in the same piece still counts as a statement: "-- roles"
        // and then "INSERT ..." gives false.
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1String("--")))
            return false;
    }
    return true;
}

// Runs the statements in file order and stops at the first failure. Those before it are not undone
// here, so a caller that wants all or nothing opens a transaction first, as grantDefaultGroups
// does.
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
    // The text is cut at every ";" without parsing the SQL. Scripts must therefore keep that
    // character out of string literals, comments and trigger bodies.
    const QStringList statements = text.split(QLatin1Char(';'));
    for (const QString &statement : statements) {
        // A script that ends with ";" leaves a last piece holding at most a line break, which is
        // skipped here.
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

// Creates the trigger anew from its SQL text. An unknown entity gives false; a view gives true
// with nothing done.
bool SqlBase::restoreTrigger(const QString &entityName, const QString &triggerName,
                             const QString &triggerSql)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity)
        return false;
    if (entity->isView())
        return true;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, true));
    // The same parameter is filled into the trigger's name and its SQL, so the name that is
    // dropped matches the one that is created.
    const QList<std::pair<QString, QString>> params{
        {QStringLiteral("entity_native_name"),
         convTableRealName(entity->tableName(), entity->schemaName(), true, true)}};
    // The old trigger goes first, as CREATE TRIGGER fails on a name already in use. Creation is
    // tried even if the drop failed, but the result is true only when both worked.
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
    // The script runs through the same connection name, so its statements belong to this
    // transaction and a failure part way leaves no partial rights behind.
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, true);
    db.transaction();
    if (execQueryFromResources(QStringLiteral(":/sql/dataForRestoreSchema/user.sql"),
                               getSystemEntity()))
        return db.commit();
    qCritical() << "when grant default groups permissions";
    db.rollback();
    return false;
}

// Registers the entity as an access object and then gives the super group rights on it. Nothing is
// returned: a failed save shows only in the log, and the other early exits are silent.
void SqlBase::grantSuperUser(const QString &entityName)
{
    const QString accessEntityName = QLatin1String(kr::ACCESS_ENTITY_NAME);
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    const kr::KoDbStruct *accessEntity = kr::DbStructCollection::init(accessEntityName);
    const kr::KoDbStruct *groups = kr::DbStructCollection::init(QStringLiteral("groups"));
    if (!kr::DbStructCollection::isRealEntity(entityName) || !entity || !accessEntity || !groups)
        return;
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    // The names are bound: an entity name is never pasted into the statement.
    query.prepare(QStringLiteral("SELECT id FROM %1 WHERE name=? ")
                      .arg(convTableRealName(accessEntity->tableName(), accessEntity->schemaName(),
                                             true, true)));
    query.addBindValue(entityName);
    // An entity already registered is left as it is, which makes repeated calls harmless; a failed
    // query ends here too.
    if (!query.exec() || query.next())
        return;
    // Table and column names can't be bound as parameters, so they are put in as text and only the
    // group's name is bound.
    query.prepare(
        QStringLiteral("SELECT %1 FROM %2 WHERE name=? LIMIT 1 ")
            .arg(kr::variantops::quotedIdentStr(groups->pKeyField()),
                 convTableRealName(groups->tableName(), groups->schemaName(), true, true)));
    query.addBindValue(QString::fromUtf8(kr::SUPER_GROUP_NAME));
    if (!query.exec() || !query.next())
        return;
    const QVariant groupId = query.value(0);
    // The SELECT is closed before the saves write to the database. The group id is copied out
    // first, because finish() leaves the query without a current row.
    query.finish();
    const QString operatorId = QStringLiteral("67a0bf19-9f85-87d1-3728-e49f8885e162");
    kr::DataObject accessObject(accessEntityName);
    accessObject.setFieldData(QStringLiteral("obj_name"), accessEntityName);
    accessObject.setFieldData(QStringLiteral("name"), entityName);
    // The display name, which falls back to the entity name.
    accessObject.setFieldData(QStringLiteral("description"), entity->fullName());
    accessObject.setFieldData(QStringLiteral("access_object_type_id"), 1);
    accessObject.setFieldData(QStringLiteral("permissions"), QStringLiteral("1000"));
    accessObject.setFieldData(QStringLiteral("operator_id"), operatorId);
    if (!saveObject(&accessObject, true, true, nullptr, true, false, nullptr)) {
        qWarning().noquote() << "failed add " + entityName + " to access_object for access system";
        return;
    }
    const QString rightsEntity = QStringLiteral("specific_groups_permissions");
    kr::DataObject rights(rightsEntity);
    rights.setFieldData(QStringLiteral("obj_name"), rightsEntity);
    rights.setFieldData(QStringLiteral("group_id"), groupId);
    // Read after the first save has succeeded, so the rights refer to an access object that is
    // already stored.
    rights.setFieldData(QStringLiteral("access_object_id"), accessObject.idValue());
    rights.setFieldData(QStringLiteral("permissions"), QStringLiteral("1111"));
    rights.setFieldData(QStringLiteral("operator_id"), operatorId);
    if (!saveObject(&rights, false, true, nullptr, true, false, nullptr))
        qWarning().noquote() << "Failed grant super group for entity " + entityName;
}

} // namespace kr
