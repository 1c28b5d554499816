// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractautonomouscontroller.h"

// Passes the parent on to QObject and adds no state; the device operations are pure virtual, left
// to derived classes.
TarnAbstractAutonomousController::TarnAbstractAutonomousController(QObject *parent)
    : QObject(parent)
{
}

TarnAbstractAutonomousController::~TarnAbstractAutonomousController() = default;

#include "moc_tarnabstractautonomouscontroller.cpp"
