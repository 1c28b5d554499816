// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <QMutex>
#include <QPointer>
#include <QRunnable>
#include <QUuid>

class TarnDecisionManager;

// Made-up passages for load tests: after a random pause it picks a check-point device and a
// client, lets the access rule decide and queues the journal record through the decision
// manager, eventsCount() times. Deleted by its pool after run().
class TARNLOCALDBAPICONTROLLER_EXPORT VisitEventsGenerator : public QRunnable
{
public:
    VisitEventsGenerator() = default;

    void run() override;

    // Set while the service closes: running generators end at their next step, so that none
    // outlives the manager it writes through.
    static void setClosing(bool closing);
    static bool isClosing();

    TarnDecisionManager *manager() const;
    void setManager(TarnDecisionManager *manager);
    int eventsCount() const;
    void setEventsCount(int count);
    int minimumTimeout() const;
    void setMinimumTimeout(int ms);
    int maximumTimeout() const;
    void setMaximumTimeout(int ms);
    int percentAllowed() const;
    void setPercentAllowed(int percent);
    int msleepBeforeConfirmed() const;
    void setMsleepBeforeConfirmed(int ms);
    QUuid zonesId() const;
    void setZonesId(const QUuid &zoneId);

private:
    // One event; false when the generator has to stop.
    bool makeEvent();
    // Sleeps ms; false when the service closes meanwhile.
    static bool pause(int ms);
    // Queues the record's row; false when the manager is gone.
    bool save(const QVariantHash &row);

    mutable QMutex m_mutex;
    QPointer<TarnDecisionManager> m_manager;
    int m_eventsCount = 10;
    int m_minimumTimeout = 100;
    int m_maximumTimeout = 10000;
    int m_percentAllowed = 80;
    int m_msleepBeforeConfirmed = 500;
    QUuid m_zonesId;
};
