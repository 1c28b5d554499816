// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

class QSslServer;

namespace SimulatorTls {

// Gives the server the certificate and key (PEM files, EC or RSA) and makes it listen on
// 127.0.0.1; the port, 0 with the reason in *error.
quint16 listen(QSslServer *server, const QString &certificateFile, const QString &keyFile,
               QString *error);

} // namespace SimulatorTls
