// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnframedaemon.h"

#include "tarnframeservicemanager.h"

#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QUuid>

TarnFrameDaemon::TarnFrameDaemon(int argc, char **argv, bool writeDefaultConfig)
    : TarnAbstractDaemon(argc, argv, QStringLiteral("TarnFrameService"),
                         QStringLiteral("Tarn Frame Service")),
      m_writeDefaultConfig(writeDefaultConfig)
{
}

void TarnFrameDaemon::start()
{
    const QString folder = QCoreApplication::applicationDirPath();
    if (m_writeDefaultConfig && !QFileInfo::exists(QDir(folder).absoluteFilePath(
                                    TarnBaseDaemonSettings::configFileName()))) {
        if (!writeDefaultConfig(folder))
            qWarning("cannot write the default configuration into %s", qPrintable(folder));
    }
    TarnAbstractDaemon::start();
}

bool TarnFrameDaemon::writeDefaultConfig(const QString &folder)
{
    // Both servers stay bound until both ports are known, so the two ports differ.
    QTcpServer http;
    QTcpServer ws;
    if (!http.listen(QHostAddress::LocalHost) || !ws.listen(QHostAddress::LocalHost))
        return false;
    const QString path = QDir(folder).absoluteFilePath(TarnBaseDaemonSettings::configFileName());
    const QString application = QCoreApplication::applicationName();
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("service/service_uuid"),
                     QUuid::createUuid().toString(QUuid::WithoutBraces));
        ini.setValue(QStringLiteral("service/api_key"),
                     QUuid::createUuid().toString(QUuid::WithoutBraces));
        ini.setValue(QStringLiteral("Http") + application + QStringLiteral("/host"),
                     QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Http") + application + QStringLiteral("/port"),
                     http.serverPort());
        ini.setValue(QStringLiteral("Wss") + application + QStringLiteral("/host"),
                     QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Wss") + application + QStringLiteral("/port"),
                     ws.serverPort());
        ini.setValue(QStringLiteral("http_docroot/path"),
                     QDir(folder).absoluteFilePath(QStringLiteral("docroot")));
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    // The api key is a secret: only the service's own user may read the file.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TarnAbstractServiceManager *TarnFrameDaemon::createServiceManager(const QDateTime &startTime,
                                                                  QObject *parent)
{
    return new TarnFrameServiceManager(startTime, parent);
}
