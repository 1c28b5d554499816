// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// A certificate authority and a server certificate for 127.0.0.1 signed by it, made with the
// openssl tool in a folder of the test's.
struct TestCertificates
{
    QString caFile;
    QString certificateFile;
    QString keyFile;

    // False with the tool's output in *error.
    bool make(const QString &folder, QString *error);
    // Adds the authority to the process's default TLS configuration.
    void trust() const;
};
