// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>

class TarnCheckPoint;
class TarnCheckPointJournal;

// The live state of one check point of the passage controller: its record from the check
// point cache and the outcome of the latest passage step there. No lock of its own: the passage
// controller's mutex guards it.
class TARNCHECKPOINTCONTROLLER_EXPORT CheckPointInfoPrivate
{
public:
    explicit CheckPointInfoPrivate(const QUuid &checkPointId);
    ~CheckPointInfoPrivate();

    QUuid checkPointId() const { return m_checkPointId; }
    // Re-reads the check point record; a missing one leaves it null and is logged.
    void refreshCheckPointInfo();

    Tarn::PassageStateType lastPassageState() const { return m_lastPassageState; }
    QDateTime lastPassageTime() const { return m_lastPassageTime; }
    QUuid lastCheckPointDeviceId() const { return m_lastCheckPointDeviceId; }
    std::shared_ptr<TarnCheckPoint> checkPoint() const { return m_checkPoint; }
    // The record's name; a marker for the log when the record is missing.
    QString name() const;
    std::shared_ptr<TarnCheckPointJournal> lastJournalRecord() const { return m_lastJournalRecord; }

    // State, time (now, also for the same state) and device are set together, here only.
    void setLastPassageState(const Tarn::PassageStateType &state, const QUuid &checkPointDeviceId);
    void setLastPassageState(const Tarn::PassageStateType &state, const QUuid &checkPointDeviceId,
                             const QDateTime &now);
    void setLastJournalRecord(const std::shared_ptr<TarnCheckPointJournal> &record);
    void clearLastJournalRecord();

private:
    const QUuid m_checkPointId;
    std::shared_ptr<TarnCheckPoint> m_checkPoint;
    QDateTime m_lastPassageTime;
    Tarn::PassageStateType m_lastPassageState = Tarn::NoPassageState;
    std::shared_ptr<TarnCheckPointJournal> m_lastJournalRecord;
    QUuid m_lastCheckPointDeviceId;
};
