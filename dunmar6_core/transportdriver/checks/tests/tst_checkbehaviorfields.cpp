// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Behaviour-governed fields on a real SQLite folder: the rules' values derived, compared with
// the stored ones and written back; a repair whose derivation lost a rule writes nothing.
#include "behaviormodel.h"
#include "checkrunner.h"
#include "checktestcase.h"
#include "pgcheckdatabase.h"

#include <checks/checkbehaviorfields.h>

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/testclasses.h>

#include <QTest>

using ChecksFixture::Folder;
using ChecksFixture::uuid;

// Exercises CheckBehaviorFields in two layers: full runs, where checkDatabase reports a problem
// per mismatching field and resolveConflicts takes such a problem back and writes the field, and
// direct calls to the helpers that derive values and build queries. The tests read the outcome
// from the stored rows and from the messages that the recorder collects. What a field should hold
// comes from the rules of the beh_* entities, so each expected value below depends on the kind,
// note or person a test inserts. Slots named with _data supply the rows for the slot of the same
// name.
class tst_CheckBehaviorFields : public CheckTestCase<CheckBehaviorFields>
{
    Q_OBJECT

public:
    tst_CheckBehaviorFields() : CheckTestCase(BehaviorModel::entities(), Plugins::Loaded) {}

private Q_SLOTS:
    void derivesByPrecedence_data();
    void derivesByPrecedence();
    void entityWithoutRulesOnlyClosesProgress();
    void findsMismatchingFields();
    void otherRecordInstanceSkipsConditionRules();
    void skippedRulesStillCount_data();
    void skippedRulesStillCount();
    void repairWritesTheModelsValues_data();
    void repairWritesTheModelsValues();
    void failingRuleQueryWritesNothing();
    void refusesBadFindings_data();
    void refusesBadFindings();
    void takesTheValueOfTheSamePersonsRecord();
    void findsAndRepairsOnPostgres();
    void selectQueryShapes();
    void conditionQueryRestrictsToIds();
    void rewritesCurrentFields();
    void oneObjectTakesTheLastRow();
    void interruptionGivesAPartialMap();
    void assemblesAddressesOnlyInARepair();
    void rulesGivingNothingWriteNothing();
    void numbersRestartPerEntity();

private:
    // kind, note and the stored governed values (SQL texts).
    void insertItem(int n, int kind, const QString &status,
                    const QString &copyNote = QStringLiteral("'n'"),
                    const QString &statusCopy = QString(),
                    const QString &cleared = QStringLiteral("NULL"));
    // Gives "kind|value" texts in id order; a NULL shows as nothing after the bar, as in "0|".
    QStringList column(const QString &field);
    // Runs the whole check and gives the finding for one field, or a default Problem, whose data
    // is not valid, when the field has none.
    Problem findingFor(const QString &field);
};

// The text arguments go into the statement as SQL, so a string brings its own quotes and NULL has
// none. An empty statusCopy repeats status, which keeps the two columns equal unless a test wants
// them apart. The note is 'n' for every item, so 'n' is also what the model expects in copy_note.
void tst_CheckBehaviorFields::insertItem(int n, int kind, const QString &status,
                                         const QString &copyNote, const QString &statusCopy,
                                         const QString &cleared)
{
    // The first arg() call fills %1 and %2, the second fills %3 with the kind, and the last fills
    // %4 to %7 in one pass. A failing QVERIFY here leaves this helper but not the test that called
    // it, though the test is still marked as failed.
    QVERIFY(exec(
        QStringLiteral("INSERT INTO %1(id, kind, note, status, copy_note, status_copy, cleared) "
                       "VALUES ('%2', %3, 'n', %4, %5, %6, %7)")
            .arg(m_folder->table(QStringLiteral("beh_item")), uuid(n))
            .arg(kind)
            .arg(status, copyNote, statusCopy.isEmpty() ? status : statusCopy, cleared)));
}

QStringList tst_CheckBehaviorFields::column(const QString &field)
{
    return m_folder->rows(QStringLiteral("SELECT kind, %1 FROM %2 ORDER BY id")
                              .arg(field, m_folder->table(QStringLiteral("beh_item"))));
}

// Checks beh_item from scratch on each call, so the same helper finds a problem before a repair
// and shows afterwards that it is gone.
Problem tst_CheckBehaviorFields::findingFor(const QString &field)
{
    m_check->checkDatabase({QStringLiteral("beh_item")});
    const QList<Problem> problems = m_recorder->problems();
    // The list is copied first, then the recorder is emptied. The check itself reports an error
    // for broken_mix on every run, and without this step that error would be counted among the
    // messages of the repair that follows.
    m_recorder->clear();
    for (const Problem &problem : problems) {
        if (problem.data.toMap().value(QStringLiteral("field_name")) == field)
            return problem;
    }
    return Problem();
}

// Each expected text is the last character of an item's id, then the derived value. Item n has
// kind n-1, so "5=late" belongs to kind 4. An item that no rule covers is missing from the list,
// as item 1 is for status.
void tst_CheckBehaviorFields::derivesByPrecedence_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("onlyOtherRecords");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("errors");
    // Items 1..5 have the kinds 0..4.
    QTest::addRow("first rule wins, replace overrides")
        << "status" << false << QStringList{"2=open", "3=closed", "4=closed", "5=late"}
        << QStringList();
    QTest::addRow("the record's own field")
        << "copy_note" << false << QStringList{"1=n", "2=n", "3=n", "4=n", "5=n"} << QStringList();
    // "<null>" stands for a key that is present with a null value: the model demands an empty
    // field for item 4, of kind 3. That differs from the other four items, which have no entry at
    // all.
    QTest::addRow("clear wins over set")
        << "cleared" << false << QStringList{"4=<null>"} << QStringList();
    // One rule's query fails, yet the value of the working rule for item 2 stays in the map. The
    // error text is given as a beginning only, because the rest of the message is not fixed by the
    // test.
    QTest::addRow("a failing rule is reported, the others count")
        << "broken_mix" << false << QStringList{"2=ok"}
        << QStringList{"error(Ошибка выполнения запроса"};
    // With the flag set, the rules that gave four values in the first row give none, and skipping
    // them is no error.
    QTest::addRow("other-record instance skips condition rules")
        << "status" << true << QStringList() << QStringList();
}

// Calls getBehValList directly, without a finding or a repair, so the derived map itself can be
// compared before anything is matched against stored values.
void tst_CheckBehaviorFields::derivesByPrecedence()
{
    QFETCH(QString, field);
    QFETCH(bool, onlyOtherRecords);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, errors);
    for (int kind = 0; kind <= 4; ++kind)
        insertItem(kind + 1, kind, QStringLiteral("NULL"));
    m_check->onlyOtherRecordValues = onlyOtherRecords;
    const kr::KoDbStruct *description = kr::DbStructCollection::init(QStringLiteral("beh_item"));
    QList<kr::BehaviorInfo> rules = description->getFieldBehaviors(true).value(field);
    QVERIFY(!rules.isEmpty());
    // The list starts with a stale entry to prove that getBehValList does not keep what the caller
    // left in it; it has to come back empty.
    QList<QVariant> ids{QVariant(QStringLiteral("left over"))};
    const QMap<QString, QVariant> values =
        m_check->getBehValList(description, field, rules, QStringLiteral("beh_item"), ids);
    QVERIFY(ids.isEmpty());
    QStringList actual;
    // QMap iterates in key order, so the texts come out sorted by id and can be compared with a
    // fixed list whatever order the database returned the rows in.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString key = it.key().right(1);
        actual.append(key + QLatin1Char('=') +
                      (it.value().isNull() ? QStringLiteral("<null>") : it.value().toString()));
    }
    QCOMPARE(actual, expected);
    const QStringList reported = m_recorder->texts(QStringLiteral("error"));
    QCOMPARE(reported.size(), errors.size());
    for (int i = 0; i < errors.size(); ++i)
        QVERIFY2(reported.at(i).startsWith(errors.at(i)), qPrintable(reported.at(i)));
}

// Even with a record present, an entity without behaviour rules gives no field progress, no error
// and no problem. The closing message must still come, since it is what ends the progress opened
// for the run.
void tst_CheckBehaviorFields::entityWithoutRulesOnlyClosesProgress()
{
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, note) VALUES ('%2', 'x')")
                     .arg(m_folder->table(QStringLiteral("beh_plain")), uuid(1))));
    m_check->checkDatabase({QStringLiteral("beh_plain")});
    QCOMPARE(m_recorder->texts(), QStringList{QStringLiteral("closeProgress(behProg)")});
}

// Three items each differ from the model in another way. Item 1 has no broken_mix although its
// kind 1 derives "ok", item 2 holds 'wrong' where kind 2 derives "closed", and item 3 holds
// 'other' in copy_note where its note is 'n'.
void tst_CheckBehaviorFields::findsMismatchingFields()
{
    insertItem(1, 1, QStringLiteral("'open'"));
    insertItem(2, 2, QStringLiteral("'wrong'"), QStringLiteral("'n'"), QStringLiteral("'wrong'"));
    // kind 0 has no status rule: a stored value there mismatches the model's null.
    insertItem(3, 0, QStringLiteral("NULL"), QStringLiteral("'other'"));
    m_check->checkDatabase({QStringLiteral("beh_item")});
    const QStringList progress = m_recorder->texts(QStringLiteral("progress"));
    // There is one progress message for each governed field, mismatching or not: five messages for
    // three findings.
    QCOMPARE(progress.size(), 5);
    QCOMPARE(progress.constFirst(),
             QStringLiteral("progress(fieldProgress,0,5,Проверка поведений поля broken_mix)"));
    const QList<Problem> problems = m_recorder->problems();
    QStringList found;
    for (const Problem &problem : problems)
        found.append(QStringLiteral("%1 %2")
                         .arg(problem.number)
                         .arg(problem.data.toMap().value("field_name").toString()));
    // Problems are numbered in the order of the field names, which is also the order of the
    // progress messages' fields as far as the first one shows. The indexes used below, 1 for
    // copy_note and 2 for status, rest on this list.
    QCOMPARE(found, (QStringList{"1 broken_mix", "2 copy_note", "3 status"}));
    const Problem status = problems.at(2);
    QCOMPARE(status.source, QStringLiteral("Проверка поведения "));
    QCOMPARE(status.description,
             QStringLiteral(
                 "В задаче beh_item в поле status значение не соответствует модели поведения"));
    QCOMPARE(status.resolution, QStringLiteral("Пересчитать значения"));
    // status_copy is wrong in item 2 as well, but it gets no problem of its own: it is named in
    // the extra text of the status finding. copy_note has no such companion, so its extra text
    // stays empty.
    QCOMPARE(status.extra, QStringLiteral("status_copy status_copy\n"));
    QVERIFY(problems.at(1).extra.isEmpty());
    // These three keys are what resolveConflicts gets to work from, so renaming one here means
    // changing the check, its repair and the hand-made findings in the tests below together.
    QCOMPARE(status.data.toMap(), (QVariantMap{{"entity", "beh_item"},
                                               {"field_name", "status"},
                                               {"checked_entity", "beh_item"}}));
    QCOMPARE(m_recorder->texts().constLast(), QStringLiteral("closeProgress(behProg)"));
    // The failing rule's error is reported on every run; the rules before it still count.
    QCOMPARE(m_recorder->texts(QStringLiteral("error")).size(), 1);
}

// Item 1 has a wrong status and a wrong copy_note, which the ordinary instance would report. Here
// both go unreported, because the rules behind them look at the record itself. The failing
// broken_mix rule is not run either, so even its usual error is missing.
void tst_CheckBehaviorFields::otherRecordInstanceSkipsConditionRules()
{
    insertItem(1, 2, QStringLiteral("'wrong'"), QStringLiteral("'other'"));
    m_check->onlyOtherRecordValues = true;
    QCOMPARE(m_check->functionName(),
             QStringLiteral("Проверка поведения (только значения полей других записей)"));
    m_check->checkDatabase({QStringLiteral("beh_item")});
    QCOMPARE(m_recorder->problems().size(), 0);
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
}

// The instance for other records' values skips the condition rule, and the next rule's
// message still gives its place in the whole list.
void tst_CheckBehaviorFields::skippedRulesStillCount_data()
{
    QTest::addColumn<bool>("onlyOtherRecords");
    QTest::addColumn<int>("derived");
    QTest::addRow("every rule") << false << 2;
    QTest::addRow("other records' values only") << true << 0;
}

// Two records are stored, so 2 derived values mean that the first rule covered both. With the flag
// set that rule is skipped and 0 remain, but the message must still say number 2: counting only
// the rules that ran would make it number 1.
void tst_CheckBehaviorFields::skippedRulesStillCount()
{
    QFETCH(bool, onlyOtherRecords);
    QFETCH(int, derived);
    const QString entity = QStringLiteral("beh_numbered");
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id) VALUES ('%2'), ('%3')")
                     .arg(m_folder->table(entity), uuid(1), uuid(2))));
    m_check->onlyOtherRecordValues = onlyOtherRecords;
    const kr::KoDbStruct *description = kr::DbStructCollection::init(entity);
    QList<kr::BehaviorInfo> rules =
        description->getFieldBehaviors(true).value(QStringLiteral("mark"));
    QList<QVariant> ids;
    // The values have to be derived before the errors are compared below, as this call is what
    // makes the recorder receive the message.
    QCOMPARE(m_check->getBehValList(description, QStringLiteral("mark"), rules, entity, ids).size(),
             derived);
    QCOMPARE(m_recorder->texts(QStringLiteral("error")),
             QStringList{QStringLiteral(
                 "error(Ошибка при формировании условия для модели поведения для поля mark (mark), "
                 "номер 2)")});
}

// Both rows use the same three items. For status, 'wrong' becomes "closed" and the 'stray' of kind
// 0 is emptied, as no rule gives that kind a status. For copy_note, NULL and 'other' both become
// the note's "n".
void tst_CheckBehaviorFields::repairWritesTheModelsValues_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("status") << "status" << QStringList{"1|open", "2|closed", "0|"};
    QTest::addRow("copy_note") << "copy_note" << QStringList{"1|n", "2|n", "0|n"};
}

// Goes the full way of a finding: check, repair, stored rows, check again.
void tst_CheckBehaviorFields::repairWritesTheModelsValues()
{
    QFETCH(QString, field);
    QFETCH(QStringList, expected);
    insertItem(1, 1, QStringLiteral("'open'"));
    insertItem(2, 2, QStringLiteral("'wrong'"), QStringLiteral("NULL"));
    insertItem(3, 0, QStringLiteral("'stray'"), QStringLiteral("'other'"));
    const Problem finding = findingFor(field);
    QVERIFY(finding.data.isValid());
    QVERIFY(m_check->resolveConflicts(finding));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
    QCOMPARE(m_recorder->texts(QStringLiteral("progress")).size(), 2);
    QCOMPARE(column(field), expected);
    // A second check must find nothing for the field. This ties the repair to the comparison: a
    // value written in a form that the check reads as different would be reported again after each
    // repair.
    QVERIFY(!findingFor(field).data.isValid());
}

// A half-derived model is good enough to report a mismatch but not to write. The working rule
// still gives "ok" for kind 1, so a repair that used it would change item 1 and empty item 2,
// which no rule covers.
void tst_CheckBehaviorFields::failingRuleQueryWritesNothing()
{
    insertItem(1, 1, QStringLiteral("'open'"));
    insertItem(2, 0, QStringLiteral("NULL"));
    // A stored value is needed in both rows, since with NULL an unwanted emptying of the field
    // could not be told from leaving it alone.
    QVERIFY(exec(QStringLiteral("UPDATE %1 SET broken_mix = 'kept'")
                     .arg(m_folder->table(QStringLiteral("beh_item")))));
    const Problem finding = findingFor(QStringLiteral("broken_mix"));
    QVERIFY(finding.data.isValid());
    QVERIFY(!m_check->resolveConflicts(finding));
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    // The first error is the failing query itself, the second is the refusal to write. The error
    // from the check is not among them, as findingFor() has cleared the recorder.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.at(1),
             QStringLiteral("error(Значения поля broken_mix задачи beh_item не записаны: модель "
                            "поведения не вычислена)"));
    QCOMPARE(column(QStringLiteral("broken_mix")), (QStringList{"1|kept", "0|kept"}));
}

// Findings without usable data are refused silently, while an entity name that cannot be found is
// reported with that name.
void tst_CheckBehaviorFields::refusesBadFindings_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("no data") << QVariant() << QStringList();
    QTest::addRow("empty map") << QVariant(QVariantMap()) << QStringList();
    QTest::addRow("unknown entity")
        << QVariant(QVariantMap{{"entity", "nobody"}, {"field_name", "x"}})
        << QStringList{"error(Задача nobody не найдена)"};
}

void tst_CheckBehaviorFields::refusesBadFindings()
{
    QFETCH(QVariant, data);
    QFETCH(QStringList, expected);
    QVERIFY(!m_check->resolveConflicts(
        Problem(1, QString(), QString(), QString(), 0, data, true, QString())));
    // All recorded messages are compared, not just the errors, so a refused finding must not start
    // any progress either.
    QCOMPARE(m_recorder->texts(), expected);
}

// The visit stores 60, while the weight record of the same person holds 71.5. The two records have
// different ids and share person_id, so the value can reach the visit through the person alone.
void tst_CheckBehaviorFields::takesTheValueOfTheSamePersonsRecord()
{
    const QString person = uuid(100);
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, person_id, weight) VALUES ('%2', '%3', 71.5)")
                     .arg(m_folder->table(QStringLiteral("beh_weight")), uuid(1), person)));
    QVERIFY(
        exec(QStringLiteral("INSERT INTO %1(id, person_id, last_weight) VALUES ('%2', '%3', 60)")
                 .arg(m_folder->table(QStringLiteral("beh_visit")), uuid(2), person)));
    // This rule takes its value from another record, so it must still run with the flag that
    // switches the condition rules off.
    m_check->onlyOtherRecordValues = true;
    m_check->checkDatabase({QStringLiteral("beh_visit")});
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
    QCOMPARE(m_recorder->problems().size(), 1);
    const Problem finding = m_recorder->problems().constFirst();
    m_recorder->clear();
    QVERIFY(m_check->resolveConflicts(finding));
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT last_weight FROM %1")
                                .arg(m_folder->table(QStringLiteral("beh_visit")))),
             QStringList{QStringLiteral("71.5")});
}

// Repeats the check and two repairs on a server, where the statements have to be valid in another
// SQL dialect. The items have kinds 1, 2 and 4, for which the model wants "open", "closed" and
// "late"; the last two are stored wrong.
void tst_CheckBehaviorFields::findsAndRepairsOnPostgres()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    PgCheckDatabase central;
    QString error;
    QVERIFY2(central.open(server, {QStringLiteral("beh_item")}, &error), qPrintable(error));
    const PgTestDatabase &pg = central.pg();
    QVERIFY2(pg.exec(QStringLiteral("INSERT INTO public.beh_item(id, kind, note, status, "
                                    "copy_note, status_copy, broken_mix) "
                                    "VALUES ('%1', 1, 'n', 'open', 'n', 'open', 'kept'), ('%2', 2, "
                                    "'n', 'wrong', 'n', 'wrong', 'kept'), "
                                    "('%3', 4, 'n', 'closed', 'n', 'closed', 'kept')")
                         .arg(uuid(1), uuid(2), uuid(3)),
                     &error),
             qPrintable(error));
    // The fixture's m_check works on the SQLite folder, so this test needs a check and a recorder
    // of its own, bound to the server's driver.
    CheckBehaviorFields check(central.driver());
    SignalRecorder recorder(&check);
    check.checkDatabase({QStringLiteral("beh_item")});
    QStringList found;
    for (const Problem &problem : recorder.problems())
        found.append(problem.data.toMap().value(QStringLiteral("field_name")).toString());
    QCOMPARE(found, (QStringList{"broken_mix", "status"}));
    // The rule the database refuses: reported, and its field's repair writes nothing.
    QCOMPARE(recorder.texts(QStringLiteral("error")).size(), 1);
    // The recorder is not cleared between the steps, so both indexes still refer to the list
    // compared above: 0 is broken_mix, 1 is status. The errors are counted before this line
    // because the refused repair reports more.
    QVERIFY(!check.resolveConflicts(recorder.problems().at(0)));
    QVERIFY(check.resolveConflicts(recorder.problems().at(1)));
    // In SQL a NULL operand makes the whole || result NULL, and string_agg leaves such rows out.
    // That is why broken_mix is filled with 'kept' in all three rows: a row emptied by mistake
    // would vanish from the text and fail the comparison.
    QCOMPARE(
        pg
            .scalar(QStringLiteral(
                "SELECT string_agg(kind || ':' || status || ':' || broken_mix, ',' ORDER BY id) "
                "FROM public.beh_item"))
            .toString(),
        QStringLiteral("1:open:kept,2:closed:kept,4:late:kept"));
}

// Looks at the built queries without running them. The rule's own query over the source entity is
// passed in, and the result selects from that entity, linked to the checked one.
void tst_CheckBehaviorFields::selectQueryShapes()
{
    kr::BehaviorInfo info;
    info.sourceField = QStringLiteral("weight");
    kr::DataQuery weights(QStringLiteral("beh_weight"), QStringLiteral("b"));
    weights.append(kr::DataExpression(
        QStringLiteral(">"), kr::ObjectField(QStringLiteral("weight"), QStringLiteral("b")),
        kr::DataLiteral(0, kr::FieldTypeInteger)));
    const kr::DataQuery linked =
        m_check->makeSelectQuery(QStringLiteral("beh_visit"), {}, info, &weights);
    QCOMPARE(linked.className(), QStringLiteral("beh_weight"));
    QCOMPARE(linked.fieldAliases(), (QStringList{QStringLiteral("id"), QStringLiteral("weight")}));
    QCOMPARE(linked.links().size(), 1);
    // The checked record is joined under the alias "curr", the same alias that marks a field of
    // the current record in rewritesCurrentFields().
    QCOMPARE(linked.links().constFirst().alias(), QStringLiteral("curr"));
    // A source field starting with a digit is no column name.
    info.sourceField = QStringLiteral("2nd_weight");
    // The alias gets an "f" in front, so "2nd_weight" becomes "f2nd_weight"; position 1 is the
    // source field, after the id.
    QCOMPARE(m_check->makeSelectQuery(QStringLiteral("beh_visit"), {}, info, &weights)
                 .fieldAliases()
                 .value(1),
             QStringLiteral("f2nd_weight"));
    // A function whose name holds "nearest" is a column and the order; the word is matched
    // case-sensitively.
    info.sourceField = QStringLiteral("weight");
    // Both names differ in the first letter's case alone, so the lower-case one must add a column
    // and one sort key, and the other must add neither.
    for (const QString &name : {QStringLiteral("nearest_gap"), QStringLiteral("Nearest_gap")}) {
        kr::DataQuery gaps(QStringLiteral("beh_weight"), QStringLiteral("b"));
        gaps.append(kr::DataExpression(
            QStringLiteral(">="),
            kr::DataFunction(name, QStringLiteral("ABS(%1)"))
                .append(kr::ObjectField(QStringLiteral("weight"), QStringLiteral("b"))),
            kr::DataLiteral(0, kr::FieldTypeInteger)));
        const kr::DataQuery query =
            m_check->makeSelectQuery(QStringLiteral("beh_visit"), {}, info, &gaps);
        const bool nearest = name.startsWith(QLatin1Char('n'));
        QCOMPARE(query.fieldAliases().contains(name), nearest);
        QCOMPARE(query.orderBy().size(), nearest ? 1 : 0);
    }
    // Entities that share no person and no group: nothing to select.
    info.sourceField = QStringLiteral("note");
    kr::DataQuery plain(QStringLiteral("beh_plain"), QStringLiteral("b"));
    plain.append(kr::DataQuery::formEqCondition(
        kr::ObjectField(QStringLiteral("note"), QStringLiteral("b")), 1));
    // A query with an empty class name is how makeSelectQuery says that there is nothing to
    // select, so a caller has to test for it before using the result. An entity without a
    // description, as below, gives the same answer.
    QVERIFY(m_check->makeSelectQuery(QStringLiteral("beh_item"), {}, info, &plain)
                .className()
                .isEmpty());
    kr::DataQuery unknown(QStringLiteral("nobody"), QStringLiteral("n"));
    QVERIFY(m_check->makeSelectQuery(QStringLiteral("beh_item"), {}, info, &unknown)
                .className()
                .isEmpty());
}

// makeConditionQuery changes the query passed to it and returns whether it could. The conditions
// of the rule stay in front and the id restriction is added to them.
void tst_CheckBehaviorFields::conditionQueryRestrictsToIds()
{
    kr::DataQuery query(QStringLiteral("beh_item"), QStringLiteral("b"));
    for (int kind : {1, 2}) {
        query.append(kr::DataExpression(
            QStringLiteral("="), kr::ObjectField(QStringLiteral("kind"), QStringLiteral("b")),
            kr::DataLiteral(kind, kr::FieldTypeInteger)));
    }
    kr::BehaviorInfo info;
    // With set and a source field given, the query must fetch the value beside the id, hence the
    // two fields expected below.
    info.set = true;
    info.sourceField = QStringLiteral("note");
    QVERIFY(
        m_check->makeConditionQuery(QStringLiteral("beh_item"), {uuid(1), uuid(2)}, info, &query));
    QVERIFY(query.isDistinct());
    QCOMPARE(query.fields().size(), 2);
    QCOMPARE(query.fields().at(1).toObjectField().name(), QStringLiteral("note"));
    // One AND group: the two conditions, then the restriction to the ids.
    const kr::DataNodeList top = query.conditions();
    // The two loose conditions and the IN must end up under a single AND node. The restriction
    // then holds together with both conditions, and the query cannot reach records outside the
    // given ids.
    QCOMPARE(top.size(), 1);
    const kr::DataNodeList group = top.constFirst().childList();
    QCOMPARE(top.constFirst().text(), QStringLiteral("AND"));
    QCOMPARE(group.size(), 3);
    QCOMPARE(group.at(2).text(), QStringLiteral("IN"));
    // A condition over another entity that the entity is not a group of: refused.
    kr::DataQuery other(QStringLiteral("beh_plain"), QStringLiteral("p"));
    info.name = QStringLiteral("foreign");
    // The refusal comes as false plus an error that names the entity and the rule, here
    // "beh_item->foreign".
    QVERIFY(!m_check->makeConditionQuery(QStringLiteral("beh_item"), {}, info, &other));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")),
             QStringList{QStringLiteral(
                 "error(Некорректное условие в поведении для beh_item->foreign!!!)")});
}

// Six children go in and three come out: the curr field is replaced, a plain field of another
// alias is kept, and a field inside a function is replaced although its alias is "b". The three
// children without operands are dropped.
void tst_CheckBehaviorFields::rewritesCurrentFields()
{
    const kr::ObjectField replacement(QStringLiteral("kind"), QStringLiteral("x"));
    kr::DataCondition condition(QStringLiteral("AND"));
    condition.append(kr::DataExpression(
        QStringLiteral("="), kr::ObjectField(QStringLiteral("kind"), QStringLiteral("curr")),
        kr::DataLiteral(1, kr::FieldTypeInteger)));
    condition.append(kr::DataExpression(
        QStringLiteral("="), kr::ObjectField(QStringLiteral("kind"), QStringLiteral("b")),
        kr::DataLiteral(2, kr::FieldTypeInteger)));
    condition.append(kr::DataExpression(
        QStringLiteral("="),
        kr::DataFunction(QStringLiteral("abs"))
            .append(kr::ObjectField(QStringLiteral("kind"), QStringLiteral("b"))),
        kr::DataLiteral(3, kr::FieldTypeInteger)));
    // An expression without operands, an empty OR and a notFound condition hold nothing to
    // compare, so none of them may appear in the result.
    condition.append(kr::DataExpression(QStringLiteral("=")));
    condition.append(kr::DataCondition(QStringLiteral("OR")));
    condition.append(kr::DataCondition::notFound());
    const QString before = condition.saveToString();
    const kr::DataCondition result =
        m_check->replaceFieldWithValueInCondition(condition, replacement);
    // The function must work on a copy: the rule's condition is compared in its saved form before
    // and after, since a changed original would affect later uses of the same rule.
    QCOMPARE(condition.saveToString(), before);
    const kr::DataNodeList children = result.childList();
    QCOMPARE(children.size(), 3);
    QCOMPARE(children.at(0).childList().at(0).toObjectField().objectAlias(), QStringLiteral("x"));
    QCOMPARE(children.at(1).childList().at(0).toObjectField().objectAlias(), QStringLiteral("b"));
    QCOMPARE(children.at(2).childList().at(0).childList().at(0).toObjectField().objectAlias(),
             QStringLiteral("x"));
}

// The rule matches all three items, whose notes are made distinct: "note1", "note2", "note3".
// getBehVal returns one value, and it has to be that of the last row, not the "stored" text the
// object already carries.
void tst_CheckBehaviorFields::oneObjectTakesTheLastRow()
{
    for (int n = 1; n <= 3; ++n)
        insertItem(n, 1, QStringLiteral("NULL"));
    QVERIFY(exec(QStringLiteral("UPDATE %1 SET note = 'note' || substr(id, -1)")
                     .arg(m_folder->table(QStringLiteral("beh_item")))));
    const kr::KoDbStruct *description = kr::DbStructCollection::init(QStringLiteral("beh_item"));
    QList<kr::BehaviorInfo> rules =
        description->getFieldBehaviors(true).value(QStringLiteral("copy_note"));
    kr::DataObject object(QStringLiteral("beh_item"));
    object.setFieldData(QStringLiteral("copy_note"), QStringLiteral("stored"));
    QList<QVariant> ids;
    const QVariant value = m_check->getBehVal(description, &object, QStringLiteral("copy_note"),
                                              rules, QStringLiteral("beh_item"), ids);
    // Read without ORDER BY on purpose of the comparison: the expected value is the last row in
    // the order the database itself gives, so the test does not assume that this is "note3".
    const QStringList notes = m_folder->rows(
        QStringLiteral("SELECT note FROM %1").arg(m_folder->table(QStringLiteral("beh_item"))));
    QCOMPARE(value.toString(), notes.constLast());
}

// Without the interruption the three items would give three values. With the request made before
// the call, getBehValList must return at once with an empty map instead of finishing the rows.
void tst_CheckBehaviorFields::interruptionGivesAPartialMap()
{
    QString failure;
    // Starts at -1 so that a run that ended before the derivation differs from one that derived 0
    // values.
    int derived = -1;
    // The request concerns the current thread, so the derivation runs in a thread of its own and
    // leaves the test's thread alone. The folder and the check are created inside it too, so they
    // are used by the thread they belong to.
    CheckRunner runner([&] {
        Folder folder;
        if (!folder.open(&failure))
            return;
        for (int n = 1; n <= 3; ++n) {
            folder.exec(QStringLiteral("INSERT INTO %1(id, kind, note) VALUES ('%2', 1, 'n')")
                            .arg(folder.table(QStringLiteral("beh_item")), uuid(n)));
        }
        CheckBehaviorFields check(folder.driver());
        const kr::KoDbStruct *description =
            kr::DbStructCollection::init(QStringLiteral("beh_item"));
        QList<kr::BehaviorInfo> rules =
            description->getFieldBehaviors(true).value(QStringLiteral("copy_note"));
        QThread::currentThread()->requestInterruption();
        QList<QVariant> ids;
        derived = int(check
                          .getBehValList(description, QStringLiteral("copy_note"), rules,
                                         QStringLiteral("beh_item"), ids)
                          .size());
    });
    runner.start();
    // The captured variables are written by the other thread, so they may be read after the wait
    // has succeeded and not before.
    QVERIFY(runner.wait(60000));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(derived, 0);
}

// Deriving the short address can create address records, which a mere check must not do. The
// number of addresses shows this: 2 after the check, 4 after the repair, and still 4 after a
// second repair that can reuse one.
void tst_CheckBehaviorFields::assemblesAddressesOnlyInARepair()
{
    const QString addresses = m_folder->table(QStringLiteral("address"));
    const QString houses = m_folder->table(QStringLiteral("beh_house"));
    // The first address mixes filled, empty and blank parts, with spaces around some of them; the
    // second has nothing but blanks apart from its flat number. The flat does not enter the text,
    // so the second one gives an empty string.
    QVERIFY(exec(
        QStringLiteral(
            "INSERT INTO %1(id, regioncodeother, areacodeother, citycodeother, placecodeother, "
            "streetcodeother, house_num, flat_num) VALUES "
            "('%2', ' Регион ', '', 'Город', '  ', ' ул. Ленина ', ' 5 ', '12'), "
            "('%3', ' ', NULL, '', '', '  ', ' ', '7')")
            .arg(addresses, uuid(1), uuid(2))));
    QVERIFY(
        exec(QStringLiteral(
                 "INSERT INTO %1(id, kind, src_address) VALUES ('%2', 0, '%4'), ('%3', 0, '%5')")
                 .arg(houses, uuid(11), uuid(12), uuid(1), uuid(2))));
    const QString count = QStringLiteral("SELECT count(*) FROM %1").arg(addresses);
    m_check->checkDatabase({QStringLiteral("beh_house")});
    QCOMPARE(m_recorder->problems().size(), 1);
    // Still the two inserted addresses: the check has reported the houses without storing
    // anything.
    QCOMPARE(m_folder->value(count).toInt(), 2);
    QVERIFY(m_check->resolveConflicts(m_recorder->problems().constFirst()));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
    // Blank parts left out, the street as stored, the house trimmed; all blank gives "".
    QCOMPARE(m_folder->rows(
                 QStringLiteral(
                     "SELECT h.id, a.full_address FROM %1 h JOIN %2 a ON a.id = h.short_address "
                     "ORDER BY h.id")
                     .arg(houses, addresses)),
             (QStringList{uuid(11) + QStringLiteral("| Регион ,Город, ул. Ленина ,д. 5"),
                          uuid(12) + QStringLiteral("|")}));
    // The blank one got an address of its own, not one of those without a text.
    QCOMPARE(m_folder->value(count).toInt(), 4);
    QVERIFY(m_folder
                ->value(QStringLiteral("SELECT short_address FROM %1 WHERE id = '%2'")
                            .arg(houses, uuid(12)))
                .toString() != uuid(1));
    // A new house with the same source reuses the stored address.
    QVERIFY(exec(
        QStringLiteral("UPDATE %1 SET src_address = NULL WHERE id = '%2'").arg(houses, uuid(12))));
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, kind, src_address) VALUES ('%2', 0, '%3')")
                     .arg(houses, uuid(13), uuid(1))));
    // Drops the first finding, so the size of 1 below counts the new one alone.
    m_recorder->clear();
    m_check->checkDatabase({QStringLiteral("beh_house")});
    QCOMPARE(m_recorder->problems().size(), 1);
    QVERIFY(m_check->resolveConflicts(m_recorder->problems().constFirst()));
    QCOMPARE(m_folder->value(count).toInt(), 4);
    // Houses 11 and 13 have the same source address and must point to the same stored record, not
    // to two records with equal text.
    QCOMPARE(
        m_folder->value(
            QStringLiteral("SELECT short_address FROM %1 WHERE id = '%2'").arg(houses, uuid(13))),
        m_folder->value(
            QStringLiteral("SELECT short_address FROM %1 WHERE id = '%2'").arg(houses, uuid(11))));
}

void tst_CheckBehaviorFields::rulesGivingNothingWriteNothing()
{
    // No record of kind 3: the clearing rule selects nothing, and emptying every stored value
    // would be no repair.
    insertItem(1, 1, QStringLiteral("'open'"), QStringLiteral("'n'"), QString(),
               QStringLiteral("'kept'"));
    // The finding is built by hand with the keys the check uses, so the repair is tried whatever
    // the check would report. Compare repairWritesTheModelsValues(), where a record without a
    // value is emptied because the rules gave values for others; here they give none at all.
    const Problem finding(1, QString(), QString(), QString(), 0,
                          QVariantMap{{"entity", "beh_item"},
                                      {"field_name", "cleared"},
                                      {"checked_entity", "beh_item"}},
                          true, QString());
    QVERIFY(!m_check->resolveConflicts(finding));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")),
             QStringList{
                 QStringLiteral("error(Значения поля cleared задачи beh_item не записаны: модель "
                                "поведения не вычислена)")});
    QCOMPARE(column(QStringLiteral("cleared")), QStringList{QStringLiteral("1|kept")});
}

// The item of kind 2 gives two findings and the visit one. Their numbers must run 1, 2 and then 1
// again, so a number identifies a finding only together with its entity.
void tst_CheckBehaviorFields::numbersRestartPerEntity()
{
    insertItem(1, 2, QStringLiteral("'wrong'"), QStringLiteral("'other'"));
    const QString person = uuid(100);
    QVERIFY(exec(QStringLiteral("INSERT INTO %1(id, person_id, weight) VALUES ('%2', '%3', 71.5)")
                     .arg(m_folder->table(QStringLiteral("beh_weight")), uuid(1), person)));
    QVERIFY(
        exec(QStringLiteral("INSERT INTO %1(id, person_id, last_weight) VALUES ('%2', '%3', 60)")
                 .arg(m_folder->table(QStringLiteral("beh_visit")), uuid(2), person)));
    m_check->checkDatabase({QStringLiteral("beh_item"), QStringLiteral("beh_visit")});
    QCOMPARE(m_recorder->texts(QStringLiteral("problem")),
             (QStringList{QStringLiteral("problem(1,0,{\"checked_entity\":\"beh_item\",\"entity\":"
                                         "\"beh_item\",\"field_name\":\"copy_note\"})"),
                          QStringLiteral("problem(2,0,{\"checked_entity\":\"beh_item\",\"entity\":"
                                         "\"beh_item\",\"field_name\":\"status\"})"),
                          QStringLiteral("problem(1,0,{\"checked_entity\":\"beh_visit\",\"entity\":"
                                         "\"beh_visit\",\"field_name\":\"last_weight\"})")}));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it for the test to link.
TARN_TEST_GUILESS_MAIN(tst_CheckBehaviorFields)
#include "tst_checkbehaviorfields.moc"
