// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "simdevice.h"

// The simulator's devices and the commands of its standard input.
class SimCommands
{
public:
    explicit SimCommands(std::function<void(const QString &)> output);
    ~SimCommands();

    // "ID[:PORT[:FEATURES]]": starts listening and prints "device ID PORT".
    bool addDevice(const QString &spec, QString *error);
    // Runs one command line; false for "quit".
    bool run(const QString &line);

private:
    SimDevice *device(const QString &id) const;

    std::function<void(const QString &)> m_output;
    SimFailures m_failures;
    std::map<uint32_t, std::unique_ptr<SimDevice>> m_devices;
};
