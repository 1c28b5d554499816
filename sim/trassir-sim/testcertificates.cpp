// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testcertificates.h"

#include <support/childprocess.h>

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

// Runs the tool with folder as the working directory, so the bare file names that make() passes
// resolve there. On failure *error gets the full command line followed by what the tool wrote to
// standard error, so error must point to a string.
static bool openssl(const QStringList &arguments, const QString &folder, QString *error)
{
    const TestSupport::ProcessResult result =
        TestSupport::runProcess(QStringLiteral("openssl"), arguments, folder, 60000);
    // The exit code counts only for a process that was started and ran to its end, so all three
    // are checked.
    if (result.started && result.finished && result.exitCode == 0)
        return true;
    *error = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
             QString::fromLocal8Bit(result.standardError);
    return false;
}

// The three paths are set before anything is written and stay set after a failure, so use them
// only once this returned true. The openssl runs are chained with && because each needs files of
// the ones before: the authority's key and certificate, then the server's key and request, then
// the signature. The first failure stops the chain and leaves its message in *error.
bool TestCertificates::make(const QString &folder, QString *error)
{
    const QDir dir(folder);
    caFile = dir.filePath(QStringLiteral("ca.crt"));
    certificateFile = dir.filePath(QStringLiteral("server.crt"));
    keyFile = dir.filePath(QStringLiteral("server.key"));
    // Read by the last openssl run through -extfile. Clients connect to the bare address, so the
    // certificate has to carry it as an IP entry in subjectAltName.
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n") < 0) {
        *error = QStringLiteral("cannot write ") + extensions.fileName();
        return false;
    }
    // Closing flushes the buffered text to disk; openssl is another process and would otherwise
    // find the file empty.
    extensions.close();
    const QString ec = QStringLiteral("ec");
    const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
    // With -nodes the keys are written without a passphrase, so no run stops to ask for one.
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), ec,
                    QStringLiteral("-pkeyopt"), curve, QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                    QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=Tarn Test CA")},
                   folder, error) &&
           openssl({QStringLiteral("req"), QStringLiteral("-newkey"), ec,
                    QStringLiteral("-pkeyopt"), curve, QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                    QStringLiteral("server.csr"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=127.0.0.1")},
                   folder, error) &&
           openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                    QStringLiteral("server.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                   folder, error);
}

// Call after make() succeeded, as caFile must exist by then. The default configuration is handed
// out as a copy, so it has to be set again to take effect; the authorities it already held stay in
// it.
void TestCertificates::trust() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(caFile);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
