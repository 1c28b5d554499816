// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "modelschemawriter.h"

#include <tarncore/tarnpgsqlnotifier.h>

#include <krcore/settingshandler.h>
#include <support/childprocess.h>
#include <support/scratchdatabase.h>
#include <support/testpaths.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace std::chrono_literals;

namespace {

QString modelFile()
{
    return TestSupport::sourcePath(TARN_ACCESS_MODEL_FILE);
}

QString planFile()
{
    return TestSupport::sourcePath(TARN_EXCHANGE_PLAN_FILE);
}

// An entity whose name and key need quoting everywhere: a text key, a quote in the name.
QByteArray oddModel()
{
    const QJsonArray fields{QJsonObject{{QStringLiteral("name"), QStringLiteral("id")},
                                        {QStringLiteral("type"), QStringLiteral("text")}},
                            QJsonObject{{QStringLiteral("name"), QStringLiteral("note")},
                                        {QStringLiteral("type"), QStringLiteral("text")}}};
    // The entity name ends up in a string literal and in channel names, the table name in
    // identifiers, so between them both kinds of quoting are tried.
    const QJsonObject entity{{QStringLiteral("entity"), QStringLiteral("it's")},
                             {QStringLiteral("schema"), QStringLiteral("odd")},
                             {QStringLiteral("table"), QStringLiteral("it's \"table\"")},
                             {QStringLiteral("primary_key"), QStringLiteral("id")},
                             {QStringLiteral("fields"), fields}};
    return QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("odd")},
                                     {QStringLiteral("entities"), QJsonArray{entity}}})
        .toJson();
}

using Heard = QList<QPair<QString, QString>>; // channel, "id" of the payload

} // namespace

// Checks the announcements from two sides. The refusals need only the model, while the other tests
// install the script in a scratch PostgreSQL database, change rows and compare what the listener
// hears. Those tests call listen() first, then take what arrived in portions with heard(), and
// drop the spy and the notifier before their database goes.
class TestChangeNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusesWhatCannotBeAnnounced_data();
    void refusesWhatCannotBeAnnounced();
    void toolAnnouncesTheLoadedEntities_data();
    void toolAnnouncesTheLoadedEntities();
    void oddNamesAndKeysAreAnnouncedAsTheyAre();

private:
    // Starts the service's listener on the scratch database; false when it did not connect.
    bool listen(const TestSupport::ScratchDatabase &scratch, const QStringList &channels);
    // Waits for at least this many announcements, returns all that came in order of arrival and
    // forgets them.
    Heard heard(int count);

    QTemporaryDir m_dir;
    std::unique_ptr<TarnPgsqlNotifier> m_notifier;
    // Declared after the notifier it watches, so it is destroyed first.
    std::unique_ptr<QSignalSpy> m_spy;
};

void TestChangeNotifications::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The settings live in the temporary folder because listen() writes the scratch database's
    // address and login into them.
    SettingsHandler::initialize(m_dir.path());
}

bool TestChangeNotifications::listen(const TestSupport::ScratchDatabase &scratch,
                                     const QStringList &channels)
{
    const TestSupport::PostgresAddress address = scratch.address();
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QStringLiteral("database_pgsql");
    // The notifier is handed no address, so the settings must be in place before it is made.
    settings->setValue(group, QStringLiteral("hosts"), address.host);
    settings->setValue(group, QStringLiteral("port"), address.port);
    settings->setValue(group, QStringLiteral("databases"), address.database);
    settings->setValue(group, QStringLiteral("user"), address.user);
    settings->setValue(group, QStringLiteral("password"), address.password);
    m_notifier = std::make_unique<TarnPgsqlNotifier>();
    m_notifier->setNotifyList(channels);
    // The spy is attached before the start, so no early announcement is missed.
    m_spy = std::make_unique<QSignalSpy>(m_notifier.get(), &TarnPgsqlNotifier::jsonNotification);
    m_notifier->start();
    return QTest::qWaitFor([this] { return m_notifier->isConnected(); }, 30000);
}

Heard TestChangeNotifications::heard(int count)
{
    // The caller compares what came; a shortfall shows there.
    (void)QTest::qWaitFor([this, count] { return m_spy->count() >= count; }, 10000);
    Heard result;
    // The signal carries the channel first and the payload object second. A payload without a text
    // "id" shows as an empty string.
    for (const QList<QVariant> &signal : std::as_const(*m_spy)) {
        result.append({signal.at(0).toString(),
                       signal.at(1).toJsonObject().value(QStringLiteral("id")).toString()});
    }
    // Emptied so that the next call counts from zero and returns only what is new.
    m_spy->clear();
    return result;
}

void TestChangeNotifications::refusesWhatCannotBeAnnounced_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("reason");
    // Both rows expect the same words, because one check refuses unknown names and views alike.
    QTest::newRow("not in the model") << "no_such_entity"
                                      << "no table";
    QTest::newRow("a view") << "client_permissions"
                            << "no table";
}

void TestChangeNotifications::refusesWhatCannotBeAnnounced()
{
    QFETCH(QString, entity);
    QFETCH(QString, reason);
    ModelSchemaWriter writer;
    QVERIFY(writer.loadFile(modelFile()));
    QString sql;
    QString error;
    // The good name comes first, so the refusal falls when part of the script is already composed;
    // the empty result below shows that none of it gets out.
    QVERIFY(!writer.changeNotificationsSql({QStringLiteral("client"), entity}, &sql, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(sql.isEmpty());
}

void TestChangeNotifications::toolAnnouncesTheLoadedEntities_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<Heard>("expected");
    // Two fixed keys, so that a row can move from one to the other and both can be told apart in
    // what is heard.
    const QString first = QStringLiteral("de305170-7a3c-4d10-9b01-000000000701");
    const QString second = QStringLiteral("de305170-7a3c-4d10-9b01-000000000702");
    const QString changed = QStringLiteral("client_changed");
    const QString removed = QStringLiteral("client_removed");
    // Each statement follows the insert of client %1.
    QTest::newRow("update") << "UPDATE skud.client SET surname = 'Б' WHERE id = '%1'"
                            << Heard{{changed, first}};
    QTest::newRow("delete") << "DELETE FROM skud.client WHERE id = '%1'" << Heard{{removed, first}};
    // A changed key is two announcements, the old key removed and then the new one changed, in the
    // order the trigger function sends them.
    QTest::newRow("key changed") << "UPDATE skud.client SET id = '%2' WHERE id = '%1'"
                                 << Heard{{removed, first}, {changed, second}};
    // The trigger fires per row, so a statement that matches none announces nothing.
    QTest::newRow("no row touched")
        << "UPDATE skud.client SET surname = 'Б' WHERE false" << Heard{};
}

// The tool's option on the real model and plan, heard through the listener the service uses.
void TestChangeNotifications::toolAnnouncesTheLoadedEntities()
{
    QFETCH(QString, statement);
    QFETCH(Heard, expected);
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    TestSupport::ScratchDatabase scratch(address);
    QVERIFY2(scratch.isOpen(), qPrintable(scratch.error()));
    const QString tool =
        QCoreApplication::applicationDirPath() + QStringLiteral("/tarn-model-schema");
    // Runs the built tool and not the writer class, so the reading of the plan and the joining of
    // the script are covered too.
    const TestSupport::ProcessResult schema = TestSupport::runProcess(
        tool, {QStringLiteral("--change-notifications"), planFile(), modelFile()});
    QCOMPARE(schema.exitCode, 0);
    QSqlQuery query(scratch.database());
    // Executed as plain text, since PostgreSQL takes many statements in one simple query but only
    // one in a prepared one.
    QVERIFY2(query.exec(QString::fromUtf8(schema.standardOutput)),
             qPrintable(query.lastError().text()));
    // One trigger on every table a site loads, none elsewhere.
    QVERIFY(query.exec(QStringLiteral("SELECT count(*), count(*) FILTER (WHERE c.relname = "
                                      "'client') FROM pg_trigger t JOIN pg_class c ON c.oid = "
                                      "t.tgrelid WHERE t.tgname LIKE '%_tarn_announce'")));
    QVERIFY(query.next());
    // This number follows the exchange plan: a further table entity among its loading entities
    // raises it by one, and the test must be changed with it.
    QCOMPARE(query.value(0).toInt(), 39);
    QCOMPARE(query.value(1).toInt(), 1);

    // Runs on an early return from a failed check as well. It is declared after the scratch
    // database, so the listener is gone before that is.
    const auto stop = qScopeGuard([this] {
        m_spy.reset();
        m_notifier.reset();
    });
    // The cards channel is listened to only for the marker sent further down.
    QVERIFY(listen(scratch, {QStringLiteral("client_changed"), QStringLiteral("client_removed"),
                             QStringLiteral("cards_changed")}));
    const QString first = QStringLiteral("de305170-7a3c-4d10-9b01-000000000701");
    const QString second = QStringLiteral("de305170-7a3c-4d10-9b01-000000000702");
    QVERIFY(query.exec(
        QStringLiteral("INSERT INTO skud.client (id, surname) VALUES ('%1', 'А')").arg(first)));
    // Takes the insert's own announcement out of the way, so that what is heard later comes from
    // the statement under test.
    QCOMPARE(heard(1), (Heard{{QStringLiteral("client_changed"), first}}));
    QVERIFY2(query.exec(statement.arg(first, second)), qPrintable(query.lastError().text()));
    // A marker on another entity's channel: what the statement announced came before it.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO skud.cards (id) VALUES ('%1')")
                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
    // Waits for the expected announcements and the marker: two for the delete, three for the
    // changed key. When nothing is expected the marker alone ends the wait, so silence is proved
    // without running into the time limit.
    Heard got = heard(int(expected.size()) + 1);
    QVERIFY(!got.isEmpty());
    QCOMPARE(got.takeLast().first, QStringLiteral("cards_changed"));
    // With the marker taken off, the lists must match exactly, so one announcement too many fails
    // as well as one too few.
    QCOMPARE(got, expected);
}

// Entity names and key values travel as values: a quote in either is announced unchanged and
// breaks no statement.
void TestChangeNotifications::oddNamesAndKeysAreAnnouncedAsTheyAre()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    TestSupport::ScratchDatabase scratch(address);
    QVERIFY2(scratch.isOpen(), qPrintable(scratch.error()));
    ModelSchemaWriter writer;
    QString error;
    QVERIFY2(writer.load(oddModel(), &error), qPrintable(error));
    QString announcements;
    QVERIFY2(writer.changeNotificationsSql({QStringLiteral("it's")}, &announcements, &error),
             qPrintable(error));
    QSqlQuery query(scratch.database());
    // The schema goes first because the triggers need its table.
    QVERIFY2(query.exec(writer.schemaSql() + announcements), qPrintable(query.lastError().text()));
    // Installed twice: still one trigger, one announcement per change.
    QVERIFY2(query.exec(announcements), qPrintable(query.lastError().text()));

    const auto stop = qScopeGuard([this] {
        m_spy.reset();
        m_notifier.reset();
    });
    QVERIFY(listen(scratch, {QStringLiteral("it's_changed"), QStringLiteral("it's_removed")}));
    // Holds a single quote, a double quote, a backslash and pieces of JSON and SQL, so a key
    // pasted into a statement or a payload as text would break it or come back changed.
    const QString key = QStringLiteral("o'brien\", \"x\": \"\\'); DROP TABLE odd; --");
    // The key is bound as a value; only the table name is in the text, with its inner quotes
    // doubled as quoteIdentifier() does.
    QVERIFY(
        query.prepare(QStringLiteral("INSERT INTO odd.\"it's \"\"table\"\"\" (id) VALUES (?)")));
    query.addBindValue(key);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    QVERIFY(query.prepare(QStringLiteral("DELETE FROM odd.\"it's \"\"table\"\"\" WHERE id = ?")));
    query.addBindValue(key);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    // One announcement for the insert and one for the delete, although the triggers were installed
    // twice, and the key comes back unchanged in both.
    QCOMPARE(heard(2),
             (Heard{{QStringLiteral("it's_changed"), key}, {QStringLiteral("it's_removed"), key}}));
}

// Runs with a QCoreApplication, which gives the listener its event loop without needing a display.
QTEST_GUILESS_MAIN(TestChangeNotifications)
#include "tst_changenotifications.moc"
