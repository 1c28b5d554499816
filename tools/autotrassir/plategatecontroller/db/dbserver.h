// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "plategatecontrollersettings.h"
#include "trassirevents.h"

#include <tarncore/tarnautonomouscontrollerevent.h>

#include <QMap>
#include <QUuid>

#include <QLoggingCategory>
#include <QString>

PLATEGATECONTROLLER_EXPORT const QLoggingCategory &dbTrassirServer();

namespace db {

// Reads a TRASSIR server's plate table (public.auto_log) and event table (public.event_log)
// through QPSQL. Each reader has a connection of its own, opened in the thread the reader lives
// in; the poller keeps it in a worker thread, so its blocking queries never hold up the main
// thread.
class PLATEGATECONTROLLER_EXPORT DbServer : public ITrassirServer
{
    Q_OBJECT
public:
    // Rows read per table and request at most; the rest comes with the next request.
    static constexpr int MaxRowsPerQuery = 10000;
    // Seconds a connection attempt may take.
    static constexpr int ConnectTimeoutSeconds = 5;

    explicit DbServer(QObject *parent = nullptr);
    ~DbServer() override;

    QString connectionName() const { return m_connectionName; }
    void setConnectionParameters(const ConnectionParameters &parameters, bool reconnect);
    bool connectTo();
    void disconnectFrom();
    // Answers with eventsReceived (when records were found), then always with readFinished.
    void receiveEvents(qint64 since, const AutoTrassirGateInfo &gateInfo) override;
    // The same read, converted here (in the reader's thread) into the events of deviceId:
    // answers with eventsConverted (when there are any), then with readFinished.
    void receiveConvertedEvents(qint64 since, const AutoTrassirGateInfo &gateInfo,
                                const QUuid &deviceId,
                                const QMap<QString, AutoTrassirCameraRole> &roleMap);

Q_SIGNALS:
    void eventsConverted(QList<TarnAutonomousControllerEvent> events);
    // A request failed (connection or statement, its time-out included); readFinished follows.
    void readFailed(const QString &error);
    // The end of a request. When a table gave a full page, only the records before the page's
    // last time stamp were emitted and readUpTo is that time stamp - 1 (the records after it
    // come with a request from readUpTo on); otherwise -1.
    void readFinished(qint64 readUpTo);

private:
    // The records after since, sorted; false (with readFailed emitted) when a query failed.
    bool readRecords(qint64 since, const AutoTrassirGateInfo &gateInfo,
                     QList<std::shared_ptr<BaseEvent>> *events, qint64 *readUpTo);
    void fail(const QString &error, bool closeConnection);
    void closeFailedConnection();

    ConnectionParameters m_parameters;
    QString m_connectionName;
    bool m_closeConnection = false; // a failed request asked for a fresh connection
};

} // namespace db
