// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// Result of a device controller's state check: ok, a code and a text. A working controller
// answers ok with code 0 and no text; otherwise code 1 means it cannot work yet (no settings,
// not started, device unreachable, no devices) and code 2 a run-time error. A default result
// is not ok, so a check that forgets to answer never reports a working controller.
struct ControllerStateResult
{
    bool ok = false;
    int code = 0;
    QString text;

    static ControllerStateResult working() { return {true, 0, QString()}; }
    static ControllerStateResult notReady(const QString &reason) { return {false, 1, reason}; }
    static ControllerStateResult failed(const QString &error) { return {false, 2, error}; }
};
