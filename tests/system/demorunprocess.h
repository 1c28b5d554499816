// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <support/frametesthelpers.h>

#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// scripts/run.sh run by a newcomer in a clone of the tree: a folder with the scripts linked
// in, the demo site in its demo-site/, the build taken as it is (TARN_RUN_NO_BUILD=1). As
// run.sh --central: the site in demo-site-central/ on its throwaway central database.
class DemoRunProcess
{
public:
    enum class Mode { Local, Central };
    explicit DemoRunProcess(Mode mode = Mode::Local);
    ~DemoRunProcess();
    DemoRunProcess(const DemoRunProcess &) = delete;
    DemoRunProcess &operator=(const DemoRunProcess &) = delete;

    // Starts run.sh; true once the service answers with its three device controllers
    // online. On failure *error says why.
    bool start(QString *error);
    // Starts several run.sh at once, as start() does each: their slow starts overlap.
    static bool startSideBySide(const QList<DemoRunProcess *> &runs, QString *error);
    // Starts run.sh on the programs of another build folder, on another demo folder when one
    // is given (TARN_DEMO_DIR); false when it cannot start.
    bool launch(const QString &buildDir, const QString &demoDir = QString());
    // Ends run.sh as a terminal's signal would; its exit code, -1 when it did not end.
    int stop();
    // Ctrl+C at run.sh's terminal: SIGINT to its whole process group (the service and the
    // service's own children among them); run.sh's exit code, -1 when it did not end.
    int interrupt();
    // Waits for run.sh to end by itself; its exit code, -1 when it did not end.
    int waitForEnd();

    // The clone's top folder (the working folder of the README's commands) and its demo.
    QString clone() const { return m_clone.path(); }
    QString demo() const;
    // run.sh's PID (the shell that runs it).
    qint64 pid() const { return m_run.processId(); }
    quint16 httpPort() const { return m_httpPort; }
    quint16 wsPort() const { return m_wsPort; }
    // A control line written to a FIFO or pty of the demo folder.
    bool write(const QString &file, const QByteArray &line) const;
    // A GET of the HTTP API as the registered caller of config.ini; the JSON answer.
    std::optional<QJsonObject> get(const QByteArray &path) const;
    // A WebSocket client subscribed to the service's notifications of that name; null when
    // the subscription failed.
    std::unique_ptr<FrameTest::WsClient> subscribe(const QString &event) const;
    // The data of the client's next notification of that name; nullopt after the time-out.
    static std::optional<QJsonObject>
    nextNotification(FrameTest::WsClient *client, const QString &event, int timeoutMs = 120000);
    // What run.sh printed so far (its output and the service's).
    QByteArray output();

    // The code block of a page of the tree (README.md, docs/...) marked
    // <!-- demo-check: name -->; empty when there is none.
    static QString demoCheckBlock(const QString &page, const QString &name);
    // Starts a shell on such a block (or any command) in the clone's top folder, as a newcomer
    // pastes it: TARN_DEMO_DIR=demo-site-central for the central demo, as the README says.
    void startShell(QProcess *shell, const QString &command) const;
    // Runs the block to its end (at most two minutes); its output and error output.
    QByteArray runBlock(const QString &page, const QString &name) const;
    // The same for a command, such as a block changed as its page says.
    QByteArray runCommand(const QString &command) const;

private:
    QRegularExpression lastStartLine() const;
    // After run.sh's last start line: the ports it names and the controllers online.
    bool finishStart(QString *error);

    Mode m_mode = Mode::Local;
    QTemporaryDir m_clone;
    QProcess m_run;
    QByteArray m_output;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
};
