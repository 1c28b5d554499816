// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demorunprocess.h"

#include <demositeids.h>
#include <demositesupremarows.h>
#include <support/childprocess.h>
#include <support/frametesthelpers.h>
#include <support/testpaths.h>
#include <tarnbaseservice/basehandlers/registeredcallergate.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace {

// Everything on a busy 2-core machine with sanitizers: the site's first writing included.
constexpr int startTimeoutMs = 600000;
// Bounds the whole of subscribe(): the repeated hand-shakes and the wait for the answer together.
constexpr int subscribeTimeoutMs = 120000;

} // namespace

DemoRunProcess::DemoRunProcess(Mode mode) : m_mode(mode)
{
    // One stream holds both the lines that are searched for and the error messages, so a failed
    // start can quote them together.
    m_run.setProcessChannelMode(QProcess::MergedChannels);
    // A process group of its own, as a terminal's foreground job has.
    m_run.setChildProcessModifier([] { ::setpgid(0, 0); });
}

// Lets the script end on SIGTERM; destroying a running QProcess would kill it outright.
DemoRunProcess::~DemoRunProcess()
{
    stop();
}

QString DemoRunProcess::demo() const
{
    return m_clone.filePath(m_mode == Mode::Central ? QStringLiteral("demo-site-central")
                                                    : QStringLiteral("demo-site"));
}

// Links the folders that run.sh needs into m_clone and starts the script there, without waiting
// for its lines. A second launch keeps the links that exist and clears m_output, so that lines of
// an earlier run are not taken for this one's.
bool DemoRunProcess::launch(const QString &buildDir, const QString &demoDir)
{
    if (!m_clone.isValid())
        return false;
    // The scripts, and the model, the exchange plan and the server functions that run.sh
    // --central reads.
    for (const QString &folder : {QStringLiteral("scripts"), QStringLiteral("platform"),
                                  QStringLiteral("tarnlocaldatabase"), QStringLiteral("tools")}) {
        const QString link = m_clone.filePath(folder);
        if (!QFileInfo::exists(link) &&
            !QFile::link(TestSupport::sourcePath() + QLatin1Char('/') + folder, link))
            return false;
    }
    const QString scripts = m_clone.filePath(QStringLiteral("scripts"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_RUN_NO_BUILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TARN_RUN_BUILD_DIR"), buildDir);
    // A value inherited from the test's own environment must not reach run.sh; just demoDir may
    // set it.
    environment.remove(QStringLiteral("TARN_DEMO_DIR"));
    if (!demoDir.isEmpty())
        environment.insert(QStringLiteral("TARN_DEMO_DIR"), demoDir);
    m_run.setProcessEnvironment(environment);
    m_run.setWorkingDirectory(m_clone.path());
    m_output.clear();
    QStringList arguments{scripts + QStringLiteral("/run.sh")};
    if (m_mode == Mode::Central)
        arguments.append(QStringLiteral("--central"));
    m_run.start(QStringLiteral("bash"), arguments);
    return m_run.waitForStarted(30000);
}

// The line that counts as the end of the script's start, different for each mode. The anchor keeps
// the same words in the middle of a line from matching.
QRegularExpression DemoRunProcess::lastStartLine() const
{
    return QRegularExpression(m_mode == Mode::Central ? QStringLiteral("^central: ")
                                                      : QStringLiteral("^camera archive: "));
}

// Launches the script, reads up to its last start line and leaves the ports and controllers to
// finishStart(). `error` must not be null. After a failure the process may still run, until stop()
// or the destructor ends it.
bool DemoRunProcess::start(QString *error)
{
    if (!launch(TestSupport::buildPath())) {
        *error = QStringLiteral("run.sh did not start");
        return false;
    }
    const QRegularExpressionMatch last =
        TestSupport::waitForLine(m_run, lastStartLine(), startTimeoutMs, &m_output);
    if (!last.hasMatch()) {
        *error = QStringLiteral("run.sh printed no line %1:\n").arg(lastStartLine().pattern()) +
                 QString::fromUtf8(output());
        return false;
    }
    return finishStart(error);
}

// Launches every run before waiting for one, so that the starts overlap and their last lines share
// a single deadline instead of adding up.
bool DemoRunProcess::startSideBySide(const QList<DemoRunProcess *> &runs, QString *error)
{
    for (DemoRunProcess *run : runs) {
        if (!run->launch(TestSupport::buildPath())) {
            *error = QStringLiteral("run.sh did not start");
            return false;
        }
    }
    // Each is read in turn, a short wait at a time, so that none blocks on a full pipe.
    QList<DemoRunProcess *> pending = runs;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!pending.isEmpty() && !deadline.hasExpired()) {
        // Backwards, because removeAt(i) shifts just the entries already visited in this round.
        for (qsizetype i = pending.size() - 1; i >= 0; --i) {
            DemoRunProcess *run = pending.at(i);
            // A buffered line is used even if the process has ended. An unsuccessful wait alone
            // means 100 ms of silence; together with NotRunning it means that the line can no
            // longer come. Three silent runs make a round of about 300 ms.
            if (!run->m_run.canReadLine() && !run->m_run.waitForReadyRead(100) &&
                run->m_run.state() == QProcess::NotRunning) {
                *error = QStringLiteral("run.sh ended before its line %1:\n")
                             .arg(run->lastStartLine().pattern()) +
                         QString::fromUtf8(run->output());
                return false;
            }
            while (run->m_run.canReadLine()) {
                const QByteArray line = run->m_run.readLine();
                // readLine() takes the line out of the process's buffer, and finishStart() looks
                // for the port lines in m_output.
                run->m_output += line;
                if (run->lastStartLine().match(QString::fromUtf8(line).trimmed()).hasMatch()) {
                    // Lines after this one stay in the process until output() fetches them.
                    pending.removeAt(i);
                    break;
                }
            }
        }
    }
    if (!pending.isEmpty()) {
        *error = QStringLiteral("run.sh printed no line %1:\n")
                     .arg(pending.constFirst()->lastStartLine().pattern()) +
                 QString::fromUtf8(pending.constFirst()->output());
        return false;
    }
    for (DemoRunProcess *run : runs) {
        if (!run->finishStart(error))
            return false;
    }
    return true;
}

// Compares the ports in config.ini with those the script printed, then polls until the controllers
// are active. The ports are stored first because get() uses m_httpPort.
bool DemoRunProcess::finishStart(QString *error)
{
    const QSettings ini(demo() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    m_httpPort = quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    m_wsPort = quint16(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toUInt());
    // The line break closes the number, so that port 808 is not found in a line naming 8080. A key
    // absent from config.ini reads as port 0.
    if (!output().contains(
            QStringLiteral("http: http://127.0.0.1:%1\n").arg(m_httpPort).toUtf8()) ||
        !output().contains(QStringLiteral("ws: ws://127.0.0.1:%1\n").arg(m_wsPort).toUtf8())) {
        *error = QStringLiteral("run.sh names other ports than config.ini:\n") +
                 QString::fromUtf8(output());
        return false;
    }
    // Online: the OSDP bus, the board and the Suprema device.
    const QList<QUuid> controllers{DemoSiteIds::controller, DemoSiteIds::boardController,
                                   DemoSiteSupremaRows::controller};
    // A failed request counts as "not yet" and is tried again until the time is up.
    const bool online = QTest::qWaitFor(
        [&] {
            const auto answer = get("/api/1.0/controllers");
            if (!answer)
                return false;
            // Counts just the three controllers listed above, each adding 1 when active; others in
            // the answer make no difference.
            int active = 0;
            for (const QJsonValue &entry : answer->value(QStringLiteral("controllers")).toArray()) {
                active += controllers.contains(
                              QUuid::fromString(entry[QStringLiteral("id")].toString())) &&
                          entry[QStringLiteral("is_active")].toBool();
            }
            return active == controllers.size();
        },
        startTimeoutMs);
    if (!online) {
        *error =
            QStringLiteral("the controllers did not come online:\n") + QString::fromUtf8(output());
        return false;
    }
    return true;
}

// Signals the script alone, where interrupt() signals its whole group. Gives the exit code, or -1
// after a crash or a forced kill. A process that has already ended gets no signal, so the
// destructor can follow an explicit stop().
int DemoRunProcess::stop()
{
    if (m_run.state() == QProcess::NotRunning)
        return m_run.exitStatus() == QProcess::NormalExit ? m_run.exitCode() : -1;
    ::kill(pid_t(m_run.processId()), SIGTERM);
    return waitForEnd();
}

// Acts like Ctrl+C in a terminal: the negative id addresses the process group, which carries the
// script's own id because of the setpgid() call in the constructor.
int DemoRunProcess::interrupt()
{
    if (m_run.state() == QProcess::NotRunning)
        return stop();
    ::kill(-pid_t(m_run.processId()), SIGINT);
    return waitForEnd();
}

int DemoRunProcess::waitForEnd()
{
    // qWaitFor() keeps the event loop running, through which QProcess notices the end and goes on
    // emptying the pipe; a full pipe could block the script's shutdown.
    if (!QTest::qWaitFor([this] { return m_run.state() == QProcess::NotRunning; }, 120000)) {
        m_run.kill();
        m_run.waitForFinished(10000);
        return -1;
    }
    output();
    return m_run.exitStatus() == QProcess::NormalExit ? m_run.exitCode() : -1;
}

bool DemoRunProcess::write(const QString &file, const QByteArray &line) const
{
    QFile target(QDir(demo()).filePath(file));
    // Unbuffered, so that a short write shows in the returned count and not first at closing.
    // WriteOnly truncates a regular file, so there the line replaces the old content.
    return target.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
           target.write(line) == line.size();
}

// Needs the port that finishStart() stored. The service's id and key are read from config.ini on
// each call. No reply and any status but 200 both give nullopt.
std::optional<QJsonObject> DemoRunProcess::get(const QByteArray &path) const
{
    const QSettings ini(demo() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    const QList<QByteArray> headers{
        RegisteredCallerGate::serviceUuidHeader + ": " +
            ini.value(QStringLiteral("service/service_uuid")).toByteArray(),
        RegisteredCallerGate::apiKeyHeader + ": " +
            ini.value(QStringLiteral("service/api_key")).toByteArray()};
    const auto reply =
        FrameTest::httpRequest(m_httpPort, "GET", path, QByteArray(), headers, 30000);
    if (!reply || reply->status != 200)
        return std::nullopt;
    return reply->json();
}

std::unique_ptr<FrameTest::WsClient> DemoRunProcess::subscribe(const QString &event) const
{
    const QJsonObject request{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), 1},
        {QStringLiteral("method"), QStringLiteral("subscribe")},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("event"), event}}}};
    // Just after its start the service may be busy for a while on a loaded machine (a central
    // site loads its copy then): the hand-shake is tried again, the answer waited for.
    const QDeadlineTimer deadline(subscribeTimeoutMs);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!deadline.hasExpired()) {
        // Each try gets a new client, so nothing of a failed hand-shake is carried over.
        auto client = std::make_unique<FrameTest::WsClient>();
        if (!client->open(m_wsPort)) {
            qWarning("subscribe %s: no connection after %lld ms: %s", qPrintable(event),
                     elapsed.elapsed(), qPrintable(client->socket().errorString()));
            continue;
        }
        // The answer gets what the hand-shakes left: after 50 s of the 120 s, 70 s remain. The
        // minimum of 1 ms covers a deadline that passed during open().
        const auto answer = client->call(QJsonDocument(request).toJson(QJsonDocument::Compact),
                                         int(qMax<qint64>(1, deadline.remainingTime())));
        // Just a JSON true is accepted. A refusal or a missing answer ends the attempt here; the
        // loop repeats the hand-shake alone.
        if (!answer || answer->value(QStringLiteral("result")) != QJsonValue(true)) {
            qWarning(
                "subscribe %s: no answer after %lld ms: %s", qPrintable(event), elapsed.elapsed(),
                answer ? QJsonDocument(*answer).toJson(QJsonDocument::Compact).constData() : "");
            return nullptr;
        }
        return client;
    }
    return nullptr;
}

// Returns the data of the first frame whose payload names the event. Frames read before it are
// discarded, so a test that waits for two events must ask for them in the order they arrive.
std::optional<QJsonObject> DemoRunProcess::nextNotification(FrameTest::WsClient *client,
                                                            const QString &event, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (const auto frame = client->next(int(qMax<qint64>(1, deadline.remainingTime())))) {
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        if (params.value(QStringLiteral("payload")) == event)
            return params.value(QStringLiteral("data")).toObject();
        // Each read is granted at least 1 ms even after the deadline, so a steady flow of other
        // frames would keep the loop going without this check.
        if (deadline.hasExpired())
            break;
    }
    return std::nullopt;
}

// readAll() empties the process's buffer, so m_output is the record since launch(); text fetched
// here can no longer be read from the process.
QByteArray DemoRunProcess::output()
{
    m_output += m_run.readAll();
    return m_output;
}

// Cuts the shell block that follows the named marker out of a page of the source tree; the result
// is empty when the page cannot be opened or has no such block. The name goes into the pattern as
// it is, so special characters in it act as a regular expression.
QString DemoRunProcess::demoCheckBlock(const QString &page, const QString &name)
{
    QFile file(TestSupport::sourcePath() + QLatin1Char('/') + page);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The dot has to match line breaks for blocks of several lines, and the lazy group stops at
    // the first closing fence.
    const QRegularExpression block(
        QStringLiteral("<!-- demo-check: %1 -->\\n```sh\\n(.*?)```").arg(name),
        QRegularExpression::DotMatchesEverythingOption);
    return block.match(QString::fromUtf8(file.readAll())).captured(1);
}

// Starts the command in the clone's folder and returns without waiting; the caller keeps the
// process alive and waits for it. With -e and -u the shell stops at a failing command or an unset
// variable.
void DemoRunProcess::startShell(QProcess *shell, const QString &command) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TARN_DEMO_DIR"));
    if (m_mode == Mode::Central)
        environment.insert(QStringLiteral("TARN_DEMO_DIR"), QStringLiteral("demo-site-central"));
    shell->setProcessEnvironment(environment);
    shell->setWorkingDirectory(clone());
    shell->start(QStringLiteral("bash"), {QStringLiteral("-euc"), command});
}

// For a missing block the text returned says so, which puts the reason where the caller expects
// the output.
QByteArray DemoRunProcess::runBlock(const QString &page, const QString &name) const
{
    const QString block = demoCheckBlock(page, name);
    if (block.isEmpty())
        return "no block " + name.toUtf8() + " in " + page.toUtf8();
    return runCommand(block);
}

// Returns standard output followed by standard error, so their order in time is lost and the exit
// code is not reported.
QByteArray DemoRunProcess::runCommand(const QString &command) const
{
    QProcess shell;
    startShell(&shell, command);
    // A block's own waits are bounded (check point 4's: 30 s each).
    if (!QTest::qWaitFor([&shell] { return shell.state() == QProcess::NotRunning; }, 120000))
        shell.kill();
    // Collects a shell that was just killed before its QProcess is destroyed; for one that has
    // already ended it returns at once.
    shell.waitForFinished(5000);
    return shell.readAllStandardOutput() + shell.readAllStandardError();
}
