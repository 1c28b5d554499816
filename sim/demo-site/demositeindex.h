// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositerows.h"

// Several demo sites on one central database: site N (N > 0) keeps the demo's people, cards,
// groups, roles, schedule and zones (one population, blocked once for every site), but takes
// ids of its own for everything a site owns: its services row and account, controllers (each
// names the site's own bus and ports), devices, check points and rules. Its ids are the
// demo's fixed ids with N in their two free bytes; site 0 is the demo as it always was.
namespace DemoSiteIndex {

constexpr int maximum = 9999;

// Gives the rows of site `index` their ids, in every id field and every id in a text (the
// controllers' and the service's settings).
void apply(QList<DemoSiteRows::EntityRows> *rows, int index);

// A demo id as site `index` has it.
QUuid siteId(const QUuid &demoId, int index);

} // namespace DemoSiteIndex
