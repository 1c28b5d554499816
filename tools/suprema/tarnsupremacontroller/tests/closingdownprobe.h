// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QCoreApplication>
#include <QTest>

#include <cstdio>
#include <functional>

// Runs the test object, then check while the application object is being destroyed
// (QCoreApplication::closingDown() is true only then); a failed check fails the run.
inline int execWithClosingDownCheck(QObject *test, int argc, char **argv,
                                    const std::function<bool()> &check)
{
    class Probe : public QObject
    {
    public:
        std::function<void()> onDestroy;
        ~Probe() override { onDestroy(); }
    };
    bool passed = false;
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        auto *probe = new Probe;
        probe->setParent(&app);
        probe->onDestroy = [&] { passed = QCoreApplication::closingDown() && check(); };
        status = QTest::qExec(test, argc, argv);
    }
    std::fprintf(stderr, "%s: closing-down check\n", passed ? "PASS" : "FAIL!");
    return status ? status : (passed ? 0 : 1);
}
