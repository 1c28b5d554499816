// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositecentralwriter.h"

#include <QString>
#include <QUuid>

// The decision service's own config.ini for the demo site: its identity, the data framework's
// folder holding the local database, both listeners on the loopback address only, and the API
// gate on. The file holds the api key and is readable by its owner only.
class DemoServiceConfig
{
public:
    static QString applicationName();
    static QString fileName();
    // "[gpio] start_timeout_ms" and "finish_timeout_ms" of the demo, written with the tool.
    static constexpr int gpioToolTimeoutMs = 2000;

    QUuid serviceUuid;
    QUuid apiKey;
    QString dataFolder;
    QString docRoot;
    // Absolute path of the board's gpio tool ("[gpio] tool" of the data folder's config.ini,
    // with the tool's time-outs); not written when empty.
    QString gpioTool;
    // The central database ("[database_pgsql]", password included: the file is the owner's);
    // none when its host is empty.
    DemoSiteCentralWriter::Address central;

    // Both listeners get ports free on 127.0.0.1 when the file is written, below the ephemeral
    // range while there is room.
    bool write(const QString &path, QString *error);

private:
    bool writeGpioTool(QString *error) const;
};
