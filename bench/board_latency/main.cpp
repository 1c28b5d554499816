// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Latency from a card line's first byte at the board's serial port to the relay write in the
// gpio stand-in's log, with a bench slot that opens the relay and shows the allowed indication
// on every card read, as the passage controller does. One reader at 9600 baud on a socat pty
// pair; four GPIO devices, so eight inputs are polled (a device has two inputs).
// The ceiling is the same relay write without the board controller: the same tool and
// command, started the way the GPIO thread starts it, to its log line, one right after each
// sample. The pty moves bytes without pacing them, so no wire time is in either.
#include <tarnorvocontrollers/tarnorvo5controller.h>

#include <krcore/settingshandler.h>
#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/serialline.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <unistd.h>

namespace {

constexpr int baudRate = 9600;

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The stand-in's clock: its log stamps are microseconds since the epoch.
qint64 nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double percentile(QList<double> values, double share)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype index =
        std::min<qsizetype>(values.size() - 1, qsizetype(share * values.size()));
    return values.at(index);
}

// New "write 20 1" lines of the stand-in's log, read from where the last call stopped.
class RelayLog
{
public:
    explicit RelayLog(const QString &path) : m_file(path) {}

    // The stamp (µs since the epoch) of the next relay write, or -1 when none came yet.
    qint64 nextRelayWrite()
    {
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
            return -1;
        m_pending += m_file.readAll();
        qsizetype lineFeed;
        while ((lineFeed = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(lineFeed);
            m_pending.remove(0, lineFeed + 1);
            if (!line.endsWith(" write 20 1"))
                continue;
            const QList<QByteArray> stamp = line.left(line.indexOf(' ')).split('.');
            return stamp.value(0).toLongLong() * 1000000 + stamp.value(1).toLongLong();
        }
        return -1;
    }

private:
    QFile m_file;
    QByteArray m_pending;
};

QJsonObject boardJson(const QString &port, const QUuid &relay, const QUuid &reader)
{
    QJsonArray devices;
    for (int number = 0; number < 4; ++number) {
        QJsonObject device{{"number", number},
                           {"is_used", true},
                           {"is_sensor_used", true},
                           {"is_lock_used", true},
                           {"sensor", QJsonObject{{"sensor_id", QUuid::createUuid().toString()}}},
                           {"lock", QJsonObject{{"sensor_id", QUuid::createUuid().toString()},
                                                {"sensor_type", 7}}}};
        if (number == 0) {
            device.insert("is_relay_used", true);
            // No automatic return: every sample writes the relay on once.
            device.insert("relay",
                          QJsonObject{{"relay_id", relay.toString()}, {"relay_open_timeout", 0}});
        }
        devices.append(device);
    }
    return {
        {"gpio_devices", devices},
        {"serial_port_readers",
         QJsonObject{{"connection", QJsonObject{{"serial_port", port}, {"baudrate", baudRate}}},
                     {"complete_readers_settings", QJsonArray{QJsonObject{{"is_used", true},
                                                                          {"number", 1},
                                                                          {"id", reader.toString()},
                                                                          {"gpio_device", 0}}}}}}};
}

// One "write 20 1" of the tool in a state folder of its own, started as the GPIO thread starts
// it: from the start to the run's log line in ms, -1 when no line came.
double bareRelayWriteMs(const QString &stateFolder, RelayLog *log)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GPIO_SIM_DIR"), stateFolder);
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    const qint64 started = nowMicros();
    process.start(QStringLiteral(GPIO_SIM_PROGRAM),
                  {QStringLiteral("write"), QStringLiteral("20"), QStringLiteral("1")},
                  QIODevice::ReadWrite);
    if (!process.waitForFinished(5000))
        return -1;
    const qint64 written = log->nextRelayWrite();
    return written < 0 ? -1 : double(written - started) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("samples"), QStringLiteral("card reads"), QStringLiteral("n"),
                      QStringLiteral("200")});
    parser.process(app);
    const int samples = std::max(1, parser.value(QStringLiteral("samples")).toInt());

    QTemporaryDir state;
    QTemporaryDir bareState;
    QTemporaryDir config;
    qputenv("GPIO_SIM_DIR", QFile::encodeName(state.path()));
    SettingsHandler::initialize(config.path());
    SettingsHandler::getInstance()->setValue(QStringLiteral("gpio"), QStringLiteral("tool"),
                                             QStringLiteral(GPIO_SIM_PROGRAM));
    PtyPair pty;
    if (!pty.start()) {
        print(pty.errorString());
        return 1;
    }
    SerialLine line;
    if (!line.open(pty.secondPath(), baudRate)) {
        print(line.errorString());
        return 1;
    }

    const QUuid relay = QUuid::createUuid();
    const QUuid reader = QUuid::createUuid();
    TarnOrvo5Controller controller;
    qint64 longestCallNs = 0;
    int reads = 0;
    QObject::connect(&controller, &TarnAbstractCheckPointController::newCardReaded, &controller,
                     [&](const QUuid &readerId) {
                         QElapsedTimer call;
                         call.start();
                         controller.openPassage(relay);
                         controller.showAllowedIndication(readerId);
                         longestCallNs = std::max(longestCallNs, call.nsecsElapsed());
                         ++reads;
                     });
    controller.processCheckPointControllerSettings(boardJson(pty.firstPath(), relay, reader));
    if (!controller.checkCheckPointControllerState().ok) {
        print(QStringLiteral("the board controller did not start"));
        return 1;
    }
    QThread::msleep(500); // start-up of the GPIO thread
    RelayLog log(state.filePath(QStringLiteral("log")));
    while (log.nextRelayWrite() >= 0) {
    }

    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> pause(0, 30);
    RelayLog bareLog(bareState.filePath(QStringLiteral("log")));
    QList<double> latencies;
    QList<double> bareWrites;
    int lost = 0;
    for (int i = 0; i < samples; ++i) {
        const QByteArray text = QStringLiteral("1 Mifare [%1]\n")
                                    .arg(0x10000000 + i, 8, 16, QLatin1Char('0'))
                                    .toUpper()
                                    .toLatin1();
        const qint64 sent = nowMicros();
        line.writeAll(reinterpret_cast<const uint8_t *>(text.constData()),
                      std::size_t(text.size()));
        QElapsedTimer wait;
        wait.start();
        qint64 written = -1;
        while (written < 0 && wait.elapsed() < 5000) {
            app.processEvents(QEventLoop::AllEvents, 1);
            written = log.nextRelayWrite();
            if (written < 0)
                QThread::usleep(200);
        }
        if (written < 0)
            ++lost;
        else
            latencies.append(double(written - sent) / 1000.0);
        // The ceiling's run right after, under the same load.
        const double bare = bareRelayWriteMs(bareState.path(), &bareLog);
        if (bare >= 0)
            bareWrites.append(bare);
        QThread::msleep(pause(random));
        app.processEvents();
    }

    const double p50 = percentile(latencies, 0.5);
    const double p99 = percentile(latencies, 0.99);
    const double ceiling = percentile(bareWrites, 0.99);
    // The earlier ceiling: the line's wire time at 9600 baud, which the pty never paid, the
    // tool's mean run and a 10 ms pass, which a write does not wait for.
    const double earlierCeiling =
        20.0 * 10.0 * 1000.0 / baudRate + percentile(bareWrites, 0.5) + 10.0;
    print(QStringLiteral("samples %1, card reads %2, lost %3").arg(samples).arg(reads).arg(lost));
    print(QStringLiteral("line first byte -> \"write 20 1\": p50 %1 ms, p99 %2 ms")
              .arg(p50, 0, 'f', 2)
              .arg(p99, 0, 'f', 2));
    print(QStringLiteral("longest main-thread call (openPassage + showAllowedIndication): %1 ms")
              .arg(double(longestCallNs) / 1e6, 0, 'f', 3));
    print(QStringLiteral("ceiling: the bare tool's \"write 20 1\", start -> its log line, %1 runs "
                         "alternated with the samples: p50 %2 ms, p99 %3 ms")
              .arg(bareWrites.size())
              .arg(percentile(bareWrites, 0.5), 0, 'f', 2)
              .arg(ceiling, 0, 'f', 2));
    print(QStringLiteral("ratio p99 / ceiling p99: %1 (target <= 2); p50 / ceiling p50: %2; "
                         "against the earlier ceiling (wire + tool p50 + 10 ms pass, %3 ms): %4")
              .arg(p99 / ceiling, 0, 'f', 2)
              .arg(p50 / percentile(bareWrites, 0.5), 0, 'f', 2)
              .arg(earlierCeiling, 0, 'f', 2)
              .arg(p99 / earlierCeiling, 0, 'f', 2));
    return lost == 0 ? 0 : 1;
}
