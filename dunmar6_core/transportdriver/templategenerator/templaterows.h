// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kr {
class KoDbStruct;
}

// One seed row of a template database: the entity it belongs to and its column values.
struct TemplateRow
{
    QString entity;
    QVariantMap values;
};

// Rows of the main template that follow from the model itself.
namespace TemplateRows {

// The columns every seeded row carries, with obj_name the entity's name.
QVariantMap systemColumns(const QString &entity);

// The rows of a codifier or enumeration: ids and codes from 0 in the order of the names.
QList<TemplateRow> codifier(const QString &entity, const QStringList &names);

// The digest of an entity's stored structure (schema, table, key, and each field's name, type,
// array, not-null, default and link): 40 hexadecimal digits, changed by any change of these.
QString structureDigest(const kr::KoDbStruct &entity);

// The first id of the template's protected objects: those below are the seed script's
// (user.sql, run by the driver's set-up of a new database).
inline constexpr qlonglong firstAccessObjectId = 101;

// One protected object of type 1 (a table) per entity that the seed script does not register
// itself (`seeded`: its names), numbered from firstAccessObjectId in the given order,
// captioned by the entity's display name and grouped by its schema.
QList<TemplateRow> accessObjects(const QList<const kr::KoDbStruct *> &entities,
                                 const QStringList &seeded);

// One row per restored entity with its structure digest.
QList<TemplateRow> restoredEntities(const QList<const kr::KoDbStruct *> &entities);

// One row per column that the driver ties to another table by a foreign key.
QList<TemplateRow> referenceColumns(const QList<const kr::KoDbStruct *> &entities);

} // namespace TemplateRows
