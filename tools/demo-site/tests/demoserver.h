// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The demo site as run.sh runs it: the tool writes the site into a folder, TarnDecisionServer
// is copied beside the config.ini it wrote and started with the transport and the test
// controller plug-ins, whose fake serves "PlateGateController". start() uses QVERIFY: callers
// check QTest::currentTestFailed() afterwards.
class DemoServer
{
public:
    ~DemoServer();

    // The tool's arguments after its folder and serial port; returns when "state" answers.
    void start(const QStringList &toolArguments);
    void stop();

    QString filePath(const QString &name) const { return m_folder.filePath(name); }
    QProcess &process() { return m_server; }
    quint16 httpPort() const { return m_httpPort; }
    quint16 wsPort() const { return m_wsPort; }
    // The service's own identity from its config.ini.
    QString serviceUuid() const { return m_serviceUuid; }
    QString apiKey() const { return m_apiKey; }

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_plugins;
    QProcess m_server;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    QString m_serviceUuid;
    QString m_apiKey;
};
