// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

// A demo site as run.sh runs it, in a temporary folder: the tool writes the site (with extra
// arguments of the caller's), TarnDecisionServer starts next to its config.ini with the
// transport and the test controller plug-ins, and the site's controller reads its cards
// from a FIFO in the folder. Given real controller plug-in files instead, the site keeps its
// own controller records and the service loads those plug-ins beside the transport.
class DemoSiteServer
{
public:
    DemoSiteServer() = default;
    ~DemoSiteServer();
    DemoSiteServer(const DemoSiteServer &) = delete;
    DemoSiteServer &operator=(const DemoSiteServer &) = delete;

    // How long a started service may take to answer a call: a sanitizer build beside a second
    // suite took more than 5 s to answer its first subscription.
    static constexpr int answerMs = 120000;

    // Writes the site and starts the service; true once it answers "state" with its
    // controllers. On failure *error says why.
    bool start(const QStringList &toolArguments, QString *error);
    bool start(const QStringList &toolArguments, const QStringList &controllerPlugins,
               QString *error);
    // Only writes the site, as start() does, and leaves the service to restart(): several
    // sites are written before any of them starts.
    bool write(const QStringList &toolArguments, QString *error);
    bool write(const QStringList &toolArguments, const QStringList &controllerPlugins,
               QString *error);
    // Starts the service again on the site written by start() or write(), after a stop.
    bool restart(QString *error);
    // restart() in two halves, so that several sites start side by side: the first starts the
    // process, the second waits until it answers as restart() does.
    bool beginRestart(QString *error);
    bool finishRestart(QString *error);
    // Ends the service with SIGTERM, or the given signal; true when it ended by itself with
    // exit code 0.
    bool stop();
    bool stop(int signal);
    // Sends the signal and returns; waitForEnd() then waits for the process like stop(), at
    // most timeoutMs.
    void sendSignal(int signal);
    bool waitForEnd(int timeoutMs = 60000);

    QString folder() const { return m_folder.path(); }
    QString cardsFifo() const;
    quint16 httpPort() const { return m_httpPort; }
    qint64 processId() const { return m_server.processId(); }
    quint16 wsPort() const { return m_wsPort; }
    // The registered caller of config.ini.
    QUuid serviceUuid() const { return m_serviceUuid; }
    QUuid apiKey() const { return m_apiKey; }
    // The ends of the service's logs, for failure messages.
    QString logText() const;
    // What the service printed so far (its last 8 000 characters).
    QString output();

private:
    bool launch(QString *error);
    void startProcess();

    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    QString m_binary;
    QTemporaryDir m_plugins;
    QProcess m_server;
    QByteArray m_output;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    QUuid m_serviceUuid;
    QUuid m_apiKey;
};
