// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "plategatecontrollersettings.h"
#include "trassirevents.h"

#include <tarncore/tarnautonomouscontrollerevent.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>

namespace api {
class ApiServer;
}
namespace db {
class DbServer;
}

PLATEGATECONTROLLER_EXPORT const QLoggingCategory &autoTrassirServer();

// Polls the gate's TRASSIR records every 2000 ms from the service record's database and turns
// them into autonomous events. The database reader works in a thread of its own, where the
// records are also converted: a poll is a queued request whose answer comes back as signals, one
// request at a time (a tick that finds one running is skipped), so a slow or unreachable
// database or a large backlog never holds up the main thread. Every statement has a time-out
// (the database's "statement_timeout_ms"), so a request always ends; destruction does not wait
// for it: the request ends on the reader's thread, which then goes with the reader, and its
// answer is dropped.
class PLATEGATECONTROLLER_EXPORT AutoTrassirServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 2000;
    // How long destruction waits for an idle reader's thread to end.
    static constexpr int QuitWaitMs = 200;

    // polling: start the poll timer.
    explicit AutoTrassirServer(bool polling, QObject *parent = nullptr);
    // Returns at once; a running request ends on its own thread and its answer is dropped.
    ~AutoTrassirServer() override;

    void setSettings(const std::shared_ptr<PlateGateControllerSettings> &settings);
    // Applies a TRASSIR service record's configuration: "database" gives the database
    // connection, the top-level "host", "password" and "port" the web interface's.
    void setSettings(const QJsonObject &config);

    std::shared_ptr<PlateGateControllerSettings> settings() const { return m_settings; }
    // The time stamp up to which records have been read and converted.
    qint64 since() const { return m_since; }
    bool isRequestRunning() const { return m_requestRunning; }
    // Why the last poll failed, or that the running one overran; empty while polls succeed.
    QString pollError() const;
    api::ApiServer *apiServer() const { return m_apiServer.get(); }
    // The database parameters last handed to the reader.
    ConnectionParameters databaseParameters() const { return m_databaseParameters; }
    // Asks the database for the records after since(); nothing when a request is running or
    // the gate has no channels.
    void poll();

Q_SIGNALS:
    void eventsReceived(QList<TarnAutonomousControllerEvent> events);
    // A database request ended (with or without records).
    void pollFinished();

private:
    void onEventsTimerTimeout() { poll(); }
    void onEventsConverted(const QList<TarnAutonomousControllerEvent> &events);
    void onReadFinished(qint64 readUpTo);

    std::unique_ptr<api::ApiServer> m_apiServer;
    // Both outlive this object while a request runs: the reader is deleted in its thread when
    // the thread ends, the thread then in the thread that made it.
    QThread *m_databaseThread = nullptr;
    db::DbServer *m_dbServer = nullptr;
    std::shared_ptr<PlateGateControllerSettings> m_settings;
    ConnectionParameters m_databaseParameters;
    QTimer *m_timer = nullptr;
    qint64 m_since = 0;
    bool m_requestRunning = false;
    bool m_requestFailed = false;
    QString m_pollError;
    QElapsedTimer m_requestTimer;
};
