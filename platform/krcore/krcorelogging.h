// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QLoggingCategory>

// Declares the logging category for sources that write to it.
Q_DECLARE_LOGGING_CATEGORY(krcoreLog)
