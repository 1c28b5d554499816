// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpserverconfig.h"

#include <QSettings>

#include <algorithm>

// Builds the listener's settings from the defaults in the struct, replacing each one the settings
// object can supply. A null object yields the plain defaults, and a missing or non-numeric entry
// keeps its default. Lower bounds are applied last.
HttpServerConfig HttpServerConfig::fromSettings(const QSettings *settings)
{
    HttpServerConfig config;
    if (!settings)
        return config;
    auto readInt = [settings](const char *key, int fallback) {
        bool ok = false;
        const int value = settings->value(QLatin1String(key), fallback).toInt(&ok);
        return ok ? value : fallback;
    };
    auto readSize = [settings](const char *key, qint64 fallback) {
        bool ok = false;
        const qint64 value = settings->value(QLatin1String(key), fallback).toLongLong(&ok);
        return ok ? value : fallback;
    };
    config.minThreads = std::max(0, readInt("minThreads", config.minThreads));
    // At least one thread must remain to serve requests: a configured 0 becomes 1, while "abc"
    // becomes the default 100.
    config.maxThreads = std::max(1, readInt("maxThreads", config.maxThreads));
    config.cleanupInterval = std::max(1, readInt("cleanupInterval", config.cleanupInterval));
    config.readTimeout = std::max(1, readInt("readTimeout", config.readTimeout));
    config.maxRequestSize = std::max<qint64>(1, readSize("maxRequestSize", config.maxRequestSize));
    config.maxMultiPartSize =
        std::max<qint64>(1, readSize("maxMultiPartSize", config.maxMultiPartSize));
    return config;
}
