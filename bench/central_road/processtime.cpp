// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "processtime.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

double processCpuMs(qint64 pid, bool withChildren, qint64 *parent)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command's name may itself hold spaces and parentheses, so the split starts behind the
    // last one. Skipping ") " puts field 3 at index 0, hence field 14 at index 11.
    const QByteArray text = stat.readAll();
    // After the command's name in parentheses: state, parent, ... utime (14th field) on.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Index 14 is the highest one read below.
    if (fields.size() < 15)
        return -1;
    if (parent)
        *parent = fields.at(1).toLongLong();
    qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    if (withChildren)
        ticks += fields.at(13).toLongLong() + fields.at(14).toLongLong();
    // The kernel counts in clock ticks: 250 ticks at 100 a second are 2500 ms.
    return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}
