// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class TarnAllowedCheckPointInfo;

template <class Record> class TarnRowColumns;

// One access group (entity "skud_groups").
class TARNCORE_EXPORT TarnSkudGroups : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnSkudGroups(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnSkudGroups() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnSkudGroups> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnSkudGroups>(row);
    }
    QString entityName() const override;

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    int sort() const { return read(m_sort); }
    void setSort(int sort) { write(m_sort, sort); }

    // The check points the group's rules name (from the rules cache).
    QSet<QUuid> allowedCheckPointIdSet() const;
    // One entry per rule of the group for the check point; groupScheduleId is the schedule of
    // the client's link to the group, which replaces the rule's schedule when not null.
    QList<std::shared_ptr<TarnAllowedCheckPointInfo>>
    allowedCheckPointInfoList(const QUuid &checkPointId, const QUuid &groupScheduleId) const;

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnSkudGroups>;
    static const Columns &columns();

    QString m_name;
    int m_sort = 0;
};
