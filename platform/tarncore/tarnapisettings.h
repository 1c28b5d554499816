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
    // Milliseconds a "find_client" / "check_client_rule" call waits for the finder's answer;
    // above the finder's own outside-search limit.
    int clientFindWaitMs() const { return m_clientFindWaitMs; }
    // Failed PIN checks for one client within the window lock his PIN checks for pinLockMs.
    int pinMaxFailures() const { return m_pinMaxFailures; }
    int pinFailureWindowMs() const { return m_pinFailureWindowMs; }
    int pinLockMs() const { return m_pinLockMs; }
    // The most rows one list answer may hold.
    int maxRows() const { return m_maxRows; }
    // The most elements one list parameter (ids, array filters) may hold.
    int maxListElements() const { return m_maxListElements; }
    // Whether "generate_visit_events" may fill the journal with made-up passages.
    bool visitEventGenerator() const { return m_visitEventGenerator; }

    // The settings of the running service, for controllers that do not reach its manager;
    // defaults until the service has loaded its own. Never null.
    static std::shared_ptr<const TarnApiSettings> current();
    static void setCurrent(const std::shared_ptr<const TarnApiSettings> &settings);

private:
    int m_cameraArchiveTimeoutMs = 10000;
    QString m_cameraArchiveCaFile;
    int m_clientFindWaitMs = 30000;
    int m_pinMaxFailures = 5;
    int m_pinFailureWindowMs = 600000;
    int m_pinLockMs = 600000;
    int m_maxRows = 1000000;
    int m_maxListElements = 1000;
    bool m_visitEventGenerator = false;
};
