// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QStringList>

namespace kr {

class DataConnection;

// A driver that keeps a local copy and exchanges it with a remote connection in both ways.
// No virtual destructor: whoever owns the driver deletes it as the driver.
class ItransportDriverSync
{
public:
    // Applies the remote deletions and loads the remote changes of the entities (every
    // entity when the list is empty).
    virtual void syncRemoteToLocal(const kr::DataConnection &remote,
                                   const QStringList &entities) = 0;
    // Sends the local deletions and saves of the entities (saves: every entity when empty).
    virtual void syncLocalToRemoteDb(const kr::DataConnection &remote,
                                     const QStringList &entities) = 0;

protected:
    ~ItransportDriverSync() = default;
};

} // namespace kr
