// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"
#include "objectfield.h"

namespace kr {

// The complete description of a field within an entity: the field itself and how the entity
// uses it.
class KRCORE_EXPORT FieldData
{
public:
    FieldData() = default;
    explicit FieldData(const ObjectField &field, bool fromOtherEntity = false)
        : m_field(field), m_fromOtherEntity(fromOtherEntity)
    {
    }

    ObjectField field() const { return m_field; }
    ObjectField toObjectField() const { return m_field; }
    // The field is declared by another (base) entity.
    bool isFromOtherEntity() const { return m_fromOtherEntity; }
    // Left out of listings and orderings; false unless the model says otherwise.
    bool isExcluded() const { return m_excluded; }
    void setExcluded(bool excluded) { m_excluded = excluded; }
    bool isNull() const { return m_field.isNull(); }
    // The field shows a field of a record of another entity (an external field of the model):
    // the entity it comes from and the field there ("id" for the link to that record).
    bool isTakenOver() const { return m_takenOver; }
    void setTakenOver(bool takenOver) { m_takenOver = takenOver; }
    QString sourceEntity() const { return m_sourceEntity; }
    void setSourceEntity(const QString &entity) { m_sourceEntity = entity; }
    QString sourceField() const { return m_sourceField; }
    void setSourceField(const QString &field) { m_sourceField = field; }
    // False for a field that has no column in the entity's own table: one computed in the
    // entity's view only (computed, without a script whose value is stored).
    bool hasOwnColumn() const
    {
        return !m_field.isComputed() || !m_field.computedScript().isEmpty();
    }

private:
    ObjectField m_field;
    bool m_fromOtherEntity = false;
    bool m_excluded = false;
    bool m_takenOver = false;
    QString m_sourceEntity;
    QString m_sourceField;
};

} // namespace kr
