// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpbuzzercommand.h"

// Keeps the five values of a buzzer command exactly as passed, with no range check on the reader
// number.
OsdpBuzzerCommand::OsdpBuzzerCommand(int reader, BuzzerControlCode controlCode, quint8 onCount,
                                     quint8 offCount, quint8 repeatCount)
    : m_reader(reader), m_controlCode(controlCode), m_onCount(onCount), m_offCount(offCount),
      m_repeatCount(repeatCount)
{
}
