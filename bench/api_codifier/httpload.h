// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

namespace HttpLoad {

// One GET over a keep-alive connection: the body, empty on failure.
class Client
{
public:
    explicit Client(quint16 port);
    ~Client();
    QByteArray get(const QByteArray &path);

private:
    struct Private;
    Private *d;
};

// Calls per second of `clients` threads, each with its own keep-alive connection, calling the
// path for `seconds`; *failures counts empty answers.
double callsPerSecond(quint16 port, const QByteArray &path, int clients, int seconds,
                      int *failures);
// Statements per second of `threads` threads, each on its own local connection, running the
// statement and reading every row for `seconds`.
double statementsPerSecond(const QString &sql, const QVariantList &values, int threads,
                           int seconds);
// Peak resident memory of this process in bytes (VmHWM).
qint64 peakResidentBytes();
// Starts the peak anew from the present resident memory (Linux clear_refs 5).
void resetPeakResident();

} // namespace HttpLoad
