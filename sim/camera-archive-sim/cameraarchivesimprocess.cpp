// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "cameraarchivesimprocess.h"

#include <support/childprocess.h>

#include <QCoreApplication>

// Runs the camera-archive-sim program as a child and controls it through its standard input and
// output. start waits for the "ready" line and takes both ports from it, so the URLs are usable
// after it has returned true. command sends one line and blocks until the reply. The destructor
// closes the child's input, waits up to 10 seconds for it to end, and otherwise kills it.
CameraArchiveSimProcess::~CameraArchiveSimProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool CameraArchiveSimProcess::start(const QString &certificateFile, const QString &keyFile)
{
    QStringList arguments;
    // Without a certificate neither option is passed, and keyFile is ignored.
    if (!certificateFile.isEmpty())
        arguments << QStringLiteral("--cert") << certificateFile << QStringLiteral("--key")
                  << keyFile;
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/camera-archive-sim");
    // Error output goes to the parent's own, which leaves standard output to the protocol lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000)) {
        m_errorString = program + QStringLiteral(": ") + m_process.errorString();
        return false;
    }
    const QRegularExpressionMatch ready = TestSupport::waitForLine(
        m_process, QRegularExpression(QStringLiteral("^ready http=(\\d+) https=(\\d+)")), 60000);
    if (!ready.hasMatch()) {
        m_errorString = QStringLiteral("simulator not ready");
        return false;
    }
    m_httpPort = quint16(ready.captured(1).toUInt());
    m_httpsPort = quint16(ready.captured(2).toUInt());
    return true;
}

bool CameraArchiveSimProcess::command(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(5000);
    // Takes the next "ok" or "error" as the reply, so commands go one at a time. On a time-out the
    // capture is empty and the result is false.
    const QRegularExpressionMatch answer = TestSupport::waitForLine(
        m_process, QRegularExpression(QStringLiteral("^(ok|error)\\b")), 30000);
    return answer.captured(1) == QStringLiteral("ok");
}

static QUrl localUrl(const QString &scheme, quint16 port)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(QStringLiteral("/archive"));
    return url;
}

QUrl CameraArchiveSimProcess::httpUrl() const
{
    return localUrl(QStringLiteral("http"), m_httpPort);
}

QUrl CameraArchiveSimProcess::httpsUrl() const
{
    return localUrl(QStringLiteral("https"), m_httpsPort);
}
