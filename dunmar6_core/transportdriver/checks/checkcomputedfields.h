// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace kr {
class DataObject;
class DataQuery;
class KoDbStruct;
class SqlBase;
} // namespace kr

// Stored values of computed fields (fields with a script in the model) that the script no
// longer gives: the script is run again over every record with its parent records, and the
// first stale record of each field is reported. The repair recomputes the field for every
// record of the entity and saves the records whose value changed.
class CheckComputedFields : public IConflictFunction
{
    Q_OBJECT

public:
    // The driver must outlive the check.
    explicit CheckComputedFields(kr::SqlBase *driver, QObject *parent = nullptr);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &entities) override;
    // False when the finding is malformed, the entity is unknown, the records cannot be read,
    // or a record could not be loaded, computed or saved (the other records are still
    // repaired; a record whose script failed keeps its stored value).
    bool resolveConflicts(Problem problem) override;

private:
    using ParentChain = QList<QPair<QString, QString>>; // (main entity, parent link field)

    // One record with the records above it, as the script sees them.
    struct Evaluation
    {
        std::vector<std::unique_ptr<kr::DataObject>> objects; // the record first
        bool loaded = false;
        QVariant computed;
        QString scriptError;
        kr::DataObject *record() const { return objects.front().get(); }
    };

    ParentChain parentChain(const kr::KoDbStruct &entity) const;
    kr::DataQuery recordListQuery(const QString &entity) const;
    void evaluate(Evaluation *evaluation, const QString &entity, const QVariant &id,
                  const ParentChain &chain, const QString &script);

    kr::SqlBase *m_driver; // not owned
    const int m_rowProgressThreshold = 10;
};
