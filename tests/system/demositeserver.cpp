// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositeserver.h"

#include <support/childprocess.h>
#include <support/frametesthelpers.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>

// Writes a demo site into a temporary folder, runs the service on it as a child process and ends
// that process again. Writing comes first: it fills the folders and sets the ports, environment
// and binary path that the later steps read. A start then has two halves, spawning the process and
// polling its HTTP API until it answers, and a restart repeats both on the same files. The
// destructor stops the service before the members go, so the temporary folders outlive the process
// that works in them.
DemoSiteServer::~DemoSiteServer()
{
    stop();
}

QString DemoSiteServer::cardsFifo() const
{
    return m_folder.filePath(QStringLiteral("cards.fifo"));
}

bool DemoSiteServer::start(const QStringList &toolArguments, QString *error)
{
    return start(toolArguments, {}, error);
}

bool DemoSiteServer::start(const QStringList &toolArguments, const QStringList &controllerPlugins,
                           QString *error)
{
    return write(toolArguments, controllerPlugins, error) && launch(error);
}

bool DemoSiteServer::write(const QStringList &toolArguments, QString *error)
{
    return write(toolArguments, {}, error);
}

// Works once per object: a second call finds the FIFO already there, so mkfifo() fails and the
// call returns false.
bool DemoSiteServer::write(const QStringList &toolArguments, const QStringList &controllerPlugins,
                           QString *error)
{
    // An empty plug-in list selects the test controller, which decides the tool's arguments, the
    // linked plug-ins and the environment below.
    const bool testController = controllerPlugins.isEmpty();
    if (!m_folder.isValid() || !m_plugins.isValid() ||
        ::mkfifo(QFile::encodeName(cardsFifo()).constData(), 0600) != 0) {
        *error = QStringLiteral("no temporary folder or FIFO");
        return false;
    }
    QStringList arguments{QStringLiteral("--folder"), m_folder.path(),
                          QStringLiteral("--serial-port"),
                          m_folder.filePath(QStringLiteral("osdp-bus"))};
    if (testController) {
        arguments << QStringLiteral("--controller-type") << QStringLiteral("PlateGateController")
                  << QStringLiteral("--controller-setting")
                  << QStringLiteral("fifo=") + cardsFifo();
    }
    const TestSupport::ProcessResult written = TestSupport::runProcess(
        TestSupport::buildPath(DEMO_SITE_BINARY), arguments + toolArguments, QString(), 600000);
    if (!written.finished || written.exitCode != 0) {
        *error = QString::fromUtf8(written.standardError);
        return false;
    }
    // The transport alone of the build's plug-ins, and the test controller plug-ins or the
    // caller's.
    const QFileInfo transport(TestSupport::buildPath(TRANSPORT_PLUGIN_FILE));
    QStringList links{transport.absoluteFilePath()};
    if (testController) {
        const QDir testPlugins(TestSupport::buildPath(CONTROLLER_TEST_PLUGIN_DIR));
        for (const QString &file : testPlugins.entryList(QDir::Files))
            links.append(testPlugins.absoluteFilePath(file));
    } else {
        links += controllerPlugins;
    }
    // Links go by bare file name into one folder, so two plug-ins with the same file name make the
    // second link fail.
    for (const QString &file : links) {
        if (!QFile::link(file, m_plugins.filePath(QFileInfo(file).fileName()))) {
            *error = QStringLiteral("cannot link %1").arg(file);
            return false;
        }
    }
    const QString binary = m_folder.filePath(QStringLiteral("TarnDecisionServer"));
    if (!QFile::copy(TestSupport::buildPath(DECISION_SERVER_BINARY), binary)) {
        *error = QStringLiteral("cannot copy the service");
        return false;
    }
    const QSettings ini(m_folder.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    m_httpPort = quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    m_wsPort = quint16(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toUInt());
    m_serviceUuid = QUuid::fromString(ini.value(QStringLiteral("service/service_uuid")).toString());
    m_apiKey = QUuid::fromString(ini.value(QStringLiteral("service/api_key")).toString());
    // A missing or non-numeric port reads as 0, so this also catches a config.ini that could not
    // be read.
    if (m_httpPort == 0 || m_wsPort == 0) {
        *error = QStringLiteral("config.ini names no HTTP or WebSocket port");
        return false;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"), m_plugins.path());
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                       TestSupport::buildPath(SQL_DRIVERS_PARENT_DIR));
    if (testController) {
        environment.insert(QStringLiteral("TARN_FAKE_CONTROLLER_TYPES"),
                           QStringLiteral("PlateGateController"));
    } else {
        // Real controllers that keep files (autonomous event logs) keep them in the folder.
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           m_folder.filePath(QStringLiteral("cache")));
    }
    m_environment = environment;
    // Set only after every step has succeeded: beginRestart() takes an empty path to mean that
    // there is no site to start.
    m_binary = binary;
    return true;
}

bool DemoSiteServer::restart(QString *error)
{
    return beginRestart(error) && finishRestart(error);
}

bool DemoSiteServer::beginRestart(QString *error)
{
    if (m_binary.isEmpty() || m_server.state() != QProcess::NotRunning) {
        *error = QStringLiteral("not started before, or still running");
        return false;
    }
    startProcess();
    return true;
}

bool DemoSiteServer::launch(QString *error)
{
    startProcess();
    return finishRestart(error);
}

void DemoSiteServer::startProcess()
{
    // With the channels merged, the readAll() in output() returns error output too.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setWorkingDirectory(m_folder.path());
    m_server.setProcessEnvironment(m_environment);
    m_server.start(m_binary, {});
}

bool DemoSiteServer::finishRestart(QString *error)
{
    // Started once "state" answers with a result rather than "service starting".
    const auto answersOrEnded = [this] {
        const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
        return (reply && reply->json().contains(QStringLiteral("controllers_state"))) ||
               m_server.state() == QProcess::NotRunning;
    };
    const bool started = m_server.waitForStarted() && QTest::qWaitFor(answersOrEnded, 240000);
    if (!started || m_server.state() != QProcess::Running) {
        *error = output();
        return false;
    }
    return true;
}

QString DemoSiteServer::output()
{
    // readAll() empties the process's buffer, so the text is gathered in m_output. It is not
    // cleared on a restart, so text from earlier runs stays in front.
    m_output += m_server.readAll();
    return QString::fromUtf8(m_output.right(8000));
}

bool DemoSiteServer::stop()
{
    return stop(SIGTERM);
}

bool DemoSiteServer::stop(int signal)
{
    // A service that has already ended gives false, even if its exit code was 0.
    if (m_server.state() == QProcess::NotRunning)
        return false;
    sendSignal(signal);
    return waitForEnd();
}

void DemoSiteServer::sendSignal(int signal)
{
    // processId() is 0 when nothing runs, and kill() with PID 0 would signal the test's own
    // process group.
    if (m_server.state() != QProcess::NotRunning)
        ::kill(pid_t(m_server.processId()), signal);
}

bool DemoSiteServer::waitForEnd(int timeoutMs)
{
    // The state is checked first because waitForFinished() returns false for a process that has
    // already ended.
    const bool ended =
        m_server.state() == QProcess::NotRunning || m_server.waitForFinished(timeoutMs);
    output(); // what it printed is kept for failure messages
    // An end by an unhandled signal, such as SIGKILL, is a CrashExit and gives false.
    return ended && m_server.exitStatus() == QProcess::NormalExit && m_server.exitCode() == 0;
}

QString DemoSiteServer::logText() const
{
    QString text;
    const QDir logs(m_folder.filePath(QStringLiteral("logs")));
    // Takes the last 8000 bytes of each log, in name order; a file that cannot be opened is
    // skipped, and without logs the text is empty.
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll().right(8000));
    }
    return text;
}
