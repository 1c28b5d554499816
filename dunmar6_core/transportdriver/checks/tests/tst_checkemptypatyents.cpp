// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Person records on a real SQLite folder: the five kinds of damage found per record, and
// each repaired through the driver (names split, links to an existing or a new person,
// person numbers given).
#include "checktestcase.h"
#include "pgcheckdatabase.h"

#include <checks/checkemptypatyents.h>

#include <support/testclasses.h>

#include <QTest>
#include <QUuid>

namespace {

// Writes person and patient rows into a test database with plain SQL, runs CheckEmptyPatyents over
// them, and compares both the signals it emits and the rows it leaves behind. Detection tests call
// checkDatabase and compare the recorded texts, while most repair tests skip detection and hand
// resolveConflicts a finding built by the test itself. The folder, the check and the recorder come
// from the base class, and the recorder goes on collecting until it is cleared, so a second run in
// one test needs either a clear or a silent first step. The last test takes the same path on
// PostgreSQL with a check and a recorder of its own.
const QString card = QStringLiteral("patient_card");
const QString visit = QStringLiteral("patient_visit");
const QString person = QStringLiteral("person_common_data");

// Keeps a null QString apart from an empty one: null becomes the SQL word NULL, empty becomes ''.
// Several tests depend on that difference. The text goes between the quotes unchanged, so it must
// not contain an apostrophe itself.
QString literal(const QString &text)
{
    return text.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

// Each test follows one pattern: insert rows, run the check or one repair, then compare texts and
// columns. The expected values assume that the tables hold just the rows the test itself inserted,
// because many queries count or read a whole table.
class tst_CheckEmptyPatyents : public CheckTestCase<CheckEmptyPatyents>
{
    Q_OBJECT

public:
    tst_CheckEmptyPatyents() : CheckTestCase(ChecksFixture::personEntities()) {}

private Q_SLOTS:
    // Qt Test runs these slots in the order of their declaration. A slot ending in _data is not a
    // test of its own; it supplies the rows for the slot of the same name without the suffix,
    // which then runs once per row.
    void watchesEntitiesWithPersonFields();
    void findsEachKind_data();
    void findsEachKind();
    void numbersRunOnAcrossEntities();
    void rowProgressAboveOneHundredRows();
    void entitiesWithoutPersonFieldsAreSilent();
    void splitsTheSurname_data();
    void splitsTheSurname();
    void linksToTheLowestEqualPerson();
    void emptyMiddleNameMatchesOnlyNull();
    void makesANewNumberedPerson();
    void missingRequiredFieldsGiveAMessage();
    void numbersAPersonWithoutNumber();
    void renumbersASharedNumber();
    void storesNothingWhenTheNumberIsNoLongerShared();
    void failedSaveFailsTheRepair();
    void failedPersonLoadFailsTheRepair();
    void refusesBadFindings();
    void findsAndRepairsOnPostgres();

private:
    // The defaults for birthday and sex match those of insertRecord, so a person and a record
    // given the same three names also agree in birthday and count as equal for the linking repair.
    QString insertPerson(const QString &surname, const QString &name, const QString &middlename,
                         const QString &number,
                         const QString &birthday = QStringLiteral("1980-02-03"),
                         const QString &sex = QStringLiteral("1"));
    QString insertRecord(const QString &entity, const QString &surname, const QString &name,
                         const QString &middlename, const QString &personId,
                         const QString &birthday = QStringLiteral("1980-02-03"),
                         const QString &sex = QStringLiteral("1"));
    // The two helpers differ in purpose: this one gives the recorded text expected from a
    // detection run, while finding() gives a Problem object to pass to a repair.
    QString problem(int number, int kind, const QString &entity, const QString &id) const;
    Problem finding(int kind, const QString &entity, const QString &id) const;
    QStringList personRow(const QString &id) const;
    QString recordColumn(const QString &entity, const QString &column, const QString &id) const;
};

// Returns the new id even when the insert fails; the failure is only printed as a warning and
// shows up later as a failed comparison in the test.
QString tst_CheckEmptyPatyents::insertPerson(const QString &surname, const QString &name,
                                             const QString &middlename, const QString &number,
                                             const QString &birthday, const QString &sex)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    // All eight values go into one arg() call, which replaces the placeholders in a single pass,
    // so a percent sign inside a value is not taken for another placeholder. Sex is written
    // without quotes, as a number, and therefore needs its own test for null instead of literal().
    if (!m_folder->exec(
            QStringLiteral("INSERT INTO %1(id, surname, name, middlename, number, birthday, sex) "
                           "VALUES ('%2', %3, %4, %5, %6, %7, %8)")
                .arg(m_folder->table(person), id, literal(surname), literal(name),
                     literal(middlename), literal(number), literal(birthday),
                     sex.isNull() ? QStringLiteral("NULL") : sex),
            &error))
        qWarning().noquote() << error;
    return id;
}

QString tst_CheckEmptyPatyents::insertRecord(const QString &entity, const QString &surname,
                                             const QString &name, const QString &middlename,
                                             const QString &personId, const QString &birthday,
                                             const QString &sex)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Of the two patient entities used here only the card has a sex column. For a visit both the
    // column name and its value shrink to empty text, so the column list and the value list stay
    // equally long, and the sex argument is ignored.
    const bool withSex = entity == card;
    QString error;
    if (!m_folder->exec(
            QStringLiteral("INSERT INTO %1(id, surname, name, middlename, person_id, birthday%2) "
                           "VALUES ('%3', %4, %5, %6, %7, %8%9)")
                .arg(m_folder->table(entity), withSex ? QStringLiteral(", sex") : QString(), id,
                     literal(surname), literal(name), literal(middlename), literal(personId),
                     literal(birthday),
                     withSex ? QStringLiteral(", ") + (sex.isNull() ? QStringLiteral("NULL") : sex)
                             : QString()),
            &error))
        qWarning().noquote() << error;
    return id;
}

// Builds the text the recorder is expected to hold for one finding: its number, its kind and the
// record's id filed under the entity name. The data part is formatted by the recorder's own
// dataText, so expected and recorded text cannot drift apart in how they print an id.
QString tst_CheckEmptyPatyents::problem(int number, int kind, const QString &entity,
                                        const QString &id) const
{
    return QStringLiteral("problem(%1,%2,%3)")
        .arg(number)
        .arg(kind)
        .arg(SignalRecorder::dataText(QVariantMap{{entity, QVariant(QUuid(id))}}));
}

// Makes a finding without a detection run, so a repair can be tried on a record that the check
// would not report, or with a kind that does not fit. What varies is the kind and the id, stored
// under the entity name as in problem(); the description and resolution stay empty.
Problem tst_CheckEmptyPatyents::finding(int kind, const QString &entity, const QString &id) const
{
    return Problem(1, m_check->functionName(), QString(), QString(), kind,
                   QVariantMap{{entity, QVariant(QUuid(id))}}, true, QString());
}

// Gives one text per row with the columns joined by a bar, for example Петров|Пётр|<null>|8. The
// middle name's NULL is spelled out because NULL and empty text must stay distinguishable in the
// comparison.
QStringList tst_CheckEmptyPatyents::personRow(const QString &id) const
{
    return m_folder->rows(
        QStringLiteral("SELECT surname, name, ifnull(middlename, '<null>'), number FROM %1 "
                       "WHERE id = '%2'")
            .arg(m_folder->table(person), id));
}

// The column argument is pasted into the SELECT, so callers may pass a whole SQL expression, such
// as two columns joined with a bar or an ifnull() call. A plain NULL comes back as an empty
// string, which is why a test for a missing link asks for ifnull(person_id, 'none').
QString tst_CheckEmptyPatyents::recordColumn(const QString &entity, const QString &column,
                                             const QString &id) const
{
    return m_folder
        ->value(QStringLiteral("SELECT %1 FROM %2 WHERE id = '%3'")
                    .arg(column, m_folder->table(entity), id))
        .toString();
}

void tst_CheckEmptyPatyents::watchesEntitiesWithPersonFields()
{
    // person_note links to a person but shows none of its fields.
    QCOMPARE(m_check->patientEntities, (QStringList{card, visit}));
    // A visit has person fields but no sex, so the sex field has to stay null while the others are
    // filled.
    m_check->fillPatientFields(visit);
    QCOMPARE(m_check->surnameField.name(), QStringLiteral("surname"));
    QCOMPARE(m_check->surnameField.objectAlias(), QStringLiteral("a"));
    QCOMPARE(m_check->personIdField.name(), QStringLiteral("person_id"));
    QVERIFY(m_check->sexField.isNull());
    // Filling for an unknown entity must also clear what the previous call left. Otherwise the
    // fields of the visit would be used in queries on another entity.
    m_check->fillPatientFields(QStringLiteral("no_such_entity"));
    QVERIFY(m_check->surnameField.isNull());
    QVERIFY(m_check->personIdField.isNull());
}

void tst_CheckEmptyPatyents::findsEachKind_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>(
        "link"); // "own": a person numbered 12; "none": NULL; "gone": no such person
    QTest::addColumn<QString>("ownNumber");
    QTest::addColumn<QStringList>("otherNumbers");
    QTest::addColumn<QList<int>>("kinds");
    // The blank in the surname decides this kind, not the number of words: "Иванов " with a
    // trailing blank is reported, "Иванов" alone is not, even though the name column is NULL in
    // both.
    QTest::newRow("full name in the surname") << "Иванов Иван Иванович" << QString() << "own"
                                              << "12" << QStringList() << QList<int>{0};
    QTest::newRow("one word and a blank") << "Иванов " << QString() << "own"
                                          << "12" << QStringList() << QList<int>{0};
    QTest::newRow("one word") << "Иванов" << QString() << "own"
                              << "12" << QStringList() << QList<int>{};
    // An equal person exists here, but detection looks at the link alone; finding the match is
    // left to the repair.
    QTest::newRow("empty link") << "Петров"
                                << "Пётр"
                                << "none"
                                << "12" << QStringList() << QList<int>{1};
    // The person lacks a number as well, yet only the empty link is reported, because without a
    // link nothing leads from the record to that person.
    QTest::newRow("empty link, person without number")
        << "Петров"
        << "Пётр"
        << "none" << QString() << QStringList() << QList<int>{1};
    QTest::newRow("link to no person") << "Петров"
                                       << "Пётр"
                                       << "gone"
                                       << "12" << QStringList() << QList<int>{2};
    QTest::newRow("person without number") << "Петров"
                                           << "Пётр"
                                           << "own" << QString() << QStringList() << QList<int>{3};
    // The empty string is stored as '' and not as NULL, and both must count as no number.
    QTest::newRow("person with an empty number") << "Петров"
                                                 << "Пётр"
                                                 << "own"
                                                 << "" << QStringList() << QList<int>{3};
    QTest::newRow("number shared") << "Петров"
                                   << "Пётр"
                                   << "own"
                                   << "12" << QStringList{"12"} << QList<int>{4};
    // Two other persons hold the same number, but the record must give a single finding, not one
    // per duplicate.
    QTest::newRow("number shared with two others")
        << "Петров"
        << "Пётр"
        << "own"
        << "12" << QStringList{"12", "12"} << QList<int>{4};
    // Numbers are compared without their sign, so 12 and -12 count as the same number.
    QTest::newRow("number shared up to the sign") << "Петров"
                                                  << "Пётр"
                                                  << "own"
                                                  << "12" << QStringList{"-12"} << QList<int>{4};
    // Guards against comparing by prefix: 121 starts with 12 but is another number, so nothing is
    // reported.
    QTest::newRow("other numbers") << "Петров"
                                   << "Пётр"
                                   << "own"
                                   << "12" << QStringList{"13", "121"} << QList<int>{};
}

// Each row sets up one linked person, the other persons and one card record. As the card is the
// only record read, its finding carries the number 1, and an empty list of kinds means that the
// check must emit nothing at all.
void tst_CheckEmptyPatyents::findsEachKind()
{
    QFETCH(QString, surname);
    QFETCH(QString, name);
    QFETCH(QString, link);
    QFETCH(QString, ownNumber);
    QFETCH(QStringList, otherNumbers);
    QFETCH(QList<int>, kinds);
    const QString own =
        insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), ownNumber);
    for (const QString &number : std::as_const(otherNumbers))
        insertPerson(QStringLiteral("Другой"), QStringLiteral("Д"), QString(), number);
    // For "none" the id stays a null QString, which insertRecord stores as NULL. For "gone" it is
    // a fresh id that belongs to no person.
    QString linkId;
    if (link == QLatin1String("own"))
        linkId = own;
    else if (link == QLatin1String("gone"))
        linkId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString id = insertRecord(card, surname, name, QString(), linkId);
    m_check->checkDatabase({card});
    QStringList expected;
    for (int kind : std::as_const(kinds))
        expected.append(problem(1, kind, card, id));
    QCOMPARE(m_recorder->texts(), expected);
    if (!kinds.isEmpty() && kinds.first() == 0) {
        QCOMPARE(m_recorder->problems().first().description,
                 QStringLiteral("В фамилии (%1, patient_card) содержится и имя и отчество")
                     .arg(surname));
        QCOMPARE(m_recorder->problems().first().resolution,
                 QStringLiteral("Разнести в разные поля"));
        QCOMPARE(m_recorder->problems().first().source, QStringLiteral("Проверка пациентов"));
    }
    // The description names the other person's number, not the record's own. In the row with 12
    // and -12 the text must contain -12, which is why the first of the other numbers is expected
    // here.
    if (!kinds.isEmpty() && kinds.first() == 4) {
        QCOMPARE(m_recorder->problems().first().description,
                 QStringLiteral("Есть дубли номера (%1, patient_card) у разных пациентов")
                     .arg(otherNumbers.first()));
    }
}

void tst_CheckEmptyPatyents::numbersRunOnAcrossEntities()
{
    const QString numbered = insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"),
                                          QString(), QStringLiteral("5"));
    const QString first =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), QString());
    insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), numbered);
    const QString second =
        insertRecord(visit, QStringLiteral("Сидоров Сидор"), QString(), QString(), numbered);
    // An empty list stands for all watched entities, here the card and then the visit, so entity
    // progress counts to 2.
    m_check->checkDatabase({});
    const QStringList texts = m_recorder->texts();
    QCOMPARE(texts.size(), 5);
    QCOMPARE(texts.at(0), QStringLiteral("progress(prog,0,2,patient_card)"));
    // The row without a finding counts as well: the card's finding is 1 or 2.
    QVERIFY2(texts.at(1) == problem(1, 1, card, first) || texts.at(1) == problem(2, 1, card, first),
             qPrintable(texts.at(1)));
    QCOMPARE(texts.at(2), QStringLiteral("progress(prog,1,2,patient_visit)"));
    // The number counts rows read, not findings, and runs on from one entity to the next: two card
    // rows take 1 and 2, so the first visit row is 3 although it is only the second finding. The
    // ids are random, so either card row may be read first.
    QCOMPARE(texts.at(3), problem(3, 0, visit, second));
    QCOMPARE(texts.at(4), QStringLiteral("closeProgress(prog)"));
    // One entity: no entity progress; one named twice is run twice.
    m_recorder->clear();
    // orders has no person fields and drops out before progress is decided, which leaves one
    // entity and no entity progress. The numbering starts anew with each run, so the same visit
    // that was 3 before is now 1.
    m_check->checkDatabase({visit, QStringLiteral("orders")});
    QCOMPARE(m_recorder->texts(), QStringList{problem(1, 0, visit, second)});
}

// Pins the limit for row progress from both sides: 101 rows report each row and then close, 100
// rows report nothing. The visits are sound, so every signal recorded here is progress.
void tst_CheckEmptyPatyents::rowProgressAboveOneHundredRows()
{
    const QString numbered = insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"),
                                          QString(), QStringLiteral("5"));
    QStringList values;
    // All rows go into one INSERT statement, joined by commas. Each has its own id, but they share
    // one numbered person, which also shows that many records linked to the same person do not
    // make its number a duplicate.
    for (int i = 0; i < 101; ++i)
        values.append(QStringLiteral("('%1', 'Петров', 'Пётр', '%2', '1980-02-03')")
                          .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), numbered));
    QVERIFY(m_folder->exec(
        QStringLiteral("INSERT INTO %1(id, surname, name, person_id, birthday) VALUES %2")
            .arg(m_folder->table(visit), values.join(QLatin1Char(',')))));
    m_check->checkDatabase({visit});
    const QStringList progress = m_recorder->texts(QStringLiteral("progress"));
    QCOMPARE(progress.size(), 101);
    // Row progress starts at 1 and ends at the row count, unlike entity progress, which starts at
    // 0. It also uses a separate key, prog1, so that both can be shown at the same time.
    QCOMPARE(progress.first(), QStringLiteral("progress(prog1,1,101,Вывод ошибок)"));
    QCOMPARE(progress.last(), QStringLiteral("progress(prog1,101,101,Вывод ошибок)"));
    QCOMPARE(m_recorder->texts(QStringLiteral("closeProgress")),
             QStringList{"closeProgress(prog1)"});
    QVERIFY(m_recorder->problems().isEmpty());
    // One row less: no row progress.
    QVERIFY(
        m_folder->exec(QStringLiteral("DELETE FROM %1 WHERE rowid = (SELECT min(rowid) FROM %1)")
                           .arg(m_folder->table(visit))));
    // Without this the progress of the first run would still be recorded and the comparison with
    // an empty list would fail.
    m_recorder->clear();
    m_check->checkDatabase({visit});
    QCOMPARE(m_recorder->texts(), QStringList());
}

void tst_CheckEmptyPatyents::entitiesWithoutPersonFieldsAreSilent()
{
    // This damaged card makes the silence meaningful: it would be reported if the check ran on
    // entities that were not asked for. The person entity is also passed by, although it has the
    // name fields itself.
    insertRecord(card, QStringLiteral("Иванов Иван"), QString(), QString(), QString());
    m_check->checkDatabase({QStringLiteral("person_note"), QStringLiteral("orders"), person});
    QCOMPARE(m_recorder->texts(), QStringList());
}

void tst_CheckEmptyPatyents::splitsTheSurname_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("stored"); // surname|name|middlename
    QTest::addColumn<QStringList>("errors");
    // The first word stays the surname, the second becomes the name and the remaining words form
    // the middle name. Leading, trailing and repeated blanks yield no empty words, so " Иванов
    // Иван  Иванович " splits just like the text with single blanks.
    QTest::newRow("three words") << "Иванов Иван Иванович" << QString()
                                 << QStringList{"Иванов|Иван|Иванович"} << QStringList();
    QTest::newRow("double blanks") << " Иванов  Иван  Иванович " << QString()
                                   << QStringList{"Иванов|Иван|Иванович"} << QStringList();
    QTest::newRow("triple blanks")
        << "Иванов   Иван" << QString() << QStringList{"Иванов|Иван|"} << QStringList();
    // The third and fourth word are joined again with a blank, so nothing of the text is lost.
    QTest::newRow("four words keep the last two")
        << "Иванов Иван Иванович Оглы" << QString() << QStringList{"Иванов|Иван|Иванович Оглы"}
        << QStringList();
    // Splitting would overwrite a name that is already there, so the record must stay as it was
    // and an error is emitted instead.
    QTest::newRow("name already filled")
        << "Иванов Иван"
        << "Пётр" << QStringList{"Иванов Иван|Пётр|"}
        << QStringList{"error(Для разделения ФИО должна быть заполнена только фамилия (фам.: "
                       "Иванов Иван имя: Пётр от.: ))"};
}

void tst_CheckEmptyPatyents::splitsTheSurname()
{
    QFETCH(QString, surname);
    QFETCH(QString, name);
    const QString id = insertRecord(card, surname, name, QString(), QString());
    // The result is true for every row of the table, including the one whose name is already
    // filled: refusing to split is reported as an error signal but does not count as a failed
    // repair.
    QVERIFY(m_check->resolveConflicts(finding(0, card, id)));
    QTEST(m_recorder->texts(), "errors");
    // NULL is read as empty text, so a name of two words gives "Иванов|Иван|" whether the middle
    // name is stored as NULL or as ''. There is no WHERE clause because the record is the only
    // card.
    QTEST(m_folder->rows(
              QStringLiteral("SELECT surname, ifnull(name, ''), ifnull(middlename, '') FROM %1")
                  .arg(m_folder->table(card))),
          "stored");
}

// Several persons can match one record, and the repair must then choose predictably. The match
// covers the three names and the birthday but not the sex: the candidates have sex 0, 1 and 2, the
// record has 7 and is still linked.
void tst_CheckEmptyPatyents::linksToTheLowestEqualPerson()
{
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids.append(insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"),
                                QStringLiteral("Петрович"), QString::number(i + 1),
                                QStringLiteral("1980-02-03"), QString::number(i)));
    // Differs from the candidates in its birthday and must never be chosen. Its random id may well
    // be the lowest of the four, so it is kept out of the sorted list.
    insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"), QStringLiteral("Петрович"),
                 QStringLiteral("9"), QStringLiteral("1981-02-03"));
    // The ids are random, so the expected person is known only after sorting. They all have the
    // same lower-case form, so text order is the order of the ids.
    std::sort(ids.begin(), ids.end());
    // An empty link and a link to a missing person take the same way through the repair; only the
    // stored person_id differs at the start.
    for (int kind : {1, 2}) {
        const QString link =
            kind == 1 ? QString() : QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Blanks around the names are trimmed first and stored with the link.
        const QString id = insertRecord(card, QStringLiteral(" Петров"), QStringLiteral("Пётр "),
                                        QStringLiteral("Петрович"), link,
                                        QStringLiteral("1980-02-03"), QStringLiteral("7"));
        QVERIFY(m_check->resolveConflicts(finding(kind, card, id)));
        QCOMPARE(m_recorder->texts(), QStringList());
        // Both sides are compared as QUuid, so the way the id is written in the column, with or
        // without braces, does not matter.
        QCOMPARE(QUuid(recordColumn(card, QStringLiteral("person_id"), id)), QUuid(ids.first()));
        QCOMPARE(recordColumn(card, QStringLiteral("surname || '|' || name"), id),
                 QStringLiteral("Петров|Пётр"));
    }
    // Still the four persons inserted above: linking to an existing person must not create another
    // one.
    QCOMPARE(m_folder->value(QStringLiteral("SELECT count(*) FROM %1").arg(m_folder->table(person)))
                 .toInt(),
             4);
}

// Two persons differ only in '' against NULL as the middle name. The record has NULL, so it must
// get the second person whichever of the random ids is lower.
void tst_CheckEmptyPatyents::emptyMiddleNameMatchesOnlyNull()
{
    insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"), QStringLiteral(""),
                 QStringLiteral("1"));
    const QString withNull = insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"),
                                          QString(), QStringLiteral("2"));
    const QString id =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), QString());
    QVERIFY(m_check->resolveConflicts(finding(1, card, id)));
    QCOMPARE(QUuid(recordColumn(card, QStringLiteral("person_id"), id)), QUuid(withNull));
}

// No person equals the record, so the repair copies its names, birthday and sex into a new person
// and links the record to it. The new number is one above the highest in use: 41 gives 42.
void tst_CheckEmptyPatyents::makesANewNumberedPerson()
{
    insertPerson(QStringLiteral("Иной"), QStringLiteral("И"), QString(), QStringLiteral("41"));
    const QString id =
        insertRecord(card, QStringLiteral("Новиков"), QStringLiteral("Нил"), QString(), QString(),
                     QStringLiteral("1990-05-06"), QStringLiteral("2"));
    QVERIFY(m_check->resolveConflicts(finding(1, card, id)));
    const QString link = recordColumn(card, QStringLiteral("person_id"), id);
    QVERIFY(!link.isEmpty());
    QCOMPARE(m_folder->rows(
                 QStringLiteral(
                     "SELECT surname, name, ifnull(middlename, '<null>'), birthday, sex, number "
                     "FROM %1 WHERE id = '%2'")
                     .arg(m_folder->table(person), QUuid(link).toString(QUuid::WithoutBraces))),
             QStringList{"Новиков|Нил|<null>|1990-05-06|2|42"});
    // Checked again: nothing left.
    m_check->checkDatabase({card});
    // The recorder was not cleared after the repair, so the empty list proves two things: the
    // repair emitted nothing, and the record no longer gives a finding.
    QCOMPARE(m_recorder->texts(), QStringList());
}

void tst_CheckEmptyPatyents::missingRequiredFieldsGiveAMessage()
{
    const QString id = insertRecord(card, QStringLiteral("Новиков"), QString(), QString(),
                                    QString(), QStringLiteral("1990-05-06"), QString());
    // The record has neither name nor sex, so no person can be made from it. That is told to the
    // user as a message, and the repair still returns true; the checks below make sure that
    // neither a link nor a person was stored.
    QVERIFY(m_check->resolveConflicts(finding(1, card, id)));
    const QStringList texts = m_recorder->texts();
    QCOMPARE(texts.size(), 1);
    // Only the start is compared: surname, empty name and empty sex. How the birthday is printed
    // after them is left open.
    QVERIFY2(texts.first().startsWith(
                 QStringLiteral("message(У пациента должно быть обязательно заполнено: фамилия, "
                                "имя, пол, дата рождения (Новиков, , , ")),
             qPrintable(texts.first()));
    QCOMPARE(recordColumn(card, QStringLiteral("ifnull(person_id, 'none')"), id),
             QStringLiteral("none"));
    QCOMPARE(m_folder->value(QStringLiteral("SELECT count(*) FROM %1").arg(m_folder->table(person)))
                 .toInt(),
             0);
}

void tst_CheckEmptyPatyents::numbersAPersonWithoutNumber()
{
    insertPerson(QStringLiteral("Иной"), QStringLiteral("И"), QString(), QStringLiteral("7"));
    // An equal person with a lower id is not the one repaired: the record's own person is.
    const QString own =
        insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), QString());
    const QString id =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), own);
    QVERIFY(m_check->resolveConflicts(finding(3, card, id)));
    QCOMPARE(m_recorder->texts(), QStringList());
    // The highest number in use is 7, so this person gets 8. The link and the count of persons are
    // compared next because the repair must change the existing person and not put a new one in
    // its place.
    QCOMPARE(personRow(own), QStringList{"Петров|Пётр|<null>|8"});
    QCOMPARE(QUuid(recordColumn(card, QStringLiteral("person_id"), id)), QUuid(own));
    QCOMPARE(m_folder->value(QStringLiteral("SELECT count(*) FROM %1").arg(m_folder->table(person)))
                 .toInt(),
             2);
}

// Only the person linked to the record gets a new number; the one it collided with keeps -7. With
// 7 and -7 in use, the next number is 8.
void tst_CheckEmptyPatyents::renumbersASharedNumber()
{
    const QString other =
        insertPerson(QStringLiteral("Иной"), QStringLiteral("И"), QString(), QStringLiteral("-7"));
    const QString own = insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(),
                                     QStringLiteral("7"));
    const QString id =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), own);
    QVERIFY(m_check->resolveConflicts(finding(4, card, id)));
    QCOMPARE(m_recorder->texts(), QStringList());
    QCOMPARE(personRow(own), QStringList{"Петров|Пётр|<null>|8"});
    QCOMPARE(personRow(other), QStringList{"Иной|И|<null>|-7"});
}

// A finding may be out of date by the time it is repaired. Here 7 is held by one person only, as
// 70 is a different number, so the repair has to look again, leave everything alone and still
// return true.
void tst_CheckEmptyPatyents::storesNothingWhenTheNumberIsNoLongerShared()
{
    insertPerson(QStringLiteral("Иной"), QStringLiteral("И"), QString(), QStringLiteral("70"));
    const QString own = insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(),
                                     QStringLiteral("7"));
    const QString id =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), own);
    // The modification time is kept for comparison because the number alone would not show whether
    // the person had been written again with the same values.
    const QString changed =
        m_folder
            ->value(QStringLiteral("SELECT date_time_mod FROM %1 WHERE id = '%2'")
                        .arg(m_folder->table(person), own))
            .toString();
    QVERIFY(m_check->resolveConflicts(finding(4, card, id)));
    QCOMPARE(personRow(own), QStringList{"Петров|Пётр|<null>|7"});
    QCOMPARE(m_folder
                 ->value(QStringLiteral("SELECT date_time_mod FROM %1 WHERE id = '%2'")
                             .arg(m_folder->table(person), own))
                 .toString(),
             changed);
}

void tst_CheckEmptyPatyents::failedSaveFailsTheRepair()
{
    // Equal to the first record below, so that repair only has to update the card with a link and
    // needs no new person.
    const QString own =
        insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), QString());
    const QString id =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), QString());
    const QString split =
        insertRecord(card, QStringLiteral("Иванов Иван"), QString(), QString(), own);
    const QString unnumbered =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), own);
    // Every write of the folder's tables fails from now on.
    for (const QString &entity : {card, person})
        QVERIFY(m_folder->exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE UPDATE ON %2 BEGIN "
                                              "SELECT RAISE(ABORT, 'refused'); END")
                                   .arg(entity, m_folder->table(entity))));
    // The order of these three calls fixes the positions in the error list: the link and the split
    // fail while saving the card, the numbering fails while saving the person.
    QVERIFY(!m_check->resolveConflicts(finding(1, card, id)));
    QVERIFY(!m_check->resolveConflicts(finding(0, card, split)));
    QVERIFY(!m_check->resolveConflicts(finding(3, card, unnumbered)));
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 3);
    QVERIFY2(errors.at(0).startsWith(QStringLiteral("error(Ошибка сохранения patient_card ")),
             qPrintable(errors.at(0)));
    QVERIFY2(errors.at(2).startsWith(QStringLiteral("error(Ошибка сохранения person_common_data ")),
             qPrintable(errors.at(2)));
    // The surname must still be unsplit after the failed save.
    QCOMPARE(recordColumn(card, QStringLiteral("surname"), split), QStringLiteral("Иванов Иван"));
}

void tst_CheckEmptyPatyents::failedPersonLoadFailsTheRepair()
{
    const QString own =
        insertPerson(QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), QString());
    const QString id =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), own);
    // Removing the persons after the record was inserted leaves its link pointing to nothing.
    // Kinds 3 and 4 both start by loading that person, so both must stop there with a single
    // error.
    QVERIFY(m_folder->exec(QStringLiteral("DELETE FROM %1").arg(m_folder->table(person))));
    for (int kind : {3, 4}) {
        m_recorder->clear();
        QVERIFY(!m_check->resolveConflicts(finding(kind, card, id)));
        QCOMPARE(m_recorder->texts(QStringLiteral("error")).size(), 1);
        QVERIFY(m_recorder->texts().first().startsWith(
            QStringLiteral("error(Ошибка при загрузке данных из person_common_data (")));
    }
    // Nothing was stored under the link.
    QCOMPARE(m_folder->value(QStringLiteral("SELECT count(*) FROM %1").arg(m_folder->table(person)))
                 .toInt(),
             0);
}

// A default Problem and one for an id that does not exist must both be refused, and together they
// emit one error.
void tst_CheckEmptyPatyents::refusesBadFindings()
{
    QVERIFY(!m_check->resolveConflicts(Problem()));
    QVERIFY(!m_check->resolveConflicts(finding(0, card, QUuid::createUuid().toString())));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")).size(), 1);
    const QString id =
        insertRecord(card, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(), QString());
    // The record exists this time, so the refusal comes from the unknown kind and not from a
    // failed load.
    QVERIFY(!m_check->resolveConflicts(finding(9, card, id)));
}

void tst_CheckEmptyPatyents::findsAndRepairsOnPostgres()
{
    // The central database keeps numbers as text too: the sign-blind comparison must run there.
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    PgCheckDatabase central;
    QString error;
    QVERIFY2(central.open(server, {person, card}, &error), qPrintable(error));
    const PgTestDatabase &pg = central.pg();
    // The ids are fixed, unlike in the other tests, so each one can be named in the expected map
    // and in the SQL below. Ids ending in a1 and up belong to cards, the low ones to persons.
    const QString numbered = QStringLiteral("00000000-0000-0000-0000-000000000001");
    const QString shared = QStringLiteral("00000000-0000-0000-0000-000000000002");
    const QString sharedOther = QStringLiteral("00000000-0000-0000-0000-000000000003");
    const QString unnumbered = QStringLiteral("00000000-0000-0000-0000-000000000004");
    const QString fullName = QStringLiteral("00000000-0000-0000-0000-0000000000a1");
    const QString sharing = QStringLiteral("00000000-0000-0000-0000-0000000000a2");
    const QString noNumber = QStringLiteral("00000000-0000-0000-0000-0000000000a3");
    const QString sound = QStringLiteral("00000000-0000-0000-0000-0000000000a4");
    // The full name and the sound card both link to the person numbered 5, which is no duplicate,
    // since one person holds the number. The numbers 7 and -7 form the shared pair.
    QVERIFY2(
        pg.exec(
            QStringLiteral(
                "INSERT INTO public.person_common_data(id, surname, name, number, birthday) VALUES "
                "('%1', 'Петров', 'Пётр', '5', '1980-02-03'), ('%2', 'Сидоров', 'Сидор', '7', "
                "'1980-02-03'), ('%3', 'Иной', 'И', '-7', '1980-02-03'), "
                "('%4', 'Новиков', 'Нил', NULL, '1980-02-03');"
                "INSERT INTO public.patient_card(id, surname, name, person_id, birthday, sex) "
                "VALUES "
                "('%5', 'Иванов Иван Иванович', NULL, '%1', '1980-02-03', 1), "
                "('%6', 'Сидоров', 'Сидор', '%2', '1980-02-03', 1), "
                "('%7', 'Новиков', 'Нил', '%4', '1980-02-03', 1), "
                "('%8', 'Петров', 'Пётр', '%1', '1980-02-03', 1)")
                .arg(numbered, shared, sharedOther, unnumbered, fullName, sharing, noNumber, sound),
            &error),
        qPrintable(error));
    // A number that is no number is compared as text, not cast (which would fail the query).
    QVERIFY2(
        pg.exec(
            QStringLiteral(
                "INSERT INTO public.person_common_data(id, surname, name, number, birthday) VALUES "
                "('00000000-0000-0000-0000-000000000005', 'Буквин', 'Б', 'A-1', '1980-02-03'), "
                "('00000000-0000-0000-0000-000000000006', 'Буквин', 'В', 'B-1', '1980-02-03');"
                "INSERT INTO public.patient_card(id, surname, name, person_id, birthday, sex) "
                "VALUES "
                "('00000000-0000-0000-0000-0000000000a5', 'Буквин', 'Б', "
                "'00000000-0000-0000-0000-000000000005', '1980-02-03', 1)"),
            &error),
        qPrintable(error));
    CheckEmptyPatyents check(central.driver());
    SignalRecorder recorder(&check);
    check.checkDatabase({card});
    // Tested before the findings: had the number comparison failed on A-1 or B-1, the query error
    // would show up here.
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    // Keyed by record id, so the comparison does not depend on the order in which the server
    // returns rows. The sound card and the one linked to A-1 must be absent.
    QMap<QString, int> kinds;
    for (const Problem &problem : recorder.problems())
        kinds.insert(
            QUuid(problem.data.toMap().value(card).toUuid()).toString(QUuid::WithoutBraces),
            problem.kind);
    QCOMPARE(kinds, (QMap<QString, int>{{fullName, 0}, {sharing, 4}, {noNumber, 3}}));
    // The persons numbered anew get the next numbers of the central database, in repair order.
    QStringList renumbered;
    // The findings recorded above are passed on unchanged, so detection and repair must agree on
    // the data they carry. The order of the two renumbered persons is noted because it decides who
    // gets 8 and who gets 9.
    for (const Problem &problem : recorder.problems()) {
        QVERIFY2(check.resolveConflicts(problem), qPrintable(problem.description));
        if (problem.kind == 3 || problem.kind == 4)
            renumbered.append(problem.kind == 3 ? unnumbered : shared);
    }
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    QCOMPARE(recorder.texts(QStringLiteral("message")), QStringList());
    QCOMPARE(
        pg.scalar(QStringLiteral(
                      "SELECT surname || '|' || name || '|' || middlename FROM public.patient_card "
                      "WHERE id = '%1'")
                      .arg(fullName))
            .toString(),
        QStringLiteral("Иванов|Иван|Иванович"));
    // Lists the numbers in the order of the ids filled in, not in table order. The pattern '_-1'
    // means any one character followed by -1 and leaves out A-1 and B-1, while -7 stays in.
    const QString numbers =
        QStringLiteral("SELECT string_agg(coalesce(number, '<null>'), ',' ORDER BY array_position("
                       "ARRAY['%1', '%2', '%3', '%4']::uuid[], id)) FROM public.person_common_data "
                       "WHERE number NOT LIKE '_-1'");
    // The first two persons keep 5 and -7. The highest number without its sign is 7, so the
    // repairs give 8 and then 9, the second one already counting the first.
    QCOMPARE(pg.scalar(numbers.arg(numbered, sharedOther, renumbered.value(0), renumbered.value(1)))
                 .toString(),
             QStringLiteral("5,-7,8,9"));
    recorder.clear();
    // A second run must be silent, which shows that the repairs caused no new findings, such as a
    // number given twice.
    check.checkDatabase({card});
    QCOMPARE(recorder.texts(), QStringList());
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates for it has to be included here, after the class.
TARN_TEST_GUILESS_MAIN(tst_CheckEmptyPatyents)
#include "tst_checkemptypatyents.moc"
