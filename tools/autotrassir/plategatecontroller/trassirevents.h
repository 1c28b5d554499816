// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "plategatecontroller_export.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

// The kinds of TRASSIR records, stored as an int.
enum EventType { GateStartMove = 1, GateStopMove = 2, PlateDetected = 3, PlateAuthenticated = 4 };

// What every TRASSIR record has. The timestamp is the source's raw value, passed on unchanged.
// No virtual functions: a reader checks eventType() and casts to the matching class.
class PLATEGATECONTROLLER_EXPORT BaseEvent
{
public:
    BaseEvent(const BaseEvent &) = default;

    EventType eventType() const { return m_eventType; }
    qint64 timestamp() const { return m_timestamp; }

protected:
    BaseEvent(EventType type, qint64 timestamp) : m_eventType(type), m_timestamp(timestamp) {}

private:
    EventType m_eventType;
    qint64 m_timestamp;
};

// The gate output switched on; origin is the gate's id.
class PLATEGATECONTROLLER_EXPORT GateStartMoveEvent : public BaseEvent
{
public:
    GateStartMoveEvent(qint64 timestamp, const QString &origin)
        : BaseEvent(GateStartMove, timestamp), m_origin(origin)
    {
    }
    QString origin() const { return m_origin; }

private:
    QString m_origin;
};

// The gate output switched off.
class PLATEGATECONTROLLER_EXPORT GateStopMoveEvent : public BaseEvent
{
public:
    GateStopMoveEvent(qint64 timestamp, const QString &origin)
        : BaseEvent(GateStopMove, timestamp), m_origin(origin)
    {
    }
    QString origin() const { return m_origin; }

private:
    QString m_origin;
};

// A camera channel saw a plate (the text comes with the authentication).
class PLATEGATECONTROLLER_EXPORT PlateDetectedEvent : public BaseEvent
{
public:
    PlateDetectedEvent(qint64 timestamp, const QString &channel, const QString &server,
                       const QString &origin)
        : BaseEvent(PlateDetected, timestamp), m_channel(channel), m_server(server),
          m_origin(origin)
    {
    }
    QString channel() const { return m_channel; }
    QString server() const { return m_server; }
    QString origin() const { return m_origin; }

private:
    QString m_channel;
    QString m_server;
    QString m_origin;
};

// The server recognised a plate on a channel.
class PLATEGATECONTROLLER_EXPORT PlateAuthenticatedEvent : public BaseEvent
{
public:
    PlateAuthenticatedEvent(qint64 timestamp, const QString &plate, const QString &channel,
                            const QString &server)
        : BaseEvent(PlateAuthenticated, timestamp), m_plate(plate), m_channel(channel),
          m_server(server)
    {
    }
    QString plate() const { return m_plate; }
    QString channel() const { return m_channel; }
    QString server() const { return m_server; }

private:
    QString m_plate;
    QString m_channel;
    QString m_server;
};

using TrassirEventList = QList<std::shared_ptr<BaseEvent>>;

// Where a TRASSIR server is reached: its database, or its web interface (no user or database
// name there).
struct PLATEGATECONTROLLER_EXPORT ConnectionParameters
{
    // Defaults of the database's "statement_timeout_ms" and "keepalive_s".
    static constexpr int DefaultStatementTimeoutMs = 10000;
    static constexpr int DefaultKeepaliveSeconds = 10;

    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    QString databaseName;
    // The longest one statement may run on the server; then it is cancelled there.
    int statementTimeoutMs = DefaultStatementTimeoutMs;
    // TCP keep-alive: idle seconds before the first probe and between probes (3 probes), so
    // that a server gone silent is noticed while a statement waits.
    int keepaliveSeconds = DefaultKeepaliveSeconds;
};

// The gate whose events are wanted: its id (the origin of its output events) and the ids of
// the camera channels that watch it.
struct PLATEGATECONTROLLER_EXPORT AutoTrassirGateInfo
{
    QString gateId;
    QList<QString> channels;
};

// A source of TRASSIR records. receiveEvents answers through eventsReceived with the gate's
// records later than since, sorted by timestamp; nothing is emitted when none are found.
class PLATEGATECONTROLLER_EXPORT ITrassirServer : public QObject
{
    Q_OBJECT
public:
    explicit ITrassirServer(QObject *parent = nullptr);
    ~ITrassirServer() override;

    virtual void receiveEvents(qint64 since, const AutoTrassirGateInfo &gateInfo) = 0;

Q_SIGNALS:
    void eventsReceived(QList<std::shared_ptr<BaseEvent>> events);
};

Q_DECLARE_METATYPE(ConnectionParameters)
Q_DECLARE_METATYPE(AutoTrassirGateInfo)
