// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The position columns of multi-group rows recounted on a real SQLite folder (object by object,
// through the checked driver) and on the test PostgreSQL (one set-based statement).
#include "checkrunner.h"
#include "checktestcase.h"
#include "pgcheckdatabase.h"

#include <checks/checkfirstlastrecords.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>

#include <support/testclasses.h>

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

using ChecksFixture::Folder;

namespace {

// The two parents differ only in the last digit; they are valid uuids, since the rows are also
// stored in PostgreSQL.
const QString orderA = QStringLiteral("00000000-0000-0000-0000-00000000000a");
const QString orderB = QStringLiteral("00000000-0000-0000-0000-00000000000b");

// One stored row: id, parent (empty: NULL), date, stored row_number, first, last (SQL texts).
struct Row
{
    QString id;
    QString parent;
    QString date;
    QString number;
    QString first;
    QString last;
};

// Pads the number to two digits, so lineId(3) ends in 0103. For the small numbers used here the
// ids therefore sort as text in the order of their numbers, which the expected lists rely on.
QString lineId(int n)
{
    return QStringLiteral("00000000-0000-0000-0000-0000000001%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Builds one INSERT that serves both databases. At least one row is needed, since VALUES with
// nothing after it is not valid SQL. Numbers and flags go in unquoted so that NULL can be stored;
// only the ids and the date are quoted.
QString insertSql(const QString &table, const QList<Row> &rows)
{
    QStringList values;
    for (const Row &row : rows) {
        // The flags as 1, 0 or NULL, cast so that PostgreSQL takes them as well.
        values.append(
            QStringLiteral("('%1', %2, '%3', %4, CAST(%5 AS boolean), CAST(%6 AS boolean))")
                .arg(row.id,
                     row.parent.isEmpty() ? QStringLiteral("NULL")
                                          : QLatin1Char('\'') + row.parent + QLatin1Char('\''),
                     row.date, row.number, row.first, row.last));
    }
    return QStringLiteral(
               "INSERT INTO %1(id, order_id, line_date, row_number, is_first_row, is_last_row) "
               "VALUES %2")
        .arg(table, values.join(QLatin1String(", ")));
}

// Groups as the cases need them, with the expected positions "id|number|first|last" (first
// and last as 1/0), ordered by id.
struct Case
{
    // Rows are inserted in this order, which need not be the order of their ids or dates.
    QList<Row> rows;
    QStringList expected;
    QStringList unwritten; // ids whose stored columns were right
};

// Shared by the SQLite and the PostgreSQL tests, so both ways of recounting must reach the same
// result. Other tests pick cases by index: 0 is the reversed group and 4 the one with several
// parents, so new cases belong at the end.
QList<std::pair<const char *, Case>> cases()
{
    const QString t = QStringLiteral("1");
    const QString f = QStringLiteral("0");
    const QString null = QStringLiteral("NULL");
    return {
        {"reversed by date",
         {{{lineId(1), orderA, "2026-01-03", "1", t, f},
           {lineId(2), orderA, "2026-01-02", "2", f, f},
           {lineId(3), orderA, "2026-01-01", "3", f, t}},
          {lineId(1) + "|3|0|1", lineId(2) + "|2|0|0", lineId(3) + "|1|1|0"},
          {lineId(2)}}},
        {"equal dates by id",
         {{{lineId(2), orderA, "2026-01-01", null, null, null},
           {lineId(1), orderA, "2026-01-01", null, null, null}},
          {lineId(1) + "|1|1|0", lineId(2) + "|2|0|1"},
          {}}},
        {"one row", {{{lineId(1), orderA, "2026-01-01", "2", f, f}}, {lineId(1) + "|1|1|1"}, {}}},
        {"right already",
         {{{lineId(1), orderA, "2026-01-01", "1", t, f},
           {lineId(2), orderA, "2026-01-02", "2", f, t}},
          {lineId(1) + "|1|1|0", lineId(2) + "|2|0|1"},
          {lineId(1), lineId(2)}}},
        {"two parents and null parents",
         {{{lineId(1), QString(), "2026-01-05", null, null, null},
           {lineId(2), QString(), "2026-01-01", null, null, null},
           {lineId(3), orderA, "2026-01-03", "2", f, t},
           {lineId(4), orderA, "2026-01-04", "1", t, f},
           {lineId(5), orderB, "2026-01-02", "1", t, t}},
          {lineId(1) + "|2|0|1", lineId(2) + "|1|1|0", lineId(3) + "|1|1|0", lineId(4) + "|2|0|1",
           lineId(5) + "|1|1|1"},
          {lineId(5)}}},
    };
}

} // namespace

// The base class holds the SQLite folder with its check and recorder. The PostgreSQL tests build a
// second check on their own database and take only the finding from the base's check.
class tst_CheckFirstLastRecords : public CheckTestCase<CheckFirstLastRecords>
{
    Q_OBJECT

public:
    tst_CheckFirstLastRecords() : CheckTestCase(QJsonArray(), Plugins::Loaded) {}

private Q_SLOTS:
    void cleanup();

    void offersOneRecountPerEntity();
    void stopsBeforeTheFirstEntity();
    void recountsObjects_data();
    void recountsObjects();
    void objectPathProgress();
    void leavesTheDefaultConnectionsFolderAlone();
    void failedSaveFailsTheRepair();
    void failedLoadFailsTheRepair();
    void failedRowQueryFailsTheRepair();
    void refusesBadFindings_data();
    void refusesBadFindings();
    void recountsSetBased_data();
    void recountsSetBased();
    void failedStatementFailsTheRepair();

private:
    Problem lineFinding() const;
    QStringList positions(const QString &sql) const;
    void openPostgres();

    TestSupport::PostgresAddress m_server;
    std::unique_ptr<PgCheckDatabase> m_central;
};

// Runs after every test and data row. The base's cleanup is hidden by this one and has to be
// called explicitly. A second call does no harm, which stopsBeforeTheFirstEntity relies on.
void tst_CheckFirstLastRecords::cleanup()
{
    CheckTestCase::cleanup();
    m_central.reset();
}

// Has the shape the check itself emits: the entity to recount, mapped to its parent entity and the
// column that links to it.
Problem tst_CheckFirstLastRecords::lineFinding() const
{
    return Problem(0, m_check->functionName(), QString(), QString(), 0,
                   QVariantMap{{"order_line", QVariantMap{{"orders", "order_id"}}}}, true,
                   QString());
}

// Gives one text per row, "id|number|first|last", the same form as the expected lists of the
// cases. The parameter is a table name, which goes into the query as it stands.
QStringList tst_CheckFirstLastRecords::positions(const QString &table) const
{
    return m_folder->rows(
        QStringLiteral("SELECT id, row_number, is_first_row, is_last_row FROM %1 ORDER BY id")
            .arg(table));
}

void tst_CheckFirstLastRecords::offersOneRecountPerEntity()
{
    m_check->checkDatabase({});
    const QString progress =
        QStringLiteral("progress(multyProg,0,3,Группы с множественным вхождением)");
    // Each multi-group entity brings a finding followed by a progress signal, and the progress is
    // closed once at the end. The total is the number of entities, three here.
    QCOMPARE(
        m_recorder->texts(),
        (QStringList{
            QStringLiteral("problem(0,0,{\"order_line\":{\"orders\":\"order_id\"}})"), progress,
            QStringLiteral("problem(0,0,{\"order_note\":{\"orders\":\"order_id\"}})"), progress,
            QStringLiteral("problem(0,0,{\"order_stage\":{\"orders\":\"order_id\"}})"), progress,
            QStringLiteral("closeProgress(multyProg)")}));
    const Problem finding = m_recorder->problems().constFirst();
    QCOMPARE(finding.source, QStringLiteral("Пересчет первых и последних записей"));
    QCOMPARE(finding.description,
             QStringLiteral("Пересчитать первые последние записи по задаче order_line"));
    QCOMPARE(finding.resolution, QStringLiteral("Пересчитать записи"));
    m_recorder->clear();
    // orders is the parent and not a multi-group itself, so of the three names given only two are
    // counted.
    m_check->checkDatabase(
        {QStringLiteral("order_stage"), QStringLiteral("order_line"), QStringLiteral("orders")});
    QCOMPARE(m_recorder->texts(QStringLiteral("progress")).size(), 2);
    QVERIFY(m_recorder->texts(QStringLiteral("progress"))
                .constFirst()
                .contains(QStringLiteral(",0,2,")));
}

void tst_CheckFirstLastRecords::stopsBeforeTheFirstEntity()
{
    // Releases the fixture's folder first, since the thread below opens one of its own.
    cleanup();
    QStringList recorded;
    QString failure;
    // The folder is opened inside the thread because a Qt database connection may be used only in
    // the thread that created it. Results are left in the two locals, which are read after the
    // wait has succeeded.
    CheckRunner runner([&] {
        Folder folder;
        if (!folder.open(&failure))
            return;
        CheckFirstLastRecords check(folder.driver());
        SignalRecorder recorder(&check);
        // Asked for from within the runner's own thread, since the request is kept per thread. It
        // is set before the check starts, so not even the first entity is offered.
        QThread::currentThread()->requestInterruption();
        check.checkDatabase({});
        recorded = recorder.texts();
    });
    runner.start();
    QVERIFY(runner.wait(60000));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The progress is closed even when the check is interrupted at once, so a display opened for
    // it is not left hanging.
    QCOMPARE(recorded, QStringList{QStringLiteral("closeProgress(multyProg)")});
}

// Passes only an index, because the cases themselves are not a type that a QTest column can hold
// without being registered.
void tst_CheckFirstLastRecords::recountsObjects_data()
{
    QTest::addColumn<int>("index");
    const auto all = cases();
    for (int i = 0; i < all.size(); ++i)
        QTest::addRow("%s", all.at(i).first) << i;
}

void tst_CheckFirstLastRecords::recountsObjects()
{
    QFETCH(int, index);
    const Case testCase = cases().at(index).second;
    const QString table = m_folder->table(QStringLiteral("order_line"));
    QString error;
    // The parents for the cases. Some cases use only one of them, or none for rows without a
    // parent.
    QVERIFY2(
        m_folder->exec(QStringLiteral("INSERT INTO %1(id, title) VALUES ('%2', 'a'), ('%3', 'b')")
                           .arg(m_folder->table(QStringLiteral("orders")), orderA, orderB),
                       &error),
        qPrintable(error));
    QVERIFY2(m_folder->exec(insertSql(table, testCase.rows), &error), qPrintable(error));
    // Every write of a row is counted.
    QVERIFY(m_folder->exec(QStringLiteral("CREATE TABLE written(id TEXT)")));
    // SQLite fires this trigger for every row an UPDATE touches, even when the values stay the
    // same, so a needless write shows up. It is created after the INSERT, and counts the repair
    // alone.
    QVERIFY(m_folder->exec(QStringLiteral("CREATE TRIGGER count_writes AFTER UPDATE ON %1 BEGIN "
                                          "INSERT INTO written VALUES (new.id); END")
                               .arg(table)));
    QVERIFY(m_check->resolveConflicts(lineFinding()));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
    QCOMPARE(positions(table), testCase.expected);
    // DISTINCT, because a row may be saved more than once and still counts as one row written.
    const QStringList written = m_folder->rows(QStringLiteral("SELECT DISTINCT id FROM written"));
    for (const QString &id : testCase.unwritten)
        QVERIFY2(!written.contains(id), qPrintable(id));
    // Together with the loop above this makes the match exact: in the reversed case 3 rows less 1
    // correct one leaves 2 written, and in the case that is right already 2 less 2 leaves none.
    QCOMPARE(written.size(), testCase.rows.size() - testCase.unwritten.size());
}

void tst_CheckFirstLastRecords::objectPathProgress()
{
    const auto all = cases();
    const Case testCase = all.at(4).second; // two parents and null parents
    QString error;
    QVERIFY2(m_folder->exec(insertSql(m_folder->table(QStringLiteral("order_line")), testCase.rows),
                            &error),
             qPrintable(error));
    QVERIFY(m_check->resolveConflicts(lineFinding()));
    QStringList expected;
    // The rows are counted from 1 while they are read, five for this case.
    for (int i = 1; i <= 5; ++i)
        expected.append(
            QStringLiteral("progress(fieldProgress,%1,5,Проверка записи для order_line)").arg(i));
    // This stage counts from 0. Its total of 3 equals the number of parent groups, namely none, A
    // and B; it is not the number of rows that change, which is four.
    for (int k = 0; k < 3; ++k)
        expected.append(
            QStringLiteral("progress(fieldProgress,%1,3,Запись в БД для order_line)").arg(k));
    QCOMPARE(m_recorder->texts(), expected);
}

void tst_CheckFirstLastRecords::leavesTheDefaultConnectionsFolderAlone()
{
    // The default connection's folder holds the same wrong group.
    const QDir defaultFolder(kr::config::Info::localdbPath());
    QVERIFY(QDir().mkpath(defaultFolder.path()));
    const QDir prepared(QDir(m_config.path()).filePath(QStringLiteral("prepared")));
    // Copies the prepared files into the default folder. QFile::copy() does not overwrite, so an
    // earlier file has to be removed first.
    for (const QString &name : prepared.entryList(QDir::Files)) {
        QFile::remove(defaultFolder.filePath(name));
        QVERIFY(QFile::copy(prepared.filePath(name), defaultFolder.filePath(name)));
    }
    // The default connection is open and working, so a check that used it by mistake would succeed
    // there and change the rows. It would not merely fail.
    kr::DataConnection other = kr::DataConnection::defaultConnection();
    QVERIFY2(other.open(), qPrintable(other.lastError().text()));
    const Case testCase = cases().at(0).second; // reversed by date
    const QString table = m_folder->table(QStringLiteral("order_line"));
    QString error;
    QVERIFY2(m_folder->exec(insertSql(table, testCase.rows), &error), qPrintable(error));
    {
        // A separate named connection fills the second folder. The block ends the life of the
        // database and query objects, which must not outlive removeDatabase() further down.
        QSqlDatabase otherDb =
            QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), QStringLiteral("other_folder"));
        otherDb.setDatabaseName(defaultFolder.filePath(QStringLiteral("public.db")));
        QVERIFY(otherDb.open());
        QSqlQuery query(otherDb);
        QVERIFY2(query.exec(insertSql(table, testCase.rows)), qPrintable(query.lastError().text()));
    }
    QVERIFY(m_check->resolveConflicts(lineFinding()));
    QCOMPARE(positions(table), testCase.expected);
    QStringList untouched;
    {
        // Fetches the connection again by its name, once more inside a block so that no copy is
        // left when it is removed.
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("other_folder")));
        QVERIFY(query.exec(
            QStringLiteral("SELECT id, row_number, is_first_row, is_last_row FROM %1 ORDER BY id")
                .arg(table)));
        while (query.next()) {
            untouched.append(QStringList{query.value(0).toString(), query.value(1).toString(),
                                         query.value(2).toString(), query.value(3).toString()}
                                 .join(QLatin1Char('|')));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other_folder"));
    kr::DataConnection::removeDatabase(other.connectionName());
    QCOMPARE(untouched,
             (QStringList{lineId(1) + "|1|1|0", lineId(2) + "|2|0|0", lineId(3) + "|3|0|1"}));
}

void tst_CheckFirstLastRecords::failedSaveFailsTheRepair()
{
    const Case testCase = cases().at(0).second; // reversed by date
    const QString table = m_folder->table(QStringLiteral("order_line"));
    QVERIFY(m_folder->exec(insertSql(table, testCase.rows)));
    QVERIFY(m_folder->exec(
        QStringLiteral("CREATE TRIGGER keep_one BEFORE UPDATE ON %1 WHEN old.id = '%2' "
                       "BEGIN SELECT RAISE(ABORT, 'kept on purpose'); END")
            .arg(table, lineId(1))));
    QVERIFY(!m_check->resolveConflicts(lineFinding()));
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    // One error for the one failed row; the successful save adds none.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(
        errors.constFirst().startsWith(QStringLiteral("error(Ошибка при сохранении объекта (")) &&
            errors.constFirst().contains(QStringLiteral("kept on purpose")),
        qPrintable(errors.constFirst()));
    // The other wrong row is written all the same.
    QCOMPARE(positions(table),
             (QStringList{lineId(1) + "|1|1|0", lineId(2) + "|2|0|0", lineId(3) + "|1|1|0"}));
}

void tst_CheckFirstLastRecords::failedLoadFailsTheRepair()
{
    const QString table = m_folder->table(QStringLiteral("order_line"));
    // An id that is no uuid cannot be loaded; the other wrong row is written all the same.
    QVERIFY(m_folder->exec(
        QStringLiteral("INSERT INTO %1(id, order_id, line_date, row_number) VALUES "
                       "('not a uuid', '%2', '2026-01-01', 5), ('%3', '%2', '2026-01-02', 5)")
            .arg(table, orderA, lineId(1))));
    // The bad row has the earliest date and takes position 1 in the count, although it cannot be
    // saved. That is why the other row gets 2 and the bad one keeps its 5.
    QVERIFY(!m_check->resolveConflicts(lineFinding()));
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.constFirst().startsWith(QStringLiteral("error(Ошибка при загрузке объекта (")),
             qPrintable(errors.constFirst()));
    QCOMPARE(m_folder->rows(
                 QStringLiteral("SELECT id, row_number FROM %1 ORDER BY line_date").arg(table)),
             (QStringList{QStringLiteral("not a uuid|5"), lineId(1) + QStringLiteral("|2")}));
}

void tst_CheckFirstLastRecords::failedRowQueryFailsTheRepair()
{
    // The rows are read through this view, so dropping it breaks the query that starts the recount
    // and leaves the table itself in place.
    QVERIFY(m_folder->exec(QStringLiteral("DROP VIEW public_order_line")));
    QVERIFY(!m_check->resolveConflicts(lineFinding()));
    const QStringList texts = m_recorder->texts();
    // The error is the only signal, so the repair ended before any progress was reported.
    QCOMPARE(texts.size(), 1);
    QVERIFY2(
        texts.constFirst().startsWith(QStringLiteral(
            "error(Ошибка выполнения запрос при пересчете полей с множественным вхождением (")),
        qPrintable(texts.constFirst()));
}

void tst_CheckFirstLastRecords::refusesBadFindings_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("error");
    QTest::addRow("no data") << QVariant() << "error(Не корректная информация об ошибке )";
    // The entity is named, but the parent and its linking column are missing, so this counts as
    // malformed just like no data at all.
    QTest::addRow("entity only") << QVariant(QVariantMap{{"order_line", QVariantMap()}})
                                 << "error(Не корректная информация об ошибке )";
    // Well-formed data that passes the check of its shape and fails only at the lookup of the
    // entity.
    QTest::addRow("unknown entity")
        << QVariant(QVariantMap{{"nobody", QVariantMap{{"orders", "order_id"}}}})
        << "error(Задача nobody не найдена)";
}

void tst_CheckFirstLastRecords::refusesBadFindings()
{
    QFETCH(QVariant, data);
    QFETCH(QString, error);
    QVERIFY(!m_check->resolveConflicts(
        Problem(0, QString(), QString(), QString(), 0, data, true, QString())));
    QCOMPARE(m_recorder->texts(), QStringList{error});
}

// A failed check in here leaves only this helper, not the test that called it. Callers therefore
// ask currentTestFailed() before they go on and use m_central.
void tst_CheckFirstLastRecords::openPostgres()
{
    TARN_REQUIRE_POSTGRES(m_server);
    m_central = std::make_unique<PgCheckDatabase>();
    QString error;
    QVERIFY2(
        m_central->open(m_server, {QStringLiteral("orders"), QStringLiteral("order_line")}, &error),
        qPrintable(error));
    QVERIFY2(
        m_central->pg().exec(
            QStringLiteral("INSERT INTO public.orders(id, title) VALUES ('%1', 'a'), ('%2', 'b')")
                .arg(orderA, orderB),
            &error),
        qPrintable(error));
}

// Takes the same cases as the SQLite test, in the same order, so both tests read the index alike.
void tst_CheckFirstLastRecords::recountsSetBased_data()
{
    recountsObjects_data();
}

void tst_CheckFirstLastRecords::recountsSetBased()
{
    QFETCH(int, index);
    openPostgres();
    if (QTest::currentTestFailed())
        return;
    const Case testCase = cases().at(index).second;
    const QString sql = insertSql(QStringLiteral("public.order_line"), testCase.rows);
    QString error;
    QVERIFY2(m_central->pg().exec(sql, &error), qPrintable(error + sql));
    // xmin is the transaction that wrote the current version of a row. An UPDATE makes a new
    // version even when the values are equal, so an unchanged id:xmin pair means the row was not
    // written. This needs the INSERT and the recount to run in different transactions.
    const QString before =
        QStringLiteral("SELECT string_agg(id::text || ':' || xmin::text, ',' ORDER BY id) "
                       "FROM public.order_line");
    const QStringList stamps = m_central->pg().scalar(before).toString().split(QLatin1Char(','));
    CheckFirstLastRecords check(m_central->driver());
    SignalRecorder recorder(&check);
    QVERIFY(check.resolveConflicts(lineFinding()));
    // The single statement reports no progress, unlike the object path, so a successful recount is
    // silent.
    QCOMPARE(recorder.texts(), QStringList());
    QStringList rows;
    QSqlQuery query(QSqlDatabase::database(m_central->pg().connectionName()));
    // The flags are cast to int so that they read 1 and 0, as in the expected lists, and not true
    // and false.
    QVERIFY(query.exec(QStringLiteral("SELECT id, row_number, is_first_row::int, is_last_row::int "
                                      "FROM public.order_line ORDER BY id")));
    while (query.next()) {
        rows.append(QStringList{query.value(0).toString(), query.value(1).toString(),
                                query.value(2).toString(), query.value(3).toString()}
                        .join(QLatin1Char('|')));
    }
    QCOMPARE(rows, testCase.expected);
    const QStringList after = m_central->pg().scalar(before).toString().split(QLatin1Char(','));
    for (const QString &stamp : stamps) {
        const QString id = stamp.section(QLatin1Char(':'), 0, 0);
        // Works both ways: a stamp must survive exactly when its row was right already, and must
        // be gone when the row had to be rewritten.
        QCOMPARE(after.contains(stamp), testCase.unwritten.contains(id));
    }
}

void tst_CheckFirstLastRecords::failedStatementFailsTheRepair()
{
    openPostgres();
    if (QTest::currentTestFailed())
        return;
    // The recount orders by this column, so without it the statement cannot run and the repair
    // must report the failure.
    QVERIFY(m_central->pg().exec(
        QStringLiteral("ALTER TABLE public.order_line DROP COLUMN line_date")));
    CheckFirstLastRecords check(m_central->driver());
    SignalRecorder recorder(&check);
    QVERIFY(!check.resolveConflicts(lineFinding()));
    const QStringList texts = recorder.texts();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.constFirst().startsWith(QStringLiteral("error(Ошибка выполнения запроса ")) &&
                 texts.constFirst().contains(QStringLiteral("line_date")),
             qPrintable(texts.constFirst()));
}

TARN_TEST_GUILESS_MAIN(tst_CheckFirstLastRecords)
#include "tst_checkfirstlastrecords.moc"
