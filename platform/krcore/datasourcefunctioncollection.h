// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "datasourcefunction.h"
#include "krcore_export.h"

#include <QList>
#include <QMultiHash>
#include <QString>

namespace kr {

// The process-wide registry of data-source functions (thread-safe). Functions stay valid
// until the process ends.
class KRCORE_EXPORT DataSourceFunctionCollection
{
public:
    // Registers a function, replacing one for the same class, field and driver type.
    static void add(const DataSourceFunction &function);
    // The function of a computed field for a driver type, null when none is registered.
    static DataSourceFunction *entityFieldFunction(const QString &className,
                                                   const QString &fieldName,
                                                   const QString &driverType);
    static QList<DataSourceFunction *> functions();
    // Every function under its name.
    static QMultiHash<QString, DataSourceFunction *> getFunctionList();
    // The functions of that name for a driver type.
    static QList<DataSourceFunction *> init(const QString &name, const QString &driverType);
};

} // namespace kr
