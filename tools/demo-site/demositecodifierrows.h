// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositerows.h"

// The reference rows a site's journal names: the check-point event types, the identity types
// and the client types, so journal answers carry names and not bare numbers.
namespace DemoSiteCodifierRows {

// The client type of the demo's staff.
constexpr int staffClientType = 1;

QList<DemoSiteRows::EntityRows> rows();

} // namespace DemoSiteCodifierRows
