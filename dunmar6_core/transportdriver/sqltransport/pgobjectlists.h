// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace kr {

class KoDbStruct;
class PgObjectStore;
class PgStatementRunner;
class SqlMessenger;

// Lists of objects and base-entity records saved into the central tables: the bulk way
// (multi-row INSERT ... ON CONFLICT sent as one text, with person records and exchange matches
// on its way), the row way through the row messenger, and the match of a record that arrives
// from elsewhere by its search-exchange values.
class PgObjectLists
{
public:
    // The framework's connection over the driver, for person numbers and multi-group rows.
    using DataConnectionOf = std::function<kr::DataConnection()>;

    PgObjectLists(PgStatementRunner &runner, PgObjectStore &objects, kr::SqlMessenger &messenger,
                  DataConnectionOf dataConnection);

    // Base entities: a stored row with the same search-exchange values (the key when the entity
    // has none) is matched and updated unless keepMatched, else the record is inserted with
    // its person number. The map holds own id -> stored id for a match. *ok (when given) is
    // false when a statement failed; a failed search inserts nothing.
    QMap<QString, QString> saveBaseEntityObject(kr::DataObject *object, bool keepMatched,
                                                const QString &table, bool *ok = nullptr);
    QMap<QString, QString> saveBaseEntityObjectList(QList<kr::DataObject> &objects,
                                                    bool keepMatched, const QString &table);

    // Without reload the bulk way is tried first; when it fails the row way (one transaction
    // through the row messenger) saves the objects it did not match.
    bool saveObjectList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                        QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                        QMap<QString, QString> *tableMap);
    // The bulk way, all or nothing in one transaction: person records and exchange matches
    // (unless rawSave), then one multi-row INSERT per run of objects of one table (with an
    // upsert unless asNew). *matched gets the index of each object matched to a stored row and
    // that row's id, also when the way fails afterwards.
    bool saveObjectListNotLoad(QList<kr::DataObject> &objects, bool asNew,
                               QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                               QMap<QString, QString> *tableMap,
                               QMap<int, QString> *matched = nullptr);

private:
    // The search-exchange conditions of the object's values, joined by AND; plain values
    // through the id map when given.
    static QString searchConditions(const kr::DataObject &object, const kr::KoDbStruct &entity,
                                    const QStringList &searchFields,
                                    const QMap<QString, QString> *idMap);
    // The literal of the value, or of the id it is mapped to.
    static QString mappedLiteral(const QVariant &value, const QMap<QString, QString> *idMap);
    struct BulkStatement;
    bool saveObjectRows(QList<kr::DataObject> &objects, bool asNew, bool reload,
                        const QMap<QString, QString> *idMap, const QMap<int, QString> &matched,
                        bool keepMatched);
    // Multi-group rows of the list get their position columns.
    void numberMultyGroupRows(const QList<kr::DataObject> &objects);
    // The person record an object refers to: found (mapped) or saved. False when a statement
    // failed.
    bool savePersonOfObject(kr::DataObject &object, const kr::KoDbStruct &entity,
                            const QStringList &fields, QMap<QString, QString> *map,
                            const QString &personTable);
    bool matchExchange(kr::DataObject &object, const kr::KoDbStruct &entity,
                       const QStringList &fields, const QString &searchTable,
                       const QString &realTable, QMap<QString, QString> *map, bool keepMatched,
                       QString *found);

    PgStatementRunner &m_runner;
    PgObjectStore &m_objects;
    kr::SqlMessenger &m_messenger;
    DataConnectionOf m_dataConnection;
    // Statements run without a re-run while the bulk way's transaction is open.
    bool m_inBulkTransaction = false;
};

} // namespace kr
