// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <memory>

class TarnSkudGroups;

template <class Record> class TarnRowColumns;

// A client's membership of an access group (entity "client_skud_groups").
class TARNCORE_EXPORT TarnClientSkudGroups : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnClientSkudGroups(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnClientSkudGroups() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnClientSkudGroups> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnClientSkudGroups>(row);
    }
    QString entityName() const override;

    QUuid clientId() const { return read(m_clientId); }
    void setClientId(const QUuid &id) { write(m_clientId, id); }
    QUuid skudGroupId() const { return read(m_skudGroupId); }
    void setSkudGroupId(const QUuid &id) { write(m_skudGroupId, id); }
    QUuid groupScheduleId() const { return read(m_groupScheduleId); }
    void setGroupScheduleId(const QUuid &id) { write(m_groupScheduleId, id); }
    bool isGroupActive() const { return read(m_isGroupActive); }
    void setIsGroupActive(bool value) { write(m_isGroupActive, value); }

    // The group, looked up in its cache when asked; null when it is not there.
    std::shared_ptr<TarnSkudGroups> group() const;

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnClientSkudGroups>;
    static const Columns &columns();

    QUuid m_clientId;
    QUuid m_skudGroupId;
    QUuid m_groupScheduleId;
    bool m_isGroupActive = false;
};
