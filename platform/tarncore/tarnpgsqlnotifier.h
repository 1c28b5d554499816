// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "taskthread.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>

// Listens on NOTIFY channels of the central database (framework settings group
// "database_pgsql") on a connection of its own thread. A lost connection is noticed by a
// periodic check, reopened after the reconnect interval and every channel is listened to again.
// Channel names may be added while the thread runs. A name is listened to only when it is a
// plain channel name (see isValidChannelName); the driver quotes it as an identifier.
// Stopping: requestInterruption() (or stopThread()); the loop ends within about 100 ms.
class TARNCORE_EXPORT TarnPgsqlNotifier : public TaskThread
{
    Q_OBJECT
public:
    explicit TarnPgsqlNotifier(QObject *parent = nullptr);
    // Stops a running thread first.
    ~TarnPgsqlNotifier() override;

    // The process-wide listener, created on first use and not started; null once the
    // application is shutting down.
    static TarnPgsqlNotifier *globalInstance();

    // Replaces the channel list (channels no longer named stay listened to until reconnect).
    void setNotifyList(const QStringList &names);
    void appendNotify(const QString &name);
    QStringList notifyList() const;

    bool isConnected() const;

    // Pause between connection attempts (default 5000 ms) and between connection checks
    // (default 1000 ms). Set before start().
    void setReconnectInterval(std::chrono::milliseconds interval);
    void setCheckInterval(std::chrono::milliseconds interval);

    // Non-empty, at most 63 bytes (longer names are cut by the server), no double quote and
    // no dot: names the driver turns into one quoted identifier.
    static bool isValidChannelName(const QString &name);

Q_SIGNALS:
    // Emitted in the listener's thread; `payload` is the text sent with NOTIFY.
    void notification(const QString &name, const QString &payload);
    // The same notification with the payload read as a JSON object (empty when it is none).
    void jsonNotification(const QString &name, const QJsonObject &data);
    void isConnectedChanged();

protected:
    void run() override;

private:
    class Session;

    void setConnected(bool connected);

    mutable QMutex m_mutex; // protects m_names and the intervals
    QStringList m_names;
    std::chrono::milliseconds m_reconnectInterval{5000};
    std::chrono::milliseconds m_checkInterval{1000};
    std::atomic_bool m_connected{false};
};
