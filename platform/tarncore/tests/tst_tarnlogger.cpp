// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarnlogger.h>

#include <support/testclasses.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

// Writes messages through TarnLogger and reads the resulting files back to check line format,
// escaping, level filtering, settings and the limits on files and folder. Lines are judged against
// the shared linePattern, whose groups are time, level, category, text, source file, line number
// and function. init() gives each test an empty temporary folder, and the test points its logger
// there before writing. Most tests use a local logger; the last two configure the shared instance,
// install it as Qt's message handler and put the default handler back before reading the file.
Q_LOGGING_CATEGORY(lcLoggerTest, "tarn.loggertest")

static const QRegularExpression linePattern(QStringLiteral(
    R"(^(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}) (DEBUG|INFO|WARNING|CRITICAL|FATAL) \[([^\]]*)\] (.*) \((.+):(\d+), (.*)\)$)"));

// A file that can't be opened gives an empty list, so callers check the size before they use
// first(). Skipping empty parts removes the piece after the final line feed, but it also hides
// blank lines in the file.
static QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class tst_TarnLogger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writesFormattedLineToPrefixedFile_data();
    void writesFormattedLineToPrefixedFile();
    void lineBreakersAreEscaped_data();
    void lineBreakersAreEscaped();
    void minimumLevelFromSettings();
    void noFileWithoutFileLogger();
    void settingsJson_data();
    void settingsJson();
    void folderBounds_data();
    void folderBounds();
    void busyDayGoesOnInParts();
    void defaultLevelWritesNoDebugLine();
    void handlerRoutesQtMessages();
    void concurrentMessagesStayWholeLines();

private:
    // Holds the folder of the current test; replacing it deletes the previous folder with its
    // files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QtTest calls this before each test and, for tests with data, before each row. Rows that write
// under the same file name therefore don't see one another's lines, which the checks for exactly
// one line rely on.
void tst_TarnLogger::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_TarnLogger::writesFormattedLineToPrefixedFile_data()
{
    // The message type travels as an int and is cast back to QtMsgType in the test.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("level");
    QTest::addRow("debug") << int(QtDebugMsg) << "DEBUG";
    QTest::addRow("info") << int(QtInfoMsg) << "INFO";
    QTest::addRow("warning") << int(QtWarningMsg) << "WARNING";
    QTest::addRow("critical") << int(QtCriticalMsg) << "CRITICAL";
}

void tst_TarnLogger::writesFormattedLineToPrefixedFile()
{
    QFETCH(int, type);
    QFETCH(QString, level);
    TarnLogger logger;
    logger.setLogDirectory(m_dir->path());
    logger.setLogFilePrefix(QStringLiteral("TarnDecisionServer"));
    // Given as a plain number here, where other tests use the named values; the checks below need
    // it to select file output.
    logger.setLoggerTypes(2);
    TarnLoggerSettings settings; // debug lines only on request
    // The default minimum is info, so without this the "debug" row would find no line.
    settings.setMinimumLevel(QtDebugMsg);
    logger.setLoggerSettings(settings);
    // A context built by hand makes file, line and function known in advance. It stores bare
    // pointers, so the strings must outlive it, as literals do.
    const QMessageLogContext context("source/file.cpp", 42, "void f()", "tarn.test");
    // The Cyrillic text shows that the file is written as UTF-8, since readLines() decodes it as
    // such.
    logger.writeMessage(QtMsgType(type), context, QStringLiteral("Служба запущена"));

    const QString path =
        m_dir->filePath(QStringLiteral("TarnDecisionServer_") +
                        QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".log"));
    QCOMPARE(logger.currentLogFilePath(), path);
    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 1);
    const auto match = linePattern.match(lines.first());
    QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
    // The pattern only counts digits and would accept a month 99; parsing the text rejects
    // impossible dates and times.
    QVERIFY(QDateTime::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                .isValid());
    QCOMPARE(match.captured(2), level);
    QCOMPARE(match.captured(3), QStringLiteral("tarn.test"));
    QCOMPARE(match.captured(4), QStringLiteral("Служба запущена"));
    QCOMPARE(match.captured(5), QStringLiteral("source/file.cpp"));
    QCOMPARE(match.captured(6), QStringLiteral("42"));
    QCOMPARE(match.captured(7), QStringLiteral("void f()"));
}

// Each forged text is an "a", one breaking character and a tail that looks like the start of a log
// line. Written raw, it would show readers a second, CRITICAL entry that nobody logged.
void tst_TarnLogger::lineBreakersAreEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    const QString tail = QStringLiteral("17.12.2026 05:00:00.000 CRITICAL [default] forged");
    const auto forged = [&tail](char16_t breaker) {
        return QStringLiteral("a") + QChar(breaker) + tail;
    };
    QTest::addRow("line feed") << forged(u'\n') << QStringLiteral("a\\n") + tail;
    QTest::addRow("carriage return") << forged(u'\r') << QStringLiteral("a\\r") + tail;
    QTest::addRow("vertical tab") << forged(0x0b) << QStringLiteral("a\\x0b") + tail;
    QTest::addRow("form feed") << forged(0x0c) << QStringLiteral("a\\x0c") + tail;
    QTest::addRow("file separator") << forged(0x1c) << QStringLiteral("a\\x1c") + tail;
    QTest::addRow("DEL") << forged(0x7f) << QStringLiteral("a\\x7f") + tail;
    // 0x80 and 0x9f are the two ends of the C1 control range; a range check that is off by one
    // fails on one of these rows.
    QTest::addRow("first C1") << forged(0x80) << QStringLiteral("a\\x80") + tail;
    QTest::addRow("NEL") << forged(0x85) << QStringLiteral("a\\x85") + tail;
    QTest::addRow("CSI") << forged(0x9b) << QStringLiteral("a\\x9b") + tail;
    QTest::addRow("last C1") << forged(0x9f) << QStringLiteral("a\\x9f") + tail;
    QTest::addRow("line separator") << forged(0x2028) << QStringLiteral("a\\u2028") + tail;
    QTest::addRow("paragraph separator") << forged(0x2029) << QStringLiteral("a\\u2029") + tail;
    // Printable neighbours of the ranges stay as they are.
    const QString kept = QStringLiteral("~ \u00a0\u00e9 \u2027\u202a ё Служба");
    QTest::addRow("printable text") << kept << kept;
}

// A text from outside never ends its log line early for any reader: the escaped line is one
// line whether split at line feeds or as Python's splitlines() and many viewers split it.
void tst_TarnLogger::lineBreakersAreEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    const QMessageLogContext context("source/file.cpp", 7, "void f()", "tarn.test");
    // formatMessage() is static and returns the finished line, so this test needs neither a logger
    // object nor a file.
    const QString line =
        TarnLogger::formatMessage(QDateTime::currentDateTime(), QtInfoMsg, context, text);
    // The final line feed is the one raw break allowed. It is cut off with chopped(1) before the
    // search, which would otherwise find it in every line.
    QVERIFY(line.endsWith(QLatin1Char('\n')));
    // Covers all characters below 0x20, tab included, then DEL with the C1 range, and the two
    // separators. Being static, it is compiled once for all rows.
    static const QRegularExpression breakers(
        QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}-\\x{9f}\\x{2028}\\x{2029}]"));
    QVERIFY2(!line.chopped(1).contains(breakers), qPrintable(line));
    const auto match = linePattern.match(line.chopped(1));
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(match.captured(4), written);
}

// Debug and info lie below "warning" and must be dropped, while critical passes. The numeric order
// of QtMsgType doesn't follow severity: QtInfoMsg has a higher number than QtWarningMsg, so
// comparing the raw values would let the info line through.
void tst_TarnLogger::minimumLevelFromSettings()
{
    TarnLogger logger;
    logger.setLogDirectory(m_dir->path());
    logger.setLogFilePrefix(QStringLiteral("svc"));
    logger.setLoggerTypes(TarnLogger::FileLogger);
    TarnLoggerSettings settings;
    settings.setJsonSettings(QJsonObject{{QStringLiteral("min_level"), QStringLiteral("warning")}});
    logger.setLoggerSettings(settings);
    const QMessageLogContext context("f.cpp", 1, "g", "default");
    logger.writeMessage(QtDebugMsg, context, QStringLiteral("dropped debug"));
    logger.writeMessage(QtInfoMsg, context, QStringLiteral("dropped info"));
    logger.writeMessage(QtCriticalMsg, context, QStringLiteral("kept critical"));
    const QStringList lines = readLines(logger.currentLogFilePath());
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains(QStringLiteral("kept critical")));
}

void tst_TarnLogger::noFileWithoutFileLogger()
{
    TarnLogger logger;
    logger.setLogDirectory(m_dir->path());
    logger.setLoggerTypes(TarnLogger::NoLogger);
    logger.writeMessage(QtInfoMsg, QMessageLogContext(), QStringLiteral("x"));
    QVERIFY(!QFile::exists(logger.currentLogFilePath()));
}

void tst_TarnLogger::settingsJson_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("directory");
    QTest::addRow("empty keeps defaults") << QJsonObject() << int(QtInfoMsg) << QString();
    QTest::addRow("debug on request")
        << QJsonObject{{QStringLiteral("min_level"), QStringLiteral("debug")}} << int(QtDebugMsg)
        << QString();
    // "Critical" with a capital is accepted, so level names are matched without regard to case,
    // unlike controller type names.
    QTest::addRow("critical and folder")
        << QJsonObject{{QStringLiteral("min_level"), QStringLiteral("Critical")},
                       {QStringLiteral("log_path"), QStringLiteral("/var/log/tarn")}}
        << int(QtCriticalMsg) << QStringLiteral("/var/log/tarn");
    QTest::addRow("unknown level ignored")
        << QJsonObject{{QStringLiteral("min_level"), QStringLiteral("loud")}} << int(QtInfoMsg)
        << QString();
    // Numbers where strings are expected leave both settings at their defaults: info and an empty
    // folder.
    QTest::addRow("wrong types ignored")
        << QJsonObject{{QStringLiteral("min_level"), 3}, {QStringLiteral("log_path"), 5}}
        << int(QtInfoMsg) << QString();
}

void tst_TarnLogger::settingsJson()
{
    QFETCH(QJsonObject, json);
    QFETCH(int, level);
    QFETCH(QString, directory);
    TarnLoggerSettings settings;
    settings.setJsonSettings(json);
    QCOMPARE(int(settings.minimumLevel()), level);
    QCOMPARE(settings.logDirectory(), directory);
    // Feeding the exported JSON to a second object shows that jsonSettings() writes what
    // setJsonSettings() reads, also for settings left at their defaults.
    TarnLoggerSettings again;
    again.setJsonSettings(settings.jsonSettings());
    QCOMPARE(int(again.minimumLevel()), level);
    QCOMPARE(again.logDirectory(), directory);
}

// Old files of the prefix in the folder, oldest first; each is 1 KiB, last written an hour
// short of 1 ... count days ago.
static QStringList writeOldFiles(const QDir &folder, const QString &prefix, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        // With a count of 10 the first file is 10 days old and the last 1 day, so an index in the
        // returned list rises as age falls. Today's file is left for the logger to create.
        const int daysAgo = count - i;
        const QString name = prefix + QLatin1Char('_') +
                             QDate::currentDate().addDays(-daysAgo).toString(Qt::ISODate) +
                             QStringLiteral(".log");
        QFile file(folder.filePath(name));
        // The empty list makes the caller's size check fail, so a test can't go on with only some
        // of its files.
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(QByteArray(1024, 'x'));
        file.flush(); // written before its time is set
        // The extra hour keeps a file clear of the age limit. The one named 4 days ago is 3 days
        // and 23 hours old, so it stays within a limit of 4 days.
        file.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo).addSecs(3600),
                         QFileDevice::FileModificationTime);
        names.append(name);
    }
    return names;
}

void tst_TarnLogger::folderBounds_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<int>("oldFiles");
    QTest::addColumn<int>("removedOldest");
    // 1 MiB keeps ten files of 1 KiB.
    QTest::addRow("within the bound")
        << QJsonObject{{QStringLiteral("max_folder_mb"), 1}} << 10 << 0;
    // Of ten files, those from 10 down to 5 days ago are past the limit and go, which makes 6; the
    // four from 4 down to 1 day ago stay.
    QTest::addRow("past the age") << QJsonObject{{QStringLiteral("max_age_days"), 4}} << 10 << 6;
    QTest::addRow("all younger than the age")
        << QJsonObject{{QStringLiteral("max_age_days"), 100}} << 3 << 0;
}

void tst_TarnLogger::folderBounds()
{
    QFETCH(QJsonObject, settings);
    QFETCH(int, oldFiles);
    QFETCH(int, removedOldest);
    const QDir folder(m_dir->path());
    const QStringList names = writeOldFiles(folder, QStringLiteral("svc"), oldFiles);
    QCOMPARE(names.size(), oldFiles);
    // Far older than any age limit in the rows but under another prefix, so it must survive: the
    // limits apply to the logger's own files.
    QFile foreign(folder.filePath(QStringLiteral("other_2001-01-01.log")));
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    QVERIFY(foreign.setFileTime(QDateTime::currentDateTime().addYears(-20),
                                QFileDevice::FileModificationTime));
    foreign.close();

    // The logger types are not set here, so the test also relies on file output being on by
    // default.
    TarnLogger logger;
    logger.setLogDirectory(folder.path());
    logger.setLogFilePrefix(QStringLiteral("svc"));
    TarnLoggerSettings loggerSettings;
    loggerSettings.setJsonSettings(settings);
    logger.setLoggerSettings(loggerSettings);
    // The folder is checked right after this one message, so the old files must be gone by the
    // time writeMessage() returns.
    logger.writeMessage(QtInfoMsg, QMessageLogContext(), QStringLiteral("today"));

    // With removedOldest at 6, names 0 to 5 must be missing and 6 to 9 present.
    for (int i = 0; i < oldFiles; ++i)
        QCOMPARE(folder.exists(names.at(i)), i >= removedOldest);
    QVERIFY(QFile::exists(logger.currentLogFilePath()));
    QVERIFY(foreign.exists());
}

// A day's file grows into parts; over the folder's bound the oldest files go first, whole
// days before the parts of today, and the part being written stays.
void tst_TarnLogger::busyDayGoesOnInParts()
{
    const QDir folder(m_dir->path());
    const QStringList names = writeOldFiles(folder, QStringLiteral("busy"), 3);
    QCOMPARE(names.size(), 3);
    TarnLogger logger;
    logger.setLogDirectory(folder.path());
    logger.setLogFilePrefix(QStringLiteral("busy"));
    TarnLoggerSettings settings;
    // 64 KiB for the folder and 8 KiB for a file leave room for at most eight full parts. The
    // limits are set in bytes because max_folder_mb, as used above, is far too coarse for a quick
    // test.
    settings.setMaxFolderBytes(64 << 10);
    settings.setMaxFileBytes(8 << 10);
    logger.setLoggerSettings(settings);
    // 2000 messages of 200 characters are 400,000 bytes even without time and level, over six
    // times the folder's limit. Parts of today must therefore be removed as well, not just the
    // three old files.
    const QString text(200, QLatin1Char('y'));
    for (int i = 0; i < 2000; ++i)
        logger.writeMessage(QtInfoMsg, QMessageLogContext(), text);

    // The pattern matches the old files and today's parts alike, so the total covers all that the
    // folder limit counts.
    const QFileInfoList files = folder.entryInfoList({QStringLiteral("busy_*.log")}, QDir::Files);
    qint64 total = 0;
    for (const QFileInfo &file : files) {
        total += file.size();
        // The shift binds tighter than the comparison, so this reads as size <= 8192.
        QVERIFY2(file.size() <= 8 << 10, qPrintable(file.fileName()));
    }
    QVERIFY2(total <= 64 << 10, qPrintable(QString::number(total)));
    for (const QString &name : names)
        QVERIFY2(!folder.exists(name), qPrintable(name));
    const QString current = logger.currentLogFilePath();
    QVERIFY(QFile::exists(current));
    // After so many parts, the file in use can't have the plain dated name that the day's first
    // file gets. How a part is marked is left open.
    QVERIFY2(
        current.endsWith(QStringLiteral(".log")) &&
            !current.endsWith(QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".log")),
        qPrintable(current));
    QVERIFY(readLines(current).last().contains(text));
}

// No settings are passed, so this checks the logger's own default level rather than that of a
// TarnLoggerSettings object.
void tst_TarnLogger::defaultLevelWritesNoDebugLine()
{
    TarnLogger logger;
    logger.setLogDirectory(m_dir->path());
    logger.setLogFilePrefix(QStringLiteral("quiet"));
    const QMessageLogContext context("f.cpp", 1, "g", "default");
    logger.writeMessage(QtDebugMsg, context, QStringLiteral("a debug step"));
    logger.writeMessage(QtInfoMsg, context, QStringLiteral("a state change"));
    const QStringList lines = readLines(logger.currentLogFilePath());
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains(QStringLiteral("INFO")));
}

void tst_TarnLogger::handlerRoutesQtMessages()
{
    // The instance is shared by the whole process and keeps its folder, prefix and types after the
    // test, so the next test that uses it sets all three again.
    TarnLogger *logger = TarnLogger::instance();
    QVERIFY(logger);
    logger->setLogDirectory(m_dir->path());
    logger->setLogFilePrefix(QStringLiteral("handler"));
    logger->setLoggerTypes(TarnLogger::FileLogger);
    TarnLogger::initLogsHandler();
    // The macro supplies file, line and function of this very place. Qt leaves them out of release
    // builds unless QT_MESSAGELOGCONTEXT is defined, and the checks below need them.
    qCInfo(lcLoggerTest) << "through the handler";
    // Puts Qt's default handler back before the checks, so that no later message adds a line to
    // the file being counted.
    qInstallMessageHandler(nullptr);

    const QStringList lines = readLines(logger->currentLogFilePath());
    QCOMPARE(lines.size(), 1);
    const auto match = linePattern.match(lines.first());
    QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
    QCOMPARE(match.captured(3), QStringLiteral("tarn.loggertest"));
    QCOMPARE(match.captured(4), QStringLiteral("through the handler"));
    // Named from the top of the tree, whichever folder the tree was built in.
    QCOMPARE(match.captured(5), QStringLiteral("platform/tarncore/tests/tst_tarnlogger.cpp"));
    // Compilers spell out the function signature differently, so only the method's name is looked
    // for.
    QVERIFY(match.captured(7).contains(QStringLiteral("handlerRoutesQtMessages")));
}

// Eight threads log 250 messages each through the handler while this thread replaces the settings
// 50 times. Lost, merged or torn lines would show in the count or in the pattern check; the order
// of lines between threads is not checked.
void tst_TarnLogger::concurrentMessagesStayWholeLines()
{
    TarnLogger *logger = TarnLogger::instance();
    logger->setLogDirectory(m_dir->path());
    logger->setLogFilePrefix(QStringLiteral("threads"));
    logger->setLoggerTypes(TarnLogger::FileLogger);
    TarnLogger::initLogsHandler();
    constexpr int threadCount = 8;
    constexpr int messagesPerThread = 250;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is copied because the loop changes it while threads already run; messagesPerThread is
        // a constant and needs no capture. QThread::create() leaves ownership to the caller, here
        // to the unique_ptr.
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < messagesPerThread; ++i)
                qCInfo(lcLoggerTest, "thread %d message %d", t, i);
        }));
        threads.back()->start();
    }
    // Settings change while the threads write.
    for (int i = 0; i < 50; ++i)
        logger->setLoggerSettings(TarnLoggerSettings());
    // All threads must end before the handler is removed, or their remaining messages would go to
    // Qt's default handler and be missing from the file. Each wait lasts at most 60 seconds, so a
    // deadlock in the logger fails the test instead of hanging it.
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    qInstallMessageHandler(nullptr);

    const QStringList lines = readLines(logger->currentLogFilePath());
    // All 2000 lines are expected in the current file alone. This needs the default settings to
    // let info messages through and to allow a file large enough not to be split here.
    QCOMPARE(lines.size(), threadCount * messagesPerThread);
    for (const QString &line : lines)
        QVERIFY2(linePattern.match(line).hasMatch(), qPrintable(line));
}

TARN_TEST_GUILESS_MAIN(tst_TarnLogger)
#include "tst_tarnlogger.moc"
