// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "trassirsimprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

// Runs the simulator as a child process and speaks with it in lines: commands go to its standard
// input, and what it prints is gathered in m_lines. collect() is the one place that adds to that
// list, called by the ready-read signal and by the waiting loops of start() and command(). The
// list only grows, so a line's index stays valid and serves as a bookmark for later searches with
// indexOf(). start() has to succeed first, as it learns the ports that serviceConfig() and the
// port getters hand out.
TrassirSimProcess::TrassirSimProcess()
{
    // The child's error output goes straight to this process's own, so its messages never mix with
    // the lines that command() searches.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { collect(); });
}

TrassirSimProcess::~TrassirSimProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // end of input: the simulator drops its database and quits
    // The child gets 10 seconds to clean up and quit by itself; after that it is killed, with 3
    // more seconds to end.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool TrassirSimProcess::start(const TestSupport::PostgresAddress &address, const Options &options)
{
    m_address = address;
    m_options = options;
    // Starts from this process's environment, so that the child keeps settings such as search
    // paths. The server's address and both passwords travel here and not in the argument list.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_TEST_PG_HOST"), address.host);
    environment.insert(QStringLiteral("TARN_TEST_PG_PORT"), QString::number(address.port));
    environment.insert(QStringLiteral("TARN_TEST_PG_USER"), address.user);
    environment.insert(QStringLiteral("TARN_TEST_PG_PASSWORD"), address.password);
    environment.insert(QStringLiteral("TARN_TEST_PG_DB"), address.database);
    environment.insert(QStringLiteral("TRASSIR_SIM_WEB_PASSWORD"), options.webPassword);
    m_process.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral("--gate"), options.gate};
    if (!options.database.isEmpty())
        arguments << QStringLiteral("--database") << options.database;
    if (!options.certificateFile.isEmpty())
        arguments << QStringLiteral("--cert") << options.certificateFile << QStringLiteral("--key")
                  << options.keyFile;
    for (const QString &channel : options.channels)
        arguments << QStringLiteral("--channel") << channel;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/trassir-sim");
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000)) {
        m_errorString = QStringLiteral("cannot start ") + program + QStringLiteral(": ") +
                        m_process.errorString();
        return false;
    }
    // The database name may be empty (\S*). For "ready database=x web=8080 tarpit=8081" the
    // captures are 8080 and 8081.
    const QRegularExpression ready(QStringLiteral("^ready database=\\S* web=(\\d+) tarpit=(\\d+)"));
    const QDeadlineTimer deadline(60000);
    while (indexOf(ready, 0) < 0) {
        // A child that exits early ends the wait at once and does not use up the 60 seconds.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            m_errorString = QStringLiteral("simulator not ready");
            return false;
        }
        m_process.waitForReadyRead(100);
        collect();
    }
    const QRegularExpressionMatch match = ready.match(m_lines.at(indexOf(ready, 0)));
    m_webPort = quint16(match.captured(1).toUInt());
    m_tarpitPort = quint16(match.captured(2).toUInt());
    return true;
}

QString TrassirSimProcess::command(const QString &line)
{
    // Only lines from here on count, so an earlier command's answer is not taken for this one:
    // with 5 lines collected, the search starts at index 5.
    const int from = int(m_lines.size());
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(5000);
    // The word boundary accepts "ok" and "ok 3" but not "okay". Other lines that arrive before the
    // answer are passed over and stay in the list.
    const QRegularExpression answer(QStringLiteral("^(ok|error)\\b"));
    const QDeadlineTimer deadline(120000);
    while (indexOf(answer, from) < 0 && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        collect();
    }
    const int found = indexOf(answer, from);
    return found < 0 ? QStringLiteral("error no answer") : m_lines.at(found);
}

// The lines present are checked before the deadline, so a timeout of 0 still finds one that has
// already come. qWait() lets the ready-read signal call collect(), which is why the loop does not
// read by itself.
bool TrassirSimProcess::waitForLine(const QRegularExpression &pattern, int from, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (indexOf(pattern, from) < 0) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

int TrassirSimProcess::indexOf(const QRegularExpression &pattern, int from) const
{
    for (int i = from; i < m_lines.size(); ++i) {
        if (pattern.match(m_lines.at(i)).hasMatch())
            return i;
    }
    return -1;
}

// A read may end in the middle of a line, so the tail waits in m_partial: "ok\ner" adds "ok" and
// keeps "er". Decoding whole lines only also keeps a multi-byte character from being cut in two.
void TrassirSimProcess::collect()
{
    m_partial.append(m_process.readAllStandardOutput());
    qsizetype end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}

// Built from what start() stored; the web port is 0 until the ready line has been read.
QJsonObject TrassirSimProcess::serviceConfig() const
{
    const QJsonObject database{{QStringLiteral("name"), m_options.database},
                               {QStringLiteral("user"), m_address.user},
                               {QStringLiteral("host"), m_address.host},
                               {QStringLiteral("password"), m_address.password},
                               {QStringLiteral("port"), m_address.port}};
    return {{QStringLiteral("database"), database},
            {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), m_webPort},
            {QStringLiteral("password"), m_options.webPassword}};
}
