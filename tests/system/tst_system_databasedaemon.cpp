// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <support/frametesthelpers.h>

#include <support/childprocess.h>
#include <support/testclasses.h>
#include <support/testfiles.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// A start or stop of the daemon: ends at its answer or its exit, bounded for a machine kept
// busy by many other tests.
constexpr int daemonChildMs = 120000;

// A database daemon binary copied into a folder of its own, next to its config.ini.
class tst_System_DatabaseDaemon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void unwritableConfigFolderEndsTheStartWithoutManager();
    void emptyConfigPathLeavesTheOwnFileToTheService();

private:
    bool prepare(const QString &configPath);
    QString logText() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_binary;
    quint16 m_httpPort = 0;
};

void tst_System_DatabaseDaemon::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

bool tst_System_DatabaseDaemon::prepare(const QString &configPath)
{
    m_binary = m_dir->filePath(QStringLiteral("TarnDatabaseDaemonChild"));
    if (!QFile::copy(TestSupport::buildPath(DAEMON_CHILD_BINARY), m_binary))
        return false;
    m_httpPort = FrameTest::freePort();
    QMap<QString, QVariant> values{
        {QStringLiteral("service/service_uuid"), QUuid::createUuid().toString()},
        {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
        {QStringLiteral("HttpTarnDatabaseDaemonChild/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("HttpTarnDatabaseDaemonChild/port"), m_httpPort},
        {QStringLiteral("database_pgsql/password"), QStringLiteral("s3cret")}};
    if (!configPath.isEmpty())
        values.insert(QStringLiteral("main/config_path"), configPath);
    return FrameTest::writeConfig(m_dir->path(), values);
}

// Info lines go to the log files in "logs" next to the binary.
QString tst_System_DatabaseDaemon::logText() const
{
    QString text;
    const QDir logs(m_dir->filePath(QStringLiteral("logs")));
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files))
        text += QString::fromUtf8(TestSupport::readFile(logs.filePath(name)));
    return text;
}

void tst_System_DatabaseDaemon::unwritableConfigFolderEndsTheStartWithoutManager()
{
    // A folder in the place of the settings file: no one can write it, not even root.
    const QString folder = m_dir->filePath(QStringLiteral("conf"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/config.ini")));
    QVERIFY(prepare(folder));
    const auto result = TestSupport::runProcess(m_binary, {}, m_dir->path(), daemonChildMs);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    const QString output =
        QString::fromUtf8(result.standardError + result.standardOutput) + logText();
    QVERIFY2(output.contains(QStringLiteral("Ошибка при инициализации настроек конфигурации")),
             qPrintable(output));
    // No manager: the listener never opened, and the start was never reported done.
    QVERIFY2(!output.contains(QStringLiteral("запущена")), qPrintable(output));
}

void tst_System_DatabaseDaemon::emptyConfigPathLeavesTheOwnFileToTheService()
{
    QVERIFY(prepare(QString()));
    const QString ownFile = m_dir->filePath(QStringLiteral("config.ini"));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir->path());
    process.start(m_binary, {});
    QVERIFY(process.waitForStarted());
    const bool served = QTest::qWaitFor(
        [this] {
            const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
            return reply && reply->status == 200;
        },
        daemonChildMs);
    process.terminate();
    QVERIFY(process.waitForFinished(daemonChildMs));
    QVERIFY2(served, process.readAll().constData());
    QCOMPARE(process.exitCode(), 0);
    // The HTTP listener adds its own defaults; the daemon's sections are never written here.
    const QSettings own(ownFile, QSettings::IniFormat);
    QVERIFY(!own.contains(QStringLiteral("connection/protocol")));
    QCOMPARE(own.allKeys().filter(QStringLiteral("database_")),
             QStringList{QStringLiteral("database_pgsql/password")});
}

TARN_TEST_GUILESS_MAIN(tst_System_DatabaseDaemon)
#include "tst_system_databasedaemon.moc"
