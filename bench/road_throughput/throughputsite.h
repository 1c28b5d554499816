// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QStringList>

// A site of many doors for the throughput benchmark, written by the demo site's own writer: the
// demo rows with one OSDP controller per bus, and on every bus one reader per address, each
// reader the entrance of a check point of its own with its own lock and no pass sensor,
// admitted as the demo's second check point is. The service serves these entrances only.
namespace ThroughputSite {

// Writes config.ini and the local database into folder; busPorts are the serial devices of
// the buses, addresses 1..readersPerBus on each.
bool write(const QString &folder, const QStringList &busPorts, int readersPerBus, int baudRate,
           QString *error);

} // namespace ThroughputSite
