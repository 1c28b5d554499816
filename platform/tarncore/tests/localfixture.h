// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>
#include <QVariantHash>

// A local database folder made the way a service makes it: the "local" driver of the
// transport plug-in over <root>/localdb, brought in line with the real model. Rows are then
// written straight into the entities' stored tables.
namespace LocalFixture {

// Points the framework at root (configuration and local database folder) and creates the
// database; false with the reason in *error.
bool create(const QString &root, const QString &pluginDir, QString *error);
// Inserts the rows into the entity's stored table in one transaction; a row gives only the
// columns it sets. A view entity has no table: its rows are written as its base entity's. UUIDs,
// dates, times, booleans and lists are written in the local forms.
bool insertRows(const QString &entity, const QList<QVariantHash> &rows, QString *error);
// Deletes the row of the id from the entity's stored table.
bool deleteRow(const QString &entity, const QVariant &id, QString *error);

} // namespace LocalFixture
