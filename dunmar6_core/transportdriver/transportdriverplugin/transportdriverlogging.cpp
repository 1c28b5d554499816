// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "transportdriverlogging.h"

// Builds the category on the first call; later calls share it.
const QLoggingCategory &transportDriver()
{
    static const QLoggingCategory category("transport.sqlbase", QtDebugMsg);
    return category;
}
