// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpledcommand.h"

// Stores the values of one LED parameter set as given, without checking that the control code
// suits a temporary or a permanent set.
OsdpLedCommand::OsdpLedCommand(int reader, int ledNumber, LedControlState controlCode,
                               quint8 onCount, LedColor onColor, quint8 offCount, LedColor offColor,
                               quint16 timerCount)
    : m_reader(reader), m_ledNumber(ledNumber), m_controlCode(controlCode), m_onCount(onCount),
      m_onColor(onColor), m_offCount(offCount), m_offColor(offColor), m_timerCount(timerCount)
{
}
