// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisiondaemon.h"

#include <tarnbaseservice/heaptrimmer.h>

#include <QCoreApplication>

int main(int argc, char **argv)
{
    HeapTrimmer::configureAllocator();
    const QString version = QStringLiteral(TARN_VERSION);
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    qDebug().noquote() << "version" << version;
    qDebug().noquote() << "allocator" << HeapTrimmer::allocatorName();
    QCoreApplication::setApplicationVersion(version);
    TarnDecisionDaemon daemon(argc, argv);
    daemon.setStartupType(QtServiceBase::AutoStartup);
    return daemon.exec();
}
