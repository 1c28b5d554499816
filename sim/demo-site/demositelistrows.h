// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositerows.h"

// What operator lists show on the demo: the turnstile type's icon and the zone client 1 was
// last seen in.
namespace DemoSiteListRows {

QList<DemoSiteRows::EntityRows> rows(const QDateTime &lastVisit);

} // namespace DemoSiteListRows
