// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "krservice.h"

#include "settingshandler.h"

namespace kr::service {

// Builds an HTTP proxy from the settings and falls back to an explicit "no proxy" when they are
// unusable.
QNetworkProxy createDefaultProxy()
{
    // Checked before getInstance(), so an early call does not touch uninitialised settings.
    if (!SettingsHandler::isInitialized())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QStringLiteral("proxy");
    const QString host = settings->value(group, QStringLiteral("host")).toString().trimmed();
    bool portOk = false;
    const int port = settings->value(group, QStringLiteral("port")).toInt(&portOk);
    // The range check protects the narrowing below: 70000 would otherwise wrap to port 4464.
    if (host.isEmpty() || !portOk || port <= 0 || port > 65535)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port),
                         settings->value(group, QStringLiteral("user")).toString(),
                         settings->value(group, QStringLiteral("password")).toString());
}

} // namespace kr::service
