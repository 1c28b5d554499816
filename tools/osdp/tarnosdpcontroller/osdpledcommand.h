// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QtGlobal>

// One parameter set (temporary or permanent) of an OSDP reader LED command, with the reader
// and LED it is for. Counts and timer are in 100 ms units.
class TARNOSDPCONTROLLER_EXPORT OsdpLedCommand
{
public:
    // Temporary set: 0 no operation, 1 cancel, 2 set and start the timer.
    // Permanent set: 0 no operation, 1 set.
    enum LedControlState : quint8 { NoOperation = 0, PermanentOrCancel = 1, Temporary = 2 };
    enum LedColor : quint8 {
        Black = 0,
        Red = 1,
        Green = 2,
        Amber = 3,
        Blue = 4,
        Magenta = 5,
        Cyan = 6,
        White = 7
    };

    OsdpLedCommand() = default;
    OsdpLedCommand(int reader, int ledNumber, LedControlState controlCode, quint8 onCount,
                   LedColor onColor, quint8 offCount, LedColor offColor, quint16 timerCount);

    int reader() const { return m_reader; }
    void setReader(int value) { m_reader = value; }
    int ledNumber() const { return m_ledNumber; }
    void setLedNumber(int value) { m_ledNumber = value; }
    LedControlState controlCode() const { return m_controlCode; }
    void setControlCode(LedControlState value) { m_controlCode = value; }
    quint8 onCount() const { return m_onCount; }
    void setOnCount(quint8 value) { m_onCount = value; }
    LedColor onColor() const { return m_onColor; }
    void setOnColor(LedColor value) { m_onColor = value; }
    quint8 offCount() const { return m_offCount; }
    void setOffCount(quint8 value) { m_offCount = value; }
    LedColor offColor() const { return m_offColor; }
    void setOffColor(LedColor value) { m_offColor = value; }
    quint16 timerCount() const { return m_timerCount; }
    void setTimerCount(quint16 value) { m_timerCount = value; }

private:
    int m_reader = 0;
    int m_ledNumber = 0;
    LedControlState m_controlCode = NoOperation;
    quint8 m_onCount = 0;
    LedColor m_onColor = Black;
    quint8 m_offCount = 0;
    LedColor m_offColor = Black;
    quint16 m_timerCount = 0;
};
