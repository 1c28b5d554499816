// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/dataobject.h>
#include <krcore/transporterror.h>

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace kr {

class KoDbStruct;
class ObjectField;
class SqlStatementRunner;

// Saves of a local folder's objects: INSERT or UPDATE, the exchange matching of records that
// come from another database, the upkeep of tree entities, lists in one transaction and base
// entity records matched against stored twins instead of duplicated. Statements go through the
// runner it is given.
class SqliteObjectSaves
{
public:
    using Save = std::function<bool(kr::DataObject *object, bool isNew, bool reload,
                                    QMap<QString, QString> *idMap, bool skipExchange,
                                    bool keepExisting, QMap<QString, QString> *tableMap)>;
    using Load = std::function<bool(kr::DataObject *object, const QVariant &id)>;

    // The ids re-saved by the tree upkeep of the outermost save running now, and the depth of
    // the saves nested in it; kept by the driver across the saves that go back through it.
    struct TreeUpkeep
    {
        QSet<QString> resaved;
        int depth = 0;
    };

    // What a save needs of the driver that runs it. A list's saves, a tree's re-saves and the
    // reloads go back through the driver's own save and load, so that a driver that journals
    // or counts its saves sees each one.
    struct Driver
    {
        QString connectionName;
        QString folder;
        // The driver holds a transaction: a list becomes a savepoint of it.
        bool inTransaction = false;
        Save save;
        Load load;
        TreeUpkeep *upkeep = nullptr;
    };

    // Failures leave their reason in *error.
    SqliteObjectSaves(kr::SqlStatementRunner &runner, Driver driver, kr::TransportError *error);

    bool save(kr::DataObject *object, bool isNew, bool reload, QMap<QString, QString> *idMap,
              bool skipExchange, bool keepExisting, QMap<QString, QString> *tableMap);
    bool saveList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                  QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                  QMap<QString, QString> *tableMap);
    // A base-entity record saved without duplicates: a stored row with the same search values
    // is matched (and updated unless keepMatched), else the record is inserted. The map holds
    // given id -> stored id for a match. *ok (when given) is false when a statement failed.
    QMap<QString, QString> saveBaseEntity(kr::DataObject *object, bool keepMatched,
                                          const QString &table, bool *ok = nullptr);
    QMap<QString, QString> saveBaseEntityList(QList<kr::DataObject> &objects, bool keepMatched,
                                              const QString &table);

private:
    enum class MatchOutcome { Failed, Stored, NotMatched };
    // Exchange matching of a save: the person links, then the object's own stored twin.
    MatchOutcome matchOnSave(kr::DataObject *object, const kr::KoDbStruct &entity,
                             QMap<QString, QString> &idMap, bool keepExisting,
                             const QMap<QString, QString> &tableMap);
    bool matchPersonLinks(kr::DataObject *object, const kr::KoDbStruct &entity,
                          QMap<QString, QString> &idMap, const QMap<QString, QString> &tableMap);
    // The WHERE conditions over the search fields of `values`; flags from `entity`'s fields.
    QString searchConditions(const kr::DataObject &values, const QStringList &fields,
                             const kr::KoDbStruct &entity,
                             const QMap<QString, QString> &idMap) const;
    bool updateById(kr::DataObject *object, const kr::KoDbStruct &entity, const QString &table,
                    QMap<QString, QString> *idMap, bool *updated);
    bool insertObject(kr::DataObject *object, const kr::KoDbStruct &entity, const QString &table);
    // Keeps the rest of a tree right after a save: the new row's ladder, the rows below it and
    // the former parent's child flag.
    bool keepTree(kr::DataObject *object, const kr::KoDbStruct &entity, const QString &table,
                  const QVariant &formerParent);
    void resaveRows(const QString &className, const kr::KoDbStruct &entity, const QString &sql);

    kr::SqlStatementRunner &m_runner;
    Driver m_driver;
    kr::TransportError *m_error;
};

} // namespace kr
