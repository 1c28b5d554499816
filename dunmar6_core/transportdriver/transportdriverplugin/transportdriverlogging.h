// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QLoggingCategory>

// "transport.sqlbase": the plug-in object's lines, all levels enabled.
const QLoggingCategory &transportDriver();
