// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbasedaemonsettings.h"

#include <qtwebapp/httplistener.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>

// Reads and checks the daemon's config.ini and can write a first one. fillFromConfigIni() takes
// the identity, the application-server URLs, the ports, hosts and WebSocket limits in turn and
// returns false at the first value it refuses, so members read before that point already hold new
// values. The read helpers put a checked value into the variable they are pointed at and log the
// reason of a refusal. Log texts are translated in the context of the settings class.
static QString settingsTr(const char *text)
{
    return QCoreApplication::translate("TarnBaseDaemonSettings", text);
}

// "port" of a server group: absent, empty or 0 or less means no server; anything else must be
// a port number, or the configuration is refused.
static bool readPort(QSettings &ini, const QString &group, int *port)
{
    const QString text = ini.value(group + QStringLiteral("/port")).toString().trimmed();
    *port = 0;
    if (text.isEmpty())
        return true;
    bool ok = false;
    const int value = text.toInt(&ok);
    // 8080 is stored; 70000 and 80a are refused with *port left at 0. A value such as -1 passes
    // and is stored as it is, so callers compare with <= 0 and not with == 0.
    if (!ok || value > 65535) {
        qCritical().noquote() << settingsTr("Некорректный порт в [%1]->port: %2").arg(group, text);
        return false;
    }
    *port = value;
    return true;
}

// "host" of a server group: the address the server binds, a name resolved to its address.
static bool readHost(QSettings &ini, const QString &group, QHostAddress *address)
{
    const QString host = ini.value(group + QStringLiteral("/host")).toString();
    QString error;
    if (HttpListener::resolveHost(host, address, &error))
        return true;
    qCritical().noquote()
        << settingsTr("Некорректный адрес в [%1]->host: %2 (%3)").arg(group, host, error);
    return false;
}

// Reads an optional positive 64-bit number. An absent or empty key returns true and leaves *size
// alone, so the member keeps the value it had, which is its default on a new object.
static bool readSize(QSettings &ini, const QString &key, qint64 *size)
{
    const QString text = ini.value(key).toString().trimmed();
    if (text.isEmpty())
        return true;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Zero is refused as well, so it cannot stand for "no limit": 33554432 is stored, 0 and 32M
    // are refused.
    if (!ok || value <= 0) {
        qCritical().noquote() << settingsTr("Некорректное значение %1: %2").arg(key, text);
        return false;
    }
    *size = value;
    return true;
}

QString TarnBaseDaemonSettings::configFileName()
{
    return QStringLiteral("config.ini");
}

bool TarnBaseDaemonSettings::writeDefaultConfigIni(const QString &folder)
{
    // Both servers stay bound until both ports are known, so the two ports differ.
    QTcpServer http;
    QTcpServer ws;
    if (!http.listen(QHostAddress::LocalHost) || !ws.listen(QHostAddress::LocalHost))
        return false;
    const QString path = QDir(folder).absoluteFilePath(configFileName());
    QFile file(path);
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // NewOnly makes open() fail when the file exists, so a configuration already in place is not
    // overwritten. The file is created empty with the owner-only mode before QSettings puts the
    // api key into it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        return false;
    file.close();
    const QString application = QCoreApplication::applicationName();
    const QString loopback = QStringLiteral("127.0.0.1");
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("service/service_uuid"),
                 QUuid::createUuid().toString(QUuid::WithoutBraces));
    ini.setValue(QStringLiteral("service/api_key"),
                 QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The group names must be built as in fillFromConfigIni(). With the application name Demo they
    // are HttpDemo and WssDemo; a start under another name would find neither port.
    ini.setValue(QStringLiteral("Http") + application + QStringLiteral("/host"), loopback);
    ini.setValue(QStringLiteral("Http") + application + QStringLiteral("/port"), http.serverPort());
    ini.setValue(QStringLiteral("Wss") + application + QStringLiteral("/host"), loopback);
    ini.setValue(QStringLiteral("Wss") + application + QStringLiteral("/port"), ws.serverPort());
    ini.setValue(QStringLiteral("http_docroot/path"),
                 QDir(folder).absoluteFilePath(QStringLiteral("docroot")));
    ini.setValue(QStringLiteral("api/require_registered_caller"), true);
    // QSettings may delay its writes; sync() forces them now, so that status() can report a failed
    // one to the caller.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool TarnBaseDaemonSettings::fillFromConfigIni()
{
    return fillFromConfigIni(QCoreApplication::applicationDirPath());
}

bool TarnBaseDaemonSettings::fillFromConfigIni(const QString &applicationDir)
{
    // Set before the existence check, so completeConfigFileName() names the expected file after a
    // failure too.
    m_completeConfigFileName = QDir(applicationDir).absoluteFilePath(configFileName());
    if (!QFileInfo::exists(m_completeConfigFileName)) {
        qCritical().noquote()
            << settingsTr("Не найден файл настроек: %1").arg(m_completeConfigFileName);
        return false;
    }
    QSettings ini(m_completeConfigFileName, QSettings::IniFormat);

    ini.beginGroup(QStringLiteral("service"));
    m_serviceUuid =
        QUuid::fromString(ini.value(QStringLiteral("service_uuid")).toString().trimmed());
    m_apiKey = QUuid::fromString(ini.value(QStringLiteral("api_key")).toString().trimmed());
    ini.endGroup();
    // QUuid::fromString() gives a null uuid for malformed text as well as for none, so both cases
    // are refused here.
    if (m_serviceUuid.isNull() || m_apiKey.isNull()) {
        qCritical().noquote() << settingsTr(
            "В настройках [service] не указаны service_uuid либо api_key");
        return false;
    }

    ini.beginGroup(QStringLiteral("connection"));
    const QString httpUrl = ini.value(QStringLiteral("application_service_http")).toString();
    if (!httpUrl.isEmpty())
        m_applicationHttpServiceUrl = QUrl(httpUrl, QUrl::TolerantMode);
    const QString wssUrl = ini.value(QStringLiteral("application_service_wss")).toString();
    if (!wssUrl.isEmpty())
        m_applicationWssServiceUrl = QUrl(wssUrl, QUrl::TolerantMode);
    ini.endGroup();

    m_configFolderPath = ini.value(QStringLiteral("main/config_path")).toString();
    // An empty path is accepted as not set; a path that is set must name an existing folder.
    if (!m_configFolderPath.isEmpty() && !QFileInfo(m_configFolderPath).isDir()) {
        qCritical().noquote()
            << settingsTr("Не найдена папка с конфигурацией: %1").arg(m_configFolderPath);
        return false;
    }

    const QString application = QCoreApplication::applicationName();
    m_httpSettingsGroup = QStringLiteral("Http") + application;
    if (!readPort(ini, m_httpSettingsGroup, &m_httpPort))
        return false;
    // Only logged: one server alone is a valid setup, and the case of neither is refused further
    // down.
    if (m_httpPort <= 0)
        qInfo().noquote()
            << settingsTr("Не указан порт для http сервера в [%1]->port").arg(m_httpSettingsGroup);

    m_webSocketSettingsGroup = QStringLiteral("Wss") + application;
    if (!readPort(ini, m_webSocketSettingsGroup, &m_webSocketPort))
        return false;
    if (m_webSocketPort <= 0) {
        qInfo().noquote() << settingsTr("Не указан порт для webSocket сервера в [%1]->port")
                                 .arg(m_webSocketSettingsGroup);
    }
    // The HTTP listener resolves its own "host"; a bad one stops the start here all the same.
    QHostAddress httpHost;
    // A host is resolved only for a server that has a port, so a bad host of a server that is
    // switched off does not stop the start.
    if ((m_httpPort > 0 && !readHost(ini, m_httpSettingsGroup, &httpHost)) ||
        (m_webSocketPort > 0 && !readHost(ini, m_webSocketSettingsGroup, &m_webSocketHost))) {
        return false;
    }
    if (!readSize(ini, m_webSocketSettingsGroup + QStringLiteral("/max_message_size"),
                  &m_webSocketMaxMessageSize) ||
        !readSize(ini, m_webSocketSettingsGroup + QStringLiteral("/max_incoming_size"),
                  &m_webSocketIncomingBudget) ||
        !readSize(ini, m_webSocketSettingsGroup + QStringLiteral("/incoming_stall_ms"),
                  &m_webSocketIncomingStallMs)) {
        return false;
    }

    if (m_httpPort <= 0 && m_webSocketPort <= 0) {
        qCritical().noquote() << settingsTr(
            "Не заданы настройки ни Http сервера, ни webSocket сервера");
        return false;
    }

    // A QDir made from an empty path means the current working directory, so an absent
    // http_docroot/path gives that directory and not an empty string.
    m_localCachePath =
        QDir(ini.value(QStringLiteral("http_docroot/path")).toString()).absolutePath();
    m_requireRegisteredCaller =
        ini.value(QStringLiteral("api/require_registered_caller"), false).toBool();
    return true;
}

void TarnBaseDaemonSettings::clear()
{
    m_completeConfigFileName.clear();
    m_configFolderPath.clear();
    m_httpSettingsGroup.clear();
    m_webSocketSettingsGroup.clear();
    m_httpPort = 0;
    m_webSocketPort = 0;
    m_webSocketHost = QHostAddress(QHostAddress::Any);
    // readSize() leaves a member alone when its key is absent, so the defaults are put back here;
    // otherwise the limits of an earlier fill would carry over into the next.
    m_webSocketMaxMessageSize = defaultWebSocketMaxMessageSize;
    m_webSocketIncomingBudget = defaultWebSocketIncomingBudget;
    m_webSocketIncomingStallMs = defaultWebSocketIncomingStallMs;
    m_serviceUuid = QUuid();
    m_apiKey = QUuid();
    m_requireRegisteredCaller = false;
}
