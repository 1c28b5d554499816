// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "iconflictfunction.h"

// Registers Problem by name on construction, so queued connections can carry findings.
IConflictFunction::IConflictFunction(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<Problem>("Problem");
}

#include "moc_iconflictfunction.cpp"
