// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

class QSqlDriver;

// Makes a driver of one of Qt's SQL driver plug-ins ("QSQLITE", "QPSQL") by its key, looking
// in the "sqldrivers" folder of every library path, as Qt itself does. Thread-safe.
class QtSqlDriverLoader
{
public:
    // A new driver without parent (the caller owns it), or nullptr with the reason in *error.
    static QSqlDriver *create(const QString &key, QString *error = nullptr);

    // A new Driver (a ForwardingSqlDriver) around a new driver of innerKey, or nullptr after a
    // warning when Qt's plug-in cannot make one.
    template <class Driver> static QSqlDriver *createAround(const QString &innerKey)
    {
        QString error;
        QSqlDriver *inner = create(innerKey, &error);
        if (!inner) {
            warnMissing(innerKey, error);
            return nullptr;
        }
        return new Driver(inner);
    }

private:
    static void warnMissing(const QString &key, const QString &error);
};
