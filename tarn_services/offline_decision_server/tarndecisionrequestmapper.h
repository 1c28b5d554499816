// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndecisionmanager_export.h"

#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>

class TarnDecisionManager;

// The decision service's HTTP entry: makes the missing file of an image path in the cache
// folder (check-point photos, camera archive frames, guest-memo images, client photos from
// the central database), then hands every request to the frame's mapper, which serves it.
// service() runs on the listener's worker threads.
class TARNDECISIONMANAGER_EXPORT TarnDecisionRequestMapper : public TarnBaseRequestMapper
{
    Q_OBJECT
public:
    // A photo id the central database did not have is not asked for again this long.
    static constexpr int missingPhotoMemoryMs = 5 * 60 * 1000;
    static constexpr int maxRememberedMissingPhotos = 10000;
    static constexpr int maxConcurrentPhotoFetches = 4;

    // An empty cache path keeps the static-file folder of the configuration file.
    TarnDecisionRequestMapper(const QString &iniFile, const QString &cachePath,
                              QObject *parent = nullptr);
    ~TarnDecisionRequestMapper() override;

    void service(HttpRequest &request, HttpResponse &response) override;
    TarnDecisionManager *decisionManager() const;

private:
    void produceImage(const QByteArray &path);
    void fetchClientPhoto(const QByteArray &path, bool source);
};
