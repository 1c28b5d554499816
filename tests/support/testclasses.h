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

// Registers a class's own main function, for set-up before its application object.
#define TARN_TEST_OWN_MAIN(function)                                                               \
    [[maybe_unused]] static const bool function##Added = TestClasses::add(__FILE__, function);

// The class's main under its own name, with an application object of the given class.
#define TARN_TEST_MAIN_WITH(TestObject, Application)                                               \
    static int tarnTestMain_##TestObject(int argc, char *argv[])                                   \
    {                                                                                              \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                    \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        Application app(argc, argv);                                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }                                                                                              \
    TARN_TEST_OWN_MAIN(tarnTestMain_##TestObject)

#define TARN_TEST_GUILESS_MAIN(TestObject) TARN_TEST_MAIN_WITH(TestObject, QCoreApplication)
// QTEST_MAIN of a test with Qt GUI (and no widgets); the source includes <QGuiApplication>.
#define TARN_TEST_GUI_MAIN(TestObject) TARN_TEST_MAIN_WITH(TestObject, QGuiApplication)
