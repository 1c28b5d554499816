// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremausers.h"

#include "supremabs2functions.h"
#include "supremalogger.h"

#include <QCoreApplication>

// Holds the users read from one device, with an id set and running card and fingerprint totals
// that addUser and clear keep in step with the list. load empties the list and calls loadImpl,
// which SupremaUsers implements by passing itself to bs2::getUsers. The outcome is kept in
// m_loaded and logged when a logger exists.
SupremaUsersBase::~SupremaUsersBase() = default;

void SupremaUsersBase::addUser(const std::shared_ptr<SupremaUser> &user)
{
    // A null or repeated id is ignored, so the first user with an id stays and the totals count
    // each id once.
    if (!user || m_userIds.contains(user->id))
        return;
    m_users.push_back(user);
    m_userIds.insert(user->id);
    m_totalCards += user->cardsCount;
    m_totalFingerprints += user->fingerprintsCount;
}

void SupremaUsersBase::clear()
{
    m_users.clear();
    m_userIds.clear();
    m_totalCards = 0;
    m_totalFingerprints = 0;
    m_loaded = false;
}

std::shared_ptr<SupremaUser> SupremaUsersBase::get(uint index) const
{
    return index < m_users.size() ? m_users[index] : nullptr;
}

void SupremaUsersBase::load()
{
    SupremaLogger *logger = SupremaLogger::getInstance();
    // Without a device id the earlier list and m_loaded stay as they were.
    if (m_deviceId == 0) {
        if (logger)
            logger->error(QCoreApplication::translate(
                "SupremaUsers", "Ошибка при загрузке пользователей устройства. Не задан id."));
        return;
    }
    // Emptied first, because addUser would skip ids left from an earlier load and keep their old
    // data.
    clear();
    QString error;
    m_loaded = loadImpl(m_deviceId, &error);
    if (!logger)
        return;
    if (m_loaded) {
        logger->debug(
            QCoreApplication::translate("SupremaUsers", "Пользователи устройства %1 загружены.")
                .arg(m_deviceId));
    } else {
        logger->error(QCoreApplication::translate(
                          "SupremaUsers", "Ошибка при загрузке пользователей устройства %1. %2")
                          .arg(m_deviceId)
                          .arg(error));
    }
}

bool SupremaUsersBase::operator==(const SupremaUsersBase &other) const
{
    if (m_deviceId != other.m_deviceId || m_totalCards != other.m_totalCards ||
        m_totalFingerprints != other.m_totalFingerprints || m_loaded != other.m_loaded ||
        m_users.size() != other.m_users.size())
        return false;
    // Order does not matter. Ids are unique within a list and the sizes are equal, so finding each
    // user here in the other list proves that neither has extras.
    for (const auto &user : m_users) {
        const auto match =
            std::find_if(other.m_users.begin(), other.m_users.end(),
                         [&](const auto &candidate) { return candidate->id == user->id; });
        if (match == other.m_users.end() || !(**match == *user))
            return false;
    }
    return true;
}

bool SupremaUsers::loadImpl(uint deviceId, QString *error)
{
    return bs2::getUsers(deviceId, this, error);
}
