// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "plategatecontroller_export.h"

#include <QList>
#include <QUuid>

#include <memory>

class TarnSkudServices;

// Makes sure the process's cache registry holds the services cache (registered and loaded
// when it did not).
PLATEGATECONTROLLER_EXPORT void reloadServicesCache();
// The service records sorted by name; empty without a registry or a services cache.
PLATEGATECONTROLLER_EXPORT QList<std::shared_ptr<TarnSkudServices>> getServicesList();
// The service record of the id; null when there is none.
PLATEGATECONTROLLER_EXPORT std::shared_ptr<TarnSkudServices> getService(const QUuid &id);
