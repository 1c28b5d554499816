// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The enumeration-duplicate check on a model installed from its file, and its repair through
// the configuration's schema files back into a reloaded model.
#include "checkrunner.h"
#include "signalrecorder.h"

#include <checks/functioncheckenumduplicates.h>

#include <krcore/configinfo.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/testclasses.h>
#include <support/testfiles.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using kr::DbStructCollection;

// Sex lists in several entities, whose entity names differ from their tables: "sex_a" and
// "sex_b" declare equal lists (other ids, same names), "sex_c" and "sex_d" take theirs over
// from "sex_a", "derived_sex" inherits its field, "lost_source" takes it over from an unknown
// entity, "loop_a" and "loop_b" from each other; "two_kinds" declares one list twice; lists
// that differ ("other_values" longer, "renamed" by a name); two empty lists.
static const char enumModel[] = R"({"name": "enums", "entities": [
  {"entity": "sex_a", "schema": "public", "table": "t_sex_a", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "sex", "type": "integer", "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "Ж"}]}]},
  {"entity": "sex_b", "schema": "public", "table": "t_sex_b", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "note", "type": "varchar"},
    {"name": "sex", "type": "integer", "enum_values": [{"id": 3, "name": "М"}, {"id": 4, "name": "Ж"}]}]},
  {"entity": "sex_c", "schema": "public", "table": "t_sex_c", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "gender", "type": "integer", "external_class": "sex_a", "external_field": "sex",
     "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "Ж"}]}]},
  {"entity": "sex_d", "schema": "public", "table": "t_sex_d", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "sex", "type": "integer", "external_class": "sex_a", "external_field": "sex",
     "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "Ж"}]}]},
  {"entity": "derived_sex", "schema": "public", "table": "t_derived_sex", "primary_key": "id", "inherits": "sex_a",
   "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "sex", "type": "integer", "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "Ж"}]}]},
  {"entity": "lost_source", "schema": "public", "table": "t_lost_source", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "sex", "type": "integer", "external_class": "nowhere", "external_field": "sex",
     "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "Ж"}]}]},
  {"entity": "loop_a", "schema": "public", "table": "t_loop_a", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "sex", "type": "integer", "external_class": "loop_b", "external_field": "sex",
     "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "Ж"}]}]},
  {"entity": "loop_b", "schema": "public", "table": "t_loop_b", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "sex", "type": "integer", "external_class": "loop_a", "external_field": "sex",
     "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "Ж"}]}]},
  {"entity": "two_kinds", "schema": "public", "table": "t_two_kinds", "primary_key": "id", "fields": [
    {"name": "id", "type": "uuid"},
    {"name": "kind1", "type": "integer", "enum_values": [{"id": 1, "name": "x"}, {"id": 2, "name": "y"}]},
    {"name": "kind2", "type": "integer", "enum_values": [{"id": 1, "name": "x"}, {"id": 2, "name": "y"}]}]},
  {"entity": "other_values", "schema": "public", "table": "t_other_values", "fields": [
    {"name": "sex", "type": "integer",
     "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "Ж"}, {"id": 3, "name": "Н"}]}]},
  {"entity": "renamed", "schema": "public", "table": "t_renamed", "fields": [
    {"name": "sex", "type": "integer", "enum_values": [{"id": 1, "name": "М"}, {"id": 2, "name": "W"}]}]},
  {"entity": "empty_a", "schema": "public", "table": "t_empty_a", "fields": [{"name": "state", "enum": true}]},
  {"entity": "empty_b", "schema": "public", "table": "t_empty_b", "fields": [{"name": "state", "enum": true}]}
]})";

// Builds the recorded text of one progress signal for comparison. The value is the zero-based
// position of the entity in the requested list: the first of two gives
// "progress(prog,0,2,Проверяем sex_a)".
static QString progressOf(int value, int count, const QString &entity)
{
    return QStringLiteral("progress(prog,%1,%2,Проверяем %3)").arg(value).arg(count).arg(entity);
}

// The test functions share one model file but each starts from a freshly loaded model and an empty
// configuration folder. The detection tests compare the recorded signals in order, while the
// repair tests compare the origin of each field and the schema files left in the folder. Since the
// model collection is static, a repair would leak into the next test without the reset in init.
class tst_FunctionCheckEnumDuplicates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so rows do not see one
    // another's repairs.
    void init();
    void cleanupTestCase();

    void findsDuplicates_data();
    void findsDuplicates();
    void describesTheFinding();
    void findsNothingWhenInterrupted();
    void followsTheOrigin_data();
    void followsTheOrigin();
    void repairKeepsOneAndSurvivesAReload_data();
    void repairKeepsOneAndSurvivesAReload();
    void repairPassesOverBadItems();
    void repairWithoutKeeperChangesNothing();
    void repairFailsWhenTheSchemaCannotBeWritten();

private:
    QString schemaFile(const QString &entity) const
    {
        return m_config->path() + QStringLiteral("/schema/") + entity + QStringLiteral(".xml");
    }
    // Sorted by name, so the result can be compared with a fixed list. It is empty when the schema
    // folder was not created, which is how a test shows that nothing was written.
    QStringList schemaFiles() const
    {
        return QDir(m_config->path() + QStringLiteral("/schema"))
            .entryList(QDir::Files, QDir::Name);
    }

    // Kept apart from the configuration folder, so replacing that one for each test does not take
    // the model file with it.
    QTemporaryDir m_models;
    // Held by pointer because init replaces it. Dropping the old folder also deletes the schema
    // files written by the previous test.
    std::unique_ptr<QTemporaryDir> m_config;
};

void tst_FunctionCheckEnumDuplicates::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    // The configuration path has to be set before the reset below, so that the model is read with
    // the schema files of the new folder and not those of the previous test.
    kr::config::Info::pathInitialize(m_config->path());
    QVERIFY(TestSupport::writeFiles(m_models.path(), {{QStringLiteral("enums.json"), enumModel}}));
    DbStructCollection::setModelFile(m_models.filePath(QStringLiteral("enums.json")));
    // Drops the model held in memory, including fields changed by an earlier repair, so that it is
    // read again from the file named above.
    DbStructCollection::reset();
    // A mistake in the JSON text would otherwise show up later as puzzling missing entities.
    QCOMPARE(DbStructCollection::lastError(), QString());
}

void tst_FunctionCheckEnumDuplicates::cleanupTestCase()
{
    // The model file is deleted together with m_models, so the static collection should not go on
    // naming it.
    DbStructCollection::setModelFile(QString());
}

void tst_FunctionCheckEnumDuplicates::findsDuplicates_data()
{
    // The second column holds the complete sequence of signals, so a row fixes their order as well
    // as their content.
    QTest::addColumn<QStringList>("entities");
    QTest::addColumn<QStringList>("texts");
    // Expected at the end of each row, also when there were errors or no findings.
    const QString close = QStringLiteral("closeProgress(prog)");
    // The finding appears between the two progress signals: it is complete while the first entity
    // is being examined, and the second does not report the same pair again.
    QTest::addRow("equal lists in two entities")
        << QStringList{"sex_a", "sex_b"}
        << QStringList{progressOf(0, 2, "sex_a"), R"(problem(1,0,["sex_a.sex","sex_b.sex"]))",
                       progressOf(1, 2, "sex_b"), close};
    // The fields of sex_c and sex_d lead back to sex_a.sex, so all three share one origin and
    // there is one declared list, not three.
    QTest::addRow("one origin") << QStringList{"sex_a", "sex_c", "sex_d"}
                                << QStringList{progressOf(0, 3, "sex_a"), progressOf(1, 3, "sex_c"),
                                               progressOf(2, 3, "sex_d"), close};
    // The origin is looked up in the model and not among the requested entities, so the two still
    // count as one list although sex_a was not asked for.
    QTest::addRow("taken over ones without their origin")
        << QStringList{"sex_c", "sex_d"}
        << QStringList{progressOf(0, 2, "sex_c"), progressOf(1, 2, "sex_d"), close};
    // Here two origins exist, sex_b.sex and sex_a.sex. The finding names all fields with the equal
    // list, including sex_c.gender, which merely takes it over, in the order in which the entities
    // were requested.
    QTest::addRow("three entities, one finding opened by the first met")
        << QStringList{"sex_b", "sex_a", "sex_c"}
        << QStringList{progressOf(0, 3, "sex_b"),
                       R"(problem(1,0,["sex_b.sex","sex_a.sex","sex_c.gender"]))",
                       progressOf(1, 3, "sex_a"), progressOf(2, 3, "sex_c"), close};
    // The field of derived_sex equals that of its parent because it is inherited, so it is not a
    // second declaration.
    QTest::addRow("inherited field ignored")
        << QStringList{"derived_sex", "sex_a"}
        << QStringList{progressOf(0, 2, "derived_sex"), progressOf(1, 2, "sex_a"), close};
    // Fields are also compared within one entity, so a single requested name can give a finding.
    QTest::addRow("one list declared twice in one entity")
        << QStringList{"two_kinds"}
        << QStringList{progressOf(0, 1, "two_kinds"),
                       R"(problem(1,0,["two_kinds.kind1","two_kinds.kind2"]))", close};
    // The list of lost_source equals that of sex_a, but its origin cannot be found, so it takes
    // part in no finding.
    QTest::addRow("unknown source entity passed over")
        << QStringList{"lost_source", "sex_a"}
        << QStringList{progressOf(0, 2, "lost_source"), progressOf(1, 2, "sex_a"), close};
    // Following the source of loop_a leads to loop_b and back again. The row also shows that the
    // search for an origin ends on such a circle.
    QTest::addRow("taken-over chain in a circle passed over")
        << QStringList{"loop_a", "loop_b", "sex_a"}
        << QStringList{progressOf(0, 3, "loop_a"), progressOf(1, 3, "loop_b"),
                       progressOf(2, 3, "sex_a"), close};
    // One list has a third value and the other has "W" in place of "Ж", so both the length and the
    // names count in the comparison.
    QTest::addRow("lists that differ")
        << QStringList{"sex_a", "other_values", "renamed"}
        << QStringList{progressOf(0, 3, "sex_a"), progressOf(1, 3, "other_values"),
                       progressOf(2, 3, "renamed"), close};
    QTest::addRow("two empty lists are equal")
        << QStringList{"empty_a", "empty_b"}
        << QStringList{progressOf(0, 2, "empty_a"),
                       R"(problem(1,0,["empty_a.state","empty_b.state"]))",
                       progressOf(1, 2, "empty_b"), close};
    // An unknown name gives an error in place of its progress signal but keeps its position in the
    // count, hence sex_a is reported as 1 of 3.
    QTest::addRow("unknown names")
        << QStringList{"nope", "sex_a", "gone"}
        << QStringList{"error(Сущность nope не найдена)", progressOf(1, 3, "sex_a"),
                       "error(Сущность gone не найдена)", close};
    // Findings are numbered across the whole run and not for each entity, so the second one gets
    // number 2.
    QTest::addRow("numbering runs on")
        << QStringList{"two_kinds", "sex_a", "sex_b"}
        << QStringList{progressOf(0, 3, "two_kinds"),
                       R"(problem(1,0,["two_kinds.kind1","two_kinds.kind2"]))",
                       progressOf(1, 3, "sex_a"),
                       R"(problem(2,0,["sex_a.sex","sex_b.sex"]))",
                       progressOf(2, 3, "sex_b"),
                       close};
}

void tst_FunctionCheckEnumDuplicates::findsDuplicates()
{
    QFETCH(QStringList, entities);
    FunctionCheckEnumDuplicates check;
    // The check is created on the stack, so it must not have been given a parent that would try to
    // delete it.
    QVERIFY(!check.parent());
    SignalRecorder recorder(&check);
    check.checkDatabase(entities);
    QTEST(recorder.texts(), "texts");
    // A repeated run starts afresh.
    const QStringList first = recorder.texts();
    // The same check object is used again on purpose. Numbering and the memory of fields already
    // reported must not carry over, or the second run would differ from the first.
    recorder.clear();
    check.checkDatabase(entities);
    QCOMPARE(recorder.texts(), first);
}

void tst_FunctionCheckEnumDuplicates::describesTheFinding()
{
    FunctionCheckEnumDuplicates check;
    SignalRecorder recorder(&check);
    // An empty list asks for all entities of the model, which the progress count below confirms.
    check.checkDatabase({});
    // The whole model: the four sex lists in one finding, the two kinds, the empty lists.
    QCOMPARE(recorder.texts("problem"),
             (QStringList{R"(problem(1,0,["sex_a.sex","sex_b.sex","sex_c.gender","sex_d.sex"]))",
                          R"(problem(2,0,["two_kinds.kind1","two_kinds.kind2"]))",
                          R"(problem(3,0,["empty_a.state","empty_b.state"]))"}));
    // One progress signal is expected for each entity, including those without any enumeration
    // duplicate.
    QCOMPARE(recorder.texts("progress").size(), DbStructCollection::completeEntitiesList().size());
    const Problem finding = recorder.problems().first();
    QCOMPARE(finding.source, QStringLiteral("Проверка дублирований enum'ов"));
    // The description lists the same four fields, in the same order, as the data of the finding.
    QCOMPARE(
        finding.description,
        QStringLiteral("Найден дубль enum'a в: sex_a.sex, sex_b.sex, sex_c.gender, sex_d.sex"));
    QCOMPARE(finding.resolution,
             QStringLiteral("Оставить только один enum, все остальные сделать внешним полем"));
    QVERIFY(finding.flag);
    QVERIFY(finding.extra.isEmpty());
    QCOMPARE(check.functionDescription(), QStringLiteral("Проверяет дублирование справочников"));
    QVERIFY(!check.hasTranscription());
    // Without a transcription the query is simply the entity name handed back.
    QCOMPARE(check.getTranscriptionQuery(QStringLiteral("sex_a")), QStringLiteral("sex_a"));
}

void tst_FunctionCheckEnumDuplicates::findsNothingWhenInterrupted()
{
    QStringList recorded;
    // The check runs in a thread of its own because Qt ignores an interruption request on the main
    // thread. The check and recorder are created inside that thread, so both belong to it.
    CheckRunner runner([&recorded] {
        FunctionCheckEnumDuplicates check;
        SignalRecorder recorder(&check);
        // Requested before the check starts, so it is already pending at the first point where the
        // check looks for it.
        QThread::currentThread()->requestInterruption();
        check.checkDatabase({});
        recorded = recorder.texts();
    });
    runner.start();
    // The recorded list is written by the other thread and may be read only after this wait
    // succeeds. The limit of 60000 milliseconds turns a hang into a failure.
    QVERIFY(runner.wait(60000));
    // Even an interrupted run has to close its progress display, and it must not report a single
    // entity before that.
    QCOMPARE(recorded, QStringList{"closeProgress(prog)"});
}

void tst_FunctionCheckEnumDuplicates::followsTheOrigin_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("origin");
    QTest::addRow("own field") << "sex_b"
                               << "sex"
                               << "sex_b.sex";
    // Both halves change on the way to the origin: the entity from sex_c to sex_a and the field
    // from gender to sex.
    QTest::addRow("taken over") << "sex_c"
                                << "gender"
                                << "sex_a.sex";
    // When no origin can be found both parts come back empty, so the joined text is a lone dot.
    // The circle below gives the same result.
    QTest::addRow("unknown source entity") << "lost_source"
                                           << "sex"
                                           << ".";
    QTest::addRow("circle") << "loop_a"
                            << "sex"
                            << ".";
}

void tst_FunctionCheckEnumDuplicates::followsTheOrigin()
{
    QFETCH(QString, entity);
    QFETCH(QString, field);
    // The function is called without a check object, since it needs nothing but the field
    // description and the model.
    const auto origin = FunctionCheckEnumDuplicates::getBaseClass(
        DbStructCollection::init(entity)->completeFieldDescription(field));
    QTEST(origin.first + QLatin1Char('.') + origin.second, "origin");
}

void tst_FunctionCheckEnumDuplicates::repairKeepsOneAndSurvivesAReload_data()
{
    QTest::addColumn<QStringList>("items");
    // Each listed field afterwards: "entity.field<-origin", and the schema files written.
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("files");
    // sex_a.sex is kept although it stands third, because two listed fields already take their
    // values from it and none do from sex_b.sex. Files are written for the other three, including
    // sex_c and sex_d, whose origin does not change.
    QTest::addRow("the one the others take over from")
        << QStringList{"sex_b.sex", "sex_c.gender", "sex_a.sex", "sex_d.sex"}
        << QStringList{"sex_b.sex<-sex_a.sex", "sex_c.gender<-sex_a.sex", "sex_a.sex<-sex_a.sex",
                       "sex_d.sex<-sex_a.sex"}
        << QStringList{"sex_b.xml", "sex_c.xml", "sex_d.xml"};
    // Neither field is a source for the other, so the order of the items decides: sex_b.sex comes
    // first and stays, and the one file written is that of sex_a.
    QTest::addRow("equal counts: the first own field")
        << QStringList{"sex_b.sex", "sex_a.sex"}
        << QStringList{"sex_b.sex<-sex_b.sex", "sex_a.sex<-sex_b.sex"} << QStringList{"sex_a.xml"};
    // Keeper and changed field share an entity here, so its schema file is written even though one
    // of its fields stays as it was.
    QTest::addRow("two fields of one entity")
        << QStringList{"two_kinds.kind1", "two_kinds.kind2"}
        << QStringList{"two_kinds.kind1<-two_kinds.kind1", "two_kinds.kind2<-two_kinds.kind1"}
        << QStringList{"two_kinds.xml"};
}

void tst_FunctionCheckEnumDuplicates::repairKeepsOneAndSurvivesAReload()
{
    QFETCH(QStringList, items);
    QFETCH(QStringList, after);
    FunctionCheckEnumDuplicates check;
    SignalRecorder recorder(&check);
    // The finding is put together by hand, so the items can come in orders that a run of the check
    // would not give.
    const Problem finding(1, check.functionName(), QString(), QString(), 0, items, true, QString());
    QVERIFY(check.resolveConflicts(finding));
    // A successful repair is silent, so any signal at all fails the test.
    QCOMPARE(recorder.texts(), QStringList());
    QTEST(schemaFiles(), "files");
    for (const QString &file : schemaFiles()) {
        // Looks at each written file, which must not be writable by group or others whatever else
        // its permissions are.
        const QFile::Permissions permissions =
            QFile(m_config->path() + "/schema/" + file).permissions();
        QVERIFY(!permissions.testFlag(QFile::WriteOther) &&
                !permissions.testFlag(QFile::WriteGroup));
    }
    // In the running model, then in the model read again with the schema files.
    for (int pass = 0; pass < 2; ++pass) {
        QStringList state;
        for (const QString &item : items) {
            const QStringList parts = item.split(u'.');
            const auto origin = FunctionCheckEnumDuplicates::getBaseClass(
                DbStructCollection::init(parts.at(0))->completeFieldDescription(parts.at(1)));
            // Pairs each item with its origin, so the kept field shows itself as its own source,
            // as in "sex_a.sex<-sex_a.sex".
            state.append(item + "<-" + origin.first + u'.' + origin.second);
        }
        QCOMPARE(state, after);
        // Also runs after the second pass, so the final check below works on a model freshly read
        // from the files too.
        DbStructCollection::reset();
    }
    // The repaired model has nothing left to find among these fields.
    QStringList entities;
    for (const QString &item : items)
        entities.append(item.section(u'.', 0, 0));
    // Two items may name the same entity, as with two_kinds, which should be examined once.
    entities.removeDuplicates();
    check.checkDatabase(entities);
    QCOMPARE(recorder.texts("problem"), QStringList());
}

void tst_FunctionCheckEnumDuplicates::repairPassesOverBadItems()
{
    FunctionCheckEnumDuplicates check;
    SignalRecorder recorder(&check);
    // Between the two usable fields stand a name without a dot, one with two dots, an unknown
    // entity, a field without an enumeration and a field whose list differs.
    const QStringList items{"sex_a.sex",  "sex_b",       "a.b.c",    "nope.sex",
                            "sex_b.note", "renamed.sex", "sex_b.sex"};
    // Bad items are reported and skipped without failing the repair, as long as usable ones
    // remain.
    QVERIFY(check.resolveConflicts(
        Problem(1, check.functionName(), QString(), QString(), 0, items, true, QString())));
    // The errors follow the order of the items. The same wording covers a malformed name and a
    // field that does not fit, while an unknown entity has a message of its own.
    QCOMPARE(recorder.texts(), (QStringList{"error(Некорректное описание поля (sex_b))",
                                            "error(Некорректное описание поля (a.b.c))",
                                            "error(Сущность nope не найдена)",
                                            "error(Некорректное описание поля (sex_b.note))",
                                            "error(Некорректное описание поля (renamed.sex))"}));
    // Of the usable fields sex_a.sex comes first and is kept, so sex_b is the one entity to be
    // written.
    QCOMPARE(schemaFiles(), QStringList{"sex_b.xml"});
    // The skipped fields must keep their own definitions, note in spite of being in the same
    // entity as the changed field.
    QVERIFY(!DbStructCollection::init("sex_b")->completeFieldDescription("note").isTakenOver());
    QVERIFY(!DbStructCollection::init("renamed")->completeFieldDescription("sex").isTakenOver());
    QVERIFY(DbStructCollection::init("sex_b")->completeFieldDescription("sex").isTakenOver());
}

void tst_FunctionCheckEnumDuplicates::repairWithoutKeeperChangesNothing()
{
    FunctionCheckEnumDuplicates check;
    SignalRecorder recorder(&check);
    // Both fields take their list from sex_a.sex, which is not among the items. No listed field
    // owns its values, so there is none the others could refer to.
    QVERIFY(!check.resolveConflicts(Problem(1, check.functionName(), QString(), QString(), 0,
                                            QStringList{"sex_c.gender", "sex_d.sex"}, true,
                                            QString())));
    QCOMPARE(recorder.texts(), QStringList{"error(Нет поля, которое можно оставить: все поля берут "
                                           "значения из других сущностей)"});
    // The refusal comes before any writing, so no schema file exists.
    QCOMPARE(schemaFiles(), QStringList());
    // The fields keep the source they had, which shows that the model in memory was not touched
    // either.
    QCOMPARE(DbStructCollection::init("sex_d")->completeFieldDescription("sex").sourceEntity(),
             "sex_a");
}

void tst_FunctionCheckEnumDuplicates::repairFailsWhenTheSchemaCannotBeWritten()
{
    // A file where the schema folder should be.
    QVERIFY(TestSupport::writeFiles(m_config->path(), {{"schema", "not a folder"}}));
    // The plain file now occupying the name "schema" makes it impossible to create a folder there,
    // which forces the write to fail.
    FunctionCheckEnumDuplicates check;
    SignalRecorder recorder(&check);
    // sex_a.sex is kept as the first of two equal candidates, so it is the schema of sex_b that
    // cannot be written.
    QVERIFY(
        !check.resolveConflicts(Problem(1, check.functionName(), QString(), QString(), 0,
                                        QStringList{"sex_a.sex", "sex_b.sex"}, true, QString())));
    QCOMPARE(recorder.texts().size(), 1);
    // Compares just the beginning of the message, so the test does not depend on the text that
    // follows it.
    QVERIFY2(recorder.texts().first().startsWith(
                 "error(Не удалось записать схему sex_b: cannot create the folder"),
             qPrintable(recorder.texts().first()));
    // The running model is not left ahead of the files.
    QVERIFY(!DbStructCollection::init("sex_b")->completeFieldDescription("sex").isTakenOver());
}

// The moc output is included after this line because the Q_OBJECT class is declared in a source
// file and not in a header.
TARN_TEST_GUILESS_MAIN(tst_FunctionCheckEnumDuplicates)
#include "tst_functioncheckenumduplicates.moc"
