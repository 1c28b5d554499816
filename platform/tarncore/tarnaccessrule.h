// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnpermissioncheckresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QUuid>

#include <memory>

class TarnCard;
class TarnFinger;

// The access rule over the entity caches (written down in ACCESS_RULE.md). It reads only what
// the autonomous devices are given, so that a device deciding alone answers the same.
class TARNCORE_EXPORT TarnAccessRule
{
public:
    static TarnPermissionCheckResult check(const QUuid &clientId, Tarn::IdentityType identityType,
                                           const QUuid &identityId, const QUuid &checkPointId,
                                           const QDateTime &time, bool useSchedule);
    // What the rule saw for the client at the check point on the date: the client's state and
    // every group rule for the check point with its schedule ranges of the date.
    static QJsonObject checkPointInfo(const QUuid &clientId, const QDate &date,
                                      const QUuid &checkPointId);

    // What a device deciding alone is given of a client, by the definitions the rule itself
    // uses: the cards in force on the date (TarnCard::isActive) and the active templates of
    // the template types the device takes.
    static QList<std::shared_ptr<TarnCard>> activeCards(const QUuid &clientId, const QDate &date);
    static QList<std::shared_ptr<TarnFinger>> activeFingers(const QUuid &clientId,
                                                            const QSet<Tarn::TemplateType> &types);
    // Whether the client's cards are refused because of his fingerprints: the client's flag is
    // set and he has at least one of activeFingers(types). The rule asks it with
    // serviceTemplateTypes(), a device holds activeFingers() of its own types.
    static bool areCardsLocked(bool lockCardsIfBiometricsPresented, const QUuid &clientId,
                               const QSet<Tarn::TemplateType> &types);
    // The template types the service identifies by: every type.
    static QSet<Tarn::TemplateType> serviceTemplateTypes();
    // The schedule a rule uses: the schedule of the client's group link when it has one, else
    // the rule's own; null means all day.
    static QUuid effectiveScheduleId(const QUuid &linkScheduleId, const QUuid &ruleScheduleId);
    // Whether a schedule lets a client through at the time (edges included, whole seconds).
    static bool scheduleCovers(const QUuid &scheduleId, const QDateTime &time);
};
