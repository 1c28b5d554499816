// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QProcess>
#include <QString>

// The real TarnDecisionServer process of the road benchmarks, on a site written into a folder.
namespace RoadServer {

// Copies the server into the folder (it reads the config.ini beside it) and starts it there
// with the build's plug-ins; its log goes to its own files, the terminal is kept for figures.
// The board's tool is the gpio stand-in, with its pin files in the folder's "gpio-sim".
bool start(QProcess *server, const QString &folder);
// The stand-in the sites are written with: without a tool the board tries one at every pass.
QString gpioTool();
void stop(QProcess *server);
// The program's first argument as a positive number, fallback without one, 0 when it is not.
double positiveArgument(double fallback);

} // namespace RoadServer
