// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "dataquery.h"
#include "krcore_export.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kr {

// One behaviour rule of a field: under a condition the field takes a constant, a field of the
// same record, or a field of another record. Read from the entity's "behaviors" in the model:
//   "behaviors": {"<field>": [{"name": ..., "source_entity": ..., "set": true, "value": ...,
//       "source_field": ..., "clear": false, "condition": "<query text>",
//       "select": "<query text>", "depends": [...], "replace": false,
//       "other_record": false, "other_record_row": false, "address_parts": [...]}]}
// The two queries are DataQuery::saveToString() texts.
struct KRCORE_EXPORT BehaviorInfo
{
    QString name;
    QString sourceEntity;
    bool set = false;
    QVariant constValue;
    QString sourceField;
    bool clear = false;
    DataQuery conditionQuery;
    DataQuery selectQuery;
    QStringList dependencies;
    bool replace = false;
    // Either set: the value comes from another record (a linked one, or a preceding row).
    bool otherRecord = false;
    bool otherRecordRow = false;
    QStringList addressParts;

    // With withQueries false the two queries stay empty (reading them is the costly part).
    static BehaviorInfo fromJson(const QJsonObject &object, bool withQueries);
};

// Whether a field's behaviours are in use ("behaviors_used" of the model, true by default).
struct KRCORE_EXPORT BehaviorUsedInfo
{
    bool used = false;
};

} // namespace kr
