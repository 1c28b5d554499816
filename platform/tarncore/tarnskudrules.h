// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <memory>

template <class Record> class TarnRowColumns;

// One access rule (entity "skud_rules"): a group and a role may pass a check point on a schedule.
class TARNCORE_EXPORT TarnSkudRules : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnSkudRules(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnSkudRules() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnSkudRules> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnSkudRules>(row);
    }
    QString entityName() const override;

    QUuid skudGroupId() const { return read(m_skudGroupId); }
    void setSkudGroupId(const QUuid &id) { write(m_skudGroupId, id); }
    QUuid skudRoleId() const { return read(m_skudRoleId); }
    void setSkudRoleId(const QUuid &id) { write(m_skudRoleId, id); }
    QUuid checkPointId() const { return read(m_checkPointId); }
    void setCheckPointId(const QUuid &id) { write(m_checkPointId, id); }
    QUuid scheduleId() const { return read(m_scheduleId); }
    void setScheduleId(const QUuid &id) { write(m_scheduleId, id); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnSkudRules>;
    static const Columns &columns();

    QUuid m_skudGroupId;
    QUuid m_skudRoleId;
    QUuid m_checkPointId;
    QUuid m_scheduleId;
};
