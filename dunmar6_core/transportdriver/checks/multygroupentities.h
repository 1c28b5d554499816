// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <utility>

class IConflictFunction;

namespace kr {
class KoDbStruct;
} // namespace kr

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
bool readFindingData(const QVariant &data, QString *entity, QString *mainEntity,
                     QString *linkField);

// Examines a multi-group entity; false ends the scan at once.
using Visit = std::function<bool(const QString &entity, const kr::KoDbStruct &structure,
                                 const std::pair<QString, QString> &group)>;
// The scan of a group check: the table's entities in order, passing over those without a
// structure and stopping at an interruption; "multyProg" advances with progressText after each
// one and is closed at the end, but not when a visit ended the scan.
void scan(IConflictFunction *check, const Table &table, const QString &progressText,
          const Visit &visit);

} // namespace MultyGroupEntities
