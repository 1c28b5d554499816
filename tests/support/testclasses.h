// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QCoreApplication>
#include <QTest>

// Several test classes in one program: each registers under its source file's name (tst_x for
// tst_x.cpp, the name of its CTest entry), and the program runs the one its first argument
// names, with the rest of the arguments for Qt Test. A class runs exactly as under
// QTEST_GUILESS_MAIN in a program of its own.
namespace TestClasses {

using Main = int (*)(int argc, char **argv);

// Registers main under the base name of file without its extension.
bool add(const char *file, Main main);
// Runs the class argv[1] names; a usage message and 2 for no or an unknown name.
int run(int argc, char **argv);

} // namespace TestClasses

#define TARN_TEST_GUILESS_MAIN(TestObject)                                                         \
    static int tarnTestMain_##TestObject(int argc, char *argv[])                                   \
    {                                                                                              \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                    \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        QCoreApplication app(argc, argv);                                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }                                                                                              \
    [[maybe_unused]] static const bool tarnTestAdded_##TestObject =                                \
        TestClasses::add(__FILE__, tarnTestMain_##TestObject);
