// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnautonomousschedule.h"

#include <QString>

#include <memory>

// An access group as an autonomous device stores it; groups are told apart by "uuid" (the id as
// text without braces). The schedule may be null.
struct TarnAutonomousUserGroup
{
    quint32 id = 0;
    QString uuid;
    QString name;
    std::shared_ptr<TarnAutonomousSchedule> schedule;
};
