// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>

// Reads the machine figures of the "state" method (thermal zones, processor load, memory)
// from the /proc and /sys files below a root folder ("/" in production, a fixture folder in
// tests). A missing or malformed file is logged and leaves its part empty. Reentrant.
class TARNBASESERVICE_EXPORT SystemStateReader
{
public:
    explicit SystemStateReader(
        const QString &root = QStringLiteral("/"),
        std::chrono::milliseconds cpuInterval = std::chrono::milliseconds(100));

    QJsonObject thermalStateObject() const;
    QJsonObject cpuUsageStateObject() const;
    QJsonObject memoryUsageStateObject() const;

    // The CPU object from two samples of /proc/stat; empty when the first has no load.
    static QJsonObject cpuUsageFromSamples(const QStringList &first, const QStringList &second);
    // "1.5 MB" style text of a byte count.

private:
    QString path(const QString &absolute) const;
    QJsonObject thermalZone(int zone) const;
    QStringList readLines(const QString &absolute) const;

    QString m_root;
    std::chrono::milliseconds m_cpuInterval;
};
