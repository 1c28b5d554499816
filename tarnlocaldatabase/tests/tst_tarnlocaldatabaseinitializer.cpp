// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/tarnlocaldatabaseinitializer.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>

#include <QDir>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Must match the entity name check_point_journal given to the initializer in runInitializer: the
// tests expect that entity to end up in a table with the skud_ prefix and the _real suffix.
const QString journalTable = QStringLiteral("skud_check_point_journal_real");

LocalIndexInfo index(const QString &name, const QString &table, const QStringList &columns)
{
    LocalIndexInfo info;
    info.setIndexName(name);
    info.setTableName(table);
    info.setColumnsList(columns);
    return info;
}

} // namespace

// Qt Test calls the slots in the order they are declared, and they share one local database, so
// the order matters. The first test needs tables without the two system columns, and the
// column-case test relies on the columns that the first one left behind. Each test starts a fresh
// initializer through runInitializer, then judges the outcome from the captured log and by
// querying the database directly.
class TestTarnLocalDatabaseInitializer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void addsBothSystemColumnsOnce();
    void columnDifferingInCaseIsRefusedAndTheCheckGoesOn();
    void createsTheIndexes();
    void failedIndexIsReported();
    void emptyIndexListIsChecked();

private:
    // Runs the initializer thread to its end, as the manager does.
    bool runInitializer(
        const QList<LocalIndexInfo> &indexes,
        const QString &savedField = TarnLocalDatabaseManagerSettings::systemSavedFieldName());
    QStringList columnsOf(const QString &table);
    int count(const QString &sql);

    QTemporaryDir m_config;
    // Connection name, not a connection: every helper looks the database up by it. Empty means
    // that opening failed.
    QString m_local;
};

// A failed check here makes Qt Test skip all the test slots, so they can take m_local as usable.
void TestTarnLocalDatabaseInitializer::initTestCase()
{
    QVERIFY(m_config.isValid());
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path());
    QVERIFY(!m_local.isEmpty());
}

// Qt wants no live query or database object on a connection when it is removed. The helpers keep
// theirs as locals or temporaries, so none of them outlives a test.
void TestTarnLocalDatabaseInitializer::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

// True needs three things: the thread ends within 240000 ms (four minutes), the finished signal
// came exactly once, and the initializer reports itself initialized. Problems with single columns
// or indexes do not make it false, so tests look for those in the log.
bool TestTarnLocalDatabaseInitializer::runInitializer(const QList<LocalIndexInfo> &indexes,
                                                      const QString &savedField)
{
    TarnLocalDatabaseInitializer initializer;
    initializer.setSavingEntityList({SavingEntityInfo(QStringLiteral("check_point_journal")),
                                     SavingEntityInfo(QStringLiteral("cards"))});
    initializer.setIndexesList(indexes);
    initializer.setSystemSavedFieldName(savedField);
    initializer.setSystemNotUpdateFieldName(
        TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName());
    // Connected before start(), so even a very quick run cannot emit the signal unseen. The count
    // is read only after wait() has returned, when the thread no longer emits.
    QSignalSpy finished(&initializer, &TarnLocalDatabaseInitializer::initDatabaseFinished);
    initializer.start();
    if (!initializer.wait(QDeadlineTimer(240000)))
        return false;
    return finished.count() == 1 && initializer.isInitialized();
}

QStringList TestTarnLocalDatabaseInitializer::columnsOf(const QString &table)
{
    QStringList names;
    QSqlQuery query(QSqlDatabase::database(m_local));
    // Column 1 of each table_info row is the column name, in the case it was declared with. An
    // unknown table gives no rows and so an empty list.
    query.exec(QStringLiteral("PRAGMA table_info('%1')").arg(table));
    while (query.next())
        names.append(query.value(1).toString());
    return names;
}

// Reads the first value of the first row, so it serves for a sum as well as for count(*). A failed
// statement or an empty result gives -1, which cannot be mistaken for an expected count of 0.
int TestTarnLocalDatabaseInitializer::count(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
}

void TestTarnLocalDatabaseInitializer::addsBothSystemColumnsOnce()
{
    {
        // The inner block ends this capture before the second run starts its own, so the messages
        // of the first run cannot satisfy or spoil the later checks.
        TestSupport::LogCapture log;
        QVERIFY(runInitializer({}));
        QVERIFY(log.contains(QStringLiteral("Начало проверки структуры БД"), QtInfoMsg));
        QVERIFY(log.contains(QStringLiteral("adding system field is_need_send_to_main in table ") +
                             journalTable));
        QVERIFY(log.contains(QStringLiteral("adding system field remote_is_not_update in table "
                                            "skud_cards_real")));
    }
    for (const QString &table : {journalTable, QStringLiteral("skud_cards_real")}) {
        const QStringList columns = columnsOf(table);
        QCOMPARE(columns.count(QStringLiteral("is_need_send_to_main")), 1);
        QCOMPARE(columns.count(QStringLiteral("remote_is_not_update")), 1);
    }
    // Names neither system column, so both take their defaults. Without this row the sum below
    // would have nothing to read and count would return -1.
    QVERIFY(QSqlQuery(QSqlDatabase::database(m_local))
                .exec(QStringLiteral("INSERT INTO %1(id, event_date) VALUES ('a', '2026-01-01')")
                          .arg(journalTable)));
    QCOMPARE(count(QStringLiteral("SELECT is_need_send_to_main + remote_is_not_update FROM %1")
                       .arg(journalTable)),
             0);

    // The same database again: both columns now exist, so nothing may be added, yet the run must
    // still reach its closing message.
    TestSupport::LogCapture again;
    QVERIFY(runInitializer({}));
    QVERIFY(!again.contains(QStringLiteral("adding system field")));
    QVERIFY(again.contains(QStringLiteral("Проверка структуры БД окончена"), QtInfoMsg));
}

// SQLite compares column names without regard to case, so adding Is_Need_Send_To_Main next to
// is_need_send_to_main fails as a duplicate. The failure must surface as a warning with the
// statement, while the run still finishes. The warning is looked for on the cards table, the
// second entity in the list, which shows that the journal table did not stop the check.
void TestTarnLocalDatabaseInitializer::columnDifferingInCaseIsRefusedAndTheCheckGoesOn()
{
    TestSupport::LogCapture log;
    QVERIFY(runInitializer({}, QStringLiteral("Is_Need_Send_To_Main")));
    QVERIFY(log.contains(QStringLiteral("ALTER TABLE skud_cards_real ADD COLUMN "
                                        "Is_Need_Send_To_Main INTEGER DEFAULT(0);"),
                         QtWarningMsg));
    QVERIFY(!log.contains(QStringLiteral("adding system field")));
    QCOMPARE(columnsOf(journalTable).count(QStringLiteral("is_need_send_to_main")), 1);
}

void TestTarnLocalDatabaseInitializer::createsTheIndexes()
{
    // One index has a single column and the other has two. The log check covers the exact
    // statement of the first, and the count in sqlite_master covers both.
    TestSupport::LogCapture log;
    QVERIFY(runInitializer({index(QStringLiteral("skud_check_point_journal_event_date_idx"),
                                  journalTable, {QStringLiteral("event_date")}),
                            index(QStringLiteral("tst_two_columns_idx"), journalTable,
                                  {QStringLiteral("client_id"), QStringLiteral("event_date")})}));
    QVERIFY(log.contains(QStringLiteral("CREATE INDEX IF NOT EXISTS "
                                        "skud_check_point_journal_event_date_idx ON "
                                        "skud_check_point_journal_real(event_date)")));
    QVERIFY(log.contains(QStringLiteral("Проверены индексы"), QtInfoMsg));
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                                  "name IN ('skud_check_point_journal_event_date_idx', "
                                  "'tst_two_columns_idx')")),
             2);
}

void TestTarnLocalDatabaseInitializer::failedIndexIsReported()
{
    TestSupport::LogCapture log;
    // The broken index comes first on purpose: the valid one after it must still be created.
    // runInitializer still returns true, so the critical message is what tells of the failure.
    QVERIFY(runInitializer({index(QStringLiteral("tst_missing_column_idx"), journalTable,
                                  {QStringLiteral("no_such_column")}),
                            index(QStringLiteral("tst_after_failure_idx"), journalTable,
                                  {QStringLiteral("client_id")})}));
    QVERIFY(log.contains(QStringLiteral("При проверке и создании индексов возникли ошибки!"),
                         QtCriticalMsg));
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = "
                                  "'tst_after_failure_idx'")),
             1);
}

void TestTarnLocalDatabaseInitializer::emptyIndexListIsChecked()
{
    TestSupport::LogCapture log;
    QVERIFY(runInitializer({}));
    // With nothing to create, the index step still reports completion but issues no statement.
    QVERIFY(log.contains(QStringLiteral("Проверены индексы"), QtInfoMsg));
    QVERIFY(!log.contains(QStringLiteral("CREATE INDEX")));
}

TARN_TEST_GUILESS_MAIN(TestTarnLocalDatabaseInitializer)
#include "tst_tarnlocaldatabaseinitializer.moc"
