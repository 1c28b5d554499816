// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// The loader's central read alone, for the time breakdown: the same server-side cursor WITH
// HOLD, the same portions, every row turned into a hash of its columns; nothing is saved.
class CentralFetch
{
public:
    struct Figures
    {
        qint64 rows = 0;
        qint64 milliseconds = 0;
    };

    // Reads `select` on a new connection of the framework's central database settings.
    static bool run(const QString &select, int portion, Figures *figures, QString *error);
};
