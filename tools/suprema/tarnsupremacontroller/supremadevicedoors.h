// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremadevicedoor.h"

#include <vector>

// The doors of a device in the device's order; the first is the main door. No lock of its own.
class TARNSUPREMACONTROLLER_EXPORT SupremaDeviceDoors
{
public:
    std::vector<std::shared_ptr<SupremaDeviceDoor>> doors() const { return m_doors; }
    // The first door with this id, or null.
    std::shared_ptr<SupremaDeviceDoor> door(uint id) const;
    void update(const std::vector<std::shared_ptr<bs2::SupremaBS2Door>> &records);
    void clear() { m_doors.clear(); }
    std::shared_ptr<SupremaDeviceDoor> mainDoor() const;
    bool isEmpty() const { return m_doors.empty(); }

private:
    std::vector<std::shared_ptr<SupremaDeviceDoor>> m_doors;
};
