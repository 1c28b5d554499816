// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnframedaemon.h"

#include "tarnframeservicemanager.h"

#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <QDir>
#include <QFileInfo>

// Starts the frame service as a daemon: start() makes sure a config.ini is there, if allowed, and
// hands over to the base class, which gets its manager from createServiceManager().
TarnFrameDaemon::TarnFrameDaemon(int argc, char **argv, bool writeDefaultConfig)
    : TarnAbstractDaemon(argc, argv, QStringLiteral("TarnFrameService"),
                         QStringLiteral("Tarn Frame Service")),
      m_writeDefaultConfig(writeDefaultConfig)
{
}

void TarnFrameDaemon::start()
{
    const QString folder = QCoreApplication::applicationDirPath();
    // An existing file is left as it is. A failed write is only logged, and the start goes on.
    if (m_writeDefaultConfig && !QFileInfo::exists(QDir(folder).absoluteFilePath(
                                    TarnBaseDaemonSettings::configFileName()))) {
        if (!writeDefaultConfig(folder))
            qWarning("cannot write the default configuration into %s", qPrintable(folder));
    }
    // Comes last, so that a config.ini written above is in place when the base class starts.
    TarnAbstractDaemon::start();
}

bool TarnFrameDaemon::writeDefaultConfig(const QString &folder)
{
    return TarnBaseDaemonSettings::writeDefaultConfigIni(folder);
}

TarnAbstractServiceManager *TarnFrameDaemon::createServiceManager(const QDateTime &startTime,
                                                                  QObject *parent)
{
    return new TarnFrameServiceManager(startTime, parent);
}
