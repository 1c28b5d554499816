// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QString>

namespace kr::xml {

// A group of fields of an entity. A group that allows several records per owner record is
// stored as an entity of its own whose rows link back to their owner row.
class KRCORE_EXPORT GroupOfFields
{
public:
    GroupOfFields() = default;
    GroupOfFields(const QString &name, bool multipleRecordsAllowed,
                  const QString &entityNameForMultiRecords);

    QString name() const { return m_name; }
    bool isMultipleRecordsAllowed() const { return m_multipleRecordsAllowed; }
    // The entity that stores the records of the group; empty for a single-record group.
    QString entityNameForMultiRecords() const { return m_entityNameForMultiRecords; }

private:
    QString m_name;
    QString m_entityNameForMultiRecords;
    bool m_multipleRecordsAllowed = false;
};

} // namespace kr::xml
