// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "simulatortls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>

namespace SimulatorTls {

// Loads a certificate chain and a key from files and starts a TLS server with them on a free local
// port. A file that cannot be opened reads as empty, which listen() then reports as a missing
// certificate or key.
static QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 listen(QSslServer *server, const QString &certificateFile, const QString &keyFile,
               QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromData(readFile(certificateFile));
    // QSslKey must be told the algorithm, so the same file is tried as both kinds; the attempt
    // that does not fit gives a null key.
    const QSslKey key(readFile(keyFile), QSsl::Ec);
    const QSslKey rsaKey(readFile(keyFile), QSsl::Rsa);
    if (chain.isEmpty() || (key.isNull() && rsaKey.isNull())) {
        *error = QStringLiteral("cannot read the certificate or the key");
        return 0;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key.isNull() ? rsaKey : key);
    // Clients are not asked for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    // Port 0 lets the system choose a free port, which is why the caller needs the returned
    // number.
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        *error = server->errorString();
        return 0;
    }
    return server->serverPort();
}

} // namespace SimulatorTls
