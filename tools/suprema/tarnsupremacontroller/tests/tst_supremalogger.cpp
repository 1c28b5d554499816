// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The library's logger and the cache folder of its files.
#include "supremalogger.h"

#include "closingdownprobe.h"

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>

// Exercises the Suprema logger singleton and the helper that places files in the application's
// cache folder. Qt Test runs the slots in declaration order, and the two folder cases depend on
// it: initTestCase clears the path kept in m_cache, the first folder case needs it absent and
// leaves a folder there, and the second replaces that folder with a plain file. Log output is read
// through LogCapture and signals through QSignalSpy, so both outputs of one logger call can be
// compared.
class tst_SupremaLogger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void disabledLevelStillSignals();
    void cacheFolderCreatedOnce();
    void cacheFolderThatCannotBeCreated();
    void cleanupTestCase();

private:
    QString m_cache;
};

void tst_SupremaLogger::initTestCase()
{
    // Must precede the writableLocation() call: without test mode the path would be the user's
    // real cache, which is deleted below.
    QStandardPaths::setTestModeEnabled(true);
    m_cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // A failed QVERIFY returns from this method, so the two removals below it are not reached with
    // a path outside the test location.
    QVERIFY(m_cache.contains(QLatin1String(".qttest")));
    // The path may hold a folder or, after an interrupted run, the blocking file; each call
    // removes one kind.
    QDir(m_cache).removeRecursively();
    QFile::remove(m_cache);
}

void tst_SupremaLogger::cleanupTestCase()
{
    QFile::remove(m_cache);
    QDir(m_cache).removeRecursively();
    // Filter rules apply to the whole process, so those set by disabledLevelStillSignals are
    // dropped here.
    QLoggingCategory::setFilterRules(QString());
}

void tst_SupremaLogger::disabledLevelStillSignals()
{
    SupremaLogger *logger = SupremaLogger::getInstance();
    QVERIFY(logger);
    QCOMPARE(SupremaLogger::getInstance(), logger);
    QSignalSpy spy(logger, &SupremaLogger::msgReceived);
    TestSupport::LogCapture capture;

    // Switches off the debug level of this category only; the signal must still arrive once while
    // the capture stays without the text.
    QLoggingCategory::setFilterRules(QStringLiteral("devices.suprema.debug=false"));
    logger->debug(QStringLiteral("скрыто"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toString(), QStringLiteral("скрыто"));
    QCOMPARE(spy[0][1].value<QtMsgType>(), QtDebugMsg);
    QVERIFY(!capture.contains(QStringLiteral("скрыто")));

    QLoggingCategory::setFilterRules(QStringLiteral("devices.suprema.debug=true"));
    logger->debug(QStringLiteral("видно"));
    logger->error(QStringLiteral("ошибка"));
    // One signal from the filtered message plus two from here makes 3, but only the last two were
    // logged, hence 2 records.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy[2][1].value<QtMsgType>(), QtCriticalMsg);
    const QList<TestSupport::LogRecord> records = capture.records();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].category, QStringLiteral("devices.suprema"));
    QCOMPARE(records[1].type, QtCriticalMsg);
}

void tst_SupremaLogger::cacheFolderCreatedOnce()
{
    TestSupport::LogCapture capture;
    const QString path = makeObjectNameInStandardFolder("suprema_device_events_log.txt",
                                                        "SupremaAutonomousFileLogger");
    QCOMPARE(path, QDir(m_cache).absoluteFilePath(QStringLiteral("suprema_device_events_log.txt")));
    QVERIFY(QDir(m_cache).exists());
    QVERIFY(capture.contains(QStringLiteral("Создана папка %1 для локального кэша").arg(m_cache),
                             QtInfoMsg));
    // Forgets the creation message, so an empty capture below proves that a call finding the
    // folder logs nothing.
    capture.clear();
    QCOMPARE(makeObjectNameInStandardFolder("suprema_debug_files", "SupremaDeviceContext"),
             QDir(m_cache).absoluteFilePath(QStringLiteral("suprema_debug_files")));
    QVERIFY(capture.records().isEmpty());
}

void tst_SupremaLogger::cacheFolderThatCannotBeCreated()
{
    // The previous case left a folder here, and a file cannot be opened for writing under the name
    // of a directory.
    QDir(m_cache).removeRecursively();
    QFile blocker(m_cache); // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TestSupport::LogCapture capture;
    // The failure shows only in the critical log record: the caller still gets a full path back.
    const QString path = makeObjectNameInStandardFolder("x.txt", "SupremaAutonomousFileLogger");
    QVERIFY(path.endsWith(QLatin1String("/x.txt")));
    QVERIFY(capture.contains(
        QStringLiteral("Ошибка при создании папки %1 для локального кэша").arg(m_cache),
        QtCriticalMsg));
}

static int runSupremaLogger(int argc, char *argv[])
{
    tst_SupremaLogger test;
    return execWithClosingDownCheck(&test, argc, argv,
                                    [] { return SupremaLogger::getInstance() == nullptr; });
}
TARN_TEST_OWN_MAIN(runSupremaLogger)

#include "tst_supremalogger.moc"
