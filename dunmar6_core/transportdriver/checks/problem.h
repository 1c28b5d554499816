// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

// One finding of a consistency check: what it is, what its repair does, and everything the
// repair needs (data, as the check that made it lays it out). A plain value that travels
// through queued signal connections under the meta-type name "Problem".
class Problem
{
public:
    Problem() = default;
    Problem(int aNumber, const QString &aSource, const QString &aDescription,
            const QString &aResolution, int aKind, const QVariant &aData, bool aFlag,
            const QString &anExtra)
        : number(aNumber), source(aSource), description(aDescription), resolution(aResolution),
          kind(aKind), data(aData), flag(aFlag), extra(anExtra)
    {
    }

    int number = -1;
    QString source; // functionName() of the check that found it
    QString description;
    QString resolution;
    int kind = -1;
    QVariant data;
    bool flag = true;
    QString extra;
};

Q_DECLARE_METATYPE(Problem)
