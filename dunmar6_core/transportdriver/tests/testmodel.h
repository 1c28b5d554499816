// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Model files for the tests: small fixture entities, or the real access-data model.
namespace TestModel {

QJsonObject field(const QString &name, const QString &type, bool notNull = false,
                  const QString &defaultValue = QString(), bool array = false,
                  const QString &link = QString());
// The system columns every synchronised entity starts with (uuid key).
QJsonArray systemFields(const QString &entity);
QJsonObject entity(const QString &name, const QString &schema, const QString &table,
                   const QJsonArray &fields);
// A multi-group entity in "public" under "orders": its system columns, the parent link
// "order_id" (not null when parentRequired), then its own fields.
QJsonObject groupEntity(const QString &name, const QJsonArray &own, bool parentRequired = false);
// Writes {"name": "tarn", "entities": [...]} to the file and makes it the process's model.
void install(const QString &path, const QJsonArray &entities);
// The entities of the real access-data model.
QJsonArray realEntities();

} // namespace TestModel
