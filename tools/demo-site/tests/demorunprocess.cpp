// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demorunprocess.h"

#include <demositeids.h>
#include <demositesupremarows.h>
#include <support/childprocess.h>
#include <support/frametesthelpers.h>
#include <tarnbaseservice/basehandlers/registeredcallergate.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QTest>

#include <csignal>

namespace {

// Everything on a busy 2-core machine with sanitizers: the site's first writing included.
constexpr int startTimeoutMs = 600000;

} // namespace

// Runs the demo site's run.sh as a child process in a directory of its own and lets a test talk to
// it. start() launches the script, waits for its last expected line, checks the printed ports
// against config.ini and then polls until three controllers are active. get() depends on the HTTP
// port that start() reads. Whatever the script prints collects in m_output, which also goes into
// the error texts.
DemoRunProcess::DemoRunProcess()
{
    m_run.setProcessChannelMode(QProcess::MergedChannels);
}

DemoRunProcess::~DemoRunProcess()
{
    // Ends the script with SIGTERM first, so it can shut down in order before the QProcess is
    // destroyed.
    stop();
}

QString DemoRunProcess::demo() const
{
    return m_clone.filePath(QStringLiteral("demo-site"));
}

bool DemoRunProcess::launch(const QString &buildDir)
{
    const QString scripts = m_clone.filePath(QStringLiteral("scripts"));
    // The link is made only when it is absent, so a second launch in the same directory works.
    if (!m_clone.isValid() || (!QFileInfo::exists(scripts) &&
                               !QFile::link(QStringLiteral(SOURCE_DIR "/scripts"), scripts))) {
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_RUN_NO_BUILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TARN_RUN_BUILD_DIR"), buildDir);
    // An inherited value must not reach the script, because demo() expects the site inside this
    // directory.
    environment.remove(QStringLiteral("TARN_DEMO_DIR"));
    m_run.setProcessEnvironment(environment);
    m_run.setWorkingDirectory(m_clone.path());
    // Lines of an earlier run would otherwise satisfy the port checks in start().
    m_output.clear();
    m_run.start(QStringLiteral("bash"), {scripts + QStringLiteral("/run.sh")});
    // Tells only that bash is running; start() finds out whether the site came up.
    return m_run.waitForStarted(30000);
}

// On failure error is written without a null check, so it must point to a string.
bool DemoRunProcess::start(QString *error)
{
    if (!launch(QStringLiteral(BUILD_DIR))) {
        *error = QStringLiteral("run.sh did not start");
        return false;
    }
    const QRegularExpressionMatch last = TestSupport::waitForLine(
        m_run, QRegularExpression(QStringLiteral("^camera archive: ")), startTimeoutMs, &m_output);
    if (!last.hasMatch()) {
        *error = QStringLiteral("run.sh printed no camera archive line:\n") +
                 QString::fromUtf8(output());
        return false;
    }
    const QSettings ini(demo() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    m_httpPort = quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    m_wsPort = quint16(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toUInt());
    // The closing line break makes the whole port number count: without it port 808 would also
    // match a printed 8080.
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
    const bool online = QTest::qWaitFor(
        [&] {
            // A failed request only means another poll, as the server may not answer yet.
            const auto answer = get("/api/1.0/controllers");
            if (!answer)
                return false;
            int active = 0;
            for (const QJsonValue &entry : answer->value(QStringLiteral("controllers")).toArray()) {
                // Adds 1 for an active controller from the list; other controllers in the answer
                // do not count.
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

int DemoRunProcess::stop()
{
    // A script that has already ended gets no signal. Its exit code is returned, or -1 if it
    // crashed.
    if (m_run.state() == QProcess::NotRunning)
        return m_run.exitStatus() == QProcess::NormalExit ? m_run.exitCode() : -1;
    ::kill(pid_t(m_run.processId()), SIGTERM);
    return waitForEnd();
}

int DemoRunProcess::waitForEnd()
{
    // qWaitFor keeps the event loop running while it waits. After two minutes the process is
    // killed and -1 tells the caller that it did not end by itself.
    if (!QTest::qWaitFor([this] { return m_run.state() == QProcess::NotRunning; }, 120000)) {
        m_run.kill();
        m_run.waitForFinished(10000);
        return -1;
    }
    // Fetches what the script printed while it was ending, so later calls still see it.
    output();
    return m_run.exitStatus() == QProcess::NormalExit ? m_run.exitCode() : -1;
}

bool DemoRunProcess::write(const QString &file, const QByteArray &line) const
{
    // Unbuffered, so a short or failed write shows in the result of write() and not only on
    // closing. A regular file is emptied first by this open mode.
    QFile target(QDir(demo()).filePath(file));
    return target.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
           target.write(line) == line.size();
}

std::optional<QJsonObject> DemoRunProcess::get(const QByteArray &path) const
{
    // Read on every call, so the headers carry the uuid and key that config.ini holds at that
    // moment.
    const QSettings ini(demo() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    const QList<QByteArray> headers{
        RegisteredCallerGate::serviceUuidHeader + ": " +
            ini.value(QStringLiteral("service/service_uuid")).toByteArray(),
        RegisteredCallerGate::apiKeyHeader + ": " +
            ini.value(QStringLiteral("service/api_key")).toByteArray()};
    const auto reply =
        FrameTest::httpRequest(m_httpPort, "GET", path, QByteArray(), headers, 30000);
    // No reply and any status other than 200 look the same to the caller.
    if (!reply || reply->status != 200)
        return std::nullopt;
    return reply->json();
}

QByteArray DemoRunProcess::output()
{
    // readAll() hands over only new bytes, so they are appended and the result is all output since
    // launch().
    m_output += m_run.readAll();
    return m_output;
}
