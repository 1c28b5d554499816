// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The event file of the autonomous devices: its lines, its queries by device and range, its
// expiry, and the events kept while the file cannot be opened.
#include "supremaautonomousfilelogger.h"

#include <support/testclasses.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using Logging::SupremaAutonomousFileLogger;

namespace {

// Exercises the event file by writing through the logger, or directly to disk, and comparing both
// the query results and the raw bytes. Each test gets its own temporary folder from init, and
// path() names the event file inside it, so no lines pass from one test to the next. The helpers
// make events with whole-second times, because the file stores seconds. Expected log messages are
// registered before the call that prints them, since a registered message that never comes fails
// the test.
TarnAutonomousControllerEvent makeEvent(const QUuid &device, int type, qint64 seconds)
{
    TarnAutonomousControllerEvent result;
    result.deviceId = device;
    result.eventType = type;
    result.dateTime = QDateTime::fromSecsSinceEpoch(seconds);
    return result;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one, so callers see a wrong line
    // count instead of an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failed check returns only from this helper. The test that called it runs on, though it is
    // already marked as failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed when this function returns, so the content is on disk before a logger
    // opens it.
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class tst_SupremaAutonomousFileLogger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyLineWrittenAtOnce();
    void linesReadBack();
    void halfOpenRange();
    void devicesSeeAndClearOwnLines();
    void expiry_data();
    void expiry();
    void pendingUntilFileOpens_data();
    void pendingUntilFileOpens();
    void standardLocation();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("events.txt")); }
    std::unique_ptr<QTemporaryDir> m_dir;
    // Made once for the test object, so the tests share this id but not the folder.
    const QUuid m_device = QUuid::createUuid();
};

void tst_SupremaAutonomousFileLogger::init()
{
    // Replacing the pointer deletes the previous test's folder with its files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_SupremaAutonomousFileLogger::everyLineWrittenAtOnce()
{
    SupremaAutonomousFileLogger logger(path());
    for (int i = 0; i < 120; ++i) {
        logger.addEvent(makeEvent(m_device, 10, 1700000000 + i));
        // Another reader sees each line as soon as it is written.
        QCOMPARE(fileContent(path()).count('\n'), i + 1);
    }
    // A line holds the device id without braces, the event type and the seconds since 1970,
    // separated by semicolons.
    QCOMPARE(
        fileContent(path()).split('\n').first(),
        QStringLiteral("%1;10;1700000000").arg(m_device.toString(QUuid::WithoutBraces)).toUtf8());
    QCOMPARE(logger.getLogs(m_device, QDateTime(), QDateTime()).size(), 120);
}

void tst_SupremaAutonomousFileLogger::linesReadBack()
{
    const QByteArray id = m_device.toString(QUuid::WithoutBraces).toUtf8();
    // Two good lines of m_device surround one whose id is not a UUID and one without a time. The
    // queries below must find the good lines under m_device, the one with the bad id under the
    // null id, and the one without a time under neither.
    writeFile(path(), id + ";10;1700000000\n" + "abc;10;1700000001\n" + id + ";10\n" + id +
                          ";2;3000000000\n");
    SupremaAutonomousFileLogger logger(path());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("строки 2$")));
    const QList<TarnAutonomousControllerEvent> mine =
        logger.getLogs(m_device, QDateTime(), QDateTime());
    QCOMPARE(mine.size(), 2);
    QCOMPARE(mine[0].eventType, 10);
    // Beyond the 32-bit range: read as written, not as 1970.
    QCOMPARE(mine[1].dateTime.toSecsSinceEpoch(), qint64(3000000000));
    QCOMPARE(mine[1].dateTime.toUTC().date().year(), 2065);
    // Each query reads the file again and warns again, and one registration covers one message, so
    // it is repeated here.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("строки 2$")));
    const QList<TarnAutonomousControllerEvent> unknown =
        logger.getLogs(QUuid(), QDateTime(), QDateTime());
    QCOMPARE(unknown.size(), 1);
    QCOMPARE(unknown[0].dateTime.toSecsSinceEpoch(), qint64(1700000001));
    // A new line follows the last one.
    logger.addEvent(makeEvent(m_device, 11, 1700000005));
    QVERIFY(fileContent(path()).endsWith(id + ";2;3000000000\n" + id + ";11;1700000005\n"));
}

void tst_SupremaAutonomousFileLogger::halfOpenRange()
{
    SupremaAutonomousFileLogger logger(path());
    // The start belongs to the range and the end does not: of these times, 99 is too early, 100
    // and 150 are found, and 200 and 201 are left out.
    for (qint64 t : {99, 100, 150, 200, 201})
        logger.addEvent(makeEvent(m_device, 10, t));
    const QList<TarnAutonomousControllerEvent> events = logger.getLogs(
        m_device, QDateTime::fromSecsSinceEpoch(100), QDateTime::fromSecsSinceEpoch(200));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].dateTime.toSecsSinceEpoch(), qint64(100));
    QCOMPARE(events[1].dateTime.toSecsSinceEpoch(), qint64(150));
}

void tst_SupremaAutonomousFileLogger::devicesSeeAndClearOwnLines()
{
    const QUuid other = QUuid::createUuid();
    SupremaAutonomousFileLogger logger(path());
    // The lines of the two devices alternate, so clearing one device has to pick its lines from
    // between the other's.
    for (int i = 0; i < 3; ++i) {
        logger.addEvent(makeEvent(m_device, 10, 1000 + i));
        logger.addEvent(makeEvent(other, 11, 1000 + i));
    }
    QCOMPARE(logger.getLogs(m_device, QDateTime(), QDateTime()).size(), 3);
    QVERIFY(logger.clearLogs(m_device));
    QVERIFY(logger.getLogs(m_device, QDateTime(), QDateTime()).isEmpty());
    const QList<TarnAutonomousControllerEvent> left =
        logger.getLogs(other, QDateTime(), QDateTime());
    QCOMPARE(left.size(), 3);
    QCOMPARE(left.last().eventType, 11);
    logger.addEvent(makeEvent(m_device, 10, 2000));
    // Three lines of the other device are left, and the new one makes four, which shows that
    // writing goes on correctly after the clearing.
    QCOMPARE(fileContent(path()).count('\n'), 4);
}

void tst_SupremaAutonomousFileLogger::expiry_data()
{
    const qint64 today = QDateTime::currentSecsSinceEpoch();
    // Thirty days back, or 2592000 seconds, which is old enough to be expired.
    const qint64 old = today - 30 * 86400;
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("left");
    // An old line behind a current one stays, because the cut covers only the expired lines at the
    // start of the file.
    QTest::newRow("today first") << QList<qint64>{today, old} << false << 2;
    QTest::newRow("all old") << QList<qint64>{old, old + 1} << true << 0;
    // The first line goes and the cut stops at the current one, so the old line after it is kept
    // and two remain.
    QTest::newRow("leading old only") << QList<qint64>{old, today, old} << true << 2;
    QTest::newRow("empty file") << QList<qint64>{} << false << 0;
}

void tst_SupremaAutonomousFileLogger::expiry()
{
    QFETCH(QList<qint64>, times);
    QFETCH(bool, cut);
    QFETCH(int, left);
    SupremaAutonomousFileLogger logger(path());
    for (qint64 t : times)
        logger.addEvent(makeEvent(m_device, 10, t));
    // The result tells whether anything was cut, so an empty file gives false.
    QCOMPARE(logger.clearExpiredLogs(), cut);
    QCOMPARE(logger.getLogs(m_device, QDateTime(), QDateTime()).size(), left);
    // Written after the cut to show that the logger still appends at the end. The time 5 is long
    // expired, but adding an event does not remove it.
    logger.addEvent(makeEvent(m_device, 11, 5));
    QVERIFY(fileContent(path()).endsWith(";11;5\n"));
    QCOMPARE(fileContent(path()).count('\n'), left + 1);
}

void tst_SupremaAutonomousFileLogger::pendingUntilFileOpens_data()
{
    QTest::addColumn<bool>("queryFirst");
    QTest::newRow("next event opens") << false;
    QTest::newRow("query opens") << true;
}

void tst_SupremaAutonomousFileLogger::pendingUntilFileOpens()
{
    QFETCH(bool, queryFirst);
    // A folder where the file should be: it cannot be opened.
    QVERIFY(QDir().mkpath(path()));
    // Four failures are expected in all: this one is registered before the logger is built, and
    // the loop registers one more for each event.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                            "^.*Не удалось открыть файл логирования ")));
    SupremaAutonomousFileLogger logger(path());
    for (int i = 0; i < 3; ++i) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "Не удалось открыть файл логирования ")));
        logger.addEvent(makeEvent(m_device, 10, 100 + i));
    }
    // With the folder gone the path is free, so the next attempt to open the file can succeed and
    // the kept events can be written.
    QVERIFY(QDir(path()).removeRecursively());
    QList<qint64> expected{100, 101, 102};
    if (queryFirst) {
        // The query itself opens the file and returns the three kept events, with no new event
        // needed.
        QCOMPARE(logger.getLogs(m_device, QDateTime(), QDateTime()).size(), 3);
    } else {
        // The new event must come after the kept ones, so the expected order is 100, 101, 102,
        // 103.
        logger.addEvent(makeEvent(m_device, 10, 103));
        expected.append(103);
    }
    QList<qint64> times;
    for (const TarnAutonomousControllerEvent &e :
         logger.getLogs(m_device, QDateTime(), QDateTime()))
        times.append(e.dateTime.toSecsSinceEpoch());
    // Compares the order as well as the content: nothing may be lost, doubled or moved.
    QCOMPARE(times, expected);
}

void tst_SupremaAutonomousFileLogger::standardLocation()
{
    // Set before the logger is built, because the default constructor chooses the file's place
    // from the cache location.
    qputenv("XDG_CACHE_HOME", m_dir->path().toUtf8());
    {
        SupremaAutonomousFileLogger logger;
        QVERIFY2(logger.fileName().startsWith(m_dir->path() + QLatin1Char('/')),
                 qPrintable(logger.fileName()));
        QVERIFY(logger.fileName().endsWith(QStringLiteral("/suprema_device_events_log.txt")));
        logger.addEvent(makeEvent(m_device, 10, 1));
        // Shows that the logger can create its file at the standard place, not only name it.
        QVERIFY(QFile::exists(logger.fileName()));
    }
}

TARN_TEST_GUILESS_MAIN(tst_SupremaAutonomousFileLogger)
#include "tst_supremaautonomousfilelogger.moc"
