// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "processfigures.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace {

// Takes one snapshot of a process from three /proc text files: stat for faults and processor time,
// status for the address space, maps for one line per mapping. A single helper reads each of them
// whole and gives an empty array when the file can't be opened, which is how a process that is
// gone ends in zeroes.
QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

ProcessFigures ProcessFigures::read(qint64 pid)
{
    ProcessFigures figures;
    const QByteArray stat = procFile(pid, "stat");
    // After the command's name in parentheses: state (3rd field), ..., minflt (10th), ...,
    // utime (14th), stime (15th).
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // The split starts at the 3rd field, so field n sits at index n - 3: utime, the 14th, is at
    // 11, and stime at 12 needs 13 entries. An unreadable file splits into one empty entry and
    // returns here.
    if (fields.size() < 13)
        return figures;
    const double tick = double(sysconf(_SC_CLK_TCK));
    figures.minorFaults = fields.at(7).toLongLong();
    figures.userSeconds = double(fields.at(11).toLongLong()) / tick;
    figures.systemSeconds = double(fields.at(12).toLongLong()) / tick;
    const QList<QByteArray> status = procFile(pid, "status").split('\n');
    for (const QByteArray &line : status) {
        // The kernel gives this value in kB: 204800 kB becomes 200 MiB.
        if (line.startsWith("VmSize:"))
            figures.vmSizeMiB = line.mid(7).trimmed().split(' ').constFirst().toDouble() / 1024.0;
    }
    figures.mappings = int(procFile(pid, "maps").count('\n'));
    return figures;
}
