// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// bs2-device-sim as a child process for tests and benchmarks: devices by id and port,
// commands in, the simulator's lines collected as they come.
class Bs2SimProcess
{
public:
    Bs2SimProcess();
    ~Bs2SimProcess();
    Bs2SimProcess(const Bs2SimProcess &) = delete;
    Bs2SimProcess &operator=(const Bs2SimProcess &) = delete;

    // Device specs "ID[:PORT[:FEATURES]]"; the program is looked for next to the executable.
    bool start(const QStringList &devices);
    quint16 port(quint32 deviceId) const { return m_ports.value(deviceId); }
    void send(const QString &line);
    // Sends a command and waits for the simulator's "ok" for it.
    bool command(const QString &line, int timeoutMs = 10000);
    // Waits (reading the simulator's output) until a line from index from on matches.
    QRegularExpressionMatch waitFor(const QRegularExpression &pattern, int timeoutMs = 10000,
                                    int from = 0);
    // Lines matching pattern among those read so far.
    int count(const QRegularExpression &pattern, int from = 0);
    QStringList lines();
    QString errorString() const { return m_errorString; }
    qint64 processId() const { return m_process.processId(); }

private:
    void readLines();

    QStringList m_lines;
    QMap<quint32, quint16> m_ports;
    QProcess m_process;
    QString m_errorString;
};
