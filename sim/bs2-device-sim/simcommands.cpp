// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "simcommands.h"
#include "simdevice.h"

#include <QStringList>

#include <algorithm>

// Turns text into calls on simulated devices. addDevice() reads a specification, starts a
// listening device and files it under its id; run() takes one command line, finds the device and
// answers through the output function with "ok" or "error" and the line. The list of failures is
// shared by all devices, so "fail" names a function and no device. run() returns false only for
// "quit"; a faulty command is reported and still returns true.
SimCommands::SimCommands(std::function<void(const QString &)> output) : m_output(std::move(output))
{
}

// The destructor is defined here, where SimDevice is a complete type, as deleting the owned
// devices requires.
SimCommands::~SimCommands() = default;

bool SimCommands::addDevice(const QString &spec, QString *error)
{
    const QStringList parts = spec.split(QLatin1Char(':'));
    bool idOk = false;
    bool portOk = true;
    const uint id = parts.value(0).toUInt(&idOk);
    // "7:0:fc" gives id 7, port 0 and the features finger and card; "7" alone also gives port 0.
    const uint port = parts.size() > 1 ? parts[1].toUInt(&portOk) : 0;
    // The upper limit matters because the port is narrowed to 16 bits below, where 65536 would
    // become 0. An id already in use is refused.
    if (!idOk || id == 0 || !portOk || port > 65535 || m_devices.count(id)) {
        *error = QStringLiteral("bad device: ") + spec;
        return false;
    }
    SimDevice::Features features;
    // A third part sets all three features, so a letter left out switches its feature off; without
    // that part the defaults stay.
    if (parts.size() > 2) {
        features.finger = parts[2].contains(QLatin1Char('f'));
        features.card = parts[2].contains(QLatin1Char('c'));
        features.wiegand = parts[2].contains(QLatin1Char('w'));
    }
    auto device = std::make_unique<SimDevice>(id, features, &m_failures, m_output);
    // A device enters the map only once it listens; otherwise it is destroyed on return.
    if (!device->listen(static_cast<quint16>(port))) {
        *error = QStringLiteral("cannot listen for device ") + spec;
        return false;
    }
    m_output(QStringLiteral("device %1 %2").arg(id).arg(device->port()));
    m_devices[id] = std::move(device);
    return true;
}

SimDevice *SimCommands::device(const QString &id) const
{
    // Text that is no number becomes 0, an id that addDevice() refuses, so it finds no device.
    const auto it = m_devices.find(id.toUInt());
    return it == m_devices.end() ? nullptr : it->second.get();
}

bool SimCommands::run(const QString &line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString &command = words[0];
    if (command == QLatin1String("quit"))
        return false;
    // This comes before the device lookup because the second word is a function name.
    if (command == QLatin1String("fail") && words.size() >= 3) {
        const bs2wire::Function function = bs2wire::functionByName(words[1].toStdString());
        if (function == bs2wire::Function::None) {
            m_output(QStringLiteral("error unknown function ") + words[1]);
            return true;
        }
        const int count = words.size() > 3 ? words[3].toInt() : 1;
        m_failures.add(function, words[2].toInt(), count);
        m_output(QStringLiteral("ok ") + line);
        return true;
    }
    SimDevice *target = words.size() > 1 ? device(words[1]) : nullptr;
    if (!target) {
        m_output(QStringLiteral("error ") + line);
        return true;
    }
    // Base 0 also accepts hexadecimal, so "0x3F" gives 63, but "010" is read as octal 8. A missing
    // or malformed word gives 0.
    auto number = [&](int index) { return qint64(words.value(index).toLongLong(nullptr, 0)); };
    if (command == QLatin1String("card") && words.size() == 3) {
        target->presentCard(QByteArray::fromHex(words[2].toLatin1()));
    } else if (command == QLatin1String("finger") && words.size() == 3) {
        target->presentFinger(QByteArray::fromHex(words[2].toLatin1()));
    } else if (command == QLatin1String("event") && words.size() == 7) {
        target->realtimeEvent(uint8_t(number(2)), uint32_t(number(3)), uint32_t(number(4)),
                              uint16_t(number(5)), int8_t(number(6)));
    } else if (command == QLatin1String("log") && words.size() >= 3) {
        // A negative count becomes 0, and one above a million is cut to a million.
        const qint64 count = std::clamp<qint64>(number(2), 0, 1000000);
        const uint32_t time = words.size() > 3 ? uint32_t(number(3)) : 1700000000u;
        const uint8_t mainCode = words.size() > 4 ? uint8_t(number(4)) : 0x10;
        target->storeEvents(int(count), time, mainCode);
        // Returning here skips the shared "ok" at the end of the function.
        return true;
    } else if (command == QLatin1String("drop")) {
        target->dropLink();
    } else if (command == QLatin1String("refuse") && words.size() == 3) {
        // Any word other than "on" counts as off, here and in the switches below.
        target->setRefusing(words[2] == QLatin1String("on"));
    } else if (command == QLatin1String("silent") && words.size() == 3) {
        target->setSilent(words[2] == QLatin1String("on"));
    } else if (command == QLatin1String("hold") && words.size() == 3) {
        target->setHolding(words[2] == QLatin1String("on"));
    } else if (command == QLatin1String("keep") && words.size() == 3) {
        target->setKeeping(words[2] == QLatin1String("on"));
    } else if (command == QLatin1String("open") && words.size() == 2) {
        target->openDoor();
    } else if (command == QLatin1String("door") && words.size() == 2) {
        target->reportDoor();
    } else if (command == QLatin1String("giveup") && words.size() == 4) {
        const qint64 delayMs = std::clamp<qint64>(number(3), 0, 3600000);
        if (!target->giveUpAfterNextRequest(uint16_t(number(2)), int(delayMs))) {
            m_output(QStringLiteral("error ") + line);
            return true;
        }
    } else if (command == QLatin1String("scan") && words.size() == 3) {
        target->setScanOutcome(int(number(2)));
    } else {
        m_output(QStringLiteral("error ") + line);
        return true;
    }
    // The line is repeated unchanged because Bs2SimProcess::command() waits for exactly this text.
    m_output(QStringLiteral("ok ") + line);
    return true;
}
