// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <QUuid>

// The frame's own part of config.ini (next to the executable), read once at the daemon's
// start and then shared read-only with the service manager. fillFromConfigIni() logs the
// reason of a failure at critical level and returns false.
class TARNBASESERVICE_EXPORT TarnBaseDaemonSettings
{
public:
    TarnBaseDaemonSettings() = default;

    // Default of "max_message_size" in the WebSocket group, in bytes. The largest legitimate
    // request is an image upload: "save_guest_memo" with the document photo Base64-encoded in
    // "doc_photo". 32 MiB holds a 24 MiB scan after Base64 (4/3) and the rest of the call.
    static constexpr qint64 defaultWebSocketMaxMessageSize = 32 * 1024 * 1024;
    // Default of "max_incoming_size" in the WebSocket group, in bytes: what the messages of
    // all clients together may hold while they are being read. Four largest messages at once.
    static constexpr qint64 defaultWebSocketIncomingBudget = 128 * 1024 * 1024;
    // Default of "incoming_stall_ms" in the WebSocket group: how long a message that holds a
    // share of the incoming budget may go without new bytes before its client is closed.
    static constexpr qint64 defaultWebSocketIncomingStallMs = 10 * 1000;

    static QString configFileName();
    // Writes a first-run config.ini into folder: a new service uuid and api key, both servers
    // on 127.0.0.1 at ports free a moment ago, the registered-caller gate on, owner-only file
    // mode (the api key is a secret). False when it cannot.
    static bool writeDefaultConfigIni(const QString &folder);

    // Reads config.ini of the application folder.
    bool fillFromConfigIni();
    // The same for config.ini in another folder (tests run many variants in one process).
    bool fillFromConfigIni(const QString &applicationDir);
    void clear();

    QString completeConfigFileName() const { return m_completeConfigFileName; }
    QString configFolderPath() const { return m_configFolderPath; }
    QString httpSettingsGroup() const { return m_httpSettingsGroup; }
    int httpPort() const { return m_httpPort; }
    QString webSocketSettingsGroup() const { return m_webSocketSettingsGroup; }
    int webSocketPort() const { return m_webSocketPort; }
    // "host" of the WebSocket group, resolved; QHostAddress::Any when absent.
    QHostAddress webSocketHost() const { return m_webSocketHost; }
    // "max_message_size" of the WebSocket group: the largest text message a client may send.
    qint64 webSocketMaxMessageSize() const { return m_webSocketMaxMessageSize; }
    // "max_incoming_size" of the WebSocket group: the incoming budget of all clients together.
    qint64 webSocketIncomingBudget() const { return m_webSocketIncomingBudget; }
    // "incoming_stall_ms" of the WebSocket group, in milliseconds.
    qint64 webSocketIncomingStallMs() const { return m_webSocketIncomingStallMs; }
    QUuid serviceUuid() const { return m_serviceUuid; }
    QUuid apiKey() const { return m_apiKey; }
    QUrl applicationHttpServiceUrl() const { return m_applicationHttpServiceUrl; }
    QUrl applicationWssServiceUrl() const { return m_applicationWssServiceUrl; }
    QString localCachePath() const { return m_localCachePath; }
    // "require_registered_caller" of group "api": the marked methods answer only registered
    // peer services. Off when absent, as older sites expect.
    bool requireRegisteredCaller() const { return m_requireRegisteredCaller; }

private:
    QString m_completeConfigFileName;
    QString m_configFolderPath;
    QString m_httpSettingsGroup;
    int m_httpPort = 0;
    QString m_webSocketSettingsGroup;
    int m_webSocketPort = 0;
    QHostAddress m_webSocketHost{QHostAddress::Any};
    qint64 m_webSocketMaxMessageSize = defaultWebSocketMaxMessageSize;
    qint64 m_webSocketIncomingBudget = defaultWebSocketIncomingBudget;
    qint64 m_webSocketIncomingStallMs = defaultWebSocketIncomingStallMs;
    QUuid m_serviceUuid;
    QUuid m_apiKey;
    QUrl m_applicationHttpServiceUrl;
    QUrl m_applicationWssServiceUrl;
    QString m_localCachePath;
    bool m_requireRegisteredCaller = false;
};
