// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "templaterows.h"
#include "sqltransport/sqltransport.h"

#include <krcore/kodbstruct.h>
#include <krcore/objectfield.h>

#include <QCryptographicHash>
#include <QHash>
#include <QStringList>

namespace TemplateRows {

// Turns name lists and model entities into TemplateRow values without touching a database. The row
// builders start from systemColumns and add their own columns, so the fixed dates and obj_name
// come from one place. obj_name is the entity whose table receives the row, not the entity that
// the row describes. structureDigest supplies the version written by both restoredEntities and
// referenceColumns, so the two agree for the same entity.
QVariantMap systemColumns(const QString &entity)
{
    return {{QStringLiteral("date_vnes_inf"), QStringLiteral("2014-01-01")},
            {QStringLiteral("date_time_mod"), QStringLiteral("2014-01-01")},
            {QStringLiteral("obj_name"), entity}};
}

// The index serves as id and sort as a number and as code in text form: the third name gets id 2,
// code "2" and sort 2. Reordering the names therefore changes the ids.
QList<TemplateRow> codifier(const QString &entity, const QStringList &names)
{
    QList<TemplateRow> rows;
    for (int id = 0; id < names.size(); ++id) {
        QVariantMap values = systemColumns(entity);
        values.insert({{QStringLiteral("id"), id},
                       {QStringLiteral("code"), QString::number(id)},
                       {QStringLiteral("name"), names.at(id)},
                       {QStringLiteral("sort"), id},
                       {QStringLiteral("date_begin"), QStringLiteral("1900-01-01")}});
        rows.append({entity, values});
    }
    return rows;
}

// Joins the parts into one text and hashes it with SHA-1. Fields enter in the order of fieldNames,
// so a changed order gives another digest as well. Adding or moving a part here changes the
// version of every entity, even when the model stays the same.
QString structureDigest(const kr::KoDbStruct &entity)
{
    QStringList parts{entity.schemaName(), entity.tableName(), entity.pKeyField(),
                      QString::number(entity.storageType()), entity.viewBaseEntity()};
    const QStringList names = entity.fieldNames();
    for (const QString &name : names) {
        const kr::ObjectField field = entity.field(name);
        parts << name << field.dataType() << QString::number(field.isArray())
              << QString::number(field.isNotNull()) << field.defaultValue() << field.linkClass()
              << field.linkClassField();
    }
    // The line feed between parts keeps neighbours apart: "ab" and "c" would otherwise hash like
    // "a" and "bc".
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1)
            .toHex());
}

// The caption of a schema's group in the rights editor.
static QString folderOf(const QString &schema)
{
    // The table is built on the first call and then shared by later ones.
    static const QHash<QString, QString> folders{
        {QStringLiteral("fias"), QStringLiteral("Адреса")},
        {QStringLiteral("access_permissions_system"),
         QStringLiteral("Система разграничения прав доступа")},
        {QStringLiteral("config"), QStringLiteral("Системные")},
        {QStringLiteral("abstract"), QStringLiteral("Служебные задачи")},
        {QStringLiteral("logs"), QStringLiteral("Журналы")},
        {QStringLiteral("public"), QStringLiteral("Служебные функции")},
        {QStringLiteral("codifiers"), QStringLiteral("Справочники")},
        {QStringLiteral("enum_codifiers"), QStringLiteral("Перечисления")},
        {QStringLiteral("skud"), QStringLiteral("СКУД")},
        {QStringLiteral("services"), QStringLiteral("Службы")},
        {QStringLiteral("guest"), QStringLiteral("Гости")},
        {QStringLiteral("work_time"), QStringLiteral("Учет рабочего времени")}};
    // A schema that is not listed falls into the same group as public.
    return folders.value(schema, QStringLiteral("Служебные функции"));
}

// Rows keep the order of the entities, so the ids depend on that order as well as on the seeded
// names.
QList<TemplateRow> accessObjects(const QList<const kr::KoDbStruct *> &entities,
                                 const QStringList &seeded)
{
    const QString name = QStringLiteral("access_objects");
    QList<TemplateRow> rows;
    qlonglong id = firstAccessObjectId;
    for (const kr::KoDbStruct *entity : entities) {
        // A skipped entity uses up no id: of three entities with the second one seeded, the first
        // gets 101 and the third 102.
        if (seeded.contains(entity->entityName()))
            continue;
        QVariantMap values = systemColumns(name);
        values.insert({{QStringLiteral("id"), id++},
                       {QStringLiteral("name"), entity->entityName()},
                       {QStringLiteral("description"), entity->fullName()},
                       {QStringLiteral("access_object_type_id"), 1},
                       {QStringLiteral("permissions"), QStringLiteral("10001")},
                       {QStringLiteral("folder"), folderOf(entity->schemaName())}});
        rows.append({name, values});
    }
    return rows;
}

// Views get a row here too, unlike in referenceColumns.
QList<TemplateRow> restoredEntities(const QList<const kr::KoDbStruct *> &entities)
{
    const QString name = QStringLiteral("restore_schema_info");
    QList<TemplateRow> rows;
    for (const kr::KoDbStruct *entity : entities) {
        QVariantMap values = systemColumns(name);
        values.insert({{QStringLiteral("restored_entity"), entity->entityName()},
                       {QStringLiteral("version"), structureDigest(*entity)}});
        rows.append({name, values});
    }
    return rows;
}

// Whether a field has a foreign key is decided by kr::SqlTransport::foreignKeyTarget, the
// transport's own rule; a null target means the field gets no row.
QList<TemplateRow> referenceColumns(const QList<const kr::KoDbStruct *> &entities)
{
    const QString name = QStringLiteral("restore_reference_field_info");
    QList<TemplateRow> rows;
    for (const kr::KoDbStruct *entity : entities) {
        if (entity->isView())
            continue;
        const QStringList fields = entity->fieldNames();
        for (const QString &fieldName : fields) {
            const kr::ObjectField field = entity->field(fieldName);
            const kr::KoDbStruct *target = kr::SqlTransport::foreignKeyTarget(field);
            if (!target)
                continue;
            QVariantMap values = systemColumns(name);
            // A link that names no field points to the target's primary key. The key name joins
            // table, column and fkey: visitor and person_id give visitor_person_id_fkey. The
            // version is the digest of the entity that holds the column, so a change in the target
            // alone does not alter it.
            values.insert(
                {{QStringLiteral("entity_name"), entity->entityName()},
                 {QStringLiteral("table_schema"), entity->schemaName()},
                 {QStringLiteral("table_table_name"), entity->tableName()},
                 {QStringLiteral("column_name"), fieldName},
                 {QStringLiteral("column_type"), field.dataType()},
                 {QStringLiteral("column_is_array"), false},
                 {QStringLiteral("reference_entity_name"), target->entityName()},
                 {QStringLiteral("reference_table_schema"), target->schemaName()},
                 {QStringLiteral("reference_table_table_name"), target->tableName()},
                 {QStringLiteral("reference_column_name"),
                  field.linkClassField().isEmpty() ? target->pKeyField() : field.linkClassField()},
                 {QStringLiteral("fkey_default_name"),
                  QStringList{entity->tableName(), fieldName, QStringLiteral("fkey")}.join(
                      QLatin1Char('_'))},
                 {QStringLiteral("version"), structureDigest(*entity)}});
            rows.append({name, values});
        }
    }
    return rows;
}

} // namespace TemplateRows
