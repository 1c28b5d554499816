// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "simulatedosdpbus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QThread>

static QString text(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The sensors differ just in their input bit; each counts as on at level 1.
static QJsonObject sensor(int bit)
{
    return {{QStringLiteral("input_type"), 0},
            {QStringLiteral("bit_number"), bit},
            {QStringLiteral("on_state"), 1}};
}

// The ids are made once with the struct, so repeated calls give the same ones and a test can
// compare events with its own copy. An unnamed peripheral gets a name from its address, such as
// "Считыватель 3".
QJsonObject SimulatedPeripheral::settings() const
{
    return {{QStringLiteral("device_number"), address},
            {QStringLiteral("device_name"),
             name.isEmpty() ? QStringLiteral("Считыватель %1").arg(address) : name},
            {QStringLiteral("device_id"), text(device)},
            {QStringLiteral("reader_device_id"), text(reader)},
            {QStringLiteral("locking_device_id"), text(lock)},
            {QStringLiteral("button_device_id"), text(button)},
            {QStringLiteral("evacuation_button_device_id"), text(evacuationButton)},
            {QStringLiteral("confirm_pass_sensor_id"), text(passSensor)},
            {QStringLiteral("use_relay"), true},
            {QStringLiteral("relay_settings"),
             QJsonObject{{QStringLiteral("output_no"), 0},
                         {QStringLiteral("control_code"), 5},
                         {QStringLiteral("timer_count"), 50},
                         {QStringLiteral("is_use_lock_sensor"), false}}},
            {QStringLiteral("use_button"), true},
            {QStringLiteral("button_settings"), sensor(1)},
            {QStringLiteral("use_evacuation_button"), true},
            {QStringLiteral("evacuation_button_settings"), sensor(0)},
            {QStringLiteral("use_confirm_pass_sensor"), true},
            {QStringLiteral("confirm_pass_sensor_settings"), sensor(2)}};
}

bool SimulatedOsdpBus::start(int baudRate, const QList<int> &addresses)
{
    // Rate and addresses are kept in members so that bringBack() can start the same bus again.
    // Addresses 1 and 2 become "1,2".
    m_baudRate = baudRate;
    QStringList list;
    for (int address : addresses)
        list << QString::number(address);
    m_addresses = list.join(QLatin1Char(','));
    return startSimulator();
}

bool SimulatedOsdpBus::startSimulator()
{
    // The old simulator goes before the terminals are started anew, as it was attached to the
    // previous pair. If the pair fails to start, m_simulator stays null.
    m_simulator.reset();
    if (!m_pty.start()) {
        m_errorString = m_pty.errorString();
        return false;
    }
    m_simulator = std::make_unique<SimulatorProcess>();
    if (!m_simulator->start(m_pty.firstPath(), m_baudRate, m_addresses)) {
        m_errorString = m_simulator->errorString();
        return false;
    }
    return true;
}

void SimulatedOsdpBus::remove()
{
    // Afterwards m_simulator is null, so simulator(), control() and the poll queries need a
    // successful bringBack() first; records() copes and returns an empty list.
    m_pty.stop();
    m_simulator.reset();
}

bool SimulatedOsdpBus::control(const QString &line)
{
    // An "error" answer and a timeout both give false.
    return answerTo(line).startsWith(QLatin1String("ok"));
}

QString SimulatedOsdpBus::answerTo(const QString &line)
{
    // Taken before sending, so an earlier answer is not mistaken for this one: with 12 lines
    // recorded, the search starts at index 12. Answers are told apart by order alone, so send one
    // control line at a time.
    const int from = int(m_simulator->lines().size());
    m_simulator->send(line);
    const QRegularExpression answer(QStringLiteral("^(ok|error).*$"));
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const QRegularExpressionMatch match = m_simulator->find(answer, from);
        if (match.hasMatch())
            return match.captured(0);
        // The simulator's output arrives through the event loop, which therefore has to run while
        // waiting. This also runs other pending handlers of the thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // spinning for up to ten seconds.
        QThread::msleep(5);
    }
    return QString();
}

QRegularExpressionMatch SimulatedOsdpBus::polls(int address)
{
    // "ok polls addr=1 count=42 max_gap_ms=130 unanswered=0" yields 42, 130 and 0. An error answer
    // or a timeout does not match.
    static const QRegularExpression answer(
        QStringLiteral("^ok polls addr=\\d+ count=(\\d+) max_gap_ms=(\\d+) unanswered=(\\d+)$"));
    return answer.match(answerTo(QStringLiteral("polls %1").arg(address)));
}

SimulatedOsdpBus::PollStats SimulatedOsdpBus::pollStats(int address)
{
    const QRegularExpressionMatch match = polls(address);
    // The default PollStats carries -1 in its fields, which marks a missing answer.
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

int SimulatedOsdpBus::pollCount(int address)
{
    return pollStats(address).count;
}

int SimulatedOsdpBus::largestPollGap(int address)
{
    // Each query restarts the gap measurement, so calling pollCount() just before this leaves a
    // very short span. Use pollStats() to get both numbers from one answer.
    return pollStats(address).largestGap;
}

QStringList SimulatedOsdpBus::records(const QRegularExpression &pattern) const
{
    QStringList matching;
    if (!m_simulator)
        return matching;
    const QStringList lines = m_simulator->lines();
    for (const QString &line : lines) {
        // The pattern may match anywhere in a line unless it is anchored; whole lines are
        // returned, oldest first.
        if (pattern.match(line).hasMatch())
            matching << line;
    }
    return matching;
}

QJsonObject
SimulatedOsdpBus::controllerSettings(const QList<SimulatedPeripheral> &peripherals) const
{
    QJsonArray devices;
    for (const SimulatedPeripheral &peripheral : peripherals)
        devices.append(peripheral.settings());
    // The rate is the one the simulator was started with, so both ends of the pair agree.
    return {{QStringLiteral("connection"),
             QJsonObject{{QStringLiteral("serial_port"), controllerPath()},
                         {QStringLiteral("baudrate"), m_baudRate}}},
            {QStringLiteral("complete_device_settings"), devices}};
}
