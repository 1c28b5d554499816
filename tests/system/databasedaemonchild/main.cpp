// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A database daemon around the frame's test manager, run as a child process by the tests.
#include <support/frametesthelpers.h>

#include <service_global/tarnbasedatabasedaemon.h>

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("TarnDatabaseDaemonChild"));
    TarnBaseDatabaseDaemon<FrameTest::TestServiceManager> daemon(
        argc, argv, QStringLiteral("Tarn Database Daemon Child"), QStringLiteral("Test daemon"),
        true);
    return daemon.exec();
}
