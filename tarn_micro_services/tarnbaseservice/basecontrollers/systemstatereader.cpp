// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "systemstatereader.h"

#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QThread>

namespace {

// Reads temperatures, processor load and memory figures from the text files that Linux offers
// below /proc and /sys, and turns them into JSON objects. Each file is looked up below a root
// folder given at construction. An empty object means that a figure is not available, and callers
// can leave it out. Processor load takes two samples with a pause between them, since the counters
// only ever add up; the other figures come from a single reading.
constexpr int maxThermalZones = 100;
// Bounds the search for cores to cpu0 through cpu99; it normally ends earlier, at the first core
// not found.
constexpr int maxCpuCores = 100;

// Running totals since boot, so only the difference between two samples tells the current load.
// The columns after idle in /proc/stat are not read and count neither as busy nor as idle.
struct CpuTimes
{
    qint64 user = 0;
    qint64 nice = 0;
    qint64 system = 0;
    qint64 idle = 0;
    qint64 busy() const { return user + nice + system; }
};

// The translation context is ServiceStateController, so texts used in this file have to be listed
// under that name in the translations.
QString stateTr(const char *text)
{
    return QCoreApplication::translate("ServiceStateController", text);
}

void logOpenError(const QFile &file)
{
    qCritical().noquote() << stateTr("Ошибка при открытии файла %1 на чтение (%2)")
                                 .arg(file.fileName(), file.errorString());
}

// Uses the first line that matches. All counters stay 0 when there is none or it is too short, and
// cpuUsageFromSamples() relies on that to notice missing cores.
CpuTimes cpuTimes(const QStringList &lines, const QString &prefix)
{
    CpuTimes times;
    // The space keeps "cpu" from matching "cpu0", and "cpu1" from matching "cpu10".
    const QString start = prefix + QLatin1Char(' ');
    for (const QString &line : lines) {
        if (!line.startsWith(start))
            continue;
        // Runs of spaces are collapsed first, as the total line has two after "cpu". "cpu  100 0
        // 50 850" gives five parts, with 150 busy and 850 idle.
        const QStringList parts = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() > 4) {
            times.user = parts.at(1).toLongLong();
            times.nice = parts.at(2).toLongLong();
            times.system = parts.at(3).toLongLong();
            times.idle = parts.at(4).toLongLong();
        } else {
            qCritical().noquote()
                << stateTr("Не корректная строка (%1), в строке должно быть не меньше 4 чисел")
                       .arg(line);
        }
        break;
    }
    return times;
}

// Busy share of the interval between two samples; a zero interval counts as no load.
double usagePercent(qint64 busy, qint64 idle)
{
    // With 30 busy and 70 idle the total is 100 and the result 30.0. A negative total, as when the
    // second sample is missing, also gives 0.
    const qint64 total = busy + idle;
    return total > 0 ? double(busy) * 100.0 / double(total) : 0.0;
}

// Returns bytes, or 0 when the key is missing or its line has no unit. "MemTotal: 2048 kB" gives
// 2048 * 1024 = 2097152; a number with an unknown unit is returned unchanged.
qint64 memoryValue(const QStringList &lines, const QString &key)
{
    const QString start = key + QStringLiteral(": ");
    for (const QString &line : lines) {
        if (!line.startsWith(start))
            continue;
        const QStringList parts = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() <= 2) {
            qCritical().noquote()
                << stateTr("Не корректная строка с информацией об оперативной памяти (%1)")
                       .arg(line);
            return 0;
        }
        qint64 value = parts.at(1).toLongLong();
        if (value > 0) {
            const QString unit = parts.at(2).toUpper();
            if (unit == QLatin1String("KB"))
                value *= 1024;
            else if (unit == QLatin1String("MB"))
                value *= 1048576;
            else if (unit == QLatin1String("GB"))
                value *= 1073741824;
        }
        return value;
    }
    return 0;
}

} // namespace

SystemStateReader::SystemStateReader(const QString &root, std::chrono::milliseconds cpuInterval)
    : m_root(root), m_cpuInterval(cpuInterval)
{
}

QString SystemStateReader::path(const QString &absolute) const
{
    // cleanPath() removes the doubled slash: the root "/tmp/root" and "/proc/stat" give
    // "/tmp/root/proc/stat".
    return QDir::cleanPath(m_root + QLatin1Char('/') + absolute);
}

// An empty object tells the caller that the zone does not exist or its temperature cannot be
// opened. A type file that fails to open is only logged, and the temperature is kept.
QJsonObject SystemStateReader::thermalZone(int zone) const
{
    QJsonObject object;
    const QString base = QStringLiteral("/sys/devices/virtual/thermal/thermal_zone%1/").arg(zone);
    QFile temp(path(base + QStringLiteral("temp")));
    if (temp.exists()) {
        if (!temp.open(QIODevice::ReadOnly)) {
            logOpenError(temp);
            return {};
        }
        bool ok = false;
        const int milli = QString::fromUtf8(temp.readAll()).simplified().toInt(&ok, 10);
        // The file holds thousandths of a degree: 45500 becomes "45.5". Text that is not a number
        // becomes "0".
        object.insert(QStringLiteral("temperature"),
                      QString::number((ok ? milli : 0) / 1000.0, 'g', 6));
    }
    QFile type(path(base + QStringLiteral("type")));
    if (type.exists()) {
        if (type.open(QIODevice::ReadOnly))
            object.insert(QStringLiteral("type"), QString::fromUtf8(type.readAll()).simplified());
        else
            logOpenError(type);
    }
    return object;
}

QJsonObject SystemStateReader::thermalStateObject() const
{
    const QJsonObject first = thermalZone(0);
    if (first.isEmpty())
        return {};
    QJsonObject object{{QStringLiteral("cpu"), first}};
    QJsonArray zones;
    // Zones are expected to be numbered without gaps; the first empty one ends the list.
    for (int zone = 0; zone < maxThermalZones; ++zone) {
        const QJsonObject info = zone == 0 ? first : thermalZone(zone);
        if (info.isEmpty())
            break;
        zones.append(info);
    }
    // With a single zone the list would only repeat "cpu", so it is left out.
    if (zones.size() > 1)
        object.insert(QStringLiteral("temperature_zones"), zones);
    return object;
}

// A missing file gives an empty list silently, while one that cannot be opened or has no text is
// logged as well.
QStringList SystemStateReader::readLines(const QString &absolute) const
{
    QFile file(path(absolute));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        logOpenError(file);
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    // Files below /proc report a size of 0, so emptiness is judged by the text actually read.
    if (text.isEmpty()) {
        qCritical().noquote() << stateTr("Пустой файл %1").arg(file.fileName());
        return {};
    }
    return text.split(QLatin1Char('\n'));
}

QJsonObject SystemStateReader::cpuUsageStateObject() const
{
    const QStringList first = readLines(QStringLiteral("/proc/stat"));
    if (first.isEmpty())
        return {};
    QThread::msleep(static_cast<unsigned long>(m_cpuInterval.count()));
    return cpuUsageFromSamples(first, readLines(QStringLiteral("/proc/stat")));
}

// Works on the lines alone, without files or waiting, so it can be fed prepared samples.
QJsonObject SystemStateReader::cpuUsageFromSamples(const QStringList &first,
                                                   const QStringList &second)
{
    const QString cpu = QStringLiteral("cpu");
    const CpuTimes before = cpuTimes(first, cpu);
    // A sum of 0 means that the first sample has no usable "cpu" line, so there is nothing to
    // compare with.
    if (before.busy() + before.idle <= 0) {
        qCritical().noquote()
            << stateTr("Не корректная полная загрузка процессора (0), должна быть больше нуля")
            << first.join(QLatin1Char('\n'));
        return {};
    }
    const CpuTimes after = cpuTimes(second, cpu);
    // If busy goes from 150 to 180 and idle from 850 to 920, the load is 30 of 100, that is 30.0.
    QJsonObject object{{QStringLiteral("cpu_usage"),
                        usagePercent(after.busy() - before.busy(), after.idle - before.idle)}};
    QJsonArray cores;
    for (int core = 0; core < maxCpuCores; ++core) {
        const QString prefix = cpu + QString::number(core);
        const CpuTimes coreBefore = cpuTimes(first, prefix);
        const CpuTimes coreAfter = cpuTimes(second, prefix);
        const qint64 busy = coreAfter.busy() - coreBefore.busy();
        const qint64 idle = coreAfter.idle - coreBefore.idle;
        // A core absent from both samples has only zeros, which ends the list; the position in the
        // array is thus the core's number.
        if (busy + idle == 0)
            break;
        cores.append(usagePercent(busy, idle));
    }
    if (cores.size() > 1)
        object.insert(QStringLiteral("cpu_cores_usage"), cores);
    return object;
}

QJsonObject SystemStateReader::memoryUsageStateObject() const
{
    const QStringList lines = readLines(QStringLiteral("/proc/meminfo"));
    const qint64 total = memoryValue(lines, QStringLiteral("MemTotal"));
    // Without a total the other figures are not reported either. The lines are logged only if
    // there were some.
    if (total < 1) {
        if (!lines.isEmpty())
            qCritical().noquote() << lines.join(QLatin1Char('\n'));
        return {};
    }
    // Each row holds the name in /proc/meminfo, the key for the value in bytes and the key for the
    // readable text. A name the file lacks is reported as 0.
    static const char *const keys[][3] = {
        {"MemTotal", "memory_total", "memory_total_pretty"},
        {"MemFree", "memory_free", "memory_free_pretty"},
        {"MemAvailable", "memory_available", "memory_available_pretty"},
        {"SwapTotal", "swap_total", "swap_total_pretty"},
        {"SwapFree", "swap_free", "swap_free_pretty"},
    };
    QJsonObject object;
    QJsonObject pretty;
    for (const auto &key : keys) {
        const qint64 value = memoryValue(lines, QString::fromLatin1(key[0]));
        object.insert(QString::fromLatin1(key[1]), value);
        pretty.insert(QString::fromLatin1(key[2]), kr::variantops::fileSizePretty(value));
    }
    object.insert(QStringLiteral("memory_usage_pretty"), pretty);
    return object;
}
