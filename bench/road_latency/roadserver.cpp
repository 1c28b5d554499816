// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "roadserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace RoadServer {

bool start(QProcess *server, const QString &folder)
{
    const QString binary = QDir(folder).filePath(QStringLiteral("TarnDecisionServer"));
    // QFile::copy does not overwrite, so a folder that already holds the binary makes the start
    // fail: each start needs a fresh folder.
    if (!QFile::copy(QStringLiteral(DECISION_SERVER_BINARY), binary))
        return false;
    const QString gpioDir = QDir(folder).filePath(QStringLiteral("gpio-sim"));
    if (!QDir().mkpath(gpioDir))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GPIO_SIM_DIR"), gpioDir);
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"), QStringLiteral(PLUGINS_DIR));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SQL_DRIVERS_PARENT_DIR));
    // Environment, working folder and output files only take effect for a process started
    // afterwards, so they are set before start().
    server->setProcessEnvironment(environment);
    server->setWorkingDirectory(folder);
    server->setStandardOutputFile(QProcess::nullDevice());
    server->setStandardErrorFile(QProcess::nullDevice());
    server->start(binary, {});
    // True means the process runs, not that it serves the bus yet; callers watch the simulator for
    // the start-up close.
    return server->waitForStarted();
}

QString gpioTool()
{
    return QStringLiteral(GPIO_SIM_PROGRAM);
}

// Returns at once for a process that never started or has ended, so failure paths may call it too.
// Otherwise it asks the server to end, kills it after 30 s and waits for the exit.
void stop(QProcess *server)
{
    if (server->state() == QProcess::NotRunning)
        return;
    server->terminate();
    if (!server->waitForFinished(30000))
        server->kill();
    server->waitForFinished(10000);
}

double positiveArgument(double fallback)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return fallback;
    bool given = false;
    const double value = arguments.at(1).toDouble(&given);
    // "250" gives 250, while "abc" and "-3" both give 0, which the callers answer with their usage
    // line.
    return given && value > 0 ? value : 0;
}

} // namespace RoadServer
