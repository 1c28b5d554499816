// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>

#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QUuid>

#include <memory>

// The ids of one peripheral of a simulated bus and the settings that name them.
struct SimulatedPeripheral
{
    int address = 1;
    QString name;
    QUuid device = QUuid::createUuid();
    QUuid reader = QUuid::createUuid();
    QUuid lock = QUuid::createUuid();
    QUuid button = QUuid::createUuid();
    QUuid evacuationButton = QUuid::createUuid();
    QUuid passSensor = QUuid::createUuid();

    // A reader with the default card conversion, a relay with the default opening, the exit
    // button on input 1, the evacuation button on input 0 and the pass sensor on input 2.
    QJsonObject settings() const;
};

// A pseudo-terminal pair with the peripheral simulator on one end; the controller opens the
// other end. The pair can be removed and brought back under the same path.
class SimulatedOsdpBus
{
public:
    // False with errorString() when socat or the simulator does not start.
    bool start(int baudRate, const QList<int> &addresses);
    // Removes the pseudo-terminals (the simulator goes with them).
    void remove();
    bool bringBack() { return startSimulator(); }

    QString controllerPath() const { return m_pty.secondPath(); }
    int baudRate() const { return m_baudRate; }
    SimulatorProcess &simulator() { return *m_simulator; }
    // Sends a control line and waits for the simulator's "ok" answer.
    bool control(const QString &line);
    // The POLLs the peripheral at address was sent so far, -1 when the simulator does not say.
    int pollCount(int address);
    // The longest time in ms between two POLLs to the peripheral at address since the last
    // pollCount or largestPollGap for it; -1 when the simulator does not say.
    int largestPollGap(int address);
    // Both of the above, and the frames the simulated peripherals left unanswered so far.
    struct PollStats
    {
        int count = -1;
        int largestGap = -1;
        int unanswered = -1;
    };
    PollStats pollStats(int address);
    // The simulator's record lines matching pattern.
    QStringList records(const QRegularExpression &pattern) const;
    QString errorString() const { return m_errorString; }

    // The controller JSON for this bus and the given peripherals.
    QJsonObject controllerSettings(const QList<SimulatedPeripheral> &peripherals) const;

private:
    bool startSimulator();
    QRegularExpressionMatch polls(int address);
    // The simulator's answer line to a control line, empty when none came.
    QString answerTo(const QString &line);

    PtyPair m_pty;
    std::unique_ptr<SimulatorProcess> m_simulator;
    int m_baudRate = 9600;
    QString m_addresses;
    QString m_errorString;
};
