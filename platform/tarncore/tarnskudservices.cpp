// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudservices.h"

#include "tarnrowcolumns.h"

// Maps a service record to and from a row of column values. The shared table names the stored
// fields once, and readColumns() and writeColumns() run it after the base class. The managed check
// points are not in the table, so they neither come from a row nor go back into one through it.
TarnSkudServices::TarnSkudServices(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnSkudServices::~TarnSkudServices() = default;

QString TarnSkudServices::entityName() const
{
    return QStringLiteral("skud_services");
}

const TarnSkudServices::Columns &TarnSkudServices::columns()
{
    // The table is made on the first call and reused by later ones, so its member pointers are
    // registered once and not per object.
    static const Columns table = [] {
        Columns columns;
        // Of these columns only service_type_id is added with the NullWhenZero option; zero is
        // also the initial value of its member.
        columns.add("name", &TarnSkudServices::m_name)
            .add("service_uuid", &TarnSkudServices::m_serviceUuid)
            .add("service_type_id", &TarnSkudServices::m_serviceTypeId, Columns::NullWhenZero)
            .add("service_type_name", &TarnSkudServices::m_serviceTypeName)
            .add("service_ip", &TarnSkudServices::m_serviceIp)
            .add("api_key", &TarnSkudServices::m_apiKey)
            .add("config", &TarnSkudServices::m_config)
            .add("zones_id", &TarnSkudServices::m_zonesId)
            .add("can_use_pin", &TarnSkudServices::m_canUsePin)
            .add("pin_code", &TarnSkudServices::m_pinCode)
            .add("user_id", &TarnSkudServices::m_userId)
            .add("date_begin", &TarnSkudServices::m_dateBegin)
            .add("date_end", &TarnSkudServices::m_dateEnd);
        return columns;
    }();
    return table;
}

void TarnSkudServices::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnSkudServices::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarnskudservices.cpp"
