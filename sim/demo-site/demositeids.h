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
constexpr QUuid checkPoint3 = siteId(0x0203);
constexpr QUuid controller = siteId(0x0301);
// The board I/O controller of check point 3.
constexpr QUuid boardController = siteId(0x0302);

constexpr QUuid entranceReader1 = siteId(0x0401);
constexpr QUuid exitReader1 = siteId(0x0402);
constexpr QUuid lock1 = siteId(0x0403);
constexpr QUuid passSensor1 = siteId(0x0404);
constexpr QUuid entranceReader2 = siteId(0x0411);
constexpr QUuid exitReader2 = siteId(0x0412);
constexpr QUuid lock2 = siteId(0x0413);
constexpr QUuid boardReader = siteId(0x0421);
constexpr QUuid lock3 = siteId(0x0423);
constexpr QUuid passSensor3 = siteId(0x0424);

constexpr QUuid entrance1 = siteId(0x0601);
constexpr QUuid exit1 = siteId(0x0602);
constexpr QUuid entrance2 = siteId(0x0611);
constexpr QUuid exit2 = siteId(0x0612);
constexpr QUuid entrance3 = siteId(0x0621);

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
// Client 1's second card, at the board's reader: the line "1 Mifare [A1B2C3D4]" (the reader
// sends the bytes reversed).
constexpr QUuid card4 = siteId(0x0804);
constexpr qint64 cardNumber4 = 0xD4C3B2A1;
// The tool's --extra-clients: clients allowed as client 1 is, each with one card, numbered
// from these (client, card and the two links 4 ids apart).
constexpr quint32 extraClientSerial = 0x01000000;
constexpr qint64 extraCardNumber = 3000001;
// The reader's raw card read carries the number in this many bits.
constexpr int cardBits = 26;

// OSDP addresses of the readers on the bus.
constexpr int entranceAddress1 = 1;
constexpr int exitAddress1 = 2;
constexpr int entranceAddress2 = 3;
constexpr int exitAddress2 = 4;
// Number of the board's card reader in its lines; GPIO device 0 drives relay pin 20 and reads
// the pass sensor on pin 19.
constexpr int boardReaderNumber = 1;

// The working-hours schedule of client 2, every day.
constexpr int scheduleBeginHour = 8;
constexpr int scheduleEndHour = 20;

} // namespace DemoSiteIds
