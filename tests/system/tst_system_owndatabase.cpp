// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// docs/central-database.md's own-database road, its marked commands run as written (only the
// placeholders filled in) on the test server: an ordinary owner sets the database up without
// an error or a notice line and starts the service; a role without the right gets the server's
// error, once.
#include <support/childprocess.h>
#include <support/frametesthelpers.h>
#include <support/postgresaddress.h>
#include <support/scratchdatabase.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <unistd.h>

namespace {

// The page's code block marked <!-- demo-check: name -->.
QString pageBlock(const QString &name)
{
    QFile page(TestSupport::sourcePath("docs/central-database.md"));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression block(
        QStringLiteral("<!-- demo-check: %1 -->\\n```sh\\n(.*?)```").arg(name),
        QRegularExpression::DotMatchesEverythingOption);
    return block.match(QString::fromUtf8(page.readAll())).captured(1);
}

QString shellQuoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

// A login role of the test server, dropped again at the end (after the databases it owns).
class LoginRole
{
public:
    LoginRole(const TestSupport::PostgresAddress &server, const QString &grant)
        : m_admin(TestSupport::openPostgres(server, &m_error))
    {
        if (m_admin.isEmpty())
            return;
        const QString name =
            QStringLiteral("tarn_own_") + QUuid::createUuid().toString(QUuid::Id128);
        const QString password = QUuid::createUuid().toString(QUuid::Id128);
        QSqlQuery query(QSqlDatabase::database(m_admin));
        if (!query.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(name, password))) {
            m_error = query.lastError().text();
            return;
        }
        m_name = name;
        m_password = password;
        if (!grant.isEmpty() && !query.exec(grant.arg(name)))
            m_error = query.lastError().text();
    }
    ~LoginRole()
    {
        if (!m_name.isEmpty())
            QSqlQuery(QSqlDatabase::database(m_admin))
                .exec(QStringLiteral("DROP ROLE IF EXISTS ") + m_name);
        if (!m_admin.isEmpty()) {
            QSqlDatabase::database(m_admin, false).close();
            QSqlDatabase::removeDatabase(m_admin);
        }
    }
    LoginRole(const LoginRole &) = delete;
    LoginRole &operator=(const LoginRole &) = delete;

    bool isReady() const { return !m_name.isEmpty() && m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString name() const { return m_name; }
    QString password() const { return m_password; }

private:
    QString m_admin;
    QString m_name;
    QString m_password;
    QString m_error;
};

} // namespace

class tst_System_OwnDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void theRoadAsWrittenStartsTheService();
    void aRefusalShowsTheServerError();

private:
    // A marked block with the placeholders filled in for this role and database.
    QString command(const QString &name, const TestSupport::PostgresAddress &database,
                    const LoginRole &role) const;
    TestSupport::ProcessResult run(const QString &name,
                                   const TestSupport::PostgresAddress &database,
                                   const LoginRole &role) const;

    QTemporaryDir m_folder;
};

void tst_System_OwnDatabase::init()
{
    // Run from a folder shaped like the source folder with build-release in it.
    QVERIFY(m_folder.isValid());
    const QDir folder(m_folder.path());
    for (const QString &name : {QStringLiteral("tools"), QStringLiteral("tarnlocaldatabase"),
                                QStringLiteral("platform")}) {
        if (!QFile::exists(folder.filePath(name)))
            QVERIFY(QFile::link(TestSupport::sourcePath() + QLatin1Char('/') + name,
                                folder.filePath(name)));
    }
    if (!QFile::exists(folder.filePath(QStringLiteral("build-release"))))
        QVERIFY(QFile::link(TestSupport::buildPath(),
                            folder.filePath(QStringLiteral("build-release"))));
    QDir(folder.filePath(QStringLiteral("site"))).removeRecursively();
}

QString tst_System_OwnDatabase::command(const QString &name,
                                        const TestSupport::PostgresAddress &database,
                                        const LoginRole &role) const
{
    // Pasted in the terminal where the database was named.
    QString text = pageBlock(QStringLiteral("own-address")) + QLatin1Char('\n') + pageBlock(name);
    const QList<std::pair<QString, QString>> placeholders{
        {QStringLiteral("PASSWORD"), shellQuoted(role.password())},
        {QStringLiteral("SITE"), QStringLiteral("site")},
        {QStringLiteral("SERIAL_PORT"), QStringLiteral("/dev/null")},
        {QStringLiteral("USER"), role.name()},
        {QStringLiteral("HOST"), database.host},
        {QStringLiteral("5432"), QString::number(database.port)},
        {QStringLiteral("DATABASE"), database.database}};
    for (const auto &[placeholder, value] : placeholders)
        text.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(placeholder)), value);
    return text;
}

TestSupport::ProcessResult tst_System_OwnDatabase::run(const QString &name,
                                                       const TestSupport::PostgresAddress &database,
                                                       const LoginRole &role) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PGPASSWORD"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/lib/postgresql/15/bin:") +
                                                   environment.value(QStringLiteral("PATH")));
    return TestSupport::runProcess(QStringLiteral("/bin/bash"),
                                   {QStringLiteral("-euc"), command(name, database, role)},
                                   m_folder.path(), 600000, environment);
}

void tst_System_OwnDatabase::theRoadAsWrittenStartsTheService()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    // What the server's administrator does: an ordinary login owning an empty database, and
    // the one grant the page asks of a superuser.
    const LoginRole owner(server, QStringLiteral("GRANT pg_read_all_stats TO %1"));
    QVERIFY2(owner.isReady(), qPrintable(owner.error()));
    TestSupport::ScratchDatabase central(server);
    QVERIFY2(central.isOpen(), qPrintable(central.error()));
    QSqlQuery query(central.database());
    QVERIFY2(query.exec(QStringLiteral("ALTER DATABASE %1 OWNER TO %2")
                            .arg(central.address().database, owner.name())),
             qPrintable(query.lastError().text()));

    for (const QString &step : {QStringLiteral("own-setup"), QStringLiteral("own-functions")}) {
        const TestSupport::ProcessResult result = run(step, central.address(), owner);
        const QByteArray output = result.standardOutput + result.standardError;
        QVERIFY2(result.finished && result.exitCode == 0, output.constData());
        QVERIFY2(!output.contains("ERROR"), output.constData());
        // A step that went through says nothing of what the server skipped on its way.
        QVERIFY2(!output.contains("NOTICE"), output.constData());
        QVERIFY(!output.contains(owner.password().toUtf8()));
    }
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgname = "
                                      "'cards_log_tr' OR tgname = 'cards_tarn_announce'")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 2);

    const QSettings ini(m_folder.filePath(QStringLiteral("site/config.ini")), QSettings::IniFormat);
    const auto httpPort =
        quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    QVERIFY(httpPort != 0);

    // Step 3 in a process group of its own, stopped as a whole at the end.
    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.setWorkingDirectory(m_folder.path());
    service.setChildProcessModifier([] { ::setsid(); });
    service.start(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-euc"), command(QStringLiteral("own-start"), central.address(), owner)});
    QVERIFY(service.waitForStarted());
    const auto stopService = qScopeGuard([&service] {
        if (service.state() != QProcess::NotRunning) {
            ::kill(-pid_t(service.processId()), SIGTERM);
            if (!service.waitForFinished(60000)) {
                ::kill(-pid_t(service.processId()), SIGKILL);
                service.waitForFinished();
            }
        }
    });
    QByteArray output;
    const auto answersOrEnded = [&] {
        output += service.readAll();
        const auto reply = FrameTest::httpRequest(httpPort, "GET", "/api/1.0/state");
        return (reply && reply->status != 0) || service.state() == QProcess::NotRunning;
    };
    QVERIFY2(QTest::qWaitFor(answersOrEnded, 240000), output.right(8000).constData());
    QVERIFY2(service.state() == QProcess::Running, output.right(8000).constData());
    QVERIFY2(!output.contains("no transport driver"), output.right(8000).constData());

    // The board, whose gpio tool this host lacks, says so once, and its failed steps and reads
    // say no more; no run is read unstarted. Checked once the Suprema device was tried twice,
    // 15 s apart, so the board's passes went on meanwhile.
    const auto triedTwice = [&] {
        output += service.readAll();
        return output.count("Контроллер Suprema (демо): Ошибка при подключении") >= 2 ||
               service.state() == QProcess::NotRunning;
    };
    QVERIFY2(QTest::qWaitFor(triedTwice, 240000), output.right(8000).constData());
    QVERIFY2(service.state() == QProcess::Running, output.right(8000).constData());
    QVERIFY2(!QFile::exists(QStringLiteral("/usr/local/bin/gpio")) &&
                 !QFile::exists(QStringLiteral("/usr/bin/gpio")),
             "this host has a gpio tool: the board's missing tool cannot be seen");
    QCOMPARE(output.count("Программа gpio не найдена"), qsizetype(1));
    for (const char *text : {"device not open", "Ошибка подготовки устройства GPIO"})
        QVERIFY2(!output.contains(text), output.right(8000).constData());
}

void tst_System_OwnDatabase::aRefusalShowsTheServerError()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    // A login that may connect but not create in a database it does not own.
    const LoginRole stranger(server, QString());
    QVERIFY2(stranger.isReady(), qPrintable(stranger.error()));
    TestSupport::ScratchDatabase central(server);
    QVERIFY2(central.isOpen(), qPrintable(central.error()));

    const TestSupport::ProcessResult result =
        run(QStringLiteral("own-setup"), central.address(), stranger);
    const QByteArray output = result.standardOutput + result.standardError;
    QVERIFY2(result.finished, output.constData());
    QVERIFY2(result.exitCode != 0, output.constData());
    // Said once, in the tool's own error line, and on the first line printed.
    QCOMPARE(output.count("permission denied for database"), qsizetype(1));
    QVERIFY2(output.left(output.indexOf('\n')).contains("permission denied for database"),
             output.constData());
    QVERIFY2(output.contains("ERROR:  permission denied for database"), output.constData());
    // Its SQLSTATE named on that line, not on one of its own.
    QVERIFY2(output.left(output.indexOf('\n')).endsWith(" (SQLSTATE 42501)"), output.constData());
    QVERIFY2(!output.contains("\n(42501)"), output.constData());
    // A refused set-up leaves no folder behind.
    QVERIFY(!QFile::exists(m_folder.filePath(QStringLiteral("site"))));
}

QTEST_GUILESS_MAIN(tst_System_OwnDatabase)
#include "tst_system_owndatabase.moc"
