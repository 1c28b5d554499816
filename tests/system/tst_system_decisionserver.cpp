// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// TarnDecisionServer as a real process: its binary copied into a folder of its own, next to
// its config.ini, the configuration and local database folder beside it.
#include <support/fakeapplicationserver.h>
#include <support/frametesthelpers.h>

#include <decisionsupport/decisionsite.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/childprocess.h>
#include <support/testclasses.h>
#include <support/testfiles.h>
#include <support/testpaths.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/dataconnection.h>
#include <krcore/kr.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace DecisionTest;

// Runs the server's binary end to end and judges it from outside: exit code, output and log text,
// the config file it leaves, its HTTP and WebSocket answers. init() gives each test a new folder
// with a copy of the binary. A test may then fill the local database with writeLocalSite() and
// write config.ini with prepare(), and runs the server to its end or keeps it running through
// startServer() while it asks questions. The folder, identity and ports in the members tie these
// steps together. writeLocalSite() has to be done before the start, because the server opens the
// same database folder.
class tst_System_DecisionServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void startEnds_data();
    void startEnds();
    void firstRunWritesAConfigOnLoopbackWithTheGateOn();
    void emptyConfigPathLeavesTheOwnFileAlone();
    void callDuringStartAnswersServiceStarting();
    void startedServerReportsStateAndAnswersUnknownMethods();
    void applicationServerErrorsAreCriticalLines();

private:
    void prepare(const QString &configPath, const QMap<QString, QVariant> &extra = {});
    // The local folder made by the initializer, holding the services row as the loader saves it.
    // With parkedJournalRow, the site's local copy also holds one own journal row it had to
    // park (no event date), saved the way the service saves its journal.
    void writeLocalSite(const QVariantHash &serviceRow, bool parkedJournalRow = false);
    void startServer(QProcess *process);
    // Just names the folder; a test that needs it on disk creates it with mkpath() or through
    // writeLocalSite().
    QString configPath() const { return m_dir->filePath(QStringLiteral("conf")); }
    QString output(const TestSupport::ProcessResult &result) const;
    QString logText() const;
    static QProcessEnvironment environment();

    // Holds the binary, its config.ini, the logs and the "conf" folder. Replacing the pointer in
    // init() deletes the previous test's folder with whatever the server wrote there.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_binary;
    // Used both for config.ini and for the services row. The two must carry the same identity,
    // since the server looks for the row of the service its config names.
    ServiceIdentity m_identity;
    // Both ports are chosen by prepare(), so they mean nothing in a test that has not called it.
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
};

// Qt Test calls this before each test function and before each data row of startEnds(), so no row
// sees files of an earlier one. A failed check here makes Qt Test skip the test function itself.
void tst_System_DecisionServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_binary = m_dir->filePath(QStringLiteral("TarnDecisionServer"));
    QVERIFY(QFile::copy(TestSupport::buildPath(DECISION_SERVER_BINARY), m_binary));
    m_identity = ServiceIdentity();
}

// The transport plug-in through TARN_PLUGINS_PATH, the SQL drivers from the build's folder.
QProcessEnvironment tst_System_DecisionServer::environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"),
                       TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                       TestSupport::buildPath(SQL_DRIVERS_PARENT_DIR));
    return environment;
}

void tst_System_DecisionServer::prepare(const QString &configFolder,
                                        const QMap<QString, QVariant> &extra)
{
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    QMap<QString, QVariant> values = serverConfig(m_identity, m_httpPort, m_wsPort, configFolder);
    // Inserting a map replaces values under keys already present, so an entry in extra wins over
    // the default from serverConfig(). That is how a test swaps in a bad host or a central server
    // of its own.
    values.insert(extra);
    QVERIFY(FrameTest::writeConfig(m_dir->path(), values));
}

// The checks in here return from this helper alone, not from the test that called it. A caller
// that goes on to start the server looks at QTest::currentTestFailed() first, or it would run on a
// half-written site.
void tst_System_DecisionServer::writeLocalSite(const QVariantHash &row, bool parkedJournalRow)
{
    QVERIFY(QDir().mkpath(configPath()));
    // Own rows need the local tables of the saved entities as the service's start makes them.
    std::shared_ptr<ExchangeLocalInfo> plan;
    const QString connection =
        LocalDbTest::openLocalTestDatabase(configPath(), parkedJournalRow ? &plan : nullptr);
    QVERIFY(!connection.isEmpty());
    {
        // The writer lives in an inner scope so that it is gone before its connection is removed
        // below; Qt wants nothing to use a connection any more when removeDatabase() is called.
        TarnLocalDatabaseManager writer;
        saveCentralRows(&writer, connection, QStringLiteral("skud_services"), {row});
        if (parkedJournalRow) {
            // The row has an id and a direction but no event date, so the NOT NULL rule of the
            // local table rejects it and it lands in tarn_parked_own_rows. The wait that follows
            // polls for a count of 1 for up to 30 s, so the row is on disk before the server opens
            // the folder.
            writer.addNewSaveData(
                QStringLiteral("check_point_journal"),
                {{QStringLiteral("id"), QUuid::createUuid()}, {QStringLiteral("direction_id"), 1}});
            QTRY_COMPARE_WITH_TIMEOUT(
                LocalDbTest::localValue(connection,
                                        QStringLiteral("SELECT count(*) FROM tarn_parked_own_rows"))
                    .toInt(),
                1, 30000);
        }
    }
    QSqlDatabase::removeDatabase(connection);
    // The server opens the folder next.
    kr::DataConnection::defaultConnection().close();
}

// Returns once the process runs, which is earlier than the moment it listens. Callers therefore
// poll the port until something answers.
void tst_System_DecisionServer::startServer(QProcess *process)
{
    // With the channels merged, readAll() in the tests returns standard error too, which makes it
    // usable as the message of a failed check.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setWorkingDirectory(m_dir->path());
    process->setProcessEnvironment(environment());
    process->start(m_binary, {});
    QVERIFY(process->waitForStarted());
}

// Info lines go to the log files in "logs" next to the binary.
QString tst_System_DecisionServer::logText() const
{
    QString text;
    const QDir logs(m_dir->filePath(QStringLiteral("logs")));
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files))
        text += QString::fromUtf8(TestSupport::readFile(logs.filePath(name)));
    return text;
}

// Joins both places a message may go to. A line written to both appears twice here, so the result
// suits a search for text, not a count.
QString tst_System_DecisionServer::output(const TestSupport::ProcessResult &result) const
{
    return QString::fromUtf8(result.standardError + result.standardOutput) + logText();
}

// Two kinds of end are told apart. A configuration fault stops the program before the HTTP
// listener opens, with exit code 0; a fault in the services row or the local database comes after
// the listener has opened, with exit code 1.
void tst_System_DecisionServer::startEnds_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    // May hold %1 for the service's id. Qt Test runs this function before init() prepares the row,
    // so the id is not known here and startEnds() fills it in.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("listened");
    // No central database to load the row from: the load says it failed, naming the service.
    QTest::newRow("no services row")
        << QString() << 1 << QStringLiteral("Настройки службы %1 не загружены") << true;
    QTest::newRow("services row without settings")
        << QStringLiteral("empty settings") << 1
        << QStringLiteral("Не найдены настройки для службы %1") << true;
    QTest::newRow("broken local folder") << QStringLiteral("broken local folder") << 1
                                         << QStringLiteral("file is not a database") << true;
    QTest::newRow("unwritable config folder")
        << QStringLiteral("unwritable config folder") << 0
        << QStringLiteral("Ошибка при инициализации настроек конфигурации") << false;
    QTest::newRow("host that is no address")
        << QStringLiteral("bad host") << 0 << QStringLiteral("Некорректный адрес") << false;
}

void tst_System_DecisionServer::startEnds()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QFETCH(bool, listened);
    QVERIFY(QDir().mkpath(configPath()));
    QMap<QString, QVariant> extra;
    if (fault == QLatin1String("empty settings")) {
        QVariantHash row = serviceRow(m_identity, {});
        // Replaces the settings text serviceRow() made with an empty one: the row is found, but
        // there is nothing in it to read.
        row.insert(QStringLiteral("config"), QString());
        writeLocalSite(row);
    } else if (fault == QLatin1String("broken local folder")) {
        const QString localdb = configPath() + QStringLiteral("/localdb");
        QVERIFY(QDir().mkpath(localdb));
        QFile file(localdb + QLatin1Char('/') + Kr::mainStorageName() + QStringLiteral(".db"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An SQLite file begins with a fixed header text, and 8192 equal bytes do not match it. An
        // empty file would not do, because SQLite takes that for a new database.
        file.write(QByteArray(8192, '\x5a'));
    } else if (fault == QLatin1String("unwritable config folder")) {
        // A folder in the place of the settings file: no one can write it, not even root.
        QVERIFY(QDir().mkpath(configPath() + QStringLiteral("/config.ini")));
    } else if (fault == QLatin1String("bad host")) {
        // A host name, not an IP address, under .invalid, a top-level domain reserved so that it
        // does not exist; the row gives the same result whatever the machine's name service knows.
        extra.insert(QStringLiteral("WssTarnDecisionServer/host"),
                     QStringLiteral("no-such-host.invalid"));
    }
    prepare(configPath(), extra);

    const auto result = TestSupport::runProcess(m_binary, {}, m_dir->path(), 120000, environment());
    const QString text = output(result);
    QVERIFY2(result.finished, qPrintable(text));
    // Checked before the code, because the exit code of a crashed process means nothing.
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    // Rows without the marker skip this step, as QString::arg() warns when there is no place to
    // fill. The log writes the id in braces, hence WithBraces.
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(m_identity.serviceUuid.toString(QUuid::WithBraces));
    QVERIFY2(text.contains(expected), qPrintable(text));
    // Compared both ways: the row fails if the listener stayed closed when it should have opened,
    // and also if it opened before a configuration fault ended the start.
    QCOMPARE(text.contains(QStringLiteral("Запущен http сервер")), listened);
}

void tst_System_DecisionServer::firstRunWritesAConfigOnLoopbackWithTheGateOn()
{
    // No config.ini: the program writes one and starts on it (no local site yet).
    const auto result = TestSupport::runProcess(m_binary, {}, m_dir->path(), 120000, environment());
    QVERIFY2(result.finished, qPrintable(output(result)));
    QCOMPARE(result.exitCode, 1);
    const QString file = m_dir->filePath(QStringLiteral("config.ini"));
    QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    const QSettings ini(file, QSettings::IniFormat);
    // A missing key would read as false, so this also proves that the key was written. The port
    // check below works alike, since a missing port reads as 0.
    QCOMPARE(ini.value(QStringLiteral("api/require_registered_caller")).toBool(), true);
    QCOMPARE(ini.value(QStringLiteral("HttpTarnDecisionServer/host")).toString(),
             QStringLiteral("127.0.0.1"));
    QCOMPARE(ini.value(QStringLiteral("WssTarnDecisionServer/host")).toString(),
             QStringLiteral("127.0.0.1"));
    QVERIFY(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toInt() > 0);
    const QString text = output(result);
    // The file keeps the id without braces and the log prints it with them, so they are added
    // here. A match shows that the run used the id it had just written.
    QVERIFY2(text.contains(QStringLiteral("Настройки службы {%1} не загружены")
                               .arg(ini.value(QStringLiteral("service/service_uuid")).toString())),
             qPrintable(text));
}

void tst_System_DecisionServer::emptyConfigPathLeavesTheOwnFileAlone()
{
    prepare(QString(), {{QStringLiteral("database_pgsql/password"), QStringLiteral("s3cret")}});
    const QString ownFile = m_dir->filePath(QStringLiteral("config.ini"));
    QMap<QString, QVariant> before;
    {
        // This reader ends with its scope, before the server starts; the second one, opened after
        // the run, takes the values the server left behind.
        const QSettings own(ownFile, QSettings::IniFormat);
        for (const QString &key : own.allKeys())
            before.insert(key, own.value(key));
    }
    const auto result = TestSupport::runProcess(m_binary, {}, m_dir->path(), 120000, environment());
    QVERIFY2(result.finished, qPrintable(output(result)));
    QCOMPARE(result.exitCode, 1);
    // Only the HTTP listener's own keys are added; nothing of the configuration check.
    const QSettings own(ownFile, QSettings::IniFormat);
    QMap<QString, QVariant> after;
    for (const QString &key : own.allKeys()) {
        // Drops a key only if it is the HTTP listener's and new. A listener key that prepare()
        // wrote is still compared, and a new key in another section stays in the map and makes the
        // key lists differ.
        if (!key.startsWith(QLatin1String("HttpTarnDecisionServer/")) || before.contains(key))
            after.insert(key, own.value(key));
    }
    // QMap returns its keys sorted, so the lists can be compared directly. Once they are equal,
    // walking "before" alone covers the values of both maps.
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(after.value(it.key()).toString(), it.value().toString());
}

void tst_System_DecisionServer::callDuringStartAnswersServiceStarting()
{
    // A central server that takes the connection and never answers holds the start in the
    // preload of the missing services row (the connection gives up after its 15 s).
    QTcpServer silentCentral;
    QVERIFY(silentCentral.listen(QHostAddress::LocalHost));
    QVERIFY(QDir().mkpath(configPath()));
    prepare(configPath(), {{QStringLiteral("database_pgsql/hosts"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("database_pgsql/port"), silentCentral.serverPort()},
                           {QStringLiteral("database_pgsql/databases"), QStringLiteral("central")},
                           {QStringLiteral("database_pgsql/user"), QStringLiteral("tarn")},
                           {QStringLiteral("database_pgsql/password"), QStringLiteral("s3cret")}});
    QProcess process;
    startServer(&process);
    std::optional<FrameTest::HttpReply> reply;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // No reply means the listener is not open yet. The wait also ends when the process
            // exits, so that an early death does not cost the full minute; the check of reply
            // after it tells the two cases apart.
            reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
            return reply.has_value() || process.state() == QProcess::NotRunning;
        },
        60000));
    QVERIFY2(reply, process.readAll().constData());
    const QJsonObject error = reply->json().value(QStringLiteral("error")).toObject();
    // JSON-RPC leaves -32000 to -32099 to the implementation. The text "service starting" is what
    // distinguishes this answer from other server errors.
    QCOMPARE(error.value(QStringLiteral("code")).toInt(), -32000);
    QCOMPARE(error.value(QStringLiteral("message")).toString(), QStringLiteral("service starting"));
    // The polling above runs the event loop, so the connection may have been accepted already.
    // Waiting for a new one without asking for a pending one first could then time out.
    QVERIFY(silentCentral.hasPendingConnections() || silentCentral.waitForNewConnection(30000));
    // Closing the listener and dropping the held socket breaks the server's connection and refuses
    // further attempts. The start then goes on without a services row and ends with exit code 1.
    silentCentral.close();
    delete silentCentral.nextPendingConnection();
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 1);
}

void tst_System_DecisionServer::startedServerReportsStateAndAnswersUnknownMethods()
{
    const QUuid building = QUuid::createUuid();
    writeLocalSite(serviceRow(m_identity, {{QStringLiteral("use_schedule"), true},
                                           {QStringLiteral("buildings"),
                                            QJsonArray{building.toString(QUuid::WithoutBraces)}}}),
                   true);
    // A failed check inside writeLocalSite() has returned from there only, so the test has to stop
    // itself.
    if (QTest::currentTestFailed())
        return;
    prepare(configPath());
    QProcess process;
    startServer(&process);
    FrameTest::WsClient client;
    QVERIFY(QTest::qWaitFor([&] { return client.open(m_wsPort); }, 60000));
    // "state" answers once the start has ended; a call left unanswered past its wait on a busy
    // machine gets its answer in the next one.
    std::optional<QJsonObject> state;
    QVERIFY(QTest::qWaitFor(
        [&] {
            state = client.call(R"({"jsonrpc":"2.0","id":1,"method":"state"})", 30000);
            // An answer that carries an error, such as "service starting", has no "result" and
            // leads to another call. The wait ends on process exit too, which is why the result is
            // checked again after it.
            return (state && state->contains(QStringLiteral("result"))) ||
                   process.state() == QProcess::NotRunning;
        },
        120000));
    QVERIFY2(state && state->contains(QStringLiteral("result")), process.readAll().constData());

    // The same report over HTTP, where it is the answer's body: the decision service's part
    // after the base's.
    const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
    QVERIFY(reply);
    const QJsonObject report = reply->json();
    QVERIFY2(report.contains(QStringLiteral("uptime")), reply->body.constData());
    const QJsonObject controllers = report.value(QStringLiteral("controllers_state")).toObject();
    // The default of -1 keeps a missing key from passing as the expected 0.
    QCOMPARE(controllers.value(QStringLiteral("controllers_total")).toInt(-1), 0);
    QCOMPARE(report.value(QStringLiteral("success")).toInt(-1), 1);
    QCOMPARE(report.value(QStringLiteral("building_id")).toArray(),
             QJsonArray{building.toString(QUuid::WithoutBraces)});
    const QJsonObject storage = report.value(QStringLiteral("storage")).toObject();
    // The local database's files are there, so the walk found bytes.
    QVERIFY(storage.value(QStringLiteral("local_storage_data_size")).toInteger() > 0);
    // A lower bound, not an equality: the total may include more than the data and the write-ahead
    // log.
    QVERIFY(storage.value(QStringLiteral("local_storage_size")).toInteger() >=
            storage.value(QStringLiteral("local_storage_data_size")).toInteger() +
                storage.value(QStringLiteral("local_storage_wal_size")).toInteger());
    const QJsonObject minute = report.value(QStringLiteral("journal_event_statistic"))
                                   .toObject()
                                   .value(QStringLiteral("minute"))
                                   .toObject();
    // No card or finger is presented in this test, so only the presence of the two groups is
    // checked, not their numbers.
    QVERIFY(minute.value(QStringLiteral("card")).isObject());
    QVERIFY(minute.value(QStringLiteral("finger")).isObject());
    QVERIFY(report.contains(QStringLiteral("template_finder")));
    // The own row the local copy could not save is counted with its entity and error.
    const QJsonObject parked = report.value(QStringLiteral("parked_own_rows")).toObject();
    // The one row writeLocalSite() parked before the start, so the count has to come from the
    // local database and not from anything this process did since.
    QCOMPARE(parked.value(QStringLiteral("count")).toInt(-1), 1);
    const QJsonArray groups = parked.value(QStringLiteral("groups")).toArray();
    // Checked before first(), which must not be called on an empty array.
    QCOMPARE(groups.size(), 1);
    const QJsonObject group = groups.first().toObject();
    QCOMPARE(group.value(QStringLiteral("entity_name")).toString(),
             QStringLiteral("check_point_journal"));
    QCOMPARE(group.value(QStringLiteral("count")).toInt(), 1);
    QVERIFY2(group.value(QStringLiteral("error")).toString().contains(QStringLiteral("NOT NULL")),
             qPrintable(group.value(QStringLiteral("error")).toString()));
    const auto answer = client.call(R"({"jsonrpc":"2.0","id":2,"method":"no_such_method"})");
    QVERIFY(answer);
    const QJsonObject error = answer->value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toInt(), -32600);
    QCOMPARE(error.value(QStringLiteral("data")).toString(),
             QStringLiteral("Неизвестный метод: no_such_method"));
    process.terminate();
    QVERIFY(process.waitForFinished(60000));
    // On Unix terminate() sends SIGTERM. A process that did not handle it would be reported as
    // crashed, so these checks show that the server shuts down in order.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// The server's error answers reach the log as critical lines, one each, with the request id,
// code, text and description; the connection is made once.
void tst_System_DecisionServer::applicationServerErrorsAreCriticalLines()
{
    writeLocalSite(serviceRow(m_identity, {{QStringLiteral("use_schedule"), true}}));
    if (QTest::currentTestFailed())
        return;
    FrameTest::FakeApplicationServer application;
    QVERIFY(application.listen(0));
    // listen(0) lets the system pick a free port, so the address can be built only after it.
    const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(application.serverPort());
    prepare(configPath(), {{QStringLiteral("connection/application_service_wss"), url}});
    QProcess process;
    startServer(&process);
    QString seen;
    // Waits until the text has appeared the given number of times. The larger of the two counts is
    // taken, not the sum: one error seen in both output and log would add up to 2 and end a wait
    // for two errors too early. readAll() empties the process's buffer, so what was read is
    // gathered in "seen" for later checks.
    const auto logSays = [&](const QString &text, int times) {
        return QTest::qWaitFor(
            [&] {
                seen += QString::fromUtf8(process.readAll());
                // The output and the log file carry the same lines: count them in each.
                return qMax(seen.count(text), logText().count(text)) >= times ||
                       process.state() == QProcess::NotRunning;
            },
            120000);
    };
    QVERIFY(logSays(QStringLiteral("Используется сервер приложений ") + url, 1));
    // logSays() also returns true when the process has died, so the text itself is looked for
    // again.
    QVERIFY2((seen + logText()).contains(QStringLiteral("Используется сервер приложений ") + url),
             qPrintable(seen + logText()));
    // Errors can be sent only over a connection the server has made, and its session request
    // proves there is one.
    QTRY_VERIFY_WITH_TIMEOUT(!application.requests(QStringLiteral("register_session")).isEmpty(),
                             60000);
    const QString first = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString second = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Both ids are fresh, so they match no request the server sent; the errors must be logged all
    // the same.
    application.sendError(first, -32602, QStringLiteral("Invalid params"),
                          QStringLiteral("Нет такой записи"));
    application.sendError(second, -32000, QStringLiteral("Server error"),
                          QStringLiteral("api_key=abc"));
    QVERIFY(logSays(QStringLiteral("Ошибка сервера приложений"), 2));
    const QString text = seen + logText();
    QVERIFY2(text.contains(QStringLiteral("Ошибка сервера приложений: запрос %1, код -32602, "
                                          "Invalid params (Нет такой записи)")
                               .arg(first)),
             qPrintable(text));
    // Matched up to the code only, because the description holds a secret that must not be logged
    // as it stands.
    QVERIFY2(text.contains(QStringLiteral("запрос %1, код -32000").arg(second)), qPrintable(text));
    // What the server says is quoted without secrets.
    QVERIFY(!text.contains(QStringLiteral("api_key=abc")));
    // One session request in the whole run shows that neither error made the server connect and
    // register again.
    QCOMPARE(application.requests(QStringLiteral("register_session")).size(), 1);
    // Counted over output and log together, so this line may stand in just one of them, and once.
    QCOMPARE(text.count(QStringLiteral("Используется сервер приложений")), 1);
    process.terminate();
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, qPrintable(seen + QString::fromUtf8(process.readAll())));
}

TARN_TEST_GUILESS_MAIN(tst_System_DecisionServer)
#include "tst_system_decisionserver.moc"
