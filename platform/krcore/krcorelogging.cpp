// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "krcorelogging.h"

// Defines the logging category that the library's messages go through.
Q_LOGGING_CATEGORY(krcoreLog, "platform.krcore")
