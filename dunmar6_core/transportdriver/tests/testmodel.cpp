// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testmodel.h"
#include <support/testpaths.h>

#include <krcore/dbstructcollection.h>

#include <QFile>
#include <QJsonDocument>

namespace TestModel {

// Builds model files as JSON: field() makes one column, entity() wraps a column list with its
// table, and systemFields() and groupEntity() combine the two for the usual shapes. install()
// writes the result to disk and points the process-wide DbStructCollection at it, so a later
// install replaces the model for the whole process. Empty default and link texts are left out of a
// column, while its array and not_null flags are written even when false.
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
    // The obj_name default is the entity name in SQL quotes, 'dog' for "dog". Of these columns
    // only operator_id may be null.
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
    // The primary key is fixed to "id", so the given fields have to include a column of that name.
    return {{QStringLiteral("entity"), name},
            {QStringLiteral("schema"), schema},
            {QStringLiteral("table"), table},
            {QStringLiteral("storage_type"), 1},
            {QStringLiteral("primary_key"), QStringLiteral("id")},
            {QStringLiteral("fields"), fields}};
}

QJsonObject groupEntity(const QString &name, const QJsonArray &own, bool parentRequired)
{
    QJsonArray all = systemFields(name);
    all.append(field(QStringLiteral("order_id"), QStringLiteral("uuid"), parentRequired, QString(),
                     false, QStringLiteral("orders")));
    for (const QJsonValue &value : own)
        all.append(value);
    QJsonObject group = entity(name, QStringLiteral("public"), name, all);
    group.insert(QStringLiteral("multi_group"), true);
    // This must name the link column appended above; the two texts change together.
    group.insert(QStringLiteral("parent_group_field"), QStringLiteral("order_id"));
    return group;
}

void install(const QString &path, const QJsonArray &entities)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QJsonObject model{{QStringLiteral("name"), QStringLiteral("tarn")},
                                {QStringLiteral("entities"), entities}};
        file.write(QJsonDocument(model).toJson());
    }
    // Closing flushes the buffered text to disk before the collection is given the path.
    file.close();
    kr::DbStructCollection::setModelFile(path);
    // The reset follows the new path, so that a model taken from an earlier file is not kept.
    kr::DbStructCollection::reset();
}

QJsonArray realEntities()
{
    QFile file(TestSupport::sourcePath(TARN_MODEL_FILE));
    // An unreadable file gives an empty array, and so does invalid JSON or a missing "entities"
    // key, since Qt's JSON getters fall back to empty values. Callers that need the model have to
    // check for that.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("entities"))
        .toArray();
}

} // namespace TestModel
