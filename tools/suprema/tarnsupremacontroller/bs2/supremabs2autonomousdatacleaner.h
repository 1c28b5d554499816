// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <bs2sdk.h>

#include <QDateTime>
#include <QList>
#include <QMutex>

#include <functional>
#include <memory>
#include <vector>

class QThread;
class QTimer;

namespace bs2 {

// Keeps the record arrays given to the SDK alive for a while after each write: the SDK may
// still read them after its call has returned. The hand-overs delete nothing; each array is
// released by the sweep once it has been held for more than HoldSeconds.
class TARNSUPREMACONTROLLER_EXPORT SupremaBS2AutonomousDataCleaner
{
public:
    enum Kind { AccessLevels, Schedules, AccessGroups, Users, KindCount };
    static constexpr qint64 HoldSeconds = 300;
    static constexpr int SweepIntervalMs = 30000;

    static SupremaBS2AutonomousDataCleaner *getInstance();
    ~SupremaBS2AutonomousDataCleaner();
    SupremaBS2AutonomousDataCleaner(const SupremaBS2AutonomousDataCleaner &) = delete;
    SupremaBS2AutonomousDataCleaner &operator=(const SupremaBS2AutonomousDataCleaner &) = delete;

    void removeAccessLevels(const std::shared_ptr<std::vector<BS2AccessLevel>> &levels);
    void removeSchedules(const std::shared_ptr<std::vector<BS2Schedule>> &schedules);
    void removeAccessGroups(const std::shared_ptr<std::vector<BS2AccessGroup>> &groups);
    void removeUsers(const std::shared_ptr<std::vector<BS2UserSmallBlob>> &userRecords,
                     const QList<std::shared_ptr<std::vector<BS2Fingerprint>>> &fingerprintArrays,
                     const QList<std::shared_ptr<std::vector<BS2CSNCard>>> &cardArrays);

    // Releases every array held for more than HoldSeconds; the timer calls it.
    void sweep();
    int heldCount(Kind kind) const;
    // Tests only: the clock of the hand-overs and the sweep (null: the system clock).
    void setClockForTesting(std::function<QDateTime()> clock);

private:
    struct Held
    {
        QDateTime time;
        std::shared_ptr<const void> array;
    };

    SupremaBS2AutonomousDataCleaner();
    void hold(Kind kind, std::shared_ptr<const void> array);
    QDateTime now() const;

    mutable QMutex m_mutex;
    QList<Held> m_held[KindCount];
    std::function<QDateTime()> m_clock;
    QThread *m_thread = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace bs2
