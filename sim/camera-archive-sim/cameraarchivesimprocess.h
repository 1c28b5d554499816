// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QProcess>
#include <QString>
#include <QUrl>

// camera-archive-sim as a child process of a test.
class CameraArchiveSimProcess
{
public:
    CameraArchiveSimProcess() = default;
    ~CameraArchiveSimProcess();
    CameraArchiveSimProcess(const CameraArchiveSimProcess &) = delete;
    CameraArchiveSimProcess &operator=(const CameraArchiveSimProcess &) = delete;

    // Starts the program next to the running executable and waits for its ready line; HTTPS
    // runs too when a certificate and key are given.
    bool start(const QString &certificateFile = QString(), const QString &keyFile = QString());
    // Sends a script line; true on the simulator's "ok".
    bool command(const QString &line);
    QUrl httpUrl() const;
    QUrl httpsUrl() const;
    QString errorString() const { return m_errorString; }

private:
    QProcess m_process;
    QString m_errorString;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
};
