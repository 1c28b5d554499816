// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisiondaemon.h"

#include <QCoreApplication>

#include <malloc.h>

int main(int argc, char **argv)
{
    // Large WebSocket messages (up to 32 MiB) are built and freed on several network threads;
    // under glibc's sliding mmap threshold they stay in per-thread heaps after the first one
    // is freed, and the resident size with them. A fixed threshold maps them and gives them
    // back.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // The fixed threshold also fixes the trim threshold at 128 KiB: a thread's heap was then
    // given back and taken again at nearly every pass of the central loader, each time a
    // system call and a flush of every thread's address translations.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    const QString version = QStringLiteral(TARN_VERSION);
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    qDebug().noquote() << "version" << version;
    QCoreApplication::setApplicationVersion(version);
    TarnDecisionDaemon daemon(argc, argv);
    daemon.setStartupType(QtServiceBase::AutoStartup);
    return daemon.exec();
}
