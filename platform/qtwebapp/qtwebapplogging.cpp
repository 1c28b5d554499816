// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "qtwebapplogging.h"

// Defines the category under which the module's messages are logged.
Q_LOGGING_CATEGORY(lcQtWebApp, "platform.qtwebapp")
