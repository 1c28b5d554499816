// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Computed fields on a real SQLite folder: the scripts run again over every record and its
// parent records, the first stale record of a field is reported, the repair saves only the
// records whose value changed and never a failed script's result.
#include "checkrunner.h"
#include "checktestcase.h"
#include "computedmodel.h"
#include "pgcheckdatabase.h"

#include <checks/checkcomputedfields.h>

#include <support/testclasses.h>

#include <QTest>
#include <QUuid>

using ChecksFixture::uuid;

// Each test writes rows by plain SQL, so stored values can be made stale on purpose, then runs the
// check or the repair and compares the signals the recorder wrote down as texts. The order of
// those texts is part of what is tested.
class tst_CheckComputedFields : public CheckTestCase<CheckComputedFields>
{
    Q_OBJECT

public:
    tst_CheckComputedFields() : CheckTestCase(ComputedModel::entities(), Plugins::Loaded) {}

private Q_SLOTS:
    void fieldProgress_data();
    void fieldProgress();
    void rowProgress_data();
    void rowProgress();
    void namesTheFirstStaleRecord();
    void valuelessScriptCountsAsNull_data();
    void valuelessScriptCountsAsNull();
    void readsTheGrandparentChain();
    void repairSavesOnlyChangedRecords();
    void repairSkipsAFailedScript();
    void failedSaveFailsTheRepair();
    void failedLoadFailsTheRepair();
    void mainEntityCycleEnds();
    void refusesBadFindings_data();
    void refusesBadFindings();
    void centralTablesHoldNoComputedValues();
    void stopsWhenAsked_data();
    void stopsWhenAsked();

private:
    // A failed QVERIFY inside this helper returns from the helper only; the calling test runs on
    // with the row missing.
    void insertOrder(int n, const QString &title, double price, int qty, const QString &total,
                     const QString &label = QString());
    // Counts the updates of an entity's table into calc_updates.
    bool watchUpdates(const QString &entity);
    // One text per record in the form "id|value", sorted by id, so a whole column can be compared
    // with a fixed list.
    QStringList stored(const QString &entity, const QString &field);
};

// total and label are SQL texts ("NULL", "12", "'a:2'"); an empty label is the current one.
void tst_CheckComputedFields::insertOrder(int n, const QString &title, double price, int qty,
                                          const QString &total, const QString &label)
{
    // The quotes belong to the value because label goes into the statement as raw SQL: title a
    // with qty 4 gives 'a:4', which is what the label script yields.
    const QString currentLabel = QStringLiteral("'%1:%2'").arg(title).arg(qty);
    // The calls to arg fill the lowest markers left, so their order must follow the columns:
    // table, id and title take %1 to %3, then price, qty, and last total with label. Only id and
    // title are quoted by the statement.
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, title, price, qty, total, label) VALUES ('%2', "
                                "'%3', %4, %5, %6, %7)")
                     .arg(m_folder->table(QStringLiteral("calc_order")), uuid(n), title)
                     .arg(price)
                     .arg(qty)
                     .arg(total, label.isEmpty() ? currentLabel : label)));
}

bool tst_CheckComputedFields::watchUpdates(const QString &entity)
{
    // SQLite runs the trigger for each updated row even when the new value equals the old one, so
    // a needless save leaves a row too. The table is shared between entities, but the trigger name
    // is not reusable: a second call for the same entity in one folder fails.
    return exec(QStringLiteral("CREATE TABLE IF NOT EXISTS calc_updates(id TEXT)")) &&
           exec(QStringLiteral("CREATE TRIGGER watch_%1 AFTER UPDATE ON %2 BEGIN "
                               "INSERT INTO calc_updates VALUES (NEW.id); END")
                    .arg(entity, m_folder->table(entity)));
}

QStringList tst_CheckComputedFields::stored(const QString &entity, const QString &field)
{
    return m_folder->rows(
        QStringLiteral("SELECT id, %1 FROM %2 ORDER BY id").arg(field, m_folder->table(entity)));
}

void tst_CheckComputedFields::fieldProgress_data()
{
    QTest::addColumn<QStringList>("entities");
    QTest::addColumn<QStringList>("expected");
    // With a single computed field in the whole run no field progress is sent, not even the
    // closing signal.
    QTest::addRow("one computed field") << QStringList{"calc_line"} << QStringList();
    // The count of 3 spans both entities: total and label of calc_order, line_total of calc_line.
    // %1 stays open for the step, which the check counts from 0.
    const QString step = QStringLiteral("progress(funcProc,%1,3,Проверка функций)");
    QTest::addRow("three computed fields")
        << QStringList{"calc_order", "calc_line"}
        << QStringList{step.arg(0), step.arg(1), step.arg(2),
                       QStringLiteral("closeProgress(funcProc)")};
}

void tst_CheckComputedFields::fieldProgress()
{
    QFETCH(QStringList, entities);
    QFETCH(QStringList, expected);
    // Every stored value is current, so no problem text mixes with the progress: 2.5 * 4 = 10 for
    // the order, 3 * 2.5 = 7.5 for its line.
    insertOrder(1, QStringLiteral("a"), 2.5, 4, QStringLiteral("10"));
    QVERIFY(exec(QStringLiteral(
                     "INSERT INTO %1(id, order_id, amount, line_total) VALUES ('%2', '%3', 3, 7.5)")
                     .arg(m_folder->table(QStringLiteral("calc_line")), uuid(11), uuid(1))));
    m_check->checkDatabase(entities);
    QCOMPARE(m_recorder->texts(), expected);
}

void tst_CheckComputedFields::rowProgress_data()
{
    QTest::addColumn<int>("records");
    // The two rows sit on either side of the limit: 10 records stay silent, 11 bring progress for
    // each record.
    QTest::addRow("10 records") << 10;
    QTest::addRow("11 records") << 11;
}

void tst_CheckComputedFields::rowProgress()
{
    QFETCH(int, records);
    for (int n = 1; n <= records; ++n) {
        // blank is left out and so stays null, which counts as current here; the check therefore
        // walks through all the records and reports nothing.
        QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, x) VALUES ('%2', %3)")
                         .arg(m_folder->table(QStringLiteral("calc_void")), uuid(n))
                         .arg(n)));
    }
    m_check->checkDatabase({QStringLiteral("calc_void")});
    QStringList expected;
    // For 11 records the steps run from 0 to 10 with a count of 11, then one close. No field
    // progress appears beside them, as calc_void brings only one computed field.
    if (records > 10) {
        for (int r = 0; r < records; ++r)
            expected.append(QStringLiteral("progress(subFuncProg,%1,%2,Проверка calc_void.blank)")
                                .arg(r)
                                .arg(records));
        expected.append(QStringLiteral("closeProgress(subFuncProg)"));
    }
    QCOMPARE(m_recorder->texts(), expected);
}

void tst_CheckComputedFields::namesTheFirstStaleRecord()
{
    insertOrder(1, QStringLiteral("a"), 2.5, 4, QStringLiteral("10"));
    // Record 2 should hold 1 * 3 = 3 and record 3 should hold 2 * 2 = 4, so total is stale in
    // both; label is stale only in record 3, where 'c:2' is due.
    insertOrder(2, QStringLiteral("b"), 1, 3, QStringLiteral("4"));
    insertOrder(3, QStringLiteral("c"), 2, 2, QStringLiteral("5"), QStringLiteral("'c:9'"));
    m_check->checkDatabase({QStringLiteral("calc_order")});
    const QString step = QStringLiteral("progress(funcProc,%1,2,Проверка функций)");
    // Two stale totals still make one problem. Each problem follows the progress of its own field,
    // and the problem number runs on across fields, from 1 to 2.
    QCOMPARE(m_recorder->texts(),
             (QStringList{step.arg(0), QStringLiteral("problem(1,0,{\"calc_order\":\"total\"})"),
                          step.arg(1), QStringLiteral("problem(2,0,{\"calc_order\":\"label\"})"),
                          QStringLiteral("closeProgress(funcProc)")}));
    const Problem first = m_recorder->problems().constFirst();
    QCOMPARE(first.source, QStringLiteral("Проверка вычисляемых полей"));
    // The field is written in upper case in the description, while the data map keeps it as total,
    // the spelling the repair is given.
    QCOMPARE(first.description,
             QStringLiteral("В задаче calc_order в поле TOTAL не все вычисляемые поля "
                            "корректные\nв поле TOTAL, объект '%1'")
                 .arg(uuid(2)));
    QCOMPARE(first.resolution, QStringLiteral("Пересчитать значения"));
    QVERIFY(first.flag);
    QVERIFY(first.extra.isEmpty());
    // The second problem is about label, whose first stale record is the third one, although
    // record 2 was already named for total.
    QVERIFY(m_recorder->problems().at(1).description.endsWith(
        QStringLiteral("объект '%1'").arg(uuid(3))));
}

void tst_CheckComputedFields::valuelessScriptCountsAsNull_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("problems");
    // The script yields no value, so a stored null matches it and any stored text is a difference.
    QTest::addRow("stored null") << "NULL" << 0;
    QTest::addRow("stored text") << "'left over'" << 1;
}

void tst_CheckComputedFields::valuelessScriptCountsAsNull()
{
    QFETCH(QString, stored);
    QFETCH(int, problems);
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, x, blank) VALUES ('%2', 1, %3)")
                     .arg(m_folder->table(QStringLiteral("calc_void")), uuid(1), stored)));
    m_check->checkDatabase({QStringLiteral("calc_void")});
    QCOMPARE(m_recorder->problems().size(), problems);
    // A script without a value must not be taken for a failed one, which would send an error.
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
}

void tst_CheckComputedFields::readsTheGrandparentChain()
{
    // The order is the grandparent: calc_part points to calc_line, and that to calc_order. Title
    // T, amount 3 and the part's own n make up the path, so n = 7 gives T/3/7.
    insertOrder(1, QStringLiteral("T"), 2, 1, QStringLiteral("2"));
    QVERIFY(exec(
        QStringLiteral("INSERT INTO %1(id, order_id, amount, line_total) VALUES ('%2', '%3', 3, 6)")
            .arg(m_folder->table(QStringLiteral("calc_line")), uuid(11), uuid(1))));
    const QString parts = m_folder->table(QStringLiteral("calc_part"));
    // Both parts share the line id through %4. The second has n = 8 but stores the path of the
    // first, so it alone is stale.
    QVERIFY(
        exec(QStringLiteral("INSERT INTO %1(id, line_id, n, path) VALUES ('%2', '%4', 7, 'T/3/7'), "
                            "('%3', '%4', 8, 'T/3/7')")
                 .arg(parts, uuid(21), uuid(22), uuid(11))));
    m_check->checkDatabase({QStringLiteral("calc_part")});
    QCOMPARE(m_recorder->texts(),
             QStringList{QStringLiteral("problem(1,0,{\"calc_part\":\"path\"})")});
    // The finding goes to the repair just as the check sent it, which also tests that the data of
    // the one is readable by the other.
    QVERIFY(m_check->resolveConflicts(m_recorder->problems().constFirst()));
    QCOMPARE(
        stored(QStringLiteral("calc_part"), QStringLiteral("path")),
        (QStringList{uuid(21) + QStringLiteral("|T/3/7"), uuid(22) + QStringLiteral("|T/3/8")}));
}

void tst_CheckComputedFields::repairSavesOnlyChangedRecords()
{
    insertOrder(1, QStringLiteral("a"), 2.5, 4, QStringLiteral("10"));
    // Only this record is stale: 1 * 3 = 3 against the stored 99. The others hold 2.5 * 4 = 10 and
    // 2 * 2 = 4.
    insertOrder(2, QStringLiteral("b"), 1, 3, QStringLiteral("99"));
    insertOrder(3, QStringLiteral("c"), 2, 2, QStringLiteral("4"));
    QVERIFY(watchUpdates(QStringLiteral("calc_order")));
    m_check->checkDatabase({QStringLiteral("calc_order")});
    QCOMPARE(m_recorder->problems().size(), 1);
    // Kept as a copy, because clearing the recorder drops its problems while the finding is needed
    // for two repairs.
    const Problem finding = m_recorder->problems().constFirst();
    m_recorder->clear();
    QVERIFY(m_check->resolveConflicts(finding));
    const QString step = QStringLiteral("progress(funcResProg,%1,3,Исправление функций)");
    // The repair counts records from 1, unlike the check, and counts each one it goes through,
    // saved or not.
    QCOMPARE(m_recorder->texts(), (QStringList{step.arg(1), step.arg(2), step.arg(3),
                                               QStringLiteral("closeProgress(funcResProg)")}));
    // The values alone could not show a needless save of records 1 and 3; the log of updates does.
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT id FROM calc_updates")), QStringList{uuid(2)});
    QCOMPARE(stored(QStringLiteral("calc_order"), QStringLiteral("total")),
             (QStringList{uuid(1) + "|10", uuid(2) + "|3", uuid(3) + "|4"}));
    // Everything current: nothing saved, still true.
    m_recorder->clear();
    QVERIFY(m_check->resolveConflicts(finding));
    // The log is not emptied between the repairs, so the single row is still that of the first
    // one.
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT id FROM calc_updates")), QStringList{uuid(2)});
    m_check->checkDatabase({QStringLiteral("calc_order")});
    QCOMPARE(m_recorder->problems().size(), 0);
}

void tst_CheckComputedFields::repairSkipsAFailedScript()
{
    const QString table = m_folder->table(QStringLiteral("calc_bad"));
    // For x = 1 the script gives 1, so the stored 7 is stale; for x = 5 it throws. The failing
    // record comes second, to show what happens after a good one.
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, x, broken) VALUES ('%2', 1, 7), ('%3', 5, 99)")
                     .arg(table, uuid(1), uuid(2))));
    m_check->checkDatabase({QStringLiteral("calc_bad")});
    const QString scriptError =
        QStringLiteral("error(Ошибка при выполнении функции Error: x too big (line 1))");
    // Record 1 is stale and gets reported; no script error from record 2 is expected during the
    // check.
    QCOMPARE(m_recorder->texts(),
             QStringList{QStringLiteral("problem(1,0,{\"calc_bad\":\"broken\"})")});
    const Problem finding = m_recorder->problems().constFirst();
    m_recorder->clear();
    // False does not mean that nothing was done: record 1 goes from 7 to 1, while record 2 keeps
    // its 99 and accounts for the error.
    QVERIFY(!m_check->resolveConflicts(finding));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList{scriptError});
    QCOMPARE(stored(QStringLiteral("calc_bad"), QStringLiteral("broken")),
             (QStringList{uuid(1) + "|1", uuid(2) + "|99"}));
}

void tst_CheckComputedFields::failedSaveFailsTheRepair()
{
    insertOrder(1, QStringLiteral("a"), 2.5, 4, QStringLiteral("11"));
    // RAISE(ABORT) makes each update of the table fail with the given text, while reading and
    // computing still work, so the failure can only come from the save.
    QVERIFY(exec(
        QStringLiteral(
            "CREATE TRIGGER refuse BEFORE UPDATE ON %1 BEGIN SELECT RAISE(ABORT, 'read only'); END")
            .arg(m_folder->table(QStringLiteral("calc_order")))));
    // A finding built by hand is enough: the entity and field in the map tell the repair what to
    // recompute, and no check has to run first.
    const Problem finding(1, QString(), QString(), QString(), 0,
                          QVariantMap{{"calc_order", "total"}}, true, QString());
    QVERIFY(!m_check->resolveConflicts(finding));
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    // Only the start is compared in full; what follows the line break carries the database's own
    // message, of which just the trigger's text is looked for.
    QVERIFY2(errors.constFirst().startsWith(
                 QStringLiteral("error(Ошибка при сохранении в calc_order\n")),
             qPrintable(errors.constFirst()));
    QVERIFY2(errors.constFirst().contains(QStringLiteral("read only")),
             qPrintable(errors.constFirst()));
}

void tst_CheckComputedFields::failedLoadFailsTheRepair()
{
    // An id that is no uuid cannot be loaded; the other record is repaired all the same.
    insertOrder(1, QStringLiteral("a"), 2.5, 4, QStringLiteral("11"));
    // The stored 5 differs from 1 * 1 = 1 on purpose: were this record computed and saved after
    // all, the value would change.
    QVERIFY(
        exec(QStringLiteral(
                 "INSERT INTO %1(id, title, price, qty, total) VALUES ('not a uuid', 'b', 1, 1, 5)")
                 .arg(m_folder->table(QStringLiteral("calc_order")))));
    const Problem finding(1, QString(), QString(), QString(), 0,
                          QVariantMap{{"calc_order", "total"}}, true, QString());
    QVERIFY(!m_check->resolveConflicts(finding));
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.constFirst().startsWith(
                 QStringLiteral("error(Ошибка при загрузке данных из calc_order (")),
             qPrintable(errors.constFirst()));
    // The first record is repaired from 11 to 10 in spite of the false result, and the record that
    // failed to load keeps its 5.
    QCOMPARE(stored(QStringLiteral("calc_order"), QStringLiteral("total")),
             (QStringList{uuid(1) + "|10", QStringLiteral("not a uuid|5")}));
}

void tst_CheckComputedFields::mainEntityCycleEnds()
{
    // The two records name each other as parent, so one of them has to be inserted before the
    // record it points to exists.
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, a_id, hops) VALUES ('%2', '%3', 1)")
                     .arg(m_folder->table(QStringLiteral("calc_loop_b")), uuid(2), uuid(1))));
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, b_id, hops) VALUES ('%2', '%3', 1)")
                     .arg(m_folder->table(QStringLiteral("calc_loop_a")), uuid(1), uuid(2))));
    // Reading parent records must stop at some point on the ring from a to b and back; a walk
    // without an end would never return from this call. Both entities are checked, so the ring is
    // entered from either side.
    m_check->checkDatabase({QStringLiteral("calc_loop_a"), QStringLiteral("calc_loop_b")});
    QCOMPARE(m_recorder->problems().size(), 0);
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
}

void tst_CheckComputedFields::refusesBadFindings_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QStringList>("expected");
    // A finding without usable data is refused silently; only an entity that the model doesn't
    // know is worth an error text.
    QTest::addRow("no data") << QVariant() << QStringList();
    QTest::addRow("empty map") << QVariant(QVariantMap()) << QStringList();
    QTest::addRow("unknown entity") << QVariant(QVariantMap{{"nobody", "total"}})
                                    << QStringList{"error(Задача nobody не найдена)"};
}

void tst_CheckComputedFields::refusesBadFindings()
{
    QFETCH(QVariant, data);
    QFETCH(QStringList, expected);
    QVERIFY(!m_check->resolveConflicts(
        Problem(1, QString(), QString(), QString(), 0, data, true, QString())));
    QCOMPARE(m_recorder->texts(), expected);
}

void tst_CheckComputedFields::centralTablesHoldNoComputedValues()
{
    // The central tables keep no column for a computed field: nothing is stale, nothing saved.
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    PgCheckDatabase central;
    QString error;
    QVERIFY2(
        central.open(server, {QStringLiteral("calc_order"), QStringLiteral("calc_line")}, &error),
        qPrintable(error));
    const PgTestDatabase &pg = central.pg();
    // total, label and line_total are not among the inserted columns, as these tables have none of
    // them. %1 is used twice, which ties the line to the first order.
    QVERIFY2(
        pg.exec(QStringLiteral(
                    "INSERT INTO public.calc_order(id, title, price, qty) VALUES "
                    "('%1', 'a', 2.5, 4), ('%2', 'b', 1, 3);"
                    "INSERT INTO public.calc_line(id, order_id, amount) VALUES ('%3', '%1', 2)")
                    .arg(uuid(1), uuid(2), uuid(11)),
                &error),
        qPrintable(error));
    // The modification times of both orders are joined into one text in id order, so that a change
    // to either of them shows in a single comparison.
    const QVariant before = pg.scalar(QStringLiteral(
        "SELECT string_agg(date_time_mod::text, ',' ORDER BY id) FROM public.calc_order"));
    // The check and recorder of the fixture belong to the SQLite folder; this run needs its own
    // pair on the central driver.
    CheckComputedFields check(central.driver());
    SignalRecorder recorder(&check);
    check.checkDatabase({QStringLiteral("calc_order"), QStringLiteral("calc_line")});
    QCOMPARE(recorder.texts(QStringLiteral("problem")), QStringList());
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    const Problem finding(1, QString(), QString(), QString(), 0,
                          QVariantMap{{"calc_order", "total"}}, true, QString());
    // Having nothing to save counts as success, so the result is true and the times compared below
    // stay as they were.
    QVERIFY(check.resolveConflicts(finding));
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    QCOMPARE(pg.scalar(QStringLiteral(
                 "SELECT string_agg(date_time_mod::text, ',' ORDER BY id) FROM public.calc_order")),
             before);
}

void tst_CheckComputedFields::stopsWhenAsked_data()
{
    QTest::addColumn<QStringList>("entities");
    // The signal at which the stop is asked; none: before the run.
    QTest::addColumn<QString>("stopAt");
    QTest::addColumn<QStringList>("expected");
    const QString step = QStringLiteral("progress(funcProc,%1,3,Проверка функций)");
    const QString row = QStringLiteral("progress(subFuncProg,%1,11,Проверка calc_void.blank)");
    const QStringList orders{QStringLiteral("calc_order"), QStringLiteral("calc_line")};
    // The first step is still sent and the progress is closed, but no field is judged: the stale
    // total goes unreported.
    QTest::addRow("before the run")
        << orders << QString()
        << QStringList{step.arg(0), QStringLiteral("closeProgress(funcProc)")};
    // total is reported before the stop; label is stale as well, and its missing problem shows
    // that the stop took effect at once.
    QTest::addRow("at the second field")
        << orders << step.arg(1)
        << QStringList{step.arg(0), QStringLiteral("problem(1,0,{\"calc_order\":\"total\"})"),
                       step.arg(1), QStringLiteral("closeProgress(funcProc)")};
    // The first three records are current, so nothing is reported up to the stop. The fourth is
    // stale and would be named if the walk went one record further.
    QTest::addRow("at the third record")
        << QStringList{QStringLiteral("calc_void")} << row.arg(2)
        << QStringList{row.arg(0), row.arg(1), row.arg(2),
                       QStringLiteral("closeProgress(subFuncProg)")};
}

// The fields and the records after the stop hold stale values, so a check that went on
// would say so.
void tst_CheckComputedFields::stopsWhenAsked()
{
    QFETCH(QStringList, entities);
    QFETCH(QString, stopAt);
    QFETCH(QStringList, expected);
    cleanup(); // the runner's thread opens its own folder
    // Both texts are written on the runner's thread and read only after wait has returned, so they
    // need no lock.
    QStringList recorded;
    QString failure;
    CheckRunner runner([&] {
        // A Qt database connection may be used only in the thread that made it, so folder, check
        // and recorder all live inside this function.
        ChecksFixture::Folder folder;
        if (!folder.open(&failure))
            return;
        // All three computed values are stale: total should be 10, label 'a:4' and line_total 7.5.
        QStringList statements{
            QStringLiteral("INSERT INTO %1(id, title, price, qty, total, label) VALUES ('%2', 'a', "
                           "2.5, 4, 99, 'z')")
                .arg(folder.table(QStringLiteral("calc_order")), uuid(1)),
            QStringLiteral(
                "INSERT INTO %1(id, order_id, amount, line_total) VALUES ('%2', '%3', 3, 99)")
                .arg(folder.table(QStringLiteral("calc_line")), uuid(11), uuid(1))};
        for (int n = 1; n <= 11; ++n) {
            statements.append(
                QStringLiteral("INSERT INTO %1(id, x, blank) VALUES ('%2', %3, %4)")
                    .arg(folder.table(QStringLiteral("calc_void")), uuid(100 + n))
                    .arg(n)
                    .arg(n <= 3 ? QStringLiteral("NULL") : QStringLiteral("'stale'")));
        }
        for (const QString &sql : statements) {
            if (!folder.exec(sql, &failure))
                return;
        }
        CheckComputedFields check(folder.driver());
        SignalRecorder recorder(&check);
        QThread *thread = QThread::currentThread();
        // Qt ignores an interruption request for a thread that isn't running, so it is made from
        // inside the running thread and not before start.
        if (stopAt.isEmpty())
            thread->requestInterruption();
        // Sender and receiver live in the same thread, so the slot runs within the emit and the
        // request is set before the check takes its next step.
        connect(&check, &IConflictFunction::progress, &check,
                [thread, stopAt](const QString &name, int value, int count, const QString &text) {
                    // The signal is put in the same form as the recorder's texts, so a row of the
                    // data table can name the stop by its expected text. An empty stopAt matches
                    // none.
                    if (QStringLiteral("progress(%1,%2,%3,%4)")
                            .arg(name)
                            .arg(value)
                            .arg(count)
                            .arg(text) == stopAt)
                        thread->requestInterruption();
                });
        check.checkDatabase(entities);
        // Copied out here because the recorder is gone once the function returns.
        recorded = recorder.texts();
    });
    runner.start();
    QVERIFY(runner.wait(60000));
    // Looked at before the signals, so that a failed set-up shows its own message and not a
    // puzzling difference between lists.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(recorded, expected);
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included below;
// without it the meta-object code would be undefined at link time.
TARN_TEST_GUILESS_MAIN(tst_CheckComputedFields)
#include "tst_checkcomputedfields.moc"
