// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "wshostaddress.h"

#include <QUrl>

// Splits a host text into host and port, leaving *address untouched on failure.
bool WsHostAddress::parse(const QString &hostText, int port, WsHostAddress *address, QString *error)
{
    static const QLatin1String scheme("ws:");
    if (!hostText.startsWith(scheme)) {
        *address = {hostText, port};
        return true;
    }
    QString rest = hostText.mid(scheme.size());
    if (rest.startsWith(QLatin1String("//")))
        rest.remove(0, 2);
    const QUrl url(QLatin1String("ws://") + rest, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        if (error)
            *error = QStringLiteral("no host and port in \"%1\"").arg(hostText);
        return false;
    }
    *address = {url.host(), url.port(port)};
    return true;
}
