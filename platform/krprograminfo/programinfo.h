// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krprograminfo_export.h"

#include <QDate>
#include <QString>
#include <QTime>

// When this build was compiled, for state reports. Thread-safe.
class KRPROGRAMINFO_EXPORT ProgramInfo
{
public:
    // "yyyy-MM-dd" and "hh:mm:ss" of the build.
    static QString compileDate();
    static QString compileTime();

    static QDate compileQDate();
    static QTime compileQTime();
};
