// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

// One event of an autonomous device's own log. eventType is a Tarn::CheckPointEventType value
// (0: none); userId is the device's user number (0: none). Registered as a meta type, also as
// a list, so that events travel through queued signals.
struct TARNCORE_EXPORT TarnAutonomousControllerEvent
{
    QUuid deviceId;
    int eventType = 0;
    QDateTime dateTime;
    quint32 userId = 0;
    QString text;

    TarnAutonomousControllerEvent() = default;
    TarnAutonomousControllerEvent(const QUuid &device, int type, const QDateTime &time,
                                  quint32 user = 0, const QString &eventText = QString());

    bool operator==(const TarnAutonomousControllerEvent &other) const;
    bool operator!=(const TarnAutonomousControllerEvent &other) const { return !(*this == other); }

    // Runs on its own when the application object is created.
    static void registerMetaTypes();
};

Q_DECLARE_METATYPE(TarnAutonomousControllerEvent)
