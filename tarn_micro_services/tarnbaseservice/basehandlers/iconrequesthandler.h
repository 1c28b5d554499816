// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <qtwebapp/httprequesthandler.h>

#include <QByteArray>
#include <QCache>
#include <QDateTime>
#include <QString>

// Serves /icon/<name> from the images folder, the ":/images/" resources and the working
// folder (in that order; names without a dot are tried with svg, ico, png, jpg first).
// What was read stays in one process-wide LRU cache of at most 100 MiB, shared by all HTTP
// worker threads under one lock. One handler object per request.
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

    static QCache<QString, IconCashInfo> &cash();
    // The program's images folder; defaults to "images" next to the executable.
    static QString imagesPath();
    static void setImagesPath(const QString &path);

private:
    const QString m_encoding = QStringLiteral("UTF-8");
    const qint64 m_maxAgeMs = 60000;
};
