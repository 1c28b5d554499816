// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnautonomouscontrollerevent.h"

#include <QCoreApplication>

// Gives the event its full constructor, its comparison and its registration with Qt's meta-type
// system. The registration hangs on the creation of the application object, so no caller has to
// remember it before sending events through queued signals.
TarnAutonomousControllerEvent::TarnAutonomousControllerEvent(const QUuid &device, int type,
                                                             const QDateTime &time, quint32 user,
                                                             const QString &eventText)
    : deviceId(device), eventType(type), dateTime(time), userId(user), text(eventText)
{
}

bool TarnAutonomousControllerEvent::operator==(const TarnAutonomousControllerEvent &other) const
{
    return deviceId == other.deviceId && eventType == other.eventType &&
           dateTime == other.dateTime && text == other.text && userId == other.userId;
}

void TarnAutonomousControllerEvent::registerMetaTypes()
{
    qRegisterMetaType<TarnAutonomousControllerEvent>("TarnAutonomousControllerEvent");
    qRegisterMetaType<QList<TarnAutonomousControllerEvent>>("QList<TarnAutonomousControllerEvent>");
}

// The startup macro builds new identifiers from the name it is given, so it needs a plain function
// and cannot take the qualified static member.
static void registerAutonomousEventMetaTypes()
{
    TarnAutonomousControllerEvent::registerMetaTypes();
}
Q_COREAPP_STARTUP_FUNCTION(registerAutonomousEventMetaTypes)
