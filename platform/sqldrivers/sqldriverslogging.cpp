// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqldriverslogging.h"

// Defines the logging category by whose name, platform.sqldrivers, messages can be filtered.
Q_LOGGING_CATEGORY(lcSqlDrivers, "platform.sqldrivers")
