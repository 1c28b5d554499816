// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbasedaemonsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

static QString tr(const char *text)
{
    return QCoreApplication::translate("TarnBaseDaemonSettings", text);
}

static int readPort(QSettings &ini, const QString &group)
{
    ini.beginGroup(group);
    bool ok = false;
    const int port = ini.value(QStringLiteral("port")).toString().trimmed().toInt(&ok);
    ini.endGroup();
    return ok ? port : 0;
}

QString TarnBaseDaemonSettings::configFileName()
{
    return QStringLiteral("config.ini");
}

bool TarnBaseDaemonSettings::fillFromConfigIni()
{
    return fillFromConfigIni(QCoreApplication::applicationDirPath());
}

bool TarnBaseDaemonSettings::fillFromConfigIni(const QString &applicationDir)
{
    m_completeConfigFileName = QDir(applicationDir).absoluteFilePath(configFileName());
    if (!QFileInfo::exists(m_completeConfigFileName)) {
        qCritical().noquote() << tr("Не найден файл настроек: %1").arg(m_completeConfigFileName);
        return false;
    }
    QSettings ini(m_completeConfigFileName, QSettings::IniFormat);

    ini.beginGroup(QStringLiteral("service"));
    m_serviceUuid =
        QUuid::fromString(ini.value(QStringLiteral("service_uuid")).toString().trimmed());
    m_apiKey = QUuid::fromString(ini.value(QStringLiteral("api_key")).toString().trimmed());
    ini.endGroup();
    if (m_serviceUuid.isNull() || m_apiKey.isNull()) {
        qCritical().noquote() << tr("В настройках [service] не указаны service_uuid либо api_key");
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
    if (!m_configFolderPath.isEmpty() && !QFileInfo(m_configFolderPath).isDir()) {
        qCritical().noquote() << tr("Не найдена папка с конфигурацией: %1").arg(m_configFolderPath);
        return false;
    }

    const QString application = QCoreApplication::applicationName();
    m_httpSettingsGroup = QStringLiteral("Http") + application;
    m_httpPort = readPort(ini, m_httpSettingsGroup);
    if (m_httpPort <= 0)
        qInfo().noquote()
            << tr("Не указан порт для http сервера в [%1]->port").arg(m_httpSettingsGroup);

    m_webSocketSettingsGroup = QStringLiteral("Wss") + application;
    m_webSocketPort = readPort(ini, m_webSocketSettingsGroup);
    if (m_webSocketPort <= 0) {
        qInfo().noquote() << tr("Не указан порт для webSocket сервера в [%1]->port")
                                 .arg(m_webSocketSettingsGroup);
    }
    const QString host = ini.value(m_webSocketSettingsGroup + QStringLiteral("/host")).toString();
    m_webSocketHost = host.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(host);

    if (m_httpPort <= 0 && m_webSocketPort <= 0) {
        qCritical().noquote() << tr("Не заданы настройки ни Http сервера, ни webSocket сервера");
        return false;
    }

    m_localCachePath =
        QDir(ini.value(QStringLiteral("http_docroot/path")).toString()).absolutePath();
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
    m_serviceUuid = QUuid();
    m_apiKey = QUuid();
}
