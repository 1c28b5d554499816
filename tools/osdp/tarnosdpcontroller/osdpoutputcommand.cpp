// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpoutputcommand.h"

#include <QCoreApplication>

// Builds output commands from unchecked values and supplies the display text for each control
// code.
OsdpOutputCommand::OsdpOutputCommand(quint8 outputNo, OutputControlState controlState,
                                     quint16 timerCount)
    : m_outputNo(outputNo), m_controlState(controlState), m_timerCount(timerCount)
{
}

// Returns the texts keyed by control code; QMap sorts by key, so iteration runs from NoOperation
// (0) to TemporaryOff (6).
QMap<OsdpOutputCommand::OutputControlState, QString> OsdpOutputCommand::controlStateMap()
{
    // Translated once, on the first call, so the translator must be installed before then. A later
    // language change does not alter these texts.
    static const QMap<OutputControlState, QString> map{
        {NoOperation, QCoreApplication::translate("OsdpOutputCommand", "Не изменять")},
        {PermanentOffAbortTimed,
         QCoreApplication::translate("OsdpOutputCommand", "Отключить сразу")},
        {PermanentOnAbortTimed, QCoreApplication::translate("OsdpOutputCommand", "Включить сразу")},
        {PermanentOffAllowTimed, QCoreApplication::translate("OsdpOutputCommand", "Выключить")},
        {PermanentOnAllowTimed, QCoreApplication::translate("OsdpOutputCommand", "Включить")},
        {TemporaryOn, QCoreApplication::translate("OsdpOutputCommand", "Включить на время")},
        {TemporaryOff, QCoreApplication::translate("OsdpOutputCommand", "Выключить на время")}};
    return map;
}
