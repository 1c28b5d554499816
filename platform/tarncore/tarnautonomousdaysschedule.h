// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QDate>
#include <QList>
#include <QTime>

#include <utility>

// One day of a schedule stored in an autonomous device: the date and its allowed time ranges
// (begin, end).
struct TarnAutonomousDaysSchedule
{
    QDate date;
    QList<std::pair<QTime, QTime>> ranges;
};
