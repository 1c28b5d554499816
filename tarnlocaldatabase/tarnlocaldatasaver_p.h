// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QLoggingCategory>

// "tarn.localdatabase.localsaver", defined once in tarnlocaldatasaver.cpp for every file of the
// local saver.
Q_DECLARE_LOGGING_CATEGORY(lcLocalSaver)
