// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "passagesite.h"

#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantHash>

#include <memory>

class FakeCheckPointController;
class TarnCheckPointController;

namespace PassageTest {

// A door of the site served by a passage controller, with the fake controller of its reader.
struct ServedDoor
{
    Door door;
    FakeCheckPointController *fake = nullptr;
};

// Adds a door to the site and to the controller's served list (appended to it).
ServedDoor serveDoor(PassageSite *site, TarnCheckPointController *controller,
                     const DoorOptions &options = DoorOptions());
// A card read at the door's reader, emitted by its fake controller.
void readCard(const ServedDoor &door, quint64 number);
// The operations the fake controller carried out, in order, without their device ids.
QStringList operationsOf(const FakeCheckPointController *fake);

// The journal rows a passage controller sends, in order.
class JournalRows
{
public:
    explicit JournalRows(TarnCheckPointController *controller);
    QList<QVariantHash> rows() const;
    void clear() { m_spy.clear(); }

    static QJsonObject additionOf(const QVariantHash &row);
    static int eventOf(const QVariantHash &row);

private:
    QSignalSpy m_spy;
};

} // namespace PassageTest
