// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisiondaemon.h"

#include "localdbcontroller/localdbapicontrollers.h"

#include <appglobalcontrollers/appglobalapicontrollers.h>

#include <tarnbaseservice/heaptrimmer.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Sets up the decision service and starts it. The constructor passes the service's name and
// translated description to the base daemon. start then makes sure a configuration file exists,
// registers two groups of API controllers, runs the base start and adds a heap trimmer owned by
// the application object.
TarnDecisionDaemon::TarnDecisionDaemon(int argc, char **argv)
    : TarnBaseDatabaseDaemon<TarnDecisionManager>(
          argc, argv, QStringLiteral("Tarn Decision Server"),
          QCoreApplication::translate("QCoreApplication", "Служба принятия решений СКУД Tarn"),
          true)
{
}

void TarnDecisionDaemon::start()
{
    const QString folder = QCoreApplication::applicationDirPath();
    // Writes the defaults just when the file is absent, so an existing configuration is kept. A
    // failed write is logged and the start goes on.
    if (!QFileInfo::exists(
            QDir(folder).absoluteFilePath(TarnBaseDaemonSettings::configFileName())) &&
        !TarnBaseDaemonSettings::writeDefaultConfigIni(folder)) {
        qWarning("cannot write the default configuration into %s", qPrintable(folder));
    }
    LocalDbApiControllers::registerControllers();
    AppGlobalApiControllers::registerControllers();
    TarnBaseDatabaseDaemon<TarnDecisionManager>::start();
    // The main thread's timer: the decisions, readers and network run on other threads.
    new HeapTrimmer(HeapTrimmer::defaultIntervalMs, {}, QCoreApplication::instance());
}
