// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testclasses.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>

#include <cstdio>
#include <vector>

namespace TestClasses {

namespace {

// Filled by static initialisers of the test sources, so made on first use.
QMap<QByteArray, Main> &classes()
{
    static QMap<QByteArray, Main> registered;
    return registered;
}

} // namespace

bool add(const char *file, Main main)
{
    classes().insert(QFileInfo(QString::fromLocal8Bit(file)).completeBaseName().toLocal8Bit(),
                     main);
    return true;
}

int run(int argc, char **argv)
{
    const Main main = argc > 1 ? classes().value(QByteArray(argv[1])) : nullptr;
    if (!main) {
        std::fprintf(stderr, "usage: %s <test> [Qt Test arguments]; tests:", argv[0]);
        for (const QByteArray &name : classes().keys())
            std::fprintf(stderr, " %s", name.constData());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // Named as the class's own program was: its standard folders (caches, test-mode data)
    // are its own, not shared with the other classes running beside it.
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));
    // The program's name stays first; Qt Test sees only its own arguments.
    std::vector<char *> rest{argv[0]};
    rest.insert(rest.end(), argv + 2, argv + argc + 1);
    return main(argc - 1, rest.data());
}

} // namespace TestClasses
