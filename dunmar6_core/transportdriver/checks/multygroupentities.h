// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

// The multi-group entities the group checks visit, and the finding data that names one.
namespace MultyGroupEntities {

// entity -> (main entity, parent link field)
using Table = QMap<QString, std::pair<QString, QString>>;

// Every multi-group entity of the model, limited to `entities` (exact names) when not empty;
// ordered by entity name.
Table collect(const QStringList &entities);
// {entity: {main entity: parent link field}}
QVariantMap findingData(const QString &entity, const QString &mainEntity, const QString &linkField);
// The three names back from findingData(); false when a key or a name is missing.
bool readFindingData(const QVariant &data, QString *entity, QString *mainEntity, QString *linkField);

} // namespace MultyGroupEntities
