// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "forwardingsqldriver.h"

// "PSQLWEB": PostgreSQL for connections whose host is written as "ws:<host>[:port]". No
// WebSocket tunnel is involved: the driver connects through Qt's QPSQL driver straight to the
// host and port that the text names, and otherwise behaves exactly like QPSQL (query size,
// RETURNING, several statements in one text, transactions, notifications).
class PsqlWebDriver : public ForwardingSqlDriver
{
    Q_OBJECT

public:
    // Takes ownership of psqlDriver, a driver of Qt's QPSQL plug-in.
    explicit PsqlWebDriver(QSqlDriver *psqlDriver, QObject *parent = nullptr);

    bool open(const QString &db, const QString &user, const QString &password, const QString &host,
              int port, const QString &connOpts) override;
};
