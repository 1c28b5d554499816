// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <QSet>
#include <QString>

#include <memory>
#include <vector>

// A user stored in a device.
struct TARNSUPREMACONTROLLER_EXPORT SupremaUser
{
    quint32 id = 0;
    quint8 cardsCount = 0;
    quint8 fingerprintsCount = 0;
    bool hasAccessGroups = false;

    bool operator==(const SupremaUser &other) const
    {
        return id == other.id && cardsCount == other.cardsCount &&
               fingerprintsCount == other.fingerprintsCount &&
               hasAccessGroups == other.hasAccessGroups;
    }
};

// The cache of the users stored in a device; no lock of its own.
class TARNSUPREMACONTROLLER_EXPORT SupremaUsersBase
{
public:
    virtual ~SupremaUsersBase();

    void addUser(const std::shared_ptr<SupremaUser> &user);
    void clear();
    int size() const { return int(m_users.size()); }
    uint totalCardsCount() const { return m_totalCards; }
    uint totalFingerprintCount() const { return m_totalFingerprints; }
    // Null when the index is out of range.
    std::shared_ptr<SupremaUser> get(uint index) const;
    bool isLoaded() const { return m_loaded; }
    void setDeviceId(uint deviceId) { m_deviceId = deviceId; }
    void load();
    // Same users in any order, same totals and state.
    bool operator==(const SupremaUsersBase &other) const;

protected:
    virtual bool loadImpl(uint deviceId, QString *error) = 0;

private:
    quint32 m_deviceId = 0;
    std::vector<std::shared_ptr<SupremaUser>> m_users;
    QSet<quint32> m_userIds;
    quint32 m_totalCards = 0;
    quint32 m_totalFingerprints = 0;
    bool m_loaded = false;
};

class TARNSUPREMACONTROLLER_EXPORT SupremaUsers : public SupremaUsersBase
{
protected:
    bool loadImpl(uint deviceId, QString *error) override;
};
