// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

class TarnWebSocketConnection;

// The configuration of a service that runs on the application server's data: asked from the
// server with "get_service_settings" {"service_uuid"} (the answer's result is the configuration
// object) and kept in a cache file so that the service can start while the server is away.
// A service derives from it and reads its own values in loadJson(). Used from the thread it
// lives in, which runs an event loop.
class TARNAPIHANDLER_EXPORT TarnBaseApiServiceSettings : public QObject
{
    Q_OBJECT
public:
    explicit TarnBaseApiServiceSettings(QObject *parent = nullptr);
    ~TarnBaseApiServiceSettings() override;

    void setServiceUuid(const QUuid &uuid);
    QUuid serviceUuid() const;
    // The connection asked by fill(); the process-wide one unless set.
    void setConnection(TarnWebSocketConnection *connection);
    // Folder of the cache file; "cache" next to the executable unless set.
    void setCacheDirectory(const QString &directory);
    // "service_settings_<service uuid>.json" in the cache folder; empty without a service uuid.
    QString cacheFilePath() const;

    // Applies the configuration of the cache file; false when there is none or it cannot be
    // read or is refused.
    bool loadLastJsonSettings();
    // Asks the application server for the configuration; false when the request could not be
    // sent (no service uuid, not connected). The answer is applied and saved when it arrives.
    bool fill();
    // Waits, running the event loop, until the last request is answered; false on time-out.
    bool waitForRequestFinished(int timeoutMs);
    bool isRequestRunning() const;

    QJsonObject jsonSettings() const;

Q_SIGNALS:
    // A new configuration was applied.
    void settingsChanged();
    void requestFinished();

protected:
    // Reads the service's own values; false refuses the object and keeps the previous one.
    virtual bool loadJson(const QJsonObject &json);

private:
    bool apply(const QJsonObject &json);
    void onAnswer(const QJsonObject &responce, bool isError);

    QUuid m_serviceUuid;
    QPointer<TarnWebSocketConnection> m_connection;
    QString m_cacheDirectory;
    QJsonObject m_json;
    QString m_requestId;
    QMetaObject::Connection m_resultConnection;
    QMetaObject::Connection m_errorConnection;
};
