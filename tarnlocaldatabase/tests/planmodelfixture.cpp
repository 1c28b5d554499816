// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "planmodelfixture.h"

#include <krcore/dbstructcollection.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace PlanModelFixture {

// Builds small entity models as JSON and swaps them in for the process's model. field(), entity()
// and view() just return objects; install() writes an array of them to a file and has
// DbStructCollection load it. That model is shared by the whole process, so it stays in force for
// later tests until restoreShippedModel() is called.
QJsonObject field(const FieldSpec &spec)
{
    QJsonObject object{{QStringLiteral("name"), spec.name},
                       {QStringLiteral("type"), spec.type},
                       {QStringLiteral("array"), spec.array},
                       {QStringLiteral("not_null"), spec.notNull}};
    // A field without a link has no "link" key at all, rather than an empty one; "link_field" is
    // decided separately in the same way.
    if (!spec.link.isEmpty())
        object.insert(QStringLiteral("link"), spec.link);
    if (!spec.linkField.isEmpty())
        object.insert(QStringLiteral("link_field"), spec.linkField);
    return object;
}

static QJsonArray fieldArray(const QList<FieldSpec> &fields)
{
    // The two empty braces skip link and linkField to reach notNull, which is true for id alone.
    // Callers must not pass these three names again, since nothing removes duplicates.
    QJsonArray array{
        field({QStringLiteral("id"), QStringLiteral("uuid"), {}, {}, true}),
        field({QStringLiteral("date_time_mod"), QStringLiteral("timestamp without time zone")}),
        field({QStringLiteral("date_vnes_inf"), QStringLiteral("timestamp without time zone")})};
    for (const FieldSpec &spec : fields)
        array.append(field(spec));
    return array;
}

QJsonObject entity(const QString &name, const QString &schema, const QString &table,
                   const QList<FieldSpec> &fields, int storageType)
{
    return {{QStringLiteral("entity"), name},
            {QStringLiteral("schema"), schema},
            {QStringLiteral("table"), table},
            {QStringLiteral("storage_type"), storageType},
            {QStringLiteral("primary_key"), QStringLiteral("id")},
            {QStringLiteral("fields"), fieldArray(fields)}};
}

QJsonObject view(const QString &name, const QString &base, const QList<FieldSpec> &fields)
{
    // view("v_card", "card") becomes an entity with schema "views", table "v_card", the default
    // storage type 1 and "view_of" set to "card".
    QJsonObject object = entity(name, QStringLiteral("views"), name, fields);
    object.insert(QStringLiteral("view_of"), base);
    return object;
}

bool install(const QString &folder, const QJsonArray &entities)
{
    const QString path = QDir(folder).filePath(QStringLiteral("model.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QJsonObject model{{QStringLiteral("name"), QStringLiteral("tarn")},
                            {QStringLiteral("entities"), entities}};
    if (file.write(QJsonDocument(model).toJson()) < 0)
        return false;
    // Closing flushes the buffered text, so the whole model is on disk before the collection is
    // told to read it.
    file.close();
    kr::DbStructCollection::setModelFile(path);
    kr::DbStructCollection::reset();
    // If loading fails, the collection still points at this file, so restoreShippedModel() is
    // needed after that failure too; a failed open or write returns earlier and leaves the
    // previous model in place.
    return kr::DbStructCollection::lastError().isEmpty();
}

void restoreShippedModel()
{
    kr::DbStructCollection::setModelFile(QString());
    kr::DbStructCollection::reset();
}

} // namespace PlanModelFixture
