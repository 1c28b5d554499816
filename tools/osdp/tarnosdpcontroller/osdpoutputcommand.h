// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QMap>
#include <QString>

// One OSDP output command: output number, control code and timer (100 ms units).
class TARNOSDPCONTROLLER_EXPORT OsdpOutputCommand
{
public:
    // The numbers are the control codes of the protocol and also appear as plain values in the
    // relay settings, so they must not be renumbered.
    enum OutputControlState : quint8 {
        NoOperation = 0,
        // The Abort codes end a running timed operation at once; the Allow codes let it finish
        // first.
        PermanentOffAbortTimed = 1,
        PermanentOnAbortTimed = 2,
        PermanentOffAllowTimed = 3,
        PermanentOnAllowTimed = 4,
        // The two temporary codes are the ones that need the timer.
        TemporaryOn = 5,
        TemporaryOff = 6
    };

    OsdpOutputCommand() = default;
    OsdpOutputCommand(quint8 outputNo, OutputControlState controlState, quint16 timerCount);

    quint8 outputNo() const { return m_outputNo; }
    void setOutputNo(quint8 value) { m_outputNo = value; }
    OutputControlState controlState() const { return m_controlState; }
    void setControlState(OutputControlState value) { m_controlState = value; }
    quint16 timerCount() const { return m_timerCount; }
    void setTimerCount(quint16 value) { m_timerCount = value; }

    static QMap<OutputControlState, QString> controlStateMap();

private:
    quint8 m_outputNo = 0;
    OutputControlState m_controlState = NoOperation;
    // At most 65535 units, or 6553.5 s.
    quint16 m_timerCount = 0;
};
