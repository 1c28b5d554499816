// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QUuid>

// What an "evacuation" reads, added to a generated site the way the loader saves central rows
// (saveForeignEntityDataList): the outside zone, one building with clients inside by their
// latest visit, and open guest groups in it.
struct EvacuationSize
{
    int clientsInside = 10000;
    // Each client's visits, the latest in the building.
    int visitsPerClient = 1;
    int guestGroups = 100;
    int guestsPerGroup = 5;
};

namespace EvacuationSite {

// The building's id is fixed so that the process timing the call can name it.
QUuid building();
// Writes the rows into the local database the current configuration points at.
bool write(const EvacuationSize &size, QString *error);
// One "evacuation" of the building answered by the controller, ordered by this client; prints
// its time and the three counts. False when it was refused.
bool timeOne(const QUuid &officer);

} // namespace EvacuationSite
