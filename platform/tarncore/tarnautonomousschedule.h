// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnautonomousdaysschedule.h"

#include <QList>
#include <QString>

// A schedule as an autonomous device stores it: a list of dated days. Schedules are told apart
// by "uuid" (the schedule's id as text without braces).
struct TarnAutonomousSchedule
{
    quint32 id = 0;
    QString uuid;
    QString name;
    QList<TarnAutonomousDaysSchedule> days;
};
