// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <support/frametesthelpers.h>

#include <support/childprocess.h>
#include <support/testclasses.h>
#include <support/testfiles.h>
#include <support/testpaths.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <signal.h>

// The real TarnFrameService binary, copied into a folder of its own (config.ini lives next to it).
class tst_System_FrameService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void exitsWithoutConfig();
    void servesAndStopsOnSigterm_data();
    void servesAndStopsOnSigterm();
    void writesConfigOnFirstRun();
    void refusesBadAddressOrPort_data();
    void refusesBadAddressOrPort();
    void oversizedFrameKeepsMemoryBounded();
    void manyLargeMessagesStayWithinTheIncomingBudget();
    void pausesAndStopsWithSlowReader();
    void forgedTextsStayInTheirLine_data();
    void forgedTextsStayInTheirLine();

private:
    QString copyBinary();
    bool writeServiceConfig(const QMap<QString, QVariant> &extra = {});
    void startService(QProcess &process, quint16 *httpPort, quint16 *wsPort);
    // Starts the service and serves one call of `other`, before a test burdens it; the
    // resident memory before the burden goes to *residentBefore.
    void startWithOtherClient(QProcess &process, FrameTest::WsClient &other, quint16 *wsPort,
                              qint64 *residentBefore);
    void runRefused(QString *output);
    std::unique_ptr<QTemporaryDir> m_dir;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
};

namespace {

constexpr int frameServiceServedInMs =
    10000; // generous for a loaded machine, far below a 30 s stall
// A start, refusal or stop of the child: ends at its line or its exit, bounded for a machine
// kept busy by many other tests.
constexpr int childMs = 120000;

// A memory figure of a process in bytes ("VmRSS:" resident now, "VmHWM:" its peak), from /proc.
qint64 memoryBytes(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

qint64 residentBytes(qint64 pid)
{
    return memoryBytes(pid, "VmRSS:");
}

qint64 peakResidentBytes(qint64 pid)
{
    return memoryBytes(pid, "VmHWM:");
}

// Info lines go to the service's log files in "logs" next to the binary.
bool waitForLogText(const QString &folder, const QString &text)
{
    return QTest::qWaitFor(
        [&folder, &text] {
            const QDir logs(folder + QStringLiteral("/logs"));
            const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
            for (const QString &name : files) {
                QFile file(logs.filePath(name));
                if (file.open(QIODevice::ReadOnly) &&
                    QString::fromUtf8(file.readAll()).contains(text))
                    return true;
            }
            return false;
        },
        frameServiceServedInMs);
}

// The lines of the service's log files, each with its line break.
QList<QByteArray> logLines(const QString &folder)
{
    QList<QByteArray> lines;
    const QDir logs(folder + QStringLiteral("/logs"));
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    for (const QString &name : files) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd())
            lines.append(file.readLine());
    }
    return lines;
}

// The echo method answers on a connection opened before.
void checkEchoServed(FrameTest::WsClient &client, int id)
{
    QElapsedTimer timer;
    timer.start();
    const auto echo = client.call(
        QStringLiteral(R"({"jsonrpc":"2.0","method":"echo","id":%1,"params":{}})").arg(id).toUtf8(),
        frameServiceServedInMs);
    QVERIFY(echo);
    QCOMPARE(echo->value(QStringLiteral("id")), QJsonValue(id));
    QVERIFY2(timer.elapsed() < frameServiceServedInMs,
             qPrintable(QString::number(timer.elapsed())));
}

// A client on a bare TCP socket that sends one large "echo" request as a single text frame,
// feeding the socket as it drains so that the test itself holds little. It ends answered (a
// text frame came back), closed by the server (a close frame, or the connection cut) or
// failed.
class LargeMessageClient : public QObject
{
public:
    LargeMessageClient(quint16 port, int id, qint64 messageBytes)
    {
        const QByteArray head =
            QStringLiteral(R"({"jsonrpc":"2.0","method":"echo","id":%1,"params":{},"pad":")")
                .arg(id)
                .toUtf8();
        const QByteArray tail("\"}");
        m_padding = messageBytes - head.size() - tail.size();
        m_tail = tail;
        QByteArray header("\x81\xff", 2);
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((messageBytes >> shift) & 0xff));
        header.append(QByteArray(4, '\0')); // a zero mask leaves the payload as it is
        m_pending = header + head;
        connect(&m_socket, &QTcpSocket::connected, this, [this] {
            m_socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n");
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onRead(); });
        connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] { feed(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
            if (m_end == End::Running)
                m_end = End::Closed;
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    enum class End { Running, Answered, Closed, Failed };
    End end() const { return m_end; }
    int closeCode() const { return m_closeCode; }

private:
    void onRead()
    {
        m_read += m_socket.readAll();
        if (!m_upgraded) {
            const qsizetype endOfHead = m_read.indexOf("\r\n\r\n");
            if (endOfHead < 0)
                return;
            if (!m_read.startsWith("HTTP/1.1 101")) {
                m_end = End::Failed;
                return;
            }
            m_upgraded = true;
            m_read.remove(0, endOfHead + 4);
            feed();
        }
        if (m_read.size() >= 2 && m_end == End::Running) {
            const quint8 opcode = quint8(m_read.at(0)) & 0x0f;
            if (opcode == 0x1) {
                m_end = End::Answered;
            } else if (opcode == 0x8 && m_read.size() >= 4) {
                m_closeCode = (quint8(m_read.at(2)) << 8) | quint8(m_read.at(3));
                m_end = End::Closed;
            }
        }
        if (m_end != End::Running)
            m_socket.abort();
    }

    void feed()
    {
        static const QByteArray chunk(256 * 1024, 'x');
        while (m_upgraded && m_end == End::Running && m_socket.bytesToWrite() < chunk.size()) {
            if (!m_pending.isEmpty()) {
                m_socket.write(m_pending);
                m_pending.clear();
            } else if (m_padding > 0) {
                const qint64 bytes = std::min<qint64>(m_padding, chunk.size());
                m_socket.write(chunk.constData(), bytes);
                m_padding -= bytes;
            } else if (!m_tail.isEmpty()) {
                m_socket.write(m_tail);
                m_tail.clear();
            } else {
                return;
            }
        }
    }

    QTcpSocket m_socket;
    QByteArray m_pending;
    QByteArray m_tail;
    QByteArray m_read;
    qint64 m_padding = 0;
    bool m_upgraded = false;
    End m_end = End::Running;
    int m_closeCode = 0;
};

} // namespace

void tst_System_FrameService::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString tst_System_FrameService::copyBinary()
{
    const QString target = m_dir->filePath(QStringLiteral("TarnFrameService"));
    return QFile::copy(TestSupport::buildPath(FRAME_SERVICE_BINARY), target) ? target : QString();
}

// Runs the copied binary, which must refuse its configuration and end with code 0.
void tst_System_FrameService::runRefused(QString *output)
{
    const QString binary = m_dir->filePath(QStringLiteral("TarnFrameService"));
    const auto result = TestSupport::runProcess(binary, {QStringLiteral("--no-default-config")},
                                                m_dir->path(), childMs);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    *output = QString::fromUtf8(result.standardError + result.standardOutput);
    QVERIFY2(output->contains(
                 QStringLiteral("Не удалось загрузить настройки из файла (%1), служба остановлена!")
                     .arg(m_dir->filePath(QStringLiteral("config.ini")))),
             qPrintable(*output));
}

void tst_System_FrameService::exitsWithoutConfig()
{
    QVERIFY(!copyBinary().isEmpty());
    QString output;
    runRefused(&output);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("config.ini"))));
}

// Starts a copied binary and reads the two addresses it prints.
static void startProcess(QProcess &process, const QString &binary, const QStringList &arguments,
                         quint16 *httpPort, quint16 *wsPort)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QFileInfo(binary).absolutePath());
    process.start(binary, arguments);
    QVERIFY(process.waitForStarted());
    QByteArray seen;
    const auto http = TestSupport::waitForLine(
        process, QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)$")), childMs,
        &seen);
    QVERIFY2(http.hasMatch(), seen.constData());
    const auto ws = TestSupport::waitForLine(
        process, QRegularExpression(QStringLiteral("^ws://127\\.0\\.0\\.1:(\\d+)$")), childMs,
        &seen);
    QVERIFY2(ws.hasMatch(), seen.constData());
    *httpPort = quint16(http.captured(1).toUInt());
    *wsPort = quint16(ws.captured(1).toUInt());
}

static void checkServesAndStops(QProcess &process, quint16 httpPort, quint16 wsPort)
{
    const auto reply = FrameTest::httpRequest(httpPort, "GET", "/api/1.0/state");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QVERIFY(reply->json().contains(QStringLiteral("execution_time")));
    FrameTest::WsClient client;
    QVERIFY(client.open(wsPort));
    const auto echo = client.call(R"({"jsonrpc":"2.0","method":"echo","id":3,"params":{"a":1}})");
    QVERIFY(echo);
    QCOMPARE(echo->value(QStringLiteral("id")), QJsonValue(3));
    QCOMPARE(echo->value(QStringLiteral("result")).toObject().value(QStringLiteral("a")),
             QJsonValue(1));

    process.terminate(); // SIGTERM
    QVERIFY(process.waitForFinished(childMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// Starts the service, uses both servers and stops it with SIGTERM.
static void runService(const QString &binary, const QStringList &arguments, quint16 *httpPort,
                       quint16 *wsPort)
{
    QProcess process;
    startProcess(process, binary, arguments, httpPort, wsPort);
    if (!QTest::currentTestFailed())
        checkServesAndStops(process, *httpPort, *wsPort);
    if (QTest::currentTestFailed()) {
        process.kill();
        process.waitForFinished();
    }
}

bool tst_System_FrameService::writeServiceConfig(const QMap<QString, QVariant> &extra)
{
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    QMap<QString, QVariant> values{
        {QStringLiteral("service/service_uuid"), QUuid::createUuid().toString()},
        {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
        {QStringLiteral("HttpTarnFrameService/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("HttpTarnFrameService/port"), m_httpPort},
        {QStringLiteral("WssTarnFrameService/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("WssTarnFrameService/port"), m_wsPort}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        values.insert(it.key(), it.value());
    return FrameTest::writeConfig(m_dir->path(), values);
}

void tst_System_FrameService::startService(QProcess &process, quint16 *httpPort, quint16 *wsPort)
{
    startProcess(process, m_dir->filePath(QStringLiteral("TarnFrameService")),
                 {QStringLiteral("--no-default-config")}, httpPort, wsPort);
    if (QTest::currentTestFailed()) {
        process.kill();
        process.waitForFinished();
    }
}

void tst_System_FrameService::servesAndStopsOnSigterm_data()
{
    QTest::addColumn<QString>("host");
    QTest::addRow("address") << QStringLiteral("127.0.0.1");
    // A name used to listen on every interface while 127.0.0.1 was printed.
    QTest::addRow("name") << QStringLiteral("localhost");
}

void tst_System_FrameService::servesAndStopsOnSigterm()
{
    QFETCH(QString, host);
    const QString binary = copyBinary();
    QVERIFY(!binary.isEmpty());
    QVERIFY(writeServiceConfig({{QStringLiteral("HttpTarnFrameService/host"), host},
                                {QStringLiteral("WssTarnFrameService/host"), host}}));
    quint16 seenHttp = 0;
    quint16 seenWs = 0;
    runService(binary, {QStringLiteral("--no-default-config")}, &seenHttp, &seenWs);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seenHttp, m_httpPort);
    QCOMPARE(seenWs, m_wsPort);
}

void tst_System_FrameService::refusesBadAddressOrPort_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("critical");
    QTest::addRow("websocket host garbage")
        << QStringLiteral("WssTarnFrameService/host") << QStringLiteral("no such host!")
        << QStringLiteral("Некорректный адрес в [WssTarnFrameService]->host: no such host!");
    QTest::addRow("http host garbage")
        << QStringLiteral("HttpTarnFrameService/host") << QStringLiteral("1.2.3.4.5")
        << QStringLiteral("Некорректный адрес в [HttpTarnFrameService]->host: 1.2.3.4.5");
    QTest::addRow("port 70001") << QStringLiteral("HttpTarnFrameService/port")
                                << QStringLiteral("70001")
                                << QStringLiteral(
                                       "Некорректный порт в [HttpTarnFrameService]->port: 70001");
    QTest::addRow("port not a number")
        << QStringLiteral("WssTarnFrameService/port") << QStringLiteral("44x")
        << QStringLiteral("Некорректный порт в [WssTarnFrameService]->port: 44x");
}

void tst_System_FrameService::refusesBadAddressOrPort()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, critical);
    QVERIFY(!copyBinary().isEmpty());
    QVERIFY(writeServiceConfig({{key, value}}));
    QString output;
    runRefused(&output);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(output.contains(critical), qPrintable(output));
    // Nothing was listening meanwhile.
    QVERIFY(!output.contains(QStringLiteral("://")));
}

void tst_System_FrameService::startWithOtherClient(QProcess &process, FrameTest::WsClient &other,
                                                   quint16 *wsPort, qint64 *residentBefore)
{
    quint16 httpPort = 0;
    startService(process, &httpPort, wsPort);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(other.open(*wsPort));
    checkEchoServed(other, 1);
    *residentBefore = residentBytes(process.processId());
    QVERIFY(*residentBefore > 0);
}

void tst_System_FrameService::oversizedFrameKeepsMemoryBounded()
{
    QVERIFY(!copyBinary().isEmpty());
    QVERIFY(writeServiceConfig());
    QProcess process;
    FrameTest::WsClient other;
    quint16 wsPort = 0;
    qint64 before = 0;
    startWithOtherClient(process, other, &wsPort, &before);
    if (QTest::currentTestFailed())
        return;

    // One text frame announcing 150 MB, sent as a raw client would, masked with a zero key.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, wsPort);
    QVERIFY(raw.waitForConnected(frameServiceServedInMs));
    raw.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
    QByteArray handshake;
    while (!handshake.contains("\r\n\r\n") && raw.waitForReadyRead(frameServiceServedInMs))
        handshake += raw.readAll();
    QVERIFY2(handshake.startsWith("HTTP/1.1 101"), handshake.constData());
    const qint64 announced = 150 * 1024 * 1024;
    QByteArray header("\x81\xff", 2);
    for (int shift = 56; shift >= 0; shift -= 8)
        header.append(char((announced >> shift) & 0xff));
    header.append(QByteArray(4, '\0'));
    raw.write(header);
    const QByteArray part(1024 * 1024, 'x');
    QByteArray answer;
    qint64 sent = 0;
    while (sent < announced && raw.state() == QAbstractSocket::ConnectedState && answer.isEmpty()) {
        raw.write(part);
        raw.waitForBytesWritten(1000);
        sent += part.size();
        answer += raw.readAll();
    }
    while (raw.state() == QAbstractSocket::ConnectedState && answer.size() < 4 &&
           raw.waitForReadyRead(frameServiceServedInMs)) {
        answer += raw.readAll();
    }
    answer += raw.readAll();
    // Answered with a close frame of code 1009 (too big to process), or cut off before the
    // frame was through when the close frame was lost to the unread data.
    if (answer.size() >= 4) {
        QCOMPARE(quint8(answer.at(0)), quint8(0x88));
        QCOMPARE((quint8(answer.at(2)) << 8) | quint8(answer.at(3)), 1009);
    } else {
        QVERIFY2(sent < announced && raw.state() != QAbstractSocket::ConnectedState,
                 qPrintable(QStringLiteral("%1 bytes sent, answer %2")
                                .arg(sent)
                                .arg(QString::fromLatin1(answer.toHex()))));
    }
    raw.abort();

    const qint64 after = residentBytes(process.processId());
    QVERIFY2(after - before < 64 * 1024 * 1024,
             qPrintable(QStringLiteral("resident %1 -> %2 bytes").arg(before).arg(after)));
    checkEchoServed(other, 2);
    process.terminate();
    QVERIFY(process.waitForFinished(frameServiceServedInMs));
}

// 24 clients each send a 31 MiB request at once: the service holds no more than its incoming
// budget for them (plus the messages its reading pool handles, two at a time), refuses those
// that would pass it with 1013, answers the others, and a third client's "state" is answered
// meanwhile.
void tst_System_FrameService::manyLargeMessagesStayWithinTheIncomingBudget()
{
    constexpr qint64 budget = 96 * 1024 * 1024;
    constexpr qint64 messageBytes = 31 * 1024 * 1024;
    constexpr int clients = 24;
    // A message in hand costs its text, its UTF-8 copy and the parsed document (about 160 MiB
    // for 31 MiB): the reading pool's two threads handle one each, and a network thread decodes
    // the next meanwhile. Measured here: 362-437 MiB over the resident size before; the 744 MiB
    // of the 24 messages held at once would exceed the bound.
    constexpr qint64 margin = 3 * 160 * 1024 * 1024;
    QVERIFY(!copyBinary().isEmpty());
    QVERIFY(
        writeServiceConfig({{QStringLiteral("WssTarnFrameService/max_incoming_size"), budget}}));
    QProcess process;
    // Freed buffers are given back at once, so the peak shows what was held.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    asan += QStringLiteral("%1quarantine_size_mb=1").arg(asan.isEmpty() ? "" : ":");
    environment.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    process.setProcessEnvironment(environment);
    FrameTest::WsClient other;
    quint16 wsPort = 0;
    qint64 before = 0;
    startWithOtherClient(process, other, &wsPort, &before);
    if (QTest::currentTestFailed())
        return;

    std::vector<std::unique_ptr<LargeMessageClient>> large;
    for (int i = 0; i < clients; ++i)
        large.push_back(std::make_unique<LargeMessageClient>(wsPort, 100 + i, messageBytes));
    const auto running = [&large] {
        return std::count_if(large.cbegin(), large.cend(), [](const auto &client) {
            return client->end() == LargeMessageClient::End::Running;
        });
    };
    // Once some of the large messages are under way, the small call still gets through.
    QTRY_VERIFY_WITH_TIMEOUT(peakResidentBytes(process.processId()) - before > messageBytes ||
                                 running() < clients,
                             60000);
    QElapsedTimer timer;
    timer.start();
    const auto state = other.call(R"({"jsonrpc":"2.0","method":"state","id":2})", 30000);
    QVERIFY2(state && state->contains(QStringLiteral("result")),
             qPrintable(QStringLiteral("no answer in %1 ms").arg(timer.elapsed())));

    QTRY_VERIFY_WITH_TIMEOUT(running() == 0, 240000);
    int answered = 0;
    int refused = 0;
    for (const auto &client : large) {
        QVERIFY(client->end() != LargeMessageClient::End::Failed);
        answered += client->end() == LargeMessageClient::End::Answered;
        refused += client->end() == LargeMessageClient::End::Closed;
        if (client->closeCode() != 0)
            QCOMPARE(client->closeCode(), 1013);
    }
    const qint64 peak = peakResidentBytes(process.processId());
    qInfo("%d answered, %d refused, resident %lld MiB before, peak %lld MiB", answered, refused,
          before >> 20, peak >> 20);
    QVERIFY2(answered > 0 && refused > 0,
             qPrintable(QStringLiteral("%1 answered, %2 refused").arg(answered).arg(refused)));
    QVERIFY2(peak - before < budget + margin,
             qPrintable(QStringLiteral("resident %1 -> peak %2 bytes").arg(before).arg(peak)));
    checkEchoServed(other, 3);
    process.terminate();
    QVERIFY(process.waitForFinished(frameServiceServedInMs));
}

void tst_System_FrameService::pausesAndStopsWithSlowReader()
{
    QVERIFY(!copyBinary().isEmpty());
    const QString docroot = m_dir->filePath(QStringLiteral("docroot"));
    QVERIFY(TestSupport::writeFiles(
        docroot, {{QStringLiteral("files/big.bin"), QByteArray(64 * 1024 * 1024, 'L')}}));
    QVERIFY(writeServiceConfig({{QStringLiteral("http_docroot/path"), docroot}}));
    QProcess process;
    quint16 httpPort = 0;
    quint16 wsPort = 0;
    startService(process, &httpPort, &wsPort);
    if (QTest::currentTestFailed())
        return;
    const auto pid = pid_t(process.processId());
    FrameTest::WsClient client;
    QVERIFY(client.open(wsPort));

    // SIGUSR1 pauses: the HTTP listener closes while a handler is blocked writing.
    auto reader = FrameTest::startSlowReader(httpPort, "/files/big.bin");
    QTRY_VERIFY_WITH_TIMEOUT(reader->bytesAvailable() > 0, frameServiceServedInMs);
    // Time for the handler to block in its write; one not yet blocked only makes it easier.
    QTest::qWait(300);
    QElapsedTimer timer;
    timer.start();
    ::kill(pid, SIGUSR1);
    QVERIFY(waitForLogText(m_dir->path(), QStringLiteral("Служба приостановлена")));
    QVERIFY2(timer.elapsed() < frameServiceServedInMs,
             qPrintable(QString::number(timer.elapsed())));
    checkEchoServed(client, 1);                                          // the main thread is free
    QVERIFY(!FrameTest::httpRequest(httpPort, "GET", "/files/big.bin")); // not listening

    ::kill(pid, SIGUSR2);
    QVERIFY(waitForLogText(m_dir->path(), QStringLiteral("Работа службы возобновлена")));
    checkEchoServed(client, 2);

    // SIGTERM stops with another slow reader attached.
    reader = FrameTest::startSlowReader(httpPort, "/files/big.bin");
    QTRY_VERIFY_WITH_TIMEOUT(reader->bytesAvailable() > 0, frameServiceServedInMs);
    QTest::qWait(300); // as above
    timer.restart();
    ::kill(pid, SIGTERM);
    QVERIFY(process.waitForFinished(frameServiceServedInMs));
    QVERIFY2(timer.elapsed() < frameServiceServedInMs,
             qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void tst_System_FrameService::forgedTextsStayInTheirLine_data()
{
    QTest::addColumn<QByteArray>("message"); // the text frame, as sent
    QTest::addColumn<QByteArray>("written"); // what the log line holds of it
    const QByteArray forged("17.12.2026 05:00:00.000 CRITICAL [default] forged");
    const QByteArray method = forged.toLower(); // method names are read in lower case
    QTest::addRow("method name with a line break")
        << R"({"jsonrpc":"2.0","id":1,"method":"a\n)" + forged + R"("})"
        << "a\\n" + method;
    QTest::addRow("method name with a carriage return")
        << R"({"jsonrpc":"2.0","id":1,"method":"b\r)" + forged + R"("})"
        << "b\\r" + method;
    QTest::addRow("method name with a NUL")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"c\u0000forged"})")
        << QByteArray("c\\0forged");
    QTest::addRow("method name with an escape sequence")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"d\u001b[31mforged"})")
        << QByteArray("d\\x1b[31mforged");
    // Quoted as received: no JSON to escape the break.
    QTest::addRow("text that is no JSON, with a line break")
        << "{\"jsonrpc\":\"2.0\",\"e\n" + forged << "e\\n" + forged;
    // Breaks for other readers: DEL, NEL, LS and PS split a line in many viewers and in
    // Python's splitlines().
    QTest::addRow("method name with a DEL")
        << R"({"jsonrpc":"2.0","id":1,"method":"f\u007f)" + forged + R"("})"
        << "f\\x7f" + method;
    QTest::addRow("method name with a NEL")
        << R"({"jsonrpc":"2.0","id":1,"method":"g\u0085)" + forged + R"("})"
        << "g\\x85" + method;
    QTest::addRow("method name with a line separator")
        << R"({"jsonrpc":"2.0","id":1,"method":"h\u2028)" + forged + R"("})"
        << "h\\u2028" + method;
    QTest::addRow("text that is no JSON, with a paragraph separator")
        << "{\"jsonrpc\":\"2.0\",\"i\u2029" + forged << "i\\u2029" + forged;
}

// A client's text that reaches a log line never starts a line of its own nor puts a control
// byte in the file: every line starts with the service's own time stamp.
void tst_System_FrameService::forgedTextsStayInTheirLine()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, written);
    QVERIFY(!copyBinary().isEmpty());
    QVERIFY(writeServiceConfig());
    QProcess process;
    quint16 httpPort = 0;
    quint16 wsPort = 0;
    startService(process, &httpPort, &wsPort);
    if (QTest::currentTestFailed())
        return;
    FrameTest::WsClient client;
    QVERIFY(client.open(wsPort));
    const auto answer = client.call(message, frameServiceServedInMs);
    QVERIFY(answer);
    QVERIFY(answer->contains(QStringLiteral("error")));
    // Every row's text holds "forged", escaped or not.
    const auto isWritten = [this] {
        const QList<QByteArray> lines = logLines(m_dir->path());
        return std::any_of(lines.cbegin(), lines.cend(),
                           [](const QByteArray &line) { return line.contains("forged"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(isWritten(), frameServiceServedInMs);
    process.terminate();
    QVERIFY(process.waitForFinished(frameServiceServedInMs));

    // Every character some reader ends a line at.
    static const QRegularExpression lineBreakers(
        QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}-\\x{9f}\\x{2028}\\x{2029}]"));
    static const QRegularExpression stamp(QStringLiteral(
        R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} (DEBUG|INFO|WARNING|CRITICAL|FATAL) \[)"));
    const QList<QByteArray> lines = logLines(m_dir->path());
    QVERIFY(!lines.isEmpty());
    for (const QByteArray &line : lines) {
        const QString text = QString::fromUtf8(line);
        QVERIFY2(stamp.match(text).hasMatch() && !line.startsWith("17.12.2026 05:00"),
                 line.toHex(' ').constData());
        QVERIFY2(line.endsWith('\n'), line.constData());
        QVERIFY2(!text.chopped(1).contains(lineBreakers), line.toHex(' ').constData());
    }
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                        [&written](const QByteArray &line) { return line.contains(written); }));
}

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
    QSettings ini(path, QSettings::IniFormat);
    QVERIFY(
        !QUuid::fromString(ini.value(QStringLiteral("service/service_uuid")).toString()).isNull());
    QVERIFY(!QUuid::fromString(ini.value(QStringLiteral("service/api_key")).toString()).isNull());
    QCOMPARE(ini.value(QStringLiteral("HttpTarnFrameService/port")).toInt(), int(httpPort));
    QCOMPARE(ini.value(QStringLiteral("WssTarnFrameService/port")).toInt(), int(wsPort));
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
}

TARN_TEST_GUILESS_MAIN(tst_System_FrameService)
#include "tst_system_frameservice.moc"
