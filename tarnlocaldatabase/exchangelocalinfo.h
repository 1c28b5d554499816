// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "loadingentityinfo.h"
#include "localindexinfo.h"
#include "removelocaldatainfo.h"
#include "savingentityinfo.h"
#include "tarnlocaldatabase_export.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class QJsonObject;

namespace kr {
class KoDbStruct;
}

// The exchange plan: which entities are copied from the central database (in load order,
// linked entities first), which local entities are sent back, the prune rules and the extra
// local indexes. Filled once from ":/exchange_settings.json" in the thread that creates it,
// then shared read-only: after filling only the const operations are used, and they hand
// out copies, so several threads may read it without a lock. Entries that cannot be
// resolved against the entity model are logged and dropped; nothing here throws.
class TARNLOCALDATABASE_EXPORT ExchangeLocalInfo
{
public:
    // Reads and parses the file, then fillFromJson(); false when it cannot be read or parsed.
    bool fillFromFile(const QString &path);
    // Fills the four sections; false only when the entity model is empty.
    bool fillFromJson(const QJsonObject &plan);
    // Puts the entities that `entity` links to (and theirs) in front of the load list;
    // false for a null entity.
    bool prependEntityDependsInfo(kr::KoDbStruct *entity);

    QList<LoadingEntityInfo> loadingEntityList() const { return m_loadingEntityList; }
    // The first load-list entry of that name; an empty description when there is none.
    LoadingEntityInfo loadingEntityInfo(const QString &entityName) const;
    bool containsLoadingEntity(const QString &entityName) const;

    // Saved entities by name (values ordered by entity name).
    QMap<QString, SavingEntityInfo> savingEntityMap() const { return m_savingEntityMap; }
    // Saved entity names in the order they were first added.
    QStringList savingEntityList() const { return m_savingEntityNames; }
    // The saving description; one made from an empty name when the entity is not saved.
    SavingEntityInfo savingEntityInfo(const QString &entityName) const;
    bool containsSavingEntity(const QString &entityName) const;
    // Stores `info` under its entity name (replacing one of that name) and appends the name
    // to the saved-name list unless it is there already.
    void appendSavingEntity(const SavingEntityInfo &info);

    QList<RemoveLocalDataInfo> removeLocalDataList() const { return m_removeLocalDataList; }
    void setRemoveLocalDataList(const QList<RemoveLocalDataInfo> &list);
    bool containsRemoveEntity(const QString &entityName) const;

    QList<LocalIndexInfo> indexesList() const { return m_indexesList; }

    // Empties the load list; the other sections stay.
    void clear();

private:
    bool prependEntityDepends(kr::KoDbStruct *entity, QSet<QString> *visited);
    void readLoadingEntities(const QJsonObject &plan);
    void readSavingEntities(const QJsonObject &plan);
    void readRemoveEntities(const QJsonObject &plan);
    void readIndexes(const QJsonObject &plan);

    QList<LoadingEntityInfo> m_loadingEntityList;
    QMap<QString, SavingEntityInfo> m_savingEntityMap;
    QStringList m_savingEntityNames;
    QList<RemoveLocalDataInfo> m_removeLocalDataList;
    QList<LocalIndexInfo> m_indexesList;
};
