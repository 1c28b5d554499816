// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndevices.h"

#include "tarnrowcolumns.h"

// Maps a device record to and from a row through one static column table. readColumns() and
// writeColumns() first let the base class handle its own columns and then apply the table, so a
// field is persisted in both directions by a single entry in columns().
TarnDevices::TarnDevices(const QUuid &id, QObject *parent) : TarnAbstractUuidDataObject(id, parent)
{
}

TarnDevices::~TarnDevices() = default;

QString TarnDevices::entityName() const
{
    return QStringLiteral("devices");
}

const TarnDevices::Columns &TarnDevices::columns()
{
    // Built by the lambda on the first call and shared by all records afterwards; C++ guarantees
    // that concurrent first calls initialize it once.
    static const Columns table = [] {
        Columns columns;
        columns.add("device_name", &TarnDevices::m_deviceName)
            .add("device_type_id", &TarnDevices::m_deviceTypeId, Columns::NullWhenZero)
            .add("controller_id", &TarnDevices::m_controllerId);
        return columns;
    }();
    return table;
}

void TarnDevices::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnDevices::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarndevices.cpp"
