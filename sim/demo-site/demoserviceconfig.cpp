// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demoserviceconfig.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>

#include <algorithm>

namespace {

const QString loopback = QStringLiteral("127.0.0.1");
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Made (or narrowed) owner-only before anything is written into it.
bool makeOwnerOnly(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly) ||
        !file.setPermissions(ownerOnly)) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// The first port of the range the kernel hands out to outgoing connections and to listeners
// on port 0.
int firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int first = range.readAll().simplified().split(' ').value(0).toInt(&ok);
        if (ok && first > 0 && first <= 65535)
            return first;
    }
    return 32768; // Linux's default
}

// The service binds the port later, when it starts. A port of the ephemeral range may be
// taken meanwhile by any client on the machine, so one below it is chosen while there is one.
bool listenForLater(QTcpServer *server)
{
    const int end = firstEphemeralPort();
    const int begin = std::max(1024, end - 16384);
    for (int attempt = 0; attempt < 64 && begin < end; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(begin, end));
        if (server->listen(QHostAddress::LocalHost, port))
            return true;
    }
    return server->listen(QHostAddress::LocalHost);
}

} // namespace

QString DemoServiceConfig::applicationName()
{
    return QStringLiteral("TarnDecisionServer");
}

QString DemoServiceConfig::fileName()
{
    return QStringLiteral("config.ini");
}

bool DemoServiceConfig::write(const QString &path, QString *error)
{
    // Both servers stay bound until both ports are known, so the two ports differ.
    QTcpServer httpServer;
    QTcpServer webSocketServer;
    if (!listenForLater(&httpServer) || !listenForLater(&webSocketServer)) {
        *error = QStringLiteral("no free port on %1").arg(loopback);
        return false;
    }
    // Created owner-only before the key is written into it.
    if (!makeOwnerOnly(path, error))
        return false;

    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("service/service_uuid"),
                 serviceUuid.toString(QUuid::WithoutBraces));
    ini.setValue(QStringLiteral("service/api_key"), apiKey.toString(QUuid::WithoutBraces));
    ini.setValue(QStringLiteral("main/config_path"), dataFolder);
    const QString http = QStringLiteral("Http") + applicationName();
    ini.setValue(http + QStringLiteral("/host"), loopback);
    ini.setValue(http + QStringLiteral("/port"), httpServer.serverPort());
    const QString webSocket = QStringLiteral("Wss") + applicationName();
    ini.setValue(webSocket + QStringLiteral("/host"), loopback);
    ini.setValue(webSocket + QStringLiteral("/port"), webSocketServer.serverPort());
    ini.setValue(QStringLiteral("http_docroot/path"), docRoot);
    ini.setValue(QStringLiteral("api/require_registered_caller"), true);
    if (!central.host.isEmpty()) {
        ini.beginGroup(QStringLiteral("database_pgsql"));
        ini.setValue(QStringLiteral("hosts"), central.host);
        ini.setValue(QStringLiteral("port"), central.port);
        ini.setValue(QStringLiteral("databases"), central.database);
        ini.setValue(QStringLiteral("user"), central.user);
        if (!central.password.isEmpty())
            ini.setValue(QStringLiteral("password"), central.password);
        ini.endGroup();
    }
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return gpioTool.isEmpty() || writeGpioTool(error);
}

// Once started, the service reads its controllers' settings from the data folder's config.ini,
// which it keeps: the board's tool is named there.
bool DemoServiceConfig::writeGpioTool(QString *error) const
{
    const QString path = QDir(dataFolder).filePath(fileName());
    if (!makeOwnerOnly(path, error))
        return false;
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("gpio/tool"), gpioTool);
    // The stand-in is a process started per read: on a loaded machine it takes longer than a
    // board's tool, and the board then looked offline.
    ini.setValue(QStringLiteral("gpio/start_timeout_ms"), gpioToolTimeoutMs);
    ini.setValue(QStringLiteral("gpio/finish_timeout_ms"), gpioToolTimeoutMs);
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}
