// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

#include <krcore/fielddata.h>

#include <utility>

// One enumeration described separately in several entities of the model (equal value lists,
// different origins). The repair keeps one description and makes the others take their values
// over from it, in the running model and in the configuration's schema files. It reads the
// model only; no driver's list holds it, callers construct it.
class FunctionCheckEnumDuplicates : public IConflictFunction
{
    Q_OBJECT

public:
    FunctionCheckEnumDuplicates();

    // The (declaring entity, field) a field's values come from, following taken-over fields
    // to the field that declares them; an empty pair when the chain reaches an entity or field
    // the model does not know, or runs in a circle.
    static std::pair<QString, QString> getBaseClass(const kr::FieldData &description);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    // Findings name the fields "entity.field" by entity name; the repair reads them the same way.
    void checkDatabase(const QStringList &entities) override;
    // False, changing nothing, when no listed field is declared by its own entity; false when
    // a schema file cannot be written (that field's change is taken back and the rest left).
    bool resolveConflicts(Problem problem) override;
};
