// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testmodel.h"

#include <krcore/dbstructcollection.h>

#include <QFile>
#include <QJsonDocument>

namespace TestModel {

QJsonObject field(const QString &name, const QString &type, bool notNull,
                  const QString &defaultValue, bool array, const QString &link)
{
    QJsonObject object{{QStringLiteral("name"), name},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("array"), array},
                       {QStringLiteral("not_null"), notNull}};
    if (!defaultValue.isEmpty())
        object.insert(QStringLiteral("default"), defaultValue);
    if (!link.isEmpty())
        object.insert(QStringLiteral("link"), link);
    return object;
}

QJsonArray systemFields(const QString &entityName)
{
    const QString timestamp = QStringLiteral("timestamp without time zone");
    return {field(QStringLiteral("id"), QStringLiteral("uuid"), true,
                  QStringLiteral("uuid_generate_v4()")),
            field(QStringLiteral("date_vnes_inf"), timestamp, true,
                  QStringLiteral("CURRENT_TIMESTAMP")),
            field(QStringLiteral("date_time_mod"), timestamp, true,
                  QStringLiteral("CURRENT_TIMESTAMP")),
            field(QStringLiteral("obj_name"), QStringLiteral("varchar"), true,
                  QStringLiteral("'%1'").arg(entityName)),
            field(QStringLiteral("operator_id"), QStringLiteral("uuid"))};
}

QJsonObject entity(const QString &name, const QString &schema, const QString &table,
                   const QJsonArray &fields)
{
    return {{QStringLiteral("entity"), name},
            {QStringLiteral("schema"), schema},
            {QStringLiteral("table"), table},
            {QStringLiteral("storage_type"), 1},
            {QStringLiteral("primary_key"), QStringLiteral("id")},
            {QStringLiteral("fields"), fields}};
}

void install(const QString &path, const QJsonArray &entities)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QJsonObject model{{QStringLiteral("name"), QStringLiteral("tarn")},
                                {QStringLiteral("entities"), entities}};
        file.write(QJsonDocument(model).toJson());
    }
    file.close();
    kr::DbStructCollection::setModelFile(path);
    kr::DbStructCollection::reset();
}

static void ensureField(QJsonObject *entityObject, const QJsonObject &newField)
{
    QJsonArray fields = entityObject->value(QStringLiteral("fields")).toArray();
    for (const QJsonValue &existing : std::as_const(fields)) {
        if (existing.toObject().value(QStringLiteral("name")) ==
            newField.value(QStringLiteral("name")))
            return;
    }
    fields.append(newField);
    entityObject->insert(QStringLiteral("fields"), fields);
}

QJsonArray realEntities()
{
    QFile file(QStringLiteral(TARN_MODEL_FILE));
    file.open(QIODevice::ReadOnly);
    QJsonArray entities = QJsonDocument::fromJson(file.readAll())
                              .object()
                              .value(QStringLiteral("entities"))
                              .toArray();
    bool hasGroupRights = false;
    for (qsizetype i = 0; i < entities.size(); ++i) {
        QJsonObject object = entities.at(i).toObject();
        const QString name = object.value(QStringLiteral("entity")).toString();
        if (name == QLatin1String("branches"))
            ensureField(&object, field(QStringLiteral("code"), QStringLiteral("varchar")));
        if (name == QLatin1String("users")) {
            ensureField(&object, field(QStringLiteral("branch_id"), QStringLiteral("uuid"), false,
                                       QString(), true, QStringLiteral("branches")));
        }
        hasGroupRights = hasGroupRights || name == QLatin1String("specific_groups_permissions");
        entities.replace(i, object);
    }
    if (!hasGroupRights) {
        const QString name = QStringLiteral("specific_groups_permissions");
        QJsonArray fields{field(QStringLiteral("id"), QStringLiteral("bigint"), true)};
        const QJsonArray system = systemFields(name);
        for (qsizetype i = 1; i < system.size(); ++i)
            fields.append(system.at(i));
        fields.append(field(QStringLiteral("group_id"), QStringLiteral("uuid"), true, QString(),
                            false, QStringLiteral("groups")));
        fields.append(field(QStringLiteral("access_object_id"), QStringLiteral("bigint"), true,
                            QString(), false, QStringLiteral("access_objects")));
        fields.append(field(QStringLiteral("permissions"), QStringLiteral("bit varying"), true));
        entities.append(entity(name, QStringLiteral("access_permissions_system"), name, fields));
    }
    return entities;
}

} // namespace TestModel
