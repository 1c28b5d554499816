// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "ptypair.h"

#include <QDeadlineTimer>
#include <QFileInfo>

// Runs socat as a child that makes two linked pseudo-terminals and shows them as links in a
// temporary folder this object owns. Once start() has returned true, both links exist and their
// paths can be opened. The destructor goes through stop(), so the child is told to end before the
// folder is removed.
PtyPair::~PtyPair()
{
    stop();
}

QString PtyPair::firstPath() const
{
    return m_dir.filePath(QStringLiteral("pd"));
}

QString PtyPair::secondPath() const
{
    return m_dir.filePath(QStringLiteral("cp"));
}

bool PtyPair::start(int timeoutMs)
{
    if (!m_dir.isValid()) {
        m_errorString = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    const QString options = QStringLiteral("pty,raw,echo=0,link=");
    m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_socat.start(QStringLiteral("socat"), {options + firstPath(), options + secondPath()});
    if (!m_socat.waitForStarted(timeoutMs)) {
        m_errorString = QStringLiteral("cannot start socat: ") + m_socat.errorString();
        return false;
    }
    // socat has no ready signal; the two links appear once both ends exist.
    const QDeadlineTimer deadline(timeoutMs);
    while (!(QFileInfo::exists(firstPath()) && QFileInfo::exists(secondPath()))) {
        if (deadline.hasExpired() || m_socat.state() != QProcess::Running) {
            m_errorString = QStringLiteral("socat did not create the pseudo-terminals");
            stop();
            return false;
        }
        // Acts as a 10 ms pause between two looks at the folder, cut short when socat ends.
        m_socat.waitForFinished(10);
    }
    return true;
}

void PtyPair::stop()
{
    if (m_socat.state() == QProcess::NotRunning)
        return;
    // Ends socat by request first and by force after 2 s.
    m_socat.terminate();
    if (!m_socat.waitForFinished(2000)) {
        m_socat.kill();
        m_socat.waitForFinished(2000);
    }
}
