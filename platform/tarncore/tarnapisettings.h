// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// The API's settings ("api_settings" of the decision service's configuration; keys and
// defaults in SETTINGS.md). A plain value held by shared pointer.
class TARNCORE_EXPORT TarnApiSettings
{
public:
    void loadJson(const QJsonObject &json);
    QJsonObject toJson() const;

    // Milliseconds one camera archive answer may take.
    int cameraArchiveTimeoutMs() const { return m_cameraArchiveTimeoutMs; }
    // Certificates (PEM) that camera archives over HTTPS may be signed by; empty: the
    // system's store only.
    QString cameraArchiveCaFile() const { return m_cameraArchiveCaFile; }
    // The most rows one list answer may carry.
    int maxRows() const { return m_maxRows; }
    // Whether "generate_visit_events" may fill the journal with made-up passages.
    bool visitEventGenerator() const { return m_visitEventGenerator; }

    // The settings of the running service, for controllers that do not reach its manager;
    // defaults until the service has loaded its own. Never null.
    static std::shared_ptr<const TarnApiSettings> current();
    static void setCurrent(const std::shared_ptr<const TarnApiSettings> &settings);

private:
    int m_cameraArchiveTimeoutMs = 10000;
    QString m_cameraArchiveCaFile;
    int m_maxRows = 1000000;
    bool m_visitEventGenerator = false;
};
