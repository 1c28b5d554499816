// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <support/frametesthelpers.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using Values = QMap<QString, QVariant>;

// Checks how TarnBaseDaemonSettings loads config.ini from a folder, which contents it refuses and
// what it holds afterwards. Each test prepares a temporary folder, calls fillFromConfigIni() on it
// and compares the getters. Rows are built by laying small changes over a valid service section,
// so a failing row differs from a working one in just the entry under test. The application name
// has to be set before any loading, because the sections HttpTestSvc and WssTestSvc carry it.
class tst_TarnBaseDaemonSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. The section names in the rows are "Http" or "Wss" followed by
    // this name, so a change here must be repeated in the keys and in the expected log texts.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("TestSvc")); }
    void readsConfigIni_data();
    void readsConfigIni();
    void readsHostAndMessageSize_data();
    void readsHostAndMessageSize();
    void docrootDefaultsToWorkingFolder();
    void clearKeepsUrlsAndDocroot();
};

// The smallest valid [service] section. The values are fixed because readsConfigIni() compares
// them with literals. One is written with braces and one without: both forms are expected to load.
static Values validService()
{
    return {{QStringLiteral("service/service_uuid"),
             QStringLiteral("{0b6f2d3e-1c53-4e2a-9d7e-2a1c4f5e6b7a}")},
            {QStringLiteral("service/api_key"),
             QStringLiteral("6a0d1f7e-3b2c-4d5e-8f90-112233445566")}};
}

// Lays the entries of `more` over a copy of `values`. QMap::insert() replaces an existing key, so
// the right side wins: ports with HttpTestSvc/port = 70001 on top holds 70001 in place of 8081,
// and WssTestSvc/port stays 8082.
static Values with(Values values, const Values &more)
{
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

// The port columns are compared in rows with ok = true; refused rows carry 0 there as filler.
void tst_TarnBaseDaemonSettings::readsConfigIni_data()
{
    QTest::addColumn<bool>("writeFile");
    QTest::addColumn<Values>("values");
    QTest::addColumn<bool>("ok");
    // A part of the captured log, not a whole line. When it is empty the log is not checked.
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<int>("wsPort");

    const Values ports{{QStringLiteral("HttpTestSvc/port"), 8081},
                       {QStringLiteral("WssTestSvc/port"), 8082}};
    // The values are not used here, as no file is written. The expected text stops before the
    // path, which differs from run to run with the temporary folder.
    QTest::addRow("missing file") << false << Values() << false
                                  << QStringLiteral("Не найден файл настроек: ") << 0 << 0;
    QTest::addRow("uuid without key")
        << true
        << with(ports, {{QStringLiteral("service/service_uuid"), QUuid::createUuid().toString()}})
        << false << QStringLiteral("В настройках [service] не указаны service_uuid либо api_key")
        << 0 << 0;
    // A key that is present but does not parse as a UUID is expected to give the same message as a
    // key left out in the row above.
    QTest::addRow("key not a uuid")
        << true
        << with(with(validService(), ports),
                {{QStringLiteral("service/api_key"), QStringLiteral("secret")}})
        << false << QStringLiteral("В настройках [service] не указаны service_uuid либо api_key")
        << 0 << 0;
    QTest::addRow("missing config_path folder")
        << true
        << with(with(validService(), ports),
                {{QStringLiteral("main/config_path"), QStringLiteral("/nonexistent/tarn")}})
        << false << QStringLiteral("Не найдена папка с конфигурацией: /nonexistent/tarn") << 0 << 0;
    QTest::addRow("empty config_path")
        << true
        << with(with(validService(), ports), {{QStringLiteral("main/config_path"), QString()}})
        << true << QString() << 8081 << 8082;
    QTest::addRow("ports absent")
        << true << validService() << false
        << QStringLiteral("Не заданы настройки ни Http сервера, ни webSocket сервера") << 0 << 0;
    // Port 0 counts as not set: the message is the same as with both entries absent.
    QTest::addRow("ports zero") << true
                                << with(validService(), {{QStringLiteral("HttpTestSvc/port"), 0},
                                                         {QStringLiteral("WssTestSvc/port"), 0}})
                                << false
                                << QStringLiteral(
                                       "Не заданы настройки ни Http сервера, ни webSocket сервера")
                                << 0 << 0;
    // Text must be reported with its value. Were it silently read as 0, the message about neither
    // server being set would come instead, and this row would fail.
    QTest::addRow("port not a number")
        << true
        << with(validService(), {{QStringLiteral("HttpTestSvc/port"), QStringLiteral("eighty")}})
        << false << QStringLiteral("Некорректный порт в [HttpTestSvc]->port: eighty") << 0 << 0;
    // Cut to 16 bits, 70001 would become 70001 - 65536 = 4465, a valid port. The row makes sure
    // that the number is refused before any such narrowing.
    QTest::addRow("http port above 65535")
        << true << with(with(validService(), ports), {{QStringLiteral("HttpTestSvc/port"), 70001}})
        << false << QStringLiteral("Некорректный порт в [HttpTestSvc]->port: 70001") << 0 << 0;
    // The http port is still the valid 8081: one bad port is enough to refuse the whole file.
    QTest::addRow("websocket port above 65535")
        << true << with(with(validService(), ports), {{QStringLiteral("WssTestSvc/port"), 70001}})
        << false << QStringLiteral("Некорректный порт в [WssTestSvc]->port: 70001") << 0 << 0;
    // The text ends at the opening bracket, so whatever reason follows it is not part of the
    // comparison.
    QTest::addRow("websocket host garbage")
        << true
        << with(with(validService(), ports),
                {{QStringLiteral("WssTestSvc/host"), QStringLiteral("no such host!")}})
        << false << QStringLiteral("Некорректный адрес в [WssTestSvc]->host: no such host! (") << 0
        << 0;
    // Five parts with a first one above 255 make this no IPv4 address, although it looks like one.
    QTest::addRow("http host garbage")
        << true
        << with(with(validService(), ports),
                {{QStringLiteral("HttpTestSvc/host"), QStringLiteral("300.1.2.3.4")}})
        << false << QStringLiteral("Некорректный адрес в [HttpTestSvc]->host: 300.1.2.3.4 (") << 0
        << 0;
    // Size suffixes are not understood: "32M" has to be refused, not read as 32.
    QTest::addRow("message size not a number")
        << true
        << with(with(validService(), ports),
                {{QStringLiteral("WssTestSvc/max_message_size"), QStringLiteral("32M")}})
        << false << QStringLiteral("Некорректное значение WssTestSvc/max_message_size: 32M") << 0
        << 0;
    // Unlike "32M" this is a proper number, so the row tests the range and not the parsing.
    QTest::addRow("incoming budget negative")
        << true
        << with(with(validService(), ports),
                {{QStringLiteral("WssTestSvc/max_incoming_size"), QStringLiteral("-1")}})
        << false << QStringLiteral("Некорректное значение WssTestSvc/max_incoming_size: -1") << 0
        << 0;
    QTest::addRow("stall time zero")
        << true
        << with(with(validService(), ports),
                {{QStringLiteral("WssTestSvc/incoming_stall_ms"), QStringLiteral("0")}})
        << false << QStringLiteral("Некорректное значение WssTestSvc/incoming_stall_ms: 0") << 0
        << 0;
    // One port is enough to load. The missing http port is still logged, but the result is true
    // and httpPort() stays 0.
    QTest::addRow("only websocket port")
        << true << with(validService(), {{QStringLiteral("WssTestSvc/port"), 9001}}) << true
        << QStringLiteral("Не указан порт для http сервера в [HttpTestSvc]->port") << 0 << 9001;
}

void tst_TarnBaseDaemonSettings::readsConfigIni()
{
    QFETCH(bool, writeFile);
    QFETCH(Values, values);
    QFETCH(bool, ok);
    QFETCH(QString, logged);
    QFETCH(int, httpPort);
    QFETCH(int, wsPort);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (writeFile)
        QVERIFY(FrameTest::writeConfig(dir.path(), values));
    // Must exist before fillFromConfigIni() runs, or the messages of the load would be missed.
    TestSupport::LogCapture log;
    TarnBaseDaemonSettings settings;
    QCOMPARE(settings.fillFromConfigIni(dir.path()), ok);
    // Checked ahead of the early return below: the file name has to be known after a refused load
    // too, even if there is no such file.
    QCOMPARE(settings.completeConfigFileName(),
             QDir(dir.path()).absoluteFilePath(QStringLiteral("config.ini")));
    if (!logged.isEmpty())
        QVERIFY2(log.allText().contains(logged), qPrintable(log.allText()));
    // What the other getters return after a refused load is left open by this test.
    if (!ok)
        return;
    QCOMPARE(settings.httpPort(), httpPort);
    QCOMPARE(settings.webSocketPort(), wsPort);
    QCOMPARE(settings.httpSettingsGroup(), QStringLiteral("HttpTestSvc"));
    QCOMPARE(settings.webSocketSettingsGroup(), QStringLiteral("WssTestSvc"));
    QCOMPARE(settings.serviceUuid(), QUuid::fromString(u"0b6f2d3e-1c53-4e2a-9d7e-2a1c4f5e6b7a"));
    QCOMPARE(settings.apiKey(), QUuid::fromString(u"6a0d1f7e-3b2c-4d5e-8f90-112233445566"));
}

// The rows hold just the [WssTestSvc] entries; readsHostAndMessageSize() puts the valid service
// section under them.
void tst_TarnBaseDaemonSettings::readsHostAndMessageSize_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<QHostAddress>("host");
    QTest::addColumn<qint64>("maxMessageSize");
    QTest::addColumn<qint64>("incomingBudget");
    QTest::addColumn<qint64>("stallMs");
    const Values port{{QStringLiteral("WssTestSvc/port"), 8082}};
    // Compared with the class's own constants, so a changed default does not break the row.
    QTest::addRow("defaults") << port << QHostAddress(QHostAddress::Any)
                              << TarnBaseDaemonSettings::defaultWebSocketMaxMessageSize
                              << TarnBaseDaemonSettings::defaultWebSocketIncomingBudget
                              << TarnBaseDaemonSettings::defaultWebSocketIncomingStallMs;
    // The expected sizes are cast because Qt Test requires the streamed type to match the column:
    // a plain int would not fit a qint64 column.
    QTest::addRow("address and sizes")
        << with(port, {{QStringLiteral("WssTestSvc/host"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("WssTestSvc/max_message_size"), 1000},
                       {QStringLiteral("WssTestSvc/max_incoming_size"), 5000},
                       {QStringLiteral("WssTestSvc/incoming_stall_ms"), 250}})
        << QHostAddress(QHostAddress::LocalHost) << qint64(1000) << qint64(5000) << qint64(250);
    // A name used to give a null address, which listens on every interface.
    QTest::addRow("name resolved")
        << with(port, {{QStringLiteral("WssTestSvc/host"), QStringLiteral("localhost")}})
        << QHostAddress(QHostAddress::LocalHost)
        << TarnBaseDaemonSettings::defaultWebSocketMaxMessageSize
        << TarnBaseDaemonSettings::defaultWebSocketIncomingBudget
        << TarnBaseDaemonSettings::defaultWebSocketIncomingStallMs;
}

void tst_TarnBaseDaemonSettings::readsHostAndMessageSize()
{
    QFETCH(Values, values);
    QFETCH(QHostAddress, host);
    QFETCH(qint64, maxMessageSize);
    QFETCH(qint64, incomingBudget);
    QFETCH(qint64, stallMs);
    QTemporaryDir dir;
    QVERIFY(FrameTest::writeConfig(dir.path(), with(validService(), values)));
    TarnBaseDaemonSettings settings;
    QVERIFY(settings.fillFromConfigIni(dir.path()));
    QCOMPARE(settings.webSocketHost(), host);
    QCOMPARE(settings.webSocketMaxMessageSize(), maxMessageSize);
    QCOMPARE(settings.webSocketIncomingBudget(), incomingBudget);
    QCOMPARE(settings.webSocketIncomingStallMs(), stallMs);
}

// The http port is there because a file without any port is refused; nothing listens on it. The
// docroot path and the application service address are left out on purpose, to see what replaces
// them.
void tst_TarnBaseDaemonSettings::docrootDefaultsToWorkingFolder()
{
    QTemporaryDir dir;
    QVERIFY(FrameTest::writeConfig(
        dir.path(), with(validService(), {{QStringLiteral("HttpTestSvc/port"), 1}})));
    TarnBaseDaemonSettings settings;
    QVERIFY(settings.fillFromConfigIni(dir.path()));
    QCOMPARE(settings.localCachePath(), QDir::current().absolutePath());
    QVERIFY(settings.applicationWssServiceUrl().isEmpty());
}

// Draws the line between what clear() resets (service, port, file name) and what has to survive it
// (application service address, docroot). All of these are filled first, so that a value that
// stays differs from one that was not set.
void tst_TarnBaseDaemonSettings::clearKeepsUrlsAndDocroot()
{
    QTemporaryDir dir;
    QVERIFY(FrameTest::writeConfig(
        dir.path(), with(validService(), {{QStringLiteral("HttpTestSvc/port"), 1},
                                          {QStringLiteral("connection/application_service_wss"),
                                           QStringLiteral("ws://app:9000/ws")},
                                          {QStringLiteral("http_docroot/path"), dir.path()}})));
    TarnBaseDaemonSettings settings;
    QVERIFY(settings.fillFromConfigIni(dir.path()));
    settings.clear();
    QVERIFY(settings.serviceUuid().isNull());
    QCOMPARE(settings.httpPort(), 0);
    QVERIFY(settings.completeConfigFileName().isEmpty());
    QCOMPARE(settings.applicationWssServiceUrl(), QUrl(QStringLiteral("ws://app:9000/ws")));
    // Goes through QDir like the expected value in the docroot test, so both sides are absolute
    // paths in Qt's notation.
    QCOMPARE(settings.localCachePath(), QDir(dir.path()).absolutePath());
}

TARN_TEST_GUILESS_MAIN(tst_TarnBaseDaemonSettings)
#include "tst_tarnbasedaemonsettings.moc"
