// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <bs2wire.h>

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <vector>

// Injected failures, shared by all devices of the simulator: the next count calls of a
// function, on any device, return code.
class SimFailures
{
public:
    void add(bs2wire::Function function, int code, int count) { m_next[function] = {code, count}; }
    // The code to return instead of answering, or 0.
    int take(bs2wire::Function function)
    {
        const auto it = m_next.find(function);
        if (it == m_next.end())
            return 0;
        const int code = it->second.first;
        if (--it->second.second <= 0)
            m_next.erase(it);
        return code;
    }

private:
    std::map<bs2wire::Function, std::pair<int, int>> m_next;
};

// One simulated device on 127.0.0.1: all state in memory, one library link at a time.
// Every call received is printed as one line through the output function.
class SimDevice : public QObject
{
    Q_OBJECT
public:
    struct Features
    {
        bool finger = true;
        bool card = true;
        bool wiegand = true;
    };

    SimDevice(uint32_t id, const Features &features, SimFailures *failures,
              std::function<void(const QString &)> output, QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    uint32_t id() const { return m_id; }

    // Commands of the simulator's standard input.
    void presentCard(const QByteArray &data);
    void presentFinger(const QByteArray &templateData);
    void realtimeEvent(uint8_t mainCode, uint32_t door, uint32_t user, uint16_t port, int8_t value);
    void storeEvents(int count, uint32_t firstTime, uint8_t mainCode);
    void dropLink();
    void setRefusing(bool refusing) { m_refusing = refusing; }
    // Keeps its link, greets a new one and tells its information, but answers no other request.
    void setSilent(bool silent) { m_silent = silent; }
    // Keeps the requests it gets (but its greeting and information) unanswered while on, and
    // answers them in order when it goes off: a device whose answers come late.
    void setHolding(bool holding);
    void setScanOutcome(int code) { m_scanOutcome = code; }
    // While on, an unlock or a lock of a door holds until the door is released, as a terminal
    // may keep a remote opening: an access granted meanwhile leaves a held door as it is.
    void setKeeping(bool keeping) { m_keeping = keeping; }
    // The device unlocks its door itself and holds it (its own evacuation or trigger input).
    void openDoor();
    // Prints the main door's state: "door DEV ID locked|unlocked held|released".
    void reportDoor();
    // The waiting request seq is given up (as its matching time-out gives it up) delayMs after
    // the device's next request instead of at its own time; false when it does not wait.
    bool giveUpAfterNextRequest(uint16_t seq, int delayMs);

private:
    struct User
    {
        bs2wire::User fixed;
        QByteArray cards;
        QByteArray fingers;
    };
    using Bytes = std::vector<uint8_t>;

    void accept();
    BS2SimpleDeviceInfo deviceInfo() const;
    void readLink();
    void handle(const bs2wire::Header &header, const Bytes &payload);
    int answer(bs2wire::Function function, const Bytes &payload, Bytes *reply, QString *fields);
    int configCall(bs2wire::Function function, const Bytes &payload, Bytes *reply);
    int userCall(bs2wire::Function function, const Bytes &payload, Bytes *reply, QString *fields);
    int recordCall(bs2wire::Function function, const Bytes &payload, Bytes *reply, QString *fields);
    int doorCall(bs2wire::Function function, const Bytes &payload, Bytes *reply, QString *fields);
    void matchingAnswer(const Bytes &payload, QString *fields);
    void startScan(uint32_t requestId, const Bytes &payload);
    void send(bs2wire::Kind kind, bs2wire::Function function, uint32_t requestId, int result,
              const void *payload, size_t size);
    BS2Event makeEvent(uint8_t mainCode, uint32_t time);
    void emitEvent(const BS2Event &event);
    void setDoorUnlocked(uint32_t doorId, bool unlocked);
    // The door call's effect on the door's state.
    void doorCommand(bs2wire::Function function, uint32_t doorId);
    void verificationEnded(uint16_t seq, int answer, const QByteArray &userId);
    // A request was sent: the give-ups set to follow it start their delays.
    void requestSent();
    BS2AuthConfig authConfig() const;

    const uint32_t m_id;
    const Features m_features;
    std::function<void(const QString &)> m_output;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_link;
    QByteArray m_input;
    bool m_refusing = false;
    bool m_silent = false;
    bool m_holding = false;
    bool m_keeping = false;
    QSet<uint32_t> m_heldDoors; // doors an unlock or a lock holds until their release
    std::vector<std::pair<bs2wire::Header, std::vector<uint8_t>>> m_held;
    bool m_monitoring = false;
    int m_scanOutcome = BS_SDK_SUCCESS;
    uint16_t m_nextSequence = 0;
    uint32_t m_nextEventId = 0;
    QHash<QString, Bytes> m_configs; // configuration records by name ("AuthConfig", ...)
    std::vector<BS2Door> m_doors;
    QMap<uint32_t, BS2DoorStatus> m_doorStatus;
    std::map<QByteArray, User> m_users;
    QHash<QString, std::map<uint32_t, Bytes>> m_records; // groups, levels, schedules by id
    std::vector<BS2Event> m_log;
    QByteArray m_lastImage;
    qint64 m_clockOffset = 0; // device clock minus the host's, seconds
    std::vector<BS2Action> m_actions;
    QHash<uint16_t, QObject *> m_pendingVerifications; // time-out guards by sequence
    QHash<uint16_t, bs2wire::Function> m_pendingKinds;
    std::vector<std::pair<uint16_t, int>> m_giveUps; // after the next request: seq, delay (ms)
    SimFailures *m_failures;
};
