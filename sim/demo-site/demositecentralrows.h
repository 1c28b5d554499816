// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositerows.h"

// What a central database holds beyond the site's own rows for the site's service to work on
// it: the service's account (login: the service uuid, password: the api key, kept as the
// server's digest), linked from the services row, and the kinds of access events that a
// session's log names.
namespace DemoSiteCentralRows {

// Adds the account and the access kinds before the site's rows and links the services row.
void addTo(QList<DemoSiteRows::EntityRows> *rows, const QUuid &serviceUuid, const QUuid &apiKey);

} // namespace DemoSiteCentralRows
