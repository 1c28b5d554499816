// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

#include <krcore/behaviorinfo.h>
#include <krcore/dataquery.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kr {
class DataObject;
class KoDbStruct;
class SqlBase;
} // namespace kr

// Fields governed by behaviour rules (a constant, a field of the same record, a field of a
// related or preceding record, under a condition) whose stored values no longer follow the
// rules: one finding per entity and field, and a repair that writes the rules' values.
class CheckBehaviorFields : public IConflictFunction
{
    Q_OBJECT

public:
    // The driver must outlive the check.
    explicit CheckBehaviorFields(kr::SqlBase *driver, QObject *parent = nullptr);

    // Examine only the rules that take values from other records.
    bool onlyOtherRecordValues = false;

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &entities) override;
    // False when the finding is malformed or names nothing known, a query of the rules
    // failed, the rules give no value at all, or the update failed; nothing is written then.
    bool resolveConflicts(Problem problem) override;

    // The query of a rule that takes the value from another record: column 0 the current
    // record's id, column 1 the value. A rule without a condition takes the row before each
    // record in its own group. No class when the two entities are not related.
    kr::DataQuery makeSelectQuery(const QString &entity, const QList<QVariant> &ids,
                                  const kr::BehaviorInfo &info, kr::DataQuery *base);
    // Completes a rule's condition query in place (column 0 the id, column 1 the record's own
    // source field when the rule sets one); false after an error when it cannot.
    bool makeConditionQuery(const QString &entity, const QList<QVariant> &ids,
                            const kr::BehaviorInfo &info, kr::DataQuery *query);
    // A copy of the condition with the current record's field of the replacement's name
    // replaced by the replacement.
    kr::DataCondition replaceFieldWithValueInCondition(kr::DataCondition condition,
                                                       const kr::ObjectField &replacement) const;

    // The value each record of the entity should hold: record id text to value.
    QMap<QString, QVariant> getBehValList(const kr::KoDbStruct *description, QString fieldName,
                                          QList<kr::BehaviorInfo> &behaviours, QString entity,
                                          QList<QVariant> &ids);
    // The value one object's field should hold.
    QVariant getBehVal(const kr::KoDbStruct *description, kr::DataObject *object, QString fieldName,
                       QList<kr::BehaviorInfo> &behaviours, QString entity, QList<QVariant> &ids);

    // A record id as the key of the derived map: its stored text (a uuid without braces).
    static QString recordKey(const QVariant &id);
    // The alias under which the query reaches the entity: its own alias for its own entity,
    // else a new join.
    static QString joinedAlias(kr::DataQuery *query, const QString &entity);

private:
    // The query of one rule for getBehValList and getBehVal; no class after an error.
    kr::DataQuery behaviourQuery(const QString &entity, const QList<QVariant> &ids,
                                 const kr::BehaviorInfo &info, const QString &fieldName,
                                 const QString &displayName, int number, bool defaultClass);
    // The address record holding the parts of the source address that the rule keeps: an
    // existing one with the same text, or (in a repair) a new one. Invalid on failure.
    QVariant deriveAddress(const QVariant &sourceId, const kr::BehaviorInfo &info,
                           const QString &entity);

    kr::SqlBase *m_driver; // not owned
    // Set by a derivation when any of its queries failed.
    bool m_derivationFailed = false;
    // Only a repair may add address records.
    bool m_mayWrite = false;
};
