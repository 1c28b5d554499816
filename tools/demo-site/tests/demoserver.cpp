// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demoserver.h"

#include <support/childprocess.h>
#include <support/frametesthelpers.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

// Builds a demo site in a temporary folder and runs the decision server on it for as long as the
// object lives. start() runs the site tool, fills the plug-ins folder, copies the server binary,
// reads ports and identity from config.ini, then launches the process and waits for its first full
// answer. That order is needed because the ports exist only once the tool has written config.ini;
// until then the accessors give zero or empty values. The destructor goes through stop(), so the
// process is asked to end before the temporary folders it works in are removed with the members.
DemoServer::~DemoServer()
{
    stop();
}

void DemoServer::start(const QStringList &toolArguments)
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_plugins.isValid());
    const TestSupport::ProcessResult written = TestSupport::runProcess(
        QStringLiteral(DEMO_SITE_BINARY),
        QStringList{QStringLiteral("--folder"), m_folder.path(), QStringLiteral("--serial-port"),
                    m_folder.filePath(QStringLiteral("osdp-bus"))} +
            toolArguments,
        QString(), 600000);
    QVERIFY2(written.finished && written.exitCode == 0, written.standardError.constData());

    // The transport and the test controller plug-ins in the service's plug-ins folder.
    // The transport alone of the build's plug-ins: the real controller plug-ins sit beside it.
    const QFileInfo transport(QStringLiteral(TRANSPORT_PLUGIN_FILE));
    QVERIFY(QFile::link(transport.absoluteFilePath(), m_plugins.filePath(transport.fileName())));
    const QDir testPlugins(QStringLiteral(CONTROLLER_TEST_PLUGIN_DIR));
    for (const QString &file : testPlugins.entryList(QDir::Files))
        QVERIFY(QFile::link(testPlugins.absoluteFilePath(file), m_plugins.filePath(file)));
    const QString binary = m_folder.filePath(QStringLiteral("TarnDecisionServer"));
    QVERIFY(QFile::copy(QStringLiteral(DECISION_SERVER_BINARY), binary));

    const QSettings ini(m_folder.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    // A missing or non-numeric port reads as 0, and the checks below then end start() before a
    // process is launched.
    m_httpPort = quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    m_wsPort = quint16(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toUInt());
    m_serviceUuid = ini.value(QStringLiteral("service/service_uuid")).toString();
    m_apiKey = ini.value(QStringLiteral("service/api_key")).toString();
    QVERIFY(m_httpPort > 0);
    QVERIFY(m_wsPort > 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"), m_plugins.path());
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SQL_DRIVERS_PARENT_DIR));
    environment.insert(QStringLiteral("TARN_FAKE_CONTROLLER_TYPES"),
                       QStringLiteral("PlateGateController"));
    // Merging puts the error output into readAll() too, which the failure messages below rely on.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setWorkingDirectory(m_folder.path());
    m_server.setProcessEnvironment(environment);
    m_server.start(binary, {});
    QVERIFY(m_server.waitForStarted());

    // Started once "state" answers with a result rather than "service starting".
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     // A process that has died also ends the wait, so a failed startup shows at
                     // once instead of after 240 seconds; the state check after the wait tells the
                     // two outcomes apart.
                     const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
                     return (reply && reply->json().contains(QStringLiteral("controllers_state"))) ||
                            m_server.state() == QProcess::NotRunning;
                 },
                 240000),
             m_server.readAll().constData());
    QVERIFY2(m_server.state() == QProcess::Running, m_server.readAll().constData());
}

void DemoServer::stop()
{
    // A repeated call finds no running process and does nothing, so the destructor may follow an
    // explicit stop().
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(60000);
    }
}
