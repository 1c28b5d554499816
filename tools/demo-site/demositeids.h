// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QUuid>
#include <QtGlobal>

// The fixed ids and card numbers of the demo site, so that a site written twice holds the
// same rows and the README and the tests can name them. The service's own uuid and api key
// are made anew for every site: the key is a secret.
namespace DemoSiteIds {

constexpr QUuid siteId(quint32 serial)
{
    return QUuid(0xde305170u, 0x7a3c, 0x4d10, 0x9b, 0x01, 0, 0, uchar(serial >> 24),
                 uchar(serial >> 16), uchar(serial >> 8), uchar(serial));
}

constexpr QUuid servicesRow = siteId(0x0001);
constexpr QUuid building = siteId(0x0101);
constexpr QUuid zone = siteId(0x0102);
constexpr QUuid checkPoint1 = siteId(0x0201);
constexpr QUuid checkPoint2 = siteId(0x0202);
constexpr QUuid controller = siteId(0x0301);

constexpr QUuid entranceReader1 = siteId(0x0401);
constexpr QUuid exitReader1 = siteId(0x0402);
constexpr QUuid lock1 = siteId(0x0403);
constexpr QUuid passSensor1 = siteId(0x0404);
constexpr QUuid entranceReader2 = siteId(0x0411);
constexpr QUuid exitReader2 = siteId(0x0412);
constexpr QUuid lock2 = siteId(0x0413);

constexpr QUuid entrance1 = siteId(0x0601);
constexpr QUuid exit1 = siteId(0x0602);
constexpr QUuid entrance2 = siteId(0x0611);
constexpr QUuid exit2 = siteId(0x0612);

// Allowed at both check points at any time.
constexpr QUuid client1 = siteId(0x0701);
// Allowed at check point 1 within the working-hours schedule only.
constexpr QUuid client2 = siteId(0x0702);
// Blocked.
constexpr QUuid client3 = siteId(0x0703);
constexpr QUuid card1 = siteId(0x0801);
constexpr QUuid card2 = siteId(0x0802);
constexpr QUuid card3 = siteId(0x0803);
constexpr qint64 cardNumber1 = 1000001;
constexpr qint64 cardNumber2 = 1000002;
constexpr qint64 cardNumber3 = 1000003;
// The reader's raw card read carries the number in this many bits.
constexpr int cardBits = 26;

// OSDP addresses of the readers on the bus.
constexpr int entranceAddress1 = 1;
constexpr int exitAddress1 = 2;
constexpr int entranceAddress2 = 3;
constexpr int exitAddress2 = 4;

// The working-hours schedule of client 2, every day.
constexpr int scheduleBeginHour = 8;
constexpr int scheduleEndHour = 20;

} // namespace DemoSiteIds
