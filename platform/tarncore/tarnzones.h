// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QList>
#include <QString>

#include <memory>

template <class Record> class TarnRowColumns;

// One zone (entity "zones"): buildings and the zones inside them form a tree.
class TARNCORE_EXPORT TarnZones : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnZones(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnZones() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnZones> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnZones>(row);
    }
    QString entityName() const override;

    QList<QUuid> ladder() const { return read(m_ladder); }
    void setLadder(const QList<QUuid> &ladder) { write(m_ladder, ladder); }
    bool hasChildren() const { return read(m_hasChildren); }
    void setHasChildren(bool value) { write(m_hasChildren, value); }
    QUuid parentId() const { return read(m_parentId); }
    void setParentId(const QUuid &id) { write(m_parentId, id); }
    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    int sort() const { return read(m_sort); }
    void setSort(int sort) { write(m_sort, sort); }
    int zoneTypeId() const { return read(m_zoneTypeId); }
    void setZoneTypeId(int typeId) { write(m_zoneTypeId, typeId); }
    int maximumDaysInZone() const { return read(m_maximumDaysInZone); }
    void setMaximumDaysInZone(int days) { write(m_maximumDaysInZone, days); }

    // The zones below this one in the zones cache (recursive: all levels), in the cache's
    // order.
    QList<std::shared_ptr<TarnZones>> childList(bool recursive) const;

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnZones>;
    static const Columns &columns();

    QList<QUuid> m_ladder;
    bool m_hasChildren = false;
    QUuid m_parentId;
    QString m_name;
    int m_sort = 0;
    int m_zoneTypeId = 0;
    int m_maximumDaysInZone = 0;
};
