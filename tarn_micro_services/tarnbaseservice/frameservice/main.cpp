// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnframedaemon.h"

#include <QCoreApplication>

#include <malloc.h>

#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    // Large WebSocket messages (up to 32 MiB) are built and freed on several network threads;
    // under glibc's sliding mmap threshold they stay in per-thread heaps after the first one
    // is freed, and the resident size with them. A fixed threshold maps them and gives them
    // back.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);

    // "--no-default-config": start only from an existing config.ini, as a deployed service does.
    std::vector<char *> arguments;
    bool writeDefaultConfig = true;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-default-config") == 0)
            writeDefaultConfig = false;
        else
            arguments.push_back(argv[i]);
    }
    const int count = int(arguments.size());
    arguments.push_back(nullptr);

    QCoreApplication::setApplicationName(QStringLiteral("TarnFrameService"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));
    TarnFrameDaemon daemon(count, arguments.data(), writeDefaultConfig);
    daemon.setStartupType(QtServiceBase::AutoStartup);
    return daemon.exec();
}
