// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncontrollers.h"

#include "tarncheckpointdevice.h"
#include "tarncheckpointdevicecache.h"
#include "tarnrowcolumns.h"

// Maps a controller to and from its row and works out which check points it serves. That set is
// not stored: each call goes through the cached check point devices, so it follows changes in
// their assignment.
TarnControllers::TarnControllers(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnControllers::~TarnControllers() = default;

QString TarnControllers::entityName() const
{
    return QStringLiteral("controllers");
}

const TarnControllers::Columns &TarnControllers::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("name", &TarnControllers::m_name)
            .add("sort", &TarnControllers::m_sort)
            .add("controller_type_id", &TarnControllers::m_controllerTypeId, Columns::NullWhenZero)
            .add("config", &TarnControllers::m_config)
            .add("is_autonomous", &TarnControllers::m_isAutonomous);
        return columns;
    }();
    return table;
}

void TarnControllers::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnControllers::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

QSet<QUuid> TarnControllers::controllerCheckPointIdSet() const
{
    const QUuid controllerId = id();
    QSet<QUuid> ids;
    const auto devices = TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceList();
    for (const auto &device : devices) {
        // Either role is enough. A controller that reads at one device and locks at another of the
        // same check point yields that check point once, since the ids go into a set.
        if (device && (device->controllerId() == controllerId ||
                       device->lockingControllerId() == controllerId))
            ids.insert(device->checkPointId());
    }
    // A device without a check point adds the null id, which is removed once after the loop.
    // Removing an absent id does nothing.
    ids.remove(QUuid());
    return ids;
}

#include "moc_tarncontrollers.cpp"
