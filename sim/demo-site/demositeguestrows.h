// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositeids.h"
#include "demositerows.h"

#include <QString>

// The demo site's guest office: a visit purpose, a pool of
// temporary guest cards, the guests' group, and the guest defaults of the settings group
// "temporary_cards", so that "save_guest_memo" can register a guest with a card of the pool.
namespace DemoSiteGuestRows {

// The employee who signs the guest memos.
constexpr QUuid signer = DemoSiteIds::client2;
constexpr QUuid visitPurpose = DemoSiteIds::siteId(0x1102);
// The guests' group, the default of saved guests: admitted at check point 1 at any time
// through the site's role "Проход".
constexpr QUuid guestsGroup = DemoSiteIds::siteId(0x0903);
constexpr QUuid guestsRule = DemoSiteIds::siteId(0x0b05);
constexpr QUuid passRole = DemoSiteIds::siteId(0x0a01);
constexpr int poolSize = 3;
constexpr QUuid poolCard(int index)
{
    return DemoSiteIds::siteId(0x1201 + quint32(index));
}
constexpr qint64 poolNumber(int index)
{
    return 3000001 + index;
}
// Client type of guests.
constexpr int guestClientType = 2;

QList<DemoSiteRows::EntityRows> rows();
// The guest defaults in the data folder's config.ini, read by the service as framework settings.
bool writeSettings(const QString &dataFolder, QString *error);

} // namespace DemoSiteGuestRows
