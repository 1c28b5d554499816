// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QtGlobal>

class QSettings;

// The listener's settings, read once in the main thread so that handler threads never touch
// the QSettings object.
struct HttpServerConfig
{
    int minThreads = 1;
    int maxThreads = 100;
    int cleanupInterval = 1000; // ms
    int readTimeout = 10000;    // ms
    qint64 maxRequestSize = 16000;
    qint64 maxMultiPartSize = 1000000;

    static HttpServerConfig fromSettings(const QSettings *settings);
};
