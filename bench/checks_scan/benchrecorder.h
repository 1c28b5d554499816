// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "checks/iconflictfunction.h"

#include <QObject>
#include <QString>

#include <initializer_list>

// Counts the findings and errors of checks (the bench keeps no texts).
class BenchRecorder : public QObject
{
public:
    explicit BenchRecorder(std::initializer_list<IConflictFunction *> checks)
    {
        for (IConflictFunction *check : checks) {
            connect(check, &IConflictFunction::newProblemFound, this, [this] { ++problems; });
            connect(check, &IConflictFunction::error, this, [this](const QString &text) {
                if (errors++ == 0)
                    firstError = text;
            });
        }
    }

    int problems = 0;
    int errors = 0;
    QString firstError;
};
