// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndevicetype.h"

#include "tarnrowcolumns.h"

// Maps a device type record, keyed by an integer id, to and from a row. The base class reads and
// writes its columns first, then the static table adds identity_type_id.
TarnDeviceType::TarnDeviceType(qint64 id, QObject *parent) : TarnAbstractIntDataObject(id, parent)
{
}

TarnDeviceType::~TarnDeviceType() = default;

QString TarnDeviceType::entityName() const
{
    return QStringLiteral("device_type");
}

const TarnDeviceType::Columns &TarnDeviceType::columns()
{
    // The table is filled inside the initializer, so other threads see it only when complete, and
    // it stays const from then on.
    static const Columns table = [] {
        Columns columns;
        columns.add("identity_type_id", &TarnDeviceType::m_identityTypeId, Columns::NullWhenZero);
        return columns;
    }();
    return table;
}

void TarnDeviceType::readColumns(const QVariantHash &row)
{
    TarnAbstractIntDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnDeviceType::writeColumns(QVariantHash &row) const
{
    TarnAbstractIntDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarndevicetype.cpp"
