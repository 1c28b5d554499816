// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadevicedoors.h"

// Looks up a device's doors by id or position and rebuilds the list from the records read.
std::shared_ptr<SupremaDeviceDoor> SupremaDeviceDoors::door(uint id) const
{
    for (const auto &door : m_doors) {
        if (door->id() == id)
            return door;
    }
    return nullptr;
}

// Makes new door objects, so reported states and signal connections do not carry over; old doors
// live on while someone holds them.
void SupremaDeviceDoors::update(const std::vector<std::shared_ptr<bs2::SupremaBS2Door>> &records)
{
    m_doors.clear();
    for (const auto &record : records)
        m_doors.push_back(std::make_shared<SupremaDeviceDoor>(record));
}

std::shared_ptr<SupremaDeviceDoor> SupremaDeviceDoors::mainDoor() const
{
    return m_doors.empty() ? nullptr : m_doors.front();
}
