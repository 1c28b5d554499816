// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "centralsite.h"

#include "benchmeasures.h"
#include "processtime.h"
#include "roadserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>

namespace {

constexpr int baudRate = 115200;
// The demo bus: check point 1's readers at addresses 1 and 2, check point 2's at 3 and 4.
constexpr int readers = 4;
constexpr int cardBits = 26;
const QString journalEvent = QStringLiteral("check_point_journal_event");
// The service's line for a read while the check point still decides the one before.
const QByteArray notTakenLine = QByteArrayLiteral("но обработан не будет");

} // namespace

bool isDecision(int eventType)
{
    constexpr int passageNotMade = 3;
    constexpr int identificationInProgress = 9;
    return eventType != passageNotMade && eventType != identificationInProgress;
}

CentralSite::~CentralSite()
{
    stopServer();
}

namespace {

// A port below the kernel's ephemeral range that nothing listens on now and no site has.
quint16 untakenPort(const QSet<quint16> &taken)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(16384, 32768));
        QTcpServer probe;
        if (!taken.contains(port) && probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

} // namespace

bool CentralSite::prepare(const QString &central, const QString &password, QSet<quint16> *taken)
{
    if (!m_pty.start() ||
        !m_sim.start(m_pty.firstPath(), baudRate, QStringLiteral("1-%1").arg(readers))) {
        m_error = QStringLiteral("bus: %1 %2").arg(m_pty.errorString(), m_sim.errorString());
        return false;
    }
    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), password);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.info=false"));
    writer.setProcessEnvironment(environment);
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(QStringLiteral(DEMO_SITE_BINARY),
                 {QStringLiteral("--folder"), m_folder, QStringLiteral("--serial-port"),
                  m_pty.secondPath(), QStringLiteral("--baud"), QString::number(baudRate),
                  QStringLiteral("--central"), central, QStringLiteral("--site-index"),
                  QString::number(m_index), QStringLiteral("--gpio-tool"), RoadServer::gpioTool(),
                  // Twenty sites share this machine, and each read of the board's sensor is a
                  // process of its own: polled once a second rather than ten times (the board
                  // takes no part in the road measured here).
                  QStringLiteral("--board-sensor-interval"), QStringLiteral("1000")});
    if (!writer.waitForFinished(600000) || writer.exitStatus() != QProcess::NormalExit ||
        writer.exitCode() != 0) {
        m_error = QStringLiteral("site %1 was not written: ").arg(m_index) +
                  QString::fromUtf8(writer.readAll().right(4096));
        return false;
    }
    QSettings ini(QDir(m_folder).filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    for (const QString &key : {QStringLiteral("HttpTarnDecisionServer/port"),
                               QStringLiteral("WssTarnDecisionServer/port")}) {
        auto port = quint16(ini.value(key).toUInt());
        if (taken->contains(port)) {
            const quint16 moved = untakenPort(*taken);
            BenchMeasures::print(
                QStringLiteral("site %1: port %2 (%3) is another site's, moved to %4")
                    .arg(m_index)
                    .arg(port)
                    .arg(key)
                    .arg(moved));
            port = moved;
            ini.setValue(key, port);
        }
        taken->insert(port);
    }
    ini.sync();
    m_wsPort = quint16(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toUInt());
    return m_wsPort != 0 && ini.status() == QSettings::NoError;
}

CentralSite::CentralSite(int index, const QString &folder) : m_index(index), m_folder(folder)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &CentralSite::onMessage);
    // A refused connection is the service not listening yet: tried again without a word.
    // QWebSocket reports it after disconnected(), whose close code was never received; a
    // failed handshake is refused too, by a socket still connecting, and says why.
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                static const QString socketError = QStringLiteral("socket error: ");
                if (error == QAbstractSocket::ConnectionRefusedError &&
                    m_socket.state() == QAbstractSocket::UnconnectedState) {
                    m_refused = true;
                    m_subscribeProblem = QStringLiteral("connection refused (nothing listening)");
                } else if (!m_subscribeProblem.startsWith(socketError)) {
                    m_subscribeProblem = socketError + m_socket.errorString();
                }
            });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        if (!m_subscribed && m_subscribeProblem.isEmpty())
            m_subscribeProblem = QStringLiteral("closed by the service (%1 %2)")
                                     .arg(int(m_socket.closeCode()))
                                     .arg(m_socket.closeReason());
        m_subscribed = false;
    });
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_subscribing.start();
        m_refusedSince.invalidate();
        const QJsonObject request{
            {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), 1},
            {QStringLiteral("method"), QStringLiteral("subscribe")},
            {QStringLiteral("params"), QJsonObject{{QStringLiteral("event"), journalEvent}}}};
        m_socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    });
}

bool CentralSite::startServer()
{
    if (RoadServer::start(&m_server, m_folder))
        return true;
    m_error =
        QStringLiteral("server %1 did not start: %2").arg(m_index).arg(m_server.errorString());
    return false;
}

bool CentralSite::isReady()
{
    if (m_ready)
        return true;
    // A few looks a second: the service may not be listening yet, and twenty sites are asked.
    if (hasEnded() || (m_lookedAtReadiness.isValid() && m_lookedAtReadiness.elapsed() < 250))
        return false;
    m_lookedAtReadiness.start();
    if (!m_subscribed)
        subscribeJournal();
    if (!readersOnline() || !m_subscribed)
        return false;
    // And a first card decided: its check point set up, its data loaded. A card given before
    // that may find no check point and leave no trace, so it is given again now and then; the
    // warm-up cards are not the benchmark's.
    if (m_decidedRows.isEmpty() || (m_restarted && m_lastDecided < m_restartedAt)) {
        if (!m_warmUp.isValid() || m_warmUp.elapsed() > 5000) {
            m_warmUp.start();
            sendCard(3, demoCard);
        }
        return false;
    }
    // After a restart the cards given before count as settled: those in flight at the kill
    // left no trace.
    m_warmUpOutcomes =
        int(m_decidedRows.size()) + readsNotTaken() - (m_restarted ? int(m_cards.size()) : 0);
    m_ready = true;
    return true;
}

void CentralSite::subscribeJournal()
{
    const QAbstractSocket::SocketState state = m_socket.state();
    if (state != QAbstractSocket::UnconnectedState) {
        if (!m_subscribing.isValid() || m_subscribing.elapsed() < subscribeTimeoutMs)
            return;
        if (m_subscribeProblem.isEmpty()) {
            m_subscribeProblem = state == QAbstractSocket::ConnectedState
                                     ? QStringLiteral("no answer to the subscription in %1 s")
                                           .arg(subscribeTimeoutMs / 1000)
                                     : QStringLiteral("socket not connected in %1 s (state %2)")
                                           .arg(subscribeTimeoutMs / 1000)
                                           .arg(int(state));
        }
        BenchMeasures::print(QStringLiteral("site %1: journal not subscribed (attempt %2: %3), "
                                            "trying again")
                                 .arg(m_index)
                                 .arg(m_subscribeAttempts)
                                 .arg(m_subscribeProblem));
        m_socket.abort();
    } else if (m_subscribeAttempts > 0 && !m_subscribeProblem.isEmpty()) {
        // Refusals while the service starts are no news; refusals for longer are.
        if (m_refused && !m_refusedSince.isValid())
            m_refusedSince.start();
        if (!m_refused || m_refusedSince.elapsed() >= subscribeTimeoutMs) {
            BenchMeasures::print(QStringLiteral("site %1: journal not subscribed (attempt %2: "
                                                "%3), trying again")
                                     .arg(m_index)
                                     .arg(m_subscribeAttempts)
                                     .arg(m_subscribeProblem));
            if (m_refused)
                m_refusedSince.start();
        }
    }
    ++m_subscribeAttempts;
    if (!m_subscribeProblem.isEmpty())
        m_lastSubscribeProblem = m_subscribeProblem;
    m_subscribeProblem.clear();
    m_refused = false;
    m_subscribing.start();
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_wsPort)));
}

// The controller sends a reader nothing but its ID and CAP until the reader is online, then
// POLLs: a reader the simulator counts POLLs for is online. The controller does not send a
// door's state again when a reader comes online, so the start-up commands are no mark.
bool CentralSite::readersOnline()
{
    static const QRegularExpression polled(QStringLiteral("^ok polls addr=(\\d+) count=[1-9]"));
    const QStringList lines = m_sim.lines();
    for (; m_simLinesSeen < lines.size(); ++m_simLinesSeen) {
        const QRegularExpressionMatch match = polled.match(lines.at(m_simLinesSeen));
        if (match.hasMatch())
            m_onlineReaders.insert(match.captured(1).toInt());
    }
    for (int address = 1; address <= readers; ++address) {
        if (!m_onlineReaders.contains(address))
            m_sim.send(QStringLiteral("polls %1").arg(address));
    }
    return m_onlineReaders.size() == readers;
}

QString CentralSite::waitingFor() const
{
    if (hasEnded())
        return QStringLiteral("its server ended");
    return QStringLiteral("readers online %1 of %2, journal %3, warm-up card %4")
        .arg(m_onlineReaders.size())
        .arg(readers)
        .arg(m_subscribed
                 ? QStringLiteral("subscribed")
                 : QStringLiteral("not subscribed after %1 attempt(s): %2")
                       .arg(m_subscribeAttempts)
                       .arg(!m_subscribeProblem.isEmpty() ? m_subscribeProblem
                            : !m_lastSubscribeProblem.isEmpty()
                                ? m_lastSubscribeProblem
                                : QStringLiteral("socket state %1").arg(int(m_socket.state()))))
        .arg(m_decidedRows.isEmpty() ? QStringLiteral("not decided") : QStringLiteral("decided"));
}

void CentralSite::stopServer()
{
    m_socket.abort();
    RoadServer::stop(&m_server);
}

void CentralSite::killServer()
{
    m_socket.abort();
    m_server.kill();
    m_server.waitForFinished(10000);
}

bool CentralSite::restartServer()
{
    m_ready = false;
    m_subscribed = false;
    m_restarted = true;
    m_restartedAt = BenchMeasures::steadyNanos();
    m_warmUp.invalidate();
    QFile::remove(QDir(m_folder).filePath(QStringLiteral("TarnDecisionServer")));
    return startServer();
}

QString CentralSite::dataFolder() const
{
    const QSettings ini(QDir(m_folder).filePath(QStringLiteral("config.ini")),
                        QSettings::IniFormat);
    return ini.value(QStringLiteral("main/config_path")).toString();
}

void CentralSite::onMessage(const QString &text)
{
    const qint64 now = BenchMeasures::steadyNanos();
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.value(QStringLiteral("id")) == QJsonValue(1)) {
        m_subscribed = message.value(QStringLiteral("result")) == QJsonValue(true);
        if (m_subscribed)
            m_lastSubscribeProblem.clear();
        // Refused: the socket is closed, so that the next look subscribes again.
        if (!m_subscribed) {
            m_subscribeProblem = QStringLiteral("answered ") + text.left(300);
            QTimer::singleShot(0, this, [this] { m_socket.abort(); });
        }
        return;
    }
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    if (params.value(QStringLiteral("payload")) != journalEvent)
        return;
    const QJsonObject row = params.value(QStringLiteral("data")).toObject();
    // As the central database writes ids.
    const auto id = [&row](const QString &key) {
        return QUuid::fromString(row.value(key).toString()).toString(QUuid::WithoutBraces);
    };
    const Decision decision{id(QStringLiteral("id")), id(QStringLiteral("identity_id")),
                            row.value(QStringLiteral("check_point_event_type_id")).toInt(),
                            row.value(QStringLiteral("direction_id")).toInt(), now};
    m_decisions.append(decision);
    if (isDecision(decision.type)) {
        m_decidedRows.insert(decision.rowId);
        m_lastDecided = now;
    }
}

void CentralSite::presentCard(int address, qint64 number)
{
    if (hasEnded() || (m_restarted && !m_ready))
        return;
    if (number == numberedCard)
        number = m_nextNumbered++;
    m_cards.append({number, BenchMeasures::steadyNanos()});
    sendCard(address, number);
}

void CentralSite::sendCard(int address, qint64 number)
{
    m_sim.send(QStringLiteral("card %1 %2 %3").arg(address).arg(number).arg(cardBits));
}

int CentralSite::readsNotTaken()
{
    QDirIterator files(QDir(m_folder).filePath(QStringLiteral("logs")), {QStringLiteral("*.log")},
                       QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        qint64 &done = m_logRead[path];
        if (!file.open(QIODevice::ReadOnly) || !file.seek(done))
            continue;
        // Whole lines only: the service may be writing the last one.
        const QByteArray text = file.read(qMax<qint64>(0, file.size() - done));
        const qsizetype end = text.lastIndexOf('\n') + 1;
        for (qsizetype at = text.indexOf(notTakenLine); at >= 0 && at < end;
             at = text.indexOf(notTakenLine, at + 1))
            ++m_notTaken;
        done += end;
    }
    return m_notTaken;
}

bool CentralSite::isSettled()
{
    const qsizetype decided = m_decidedRows.size() - m_warmUpOutcomes;
    return decided + m_notTaken >= m_cards.size() || decided + readsNotTaken() >= m_cards.size();
}

double CentralSite::cpuMs() const
{
    return processCpuMs(m_server.processId());
}
