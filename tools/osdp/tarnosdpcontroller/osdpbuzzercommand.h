// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QtGlobal>

// One OSDP reader buzzer command. Counts are in 100 ms units; a repeat count of 0 repeats
// until the next buzzer command.
class TARNOSDPCONTROLLER_EXPORT OsdpBuzzerCommand
{
public:
    // The quint8 base lets a code fit in one byte, like the counts.
    enum BuzzerControlCode : quint8 { NoTone = 0, Off = 1, DefaultTone = 2 };

    // Gives reader 0, no tone and one repeat.
    OsdpBuzzerCommand() = default;
    OsdpBuzzerCommand(int reader, BuzzerControlCode controlCode, quint8 onCount, quint8 offCount,
                      quint8 repeatCount);

    int reader() const { return m_reader; }
    void setReader(int value) { m_reader = value; }
    BuzzerControlCode controlCode() const { return m_controlCode; }
    void setControlCode(BuzzerControlCode value) { m_controlCode = value; }
    quint8 onCount() const { return m_onCount; }
    // A value of 5 sounds for 500 ms; the largest, 255, for 25.5 seconds.
    void setOnCount(quint8 value) { m_onCount = value; }
    quint8 offCount() const { return m_offCount; }
    void setOffCount(quint8 value) { m_offCount = value; }
    quint8 repeatCount() const { return m_repeatCount; }
    void setRepeatCount(quint8 value) { m_repeatCount = value; }

private:
    int m_reader = 0;
    BuzzerControlCode m_controlCode = NoTone;
    quint8 m_onCount = 0;
    quint8 m_offCount = 0;
    // Starts at 1, not 0 like the other counts, because 0 would mean repeating without end.
    quint8 m_repeatCount = 1;
};
