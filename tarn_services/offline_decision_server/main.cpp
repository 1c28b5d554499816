// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisiondaemon.h"

#include <tarnbaseservice/heaptrimmer.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

// Starts the decision service, or answers a lone --version on standard output and exits with 0
// before any application or daemon object exists. With other arguments the command line goes to
// the daemon, whose exec() result becomes the exit code.
int main(int argc, char **argv)
{
    // Runs first, so the allocator name printed or logged below is read after the configuration.
    HeapTrimmer::configureAllocator();
    const QString version = QStringLiteral(TARN_VERSION);
    // The version and the allocator that serves this program as built, for a packager's check.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("version %s\nallocator %s\n", qPrintable(version),
                    qPrintable(HeapTrimmer::allocatorName()));
        return 0;
    }
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    qDebug().noquote() << "version" << version;
    qDebug().noquote() << "allocator" << HeapTrimmer::allocatorName();
    QCoreApplication::setApplicationVersion(version);
    TarnDecisionDaemon daemon(argc, argv);
    daemon.setStartupType(QtServiceBase::AutoStartup);
    return daemon.exec();
}
