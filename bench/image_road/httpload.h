// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>

// Clients in their own threads, each GETting its share of the paths on 127.0.0.1, one
// connection a request.
namespace HttpLoad {

struct Result
{
    int ok = 0;     // answers 200 with a body
    int failed = 0; // anything else
    qint64 bytes = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? ok / seconds : 0; }
};

// Client i takes paths i, i + clients, i + 2 * clients, ...
Result run(quint16 port, const QList<QString> &paths, int clients);

} // namespace HttpLoad
