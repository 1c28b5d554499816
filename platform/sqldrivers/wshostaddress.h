// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// The PostgreSQL server named by a host text of the "PSQLWEB" driver: "ws:" followed by a host
// with an optional port ("ws:db.local", "ws://127.0.0.1:5432", "ws://[::1]:5432/path"), or a
// plain host name. A port in the text wins over the connection's port.
struct WsHostAddress
{
    QString host;
    int port = -1;

    // False with the reason in *error when a "ws:" text names no usable host or port.
    static bool parse(const QString &hostText, int port, WsHostAddress *address,
                      QString *error = nullptr);
};
