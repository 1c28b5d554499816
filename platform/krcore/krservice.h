// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QNetworkProxy>

namespace kr::service {

// The proxy for the service's outgoing HTTP requests: the settings group "proxy" ("host",
// "port", "user", "password") once the settings are initialised and a host is given; no proxy
// otherwise (never the system's or the environment's).
KRCORE_EXPORT QNetworkProxy createDefaultProxy();

} // namespace kr::service
