// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>
#include <QString>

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
    // The most rows one list answer may hold.
    int maxRows() const { return m_maxRows; }

private:
    int m_cameraArchiveTimeoutMs = 10000;
    QString m_cameraArchiveCaFile;
    int m_maxRows = 1000000;
};
