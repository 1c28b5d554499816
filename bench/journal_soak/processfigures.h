// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QtGlobal>

// What the soak reads of the service's process each minute from /proc: its processor time
// (user and system), its minor page faults, its address space and its count of mappings.
struct ProcessFigures
{
    double userSeconds = 0;
    double systemSeconds = 0;
    qint64 minorFaults = 0;
    double vmSizeMiB = 0;
    int mappings = 0;

    // Zeroes when the process is gone.
    static ProcessFigures read(qint64 pid);
};
