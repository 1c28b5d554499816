// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Small entity models for the exchange-plan tests, installed as the process's model.
namespace PlanModelFixture {

struct FieldSpec
{
    QString name;
    QString type = QStringLiteral("text");
    QString link = QString();
    QString linkField = QString();
    bool notNull = false;
    bool array = false;
};

QJsonObject field(const FieldSpec &spec);
// An entity with the key "id" (uuid), "date_time_mod" and "date_vnes_inf" plus `fields`.
QJsonObject entity(const QString &name, const QString &schema, const QString &table,
                   const QList<FieldSpec> &fields = {}, int storageType = 1);
// A view entity over `base` (which the model need not have).
QJsonObject view(const QString &name, const QString &base, const QList<FieldSpec> &fields = {});
// Writes the model file into `folder` and makes it the process's model (reloaded).
bool install(const QString &folder, const QJsonArray &entities);
// Back to the embedded access-data model.
void restoreShippedModel();

} // namespace PlanModelFixture
