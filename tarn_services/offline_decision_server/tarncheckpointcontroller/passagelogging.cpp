// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "logtext.h"

// Defines the logging category shared by the decision, journal and sensor code.
Q_LOGGING_CATEGORY(lcPassage, "tarn.checkpointcontroller")
