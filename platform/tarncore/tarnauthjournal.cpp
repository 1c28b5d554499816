// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnauthjournal.h"

#include "tarnrowcolumns.h"

// Ties the record's fields to named row columns through one table that serves both reading and
// writing, so the two directions use the same names. readColumns() and writeColumns() hand the row
// to the base class first and then run the table over it.
TarnAuthJournal::TarnAuthJournal(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnAuthJournal::~TarnAuthJournal() = default;

QString TarnAuthJournal::entityName() const
{
    return QStringLiteral("auth_journal");
}

const TarnAuthJournal::Columns &TarnAuthJournal::columns()
{
    // Built once, on the first call; C++ guards the initialisation of a local static against
    // concurrent first calls.
    static const Columns table = [] {
        Columns columns;
        // NullWhenZero goes with the three int type ids, whose members start at 0: there 0 means
        // unset, not a type.
        columns.add("event_date", &TarnAuthJournal::m_eventDate)
            .add("zone_id", &TarnAuthJournal::m_zoneId)
            .add("building_id", &TarnAuthJournal::m_buildingId)
            .add("programm_type_id", &TarnAuthJournal::m_programmTypeId, Columns::NullWhenZero)
            .add("service_id", &TarnAuthJournal::m_serviceId)
            .add("auth_event_type_id", &TarnAuthJournal::m_authEventTypeId, Columns::NullWhenZero)
            .add("client_id", &TarnAuthJournal::m_clientId)
            .add("identity_type_id", &TarnAuthJournal::m_identityTypeId, Columns::NullWhenZero)
            .add("fio_dr", &TarnAuthJournal::m_fioDr)
            .add("addition_data", &TarnAuthJournal::m_additionData);
        return columns;
    }();
    return table;
}

void TarnAuthJournal::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnAuthJournal::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarnauthjournal.cpp"
