// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositeids.h"
#include "demositerows.h"

// Check point 4 of the demo site: a Suprema device (relay, pass sensor on its first input, card
// reader; not autonomous) that run.sh starts as a simulated device, with client 1's card for
// it. The demo's clients, role and schedule also get the numbers an autonomous device stores
// them under.
namespace DemoSiteSupremaRows {

constexpr QUuid controller = DemoSiteIds::siteId(0x5001);
constexpr QUuid checkPoint = DemoSiteIds::siteId(0x5002);
constexpr QUuid reader = DemoSiteIds::siteId(0x5003);
constexpr QUuid lock = DemoSiteIds::siteId(0x5004);
constexpr QUuid passSensor = DemoSiteIds::siteId(0x5005);
constexpr QUuid entrance = DemoSiteIds::siteId(0x5006);
constexpr QUuid card = DemoSiteIds::siteId(0x5007);
// The device's own id in its settings: the one its events carry.
constexpr QUuid device = DemoSiteIds::siteId(0x5008);
// Client 1's card at the device: the simulator's line "card ID 00c0ffee".
constexpr qint64 cardNumber = 0x00C0FFEE;
// The device's id in the simulator, and the port a site is written with when none is given.
constexpr quint32 deviceId = 541;
constexpr quint16 defaultPort = 51211;
// Numbers 1 and 2 are the device's own users.
constexpr qint64 firstNumber = 3;

// The device's settings as the controller record holds them.
QJsonObject controllerConfig(quint16 port);
// The controller record of the device listening on port.
DemoSiteRows::EntityRows controllerRow(quint16 port);
// Adds the check point's rows to the demo's; the device listens on port.
void add(QList<DemoSiteRows::EntityRows> *rows, const QDate &firstDay, quint16 port);

} // namespace DemoSiteSupremaRows
