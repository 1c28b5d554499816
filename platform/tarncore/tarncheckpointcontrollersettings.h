// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>

// Timing of the passage controller, every value in milliseconds
// ("check_point_controller_settings" of the decision service's configuration; keys and
// defaults in SETTINGS.md). A plain value held by shared pointer.
class TARNCORE_EXPORT TarnCheckPointControllerSettings
{
public:
    void loadJson(const QJsonObject &json);
    QJsonObject toJson() const;

    int checkTimerInterval() const { return m_checkTimerInterval; }
    int maxClientFindInterval() const { return m_maxClientFindInterval; }
    int maxPassageWaitInterval() const { return m_maxPassageWaitInterval; }
    int maxGuestGroupInterval() const { return m_maxGuestGroupInterval; }
    int joinForbiddenPassageInterval() const { return m_joinForbiddenPassageInterval; }
    int minConfirmedInterval() const { return m_minConfirmedInterval; }

private:
    int m_checkTimerInterval = 500;
    int m_maxClientFindInterval = 10000;
    int m_maxPassageWaitInterval = 10000;
    int m_maxGuestGroupInterval = 300000;
    int m_joinForbiddenPassageInterval = 3000;
    int m_minConfirmedInterval = 1000;
};
