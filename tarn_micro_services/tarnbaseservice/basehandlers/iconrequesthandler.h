// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <qtwebapp/httprequesthandler.h>

#include <QByteArray>
#include <QCache>
#include <QDateTime>
#include <QString>

// Serves /icon/<name> from the images folder (kr::config::Info::imagesPath()), the
// ":/images/" resources and the working folder (in that order; names without a dot are tried
// with svg, ico, png, jpg first). What was read stays in one process-wide LRU cache of at
// most 100 MiB, shared by all HTTP worker threads under one lock; the answer is written after
// the lock is released, so a client that reads slowly holds up no one else. One handler
// object per request.
class TARNBASESERVICE_EXPORT IconRequestHandler : public HttpRequestHandler
{
    Q_OBJECT
public:
    struct IconCashInfo
    {
        QByteArray data;
        QDateTime loadTime;
        QByteArray fileName;
    };

    explicit IconRequestHandler(QObject *parent = nullptr);

    void service(HttpRequest &request, HttpResponse &response) override;
    void setContentType(const QString &fileName, HttpResponse &response) const;

    // Use only under the icon cache lock, which service() holds while it uses the cache.
    static QCache<QString, IconCashInfo> &cash();

private:
    const QString m_encoding = QStringLiteral("UTF-8");
    const qint64 m_maxAgeMs = 60000;
};
