// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientroles.h"

#include "tarnrowcolumns.h"

// Maps a dated role grant to and from its row and tells whether it holds on a day. One column
// table serves both directions, so a new stored field needs one entry there.
TarnClientRoles::TarnClientRoles(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnClientRoles::~TarnClientRoles() = default;

QString TarnClientRoles::entityName() const
{
    return QStringLiteral("client_roles");
}

const TarnClientRoles::Columns &TarnClientRoles::columns()
{
    // Built on the first call and shared by all objects; C++ makes this initialisation
    // thread-safe.
    static const Columns table = [] {
        Columns columns;
        columns.add("client_id", &TarnClientRoles::m_clientId)
            .add("skud_role_id", &TarnClientRoles::m_skudRoleId)
            .add("date_begin_role", &TarnClientRoles::m_dateBeginRole)
            .add("date_end_role", &TarnClientRoles::m_dateEndRole);
        return columns;
    }();
    return table;
}

void TarnClientRoles::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnClientRoles::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

bool TarnClientRoles::isActualOn(const QDate &date) const
{
    const QDate begin = dateBeginRole();
    const QDate end = dateEndRole();
    // Both bounds are inclusive: with a begin of 1 March and an end of 31 March, both days pass
    // and 1 April fails.
    return (!begin.isValid() || begin <= date) && (!end.isValid() || end >= date);
}

#include "moc_tarnclientroles.cpp"
