// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "serveddoor.h"

#include <fakecontroller/fakecheckpointcontroller.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <QJsonDocument>

namespace PassageTest {

// Puts a door under a passage controller and gathers what follows. serveDoor() saves the door,
// extends the served list and only then looks up the controller object; readCard() emits through
// that object, while operationsOf() and JournalRows read the outcome.
ServedDoor serveDoor(PassageSite *site, TarnCheckPointController *controller,
                     const DoorOptions &options)
{
    ServedDoor served;
    served.door = site->addDoor(options);
    controller->setCheckPointDeviceList(controller->checkPointDeviceIdList()
                                        << served.door.checkPointDevice);
    // Null if no controller is held under this id or it is of another class. The pointer is not
    // owned, and readCard() uses it unchecked.
    served.fake = qobject_cast<FakeCheckPointController *>(
        controller->controllerObjectsHash().value(served.door.controller).get());
    return served;
}

void readCard(const ServedDoor &door, quint64 number)
{
    // The signal carries the number's bits as signed: 9223372036854775809 goes out as
    // -9223372036854775807.
    Q_EMIT door.fake->newCardReaded(door.door.reader, qint64(number), Tarn::DefaultCardType,
                                    QString());
}

QStringList operationsOf(const FakeCheckPointController *fake)
{
    QStringList operations;
    const auto calls = fake->calls();
    for (const auto &call : calls)
        operations.append(call.operation);
    return operations;
}

JournalRows::JournalRows(TarnCheckPointController *controller)
    : m_spy(controller, &TarnCheckPointController::newCheckPointJournalEvent)
{
}

QList<QVariantHash> JournalRows::rows() const
{
    QList<QVariantHash> list;
    for (const QList<QVariant> &emission : m_spy) {
        // The signal's first argument names the kind of row; others are skipped.
        if (emission.at(0).toString() == QLatin1String("check_point_journal"))
            list.append(emission.at(1).value<QVariantHash>());
    }
    return list;
}

// Accepts an object, JSON text or a map. A missing value or unreadable text gives an empty object.
QJsonObject JournalRows::additionOf(const QVariantHash &row)
{
    const QVariant value = row.value(QStringLiteral("addition_data"));
    if (value.typeId() == QMetaType::QJsonObject)
        return value.toJsonObject();
    if (value.typeId() == QMetaType::QString)
        return QJsonDocument::fromJson(value.toString().toUtf8()).object();
    return QJsonObject::fromVariantMap(value.toMap());
}

int JournalRows::eventOf(const QVariantHash &row)
{
    return row.value(QStringLiteral("check_point_event_type_id")).toInt();
}

} // namespace PassageTest
