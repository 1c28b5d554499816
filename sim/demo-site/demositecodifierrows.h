// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositerows.h"

// The reference rows a site's journal and devices name: the check-point event types, the
// device types, the identity types and the client types, so journal answers carry names and
// not bare numbers and a central database takes the site's rows.
namespace DemoSiteCodifierRows {

// The client type of the demo's staff.
constexpr int staffClientType = 1;

QList<DemoSiteRows::EntityRows> rows();
// Rows of a reference list: id, name, code and sort order.
DemoSiteRows::EntityRows codifier(const QString &entity,
                                  const QList<std::pair<int, QString>> &names);

} // namespace DemoSiteCodifierRows
