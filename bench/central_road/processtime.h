// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QtGlobal>

// Processor time of a process from /proc/<pid>/stat, in milliseconds: its own user and system
// time, with withChildren also that of its children it has waited for; -1 when it is gone.
// *parent gets its parent's pid when given.
double processCpuMs(qint64 pid, bool withChildren = false, qint64 *parent = nullptr);
