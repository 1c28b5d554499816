// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QDate>

#include <memory>

// Holds one grant of a role to a client with the dates that bound it. A row enters through fromRow
// and readColumns and leaves through writeColumns, and the accessors go through the read and write
// helpers of the base class. The column template is only declared, because the class just returns
// a reference to its table.
template <class Record> class TarnRowColumns;

// A client's role for a period (entity "client_roles").
class TARNCORE_EXPORT TarnClientRoles : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnClientRoles(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnClientRoles() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnClientRoles> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnClientRoles>(row);
    }
    QString entityName() const override;

    QUuid clientId() const { return read(m_clientId); }
    void setClientId(const QUuid &id) { write(m_clientId, id); }
    QUuid skudRoleId() const { return read(m_skudRoleId); }
    void setSkudRoleId(const QUuid &id) { write(m_skudRoleId, id); }
    // An invalid date means that the role has no lower bound.
    QDate dateBeginRole() const { return read(m_dateBeginRole); }
    void setDateBeginRole(const QDate &date) { write(m_dateBeginRole, date); }
    QDate dateEndRole() const { return read(m_dateEndRole); }
    void setDateEndRole(const QDate &date) { write(m_dateEndRole, date); }

    // Within its dates on that day (an empty date is open).
    bool isActualOn(const QDate &date) const;

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnClientRoles>;
    static const Columns &columns();

    QUuid m_clientId;
    QUuid m_skudRoleId;
    // Both dates start invalid, so a new object counts as actual on any day until one is set.
    QDate m_dateBeginRole;
    QDate m_dateEndRole;
};
