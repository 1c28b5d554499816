// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "frametesthelpers.h"

#include <support/childprocess.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// The real TarnFrameService binary, copied into a folder of its own (config.ini lives next to it).
class tst_System_FrameService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and replaces the folder, which deletes the previous one with
    // its contents. A config.ini written by one test therefore cannot change how the next one
    // starts.
    void init();
    void exitsWithoutConfig();
    void servesAndStopsOnSigterm();
    void writesConfigOnFirstRun();

private:
    QString copyBinary();
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_System_FrameService::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Returns the path of the copy, or an empty string when copying failed, so callers must check it
// before starting the process.
QString tst_System_FrameService::copyBinary()
{
    const QString target = m_dir->filePath(QStringLiteral("TarnFrameService"));
    return QFile::copy(QStringLiteral(FRAME_SERVICE_BINARY), target) ? target : QString();
}

// With --no-default-config and no config.ini the service must stop by itself. That is an orderly
// exit with code 0 and a message, not a crash, and no file may be created.
void tst_System_FrameService::exitsWithoutConfig()
{
    const QString binary = copyBinary();
    QVERIFY(!binary.isEmpty());
    const auto result = TestSupport::runProcess(binary, {QStringLiteral("--no-default-config")},
                                                m_dir->path(), 30000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    // Both channels are joined, so the check does not depend on which of them the message was
    // written to.
    const QString output = QString::fromUtf8(result.standardError + result.standardOutput);
    QVERIFY2(output.contains(
                 QStringLiteral("Не удалось загрузить настройки из файла (%1), служба остановлена!")
                     .arg(m_dir->filePath(QStringLiteral("config.ini")))),
             qPrintable(output));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("config.ini"))));
}

// QVERIFY and QCOMPARE return from this helper alone, not from the test, so callers have to ask
// QTest::currentTestFailed() afterwards. The ports are written once both address lines have been
// seen; before that they keep the caller's values.
static void checkServesAndStops(QProcess &process, quint16 *httpPort, quint16 *wsPort)
{
    QByteArray seen;
    // The service prints the address of each server, and the port is captured from that line. The
    // output read so far is collected in seen and shown if the line does not come within 30
    // seconds.
    const auto http = TestSupport::waitForLine(
        process, QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)$")), 30000,
        &seen);
    QVERIFY2(http.hasMatch(), seen.constData());
    const auto ws = TestSupport::waitForLine(
        process, QRegularExpression(QStringLiteral("^ws://127\\.0\\.0\\.1:(\\d+)$")), 30000, &seen);
    QVERIFY2(ws.hasMatch(), seen.constData());
    *httpPort = quint16(http.captured(1).toUInt());
    *wsPort = quint16(ws.captured(1).toUInt());

    const auto reply = FrameTest::httpRequest(*httpPort, "GET", "/api/1.0/state");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QVERIFY(reply->json().contains(QStringLiteral("execution_time")));
    FrameTest::WsClient client;
    QVERIFY(client.open(*wsPort));
    // The echo method returns its params as the result, so the reply proves the way through the
    // WebSocket server in both directions. The id must come back as the number 3.
    const auto echo = client.call(R"({"jsonrpc":"2.0","method":"echo","id":3,"params":{"a":1}})");
    QVERIFY(echo);
    QCOMPARE(echo->value(QStringLiteral("id")), QJsonValue(3));
    QCOMPARE(echo->value(QStringLiteral("result")).toObject().value(QStringLiteral("a")),
             QJsonValue(1));

    process.terminate(); // SIGTERM
    QVERIFY(process.waitForFinished(30000));
    // A process that does not handle SIGTERM is ended by the signal and reported as CrashExit, so
    // NormalExit with code 0 shows that the service caught it and shut down.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// Starts the service, uses both servers and stops it with SIGTERM.
static void runService(const QString &binary, const QStringList &arguments, quint16 *httpPort,
                       quint16 *wsPort)
{
    QProcess process;
    // Merged so that the address lines are found whether they are printed to standard output or
    // standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QFileInfo(binary).absolutePath());
    process.start(binary, arguments);
    QVERIFY(process.waitForStarted());
    checkServesAndStops(process, httpPort, wsPort);
    // After a failed check the service may still be running. It is killed and waited for, so that
    // it does not hold its ports or its folder when the next test starts.
    if (QTest::currentTestFailed()) {
        process.kill();
        process.waitForFinished();
    }
}

void tst_System_FrameService::servesAndStopsOnSigterm()
{
    const QString binary = copyBinary();
    QVERIFY(!binary.isEmpty());
    // Ports are picked in advance and written to the config; comparing them with the printed ones
    // at the end proves that the config was used.
    const quint16 httpPort = FrameTest::freePort();
    const quint16 wsPort = FrameTest::freePort();
    QVERIFY(FrameTest::writeConfig(
        m_dir->path(), {{QStringLiteral("service/service_uuid"), QUuid::createUuid().toString()},
                        {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
                        {QStringLiteral("HttpTarnFrameService/host"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("HttpTarnFrameService/port"), httpPort},
                        {QStringLiteral("WssTarnFrameService/host"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("WssTarnFrameService/port"), wsPort}}));
    quint16 seenHttp = 0;
    quint16 seenWs = 0;
    runService(binary, {QStringLiteral("--no-default-config")}, &seenHttp, &seenWs);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seenHttp, httpPort);
    QCOMPARE(seenWs, wsPort);
}

// Without the flag and without a config the service makes its own. The ports are not known
// beforehand, so they are read from the output and then compared with those stored in config.ini.
void tst_System_FrameService::writesConfigOnFirstRun()
{
    const QString binary = copyBinary();
    QVERIFY(!binary.isEmpty());
    quint16 httpPort = 0;
    quint16 wsPort = 0;
    runService(binary, QStringList(), &httpPort, &wsPort);
    if (QTest::currentTestFailed())
        return;
    const QString path = m_dir->filePath(QStringLiteral("config.ini"));
    // Opened after runService() has returned, when the service has ended and no longer writes to
    // the file.
    QSettings ini(path, QSettings::IniFormat);
    QVERIFY(
        !QUuid::fromString(ini.value(QStringLiteral("service/service_uuid")).toString()).isNull());
    QVERIFY(!QUuid::fromString(ini.value(QStringLiteral("service/api_key")).toString()).isNull());
    QCOMPARE(ini.value(QStringLiteral("HttpTarnFrameService/port")).toInt(), int(httpPort));
    QCOMPARE(ini.value(QStringLiteral("WssTarnFrameService/port")).toInt(), int(wsPort));
    // The file holds the api key, so neither group nor others may read it. Mode 0600 leaves no
    // common bits and passes; 0640 keeps ReadGroup and fails.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
}

QTEST_GUILESS_MAIN(tst_System_FrameService)
#include "tst_system_frameservice.moc"
