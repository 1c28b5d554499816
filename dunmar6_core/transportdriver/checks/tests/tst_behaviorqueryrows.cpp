// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Each shape of the behaviour rules' queries run as real rows, on a SQLite folder and on the
// test PostgreSQL: the check finds the field, and the repair writes the values the rule gives
// (or, where the rule cannot be derived, reports it and writes nothing).
#include "foldertestcase.h"
#include "pgcheckdatabase.h"
#include "shapemodel.h"

#include <checks/checkbehaviorfields.h>

#include <krcore/dataobject.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/testclasses.h>

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>

#include <functional>

using ChecksFixture::uuid;

namespace {

// One database as the cases use it: the checked driver, its table names and plain SQL.
struct Site
{
    // Stays null until openFilled() has finished; the cases test it to learn whether they may go
    // on.
    kr::SqlBase *driver = nullptr;
    std::function<QString(const QString &)> table;
    std::function<bool(const QString &, QString *)> exec;
    // Gives one text per row with the columns joined by "|", so the same expected lists serve both
    // databases.
    std::function<QStringList(const QString &)> rows;
};

// A null column becomes an empty text, so null and an empty string look alike in the expected
// lists. A failed query gives a single "failed: ..." row, which makes the comparison in the test
// fail and show the database's reason.
QStringList rowsOf(QSqlDatabase db, const QString &sql)
{
    QStringList result;
    QSqlQuery query(db);
    if (!query.exec(sql))
        return {QStringLiteral("failed: ") + query.lastError().text()};
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns.append(query.isNull(i) ? QString() : query.value(i).toString());
        result.append(columns.join(QLatin1Char('|')));
    }
    return result;
}

} // namespace

class tst_BehaviorQueryRows : public FolderTestCase
{
    Q_OBJECT

public:
    // The plug-ins are loaded because half of the rows run on PostgreSQL through a connection.
    tst_BehaviorQueryRows() : FolderTestCase(ShapeModel::entities(), Plugins::Loaded) {}

private Q_SLOTS:
    void repairsEachShape_data();
    void repairsEachShape();
    void oneRecordsValue_data();
    void oneRecordsValue();
    void precedingRowOfOneRecord_data();
    void precedingRowOfOneRecord();
    void failedUpdateWritesNothingFurther_data();
    void failedUpdateWritesNothingFurther();
    void inheritedFieldsLikeOwnOnes_data();
    void inheritedFieldsLikeOwnOnes();

private:
    // The site of the current row: the folder, or the emptied database on the server.
    bool openSite(const QString &database, const TestSupport::PostgresAddress &server, Site *site);
    // The site with the rows inserted; no driver when the test failed or was skipped.
    void openFilled(const QString &database, const QStringList &inserts, Site *site);
    // Null until the first PostgreSQL row needs it, then kept for the later ones, as making a
    // database and its tables for each row would be slow. Rows left by an earlier case are removed
    // in openSite().
    std::unique_ptr<PgCheckDatabase> m_central;
};

bool tst_BehaviorQueryRows::openSite(const QString &database,
                                     const TestSupport::PostgresAddress &server, Site *site)
{
    if (database == QLatin1String("sqlite")) {
        // The lambdas below hold this raw pointer, so a site is usable only until cleanup()
        // destroys the folder. Qt Test runs init() for each data row, so the SQLite cases need no
        // emptying.
        ChecksFixture::Folder *folder = m_folder.get();
        site->driver = folder->driver();
        site->table = [folder](const QString &entity) { return folder->table(entity); };
        site->exec = [folder](const QString &sql, QString *error) {
            return folder->exec(sql, error);
        };
        site->rows = [folder](const QString &sql) { return folder->rows(sql); };
        return true;
    }
    // One database for every case, its tables made once by the driver and emptied (with the
    // refusing trigger a case adds) before each case.
    QString error;
    // The list serves both to make the tables and to empty them. An entity that a case fills must
    // be here, or its table would not be made on the server.
    const QStringList entities{
        QStringLiteral("sh_meter"), QStringLiteral("sh_reading"),   QStringLiteral("sh_dose"),
        QStringLiteral("sh_exam"),  QStringLiteral("sh_exam_line"), QStringLiteral("sh_loose"),
        QStringLiteral("sh_flag"),  QStringLiteral("sh_base"),      QStringLiteral("sh_derived")};
    if (!m_central) {
        // The database is moved into the member only once it has opened. After a failure m_central
        // stays null, so the next PostgreSQL row tries again instead of using a half-made
        // database.
        auto central = std::make_unique<PgCheckDatabase>();
        if (!central->open(server, entities, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        m_central = std::move(central);
    } else {
        QStringList tables;
        // The tables go into one TRUNCATE, which PostgreSQL also accepts when they refer to one
        // another by foreign keys; emptied singly, a referenced table would be refused.
        for (const QString &entity : entities)
            tables.append(QStringLiteral("public.") + entity);
        // Without IF EXISTS, whose notices the server prints for each case.
        if (!m_central->pg().exec(
                QStringLiteral("DO $$ BEGIN IF to_regprocedure('public.refuse_one()') IS NOT NULL "
                               "THEN DROP TRIGGER refuse_one ON public.sh_flag; "
                               "DROP FUNCTION public.refuse_one(); END IF; END $$; TRUNCATE %1")
                    .arg(tables.join(QStringLiteral(", "))),
                &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
    }
    // The address is stable because m_central owns the object on the heap and is not replaced once
    // set, so the lambdas may keep the pointer.
    const PgTestDatabase *pg = &m_central->pg();
    site->driver = m_central->driver();
    site->table = [](const QString &entity) { return QStringLiteral("public.") + entity; };
    site->exec = [pg](const QString &sql, QString *reason) { return pg->exec(sql, reason); };
    // The connection is looked up by name at each call, so the site stores no database handle of
    // its own.
    site->rows = [pg](const QString &sql) {
        return rowsOf(QSqlDatabase::database(pg->connectionName()), sql);
    };
    return true;
}

// Statements name tables as {entity}; ids are written u<n>, values as SQL.
static QString expand(const QString &sql, const Site &site)
{
    QString result = sql;
    // Turns {sh_flag} into the name the site gives it, for example public.sh_flag on PostgreSQL.
    static const QRegularExpression table(QStringLiteral("\\{(\\w+)\\}"));
    // The word boundaries make u12 one id and not u1 followed by a 2, and leave names such as
    // sh_dose alone. A text value that is itself written like u5 would be replaced too, so the
    // inserted texts must avoid that form.
    static const QRegularExpression id(QStringLiteral("\\bu(\\d+)\\b"));
    QRegularExpressionMatch match;
    // Each replacement changes the length of the text, so the search starts again from the
    // beginning. The loop ends because a table name brings in no new braces; the one below relies
    // likewise on a uuid containing no letter u.
    while ((match = table.match(result)).hasMatch())
        result.replace(match.capturedStart(), match.capturedLength(),
                       site.table(match.captured(1)));
    while ((match = id.match(result)).hasMatch())
        result.replace(match.capturedStart(), match.capturedLength(),
                       QLatin1Char('\'') + uuid(match.captured(1).toInt()) + QLatin1Char('\''));
    return result;
}

void tst_BehaviorQueryRows::openFilled(const QString &database, const QStringList &inserts,
                                       Site *site)
{
    TestSupport::PostgresAddress server;
    if (database == QLatin1String("postgres"))
        TARN_REQUIRE_POSTGRES(server);
    // QVERIFY and the skip leave only this function, not the test that called it. The work is
    // therefore done on a local site, and the caller's copy is assigned last, after every insert
    // has succeeded; until then its driver is null.
    Site opened;
    QVERIFY(openSite(database, server, &opened));
    for (const QString &sql : inserts) {
        QString error;
        QVERIFY2(opened.exec(expand(sql, opened), &error), qPrintable(error));
    }
    *site = opened;
}

// Three meters' readings: 1-3 numbered 1, 2, 3; 4-7 numbered 1, 3, 4, 5 with no value at 6;
// 8 and 9 both numbered 1, then 10.
static QStringList readingRows()
{
    return {"INSERT INTO {sh_meter}(id, title) VALUES (u100, 'a'), (u101, 'b'), (u102, 'c')",
            "INSERT INTO {sh_reading}(id, meter_id, read_date, row_number, value) VALUES "
            "(u1, u100, '2026-01-01', 1, 10), (u2, u100, '2026-01-02', 2, 20), (u3, u100, "
            "'2026-01-03', 3, 30), "
            "(u4, u101, '2026-01-01', 1, 40), (u5, u101, '2026-01-05', 3, 50), (u6, u101, "
            "'2026-01-06', 4, NULL), "
            "(u7, u101, '2026-01-07', 5, 70), (u8, u102, '2026-01-01', 1, 80), (u9, u102, "
            "'2026-01-01', 1, 90), "
            "(u10, u102, '2026-01-02', 2, 100)"};
}

void tst_BehaviorQueryRows::repairsEachShape_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("inserts");
    // After the repair: "id number|value", by id; the rows of a rule that cannot be derived
    // keep their values.
    QTest::addColumn<QStringList>("expected");
    // False where the check must report an error in place of a finding.
    QTest::addColumn<bool>("derived");

    const QStringList readings = readingRows();
    // The dose of person 901 on day 9 is a decoy: it falls exactly on the day of exam 11, which
    // belongs to person 900. A rule that ignored the person would give 9.5 there instead of 2.5.
    const QStringList doses{
        "INSERT INTO {sh_dose}(id, person_id, dose_day, dose, \"2nd_dose\") VALUES (u1, u900, 1, "
        "1.5, 15), "
        "(u2, u900, 10, 2.5, 25), (u3, u900, 20, 3.5, 35), (u4, u901, 9, 9.5, 95)"};
    QStringList exams = doses;
    // Against the doses on days 1, 10 and 20, exam 11 on day 9 is nearest to day 10, exam 12 on
    // day 18 to day 20, and exam 13 on day 2 to day 1. Exam 14 belongs to a person without doses
    // and gets no value.
    exams
        << "INSERT INTO {sh_exam}(id, person_id, exam_day) VALUES (u11, u900, 9), (u12, u900, 18), "
           "(u13, u900, 2), (u14, u902, 5)";
    QStringList lines = exams;
    lines << "INSERT INTO {sh_exam_line}(id, exam_id, line_date, row_number, line_day) VALUES "
             "(u21, u11, '2026-01-01', 1, 10), (u22, u11, '2026-01-02', 2, 20), (u23, u11, "
             "'2026-01-03', 3, 5), "
             "(u24, u14, '2026-01-01', 1, 9)";
    // A meter titled 'x' does exist, so the untouched marks show that the rule was not applied,
    // not that its condition found nothing.
    const QStringList loose{"INSERT INTO {sh_meter}(id, title) VALUES (u100, 'x'), (u101, 'y')",
                            "INSERT INTO {sh_loose}(id, mark) VALUES (u1, 'kept'), (u2, NULL)"};
    const QStringList flags{"INSERT INTO {sh_flag}(id, kind) VALUES (u1, 1), (u2, 2), (u3, 3)"};

    for (const char *database : {"sqlite", "postgres"}) {
        // Starts a row with the database name already streamed in as the first column, so the
        // values that follow begin with the entity.
        auto row = [database](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", database, name) << QString::fromLatin1(database);
        };
        // Row 5 is numbered 3 after a row numbered 1 and still gets 40: the preceding row is found
        // by order, not by subtracting one. Row 7 stays empty because the row before it has no
        // value. Row 10 follows two rows numbered 1 and takes 90, the value of record 9.
        row("preceding row") << "sh_reading"
                             << "prev_value" << readings
                             << QStringList{"1|",   "2|10", "3|20", "4|", "5|40",
                                            "6|50", "7|",   "8|",   "9|", "10|90"}
                             << true;
        row("nearest") << "sh_exam"
                       << "nearest_dose" << exams
                       << QStringList{"11|2.5", "12|3.5", "13|1.5", "14|"} << true;
        row("source field starting with a digit")
            << "sh_exam"
            << "second_dose" << exams << QStringList{"11|25", "12|35", "13|15", "14|"} << true;
        row("curr through a link")
            << "sh_exam_line"
            << "line_dose" << lines << QStringList{"21|2.5", "22|3.5", "23|", "24|"} << true;
        row("group without a main entity")
            << "sh_loose"
            << "mark" << loose << QStringList{"1|kept", "2|"} << false;
        row("or on top") << "sh_flag"
                         << "status" << flags << QStringList{"1|hit", "2|hit", "3|"} << true;
    }
}

// Checks the entity, repairs the finding for the tested field, checks again and at last reads the
// table. A rule that cannot be derived is not repaired at all, and the table must then be as it
// was inserted.
void tst_BehaviorQueryRows::repairsEachShape()
{
    QFETCH(QString, database);
    QFETCH(QString, entity);
    QFETCH(QString, field);
    QFETCH(QStringList, inserts);
    QFETCH(QStringList, expected);
    QFETCH(bool, derived);
    Site site;
    openFilled(database, inserts, &site);
    if (!site.driver)
        return;
    CheckBehaviorFields check(site.driver);
    // Declared after the check, so it is destroyed first. In the other order the check would
    // delete its child, an object on the stack.
    SignalRecorder recorder(&check);
    // The fields of the entity that the check names.
    auto named = [&recorder] {
        QStringList fields;
        for (const Problem &problem : recorder.problems())
            fields.append(problem.data.toMap().value(QStringLiteral("field_name")).toString());
        return fields;
    };
    check.checkDatabase({entity});
    if (derived) {
        QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
        // named() adds one entry per problem, so the position in it is also the position in
        // problems(). The search is needed because sh_exam has rules on two fields and may give a
        // finding for the other one as well.
        const int found = int(named().indexOf(field));
        QVERIFY2(found >= 0, qPrintable(named().join(QLatin1Char(','))));
        QVERIFY(check.resolveConflicts(recorder.problems().at(found)));
        QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
        // Repaired: the check no longer names the field.
        recorder.clear();
        check.checkDatabase({entity});
        QVERIFY(!named().contains(field));
    } else {
        // The error must be there and no finding with it, so that nothing is offered for repair.
        QVERIFY(!recorder.texts(QStringLiteral("error")).isEmpty());
        QCOMPARE(recorder.problems().size(), 0);
    }
    const QStringList stored = site.rows(
        QStringLiteral("SELECT id, %1 FROM %2 ORDER BY id").arg(field, site.table(entity)));
    // Shortens each stored row for the comparison: the last group of the uuid is read as a number,
    // which drops its leading zeros, and the rest after the first "|" is kept whole. The id of
    // record 10 with the value 90 becomes "10|90".
    QStringList numbered;
    for (const QString &row : stored)
        numbered.append(
            QString::number(
                row.section(QLatin1Char('|'), 0, 0).section(QLatin1Char('-'), -1).toInt()) +
            QLatin1Char('|') + row.section(QLatin1Char('|'), 1));
    QCOMPARE(numbered, expected);
}

// One record's value, the query restricted to the given ids by the IN literal that the SQL
// writer's literal maker writes (a quote in an id stays inside its literal).
void tst_BehaviorQueryRows::oneRecordsValue_data()
{
    QTest::addColumn<QString>("database");
    // The ids are passed both as QUuid and as text, since the restriction accepts variants of
    // either kind.
    QTest::addColumn<QVariantList>("ids");
    QTest::addColumn<QString>("expected");
    // True when the call must raise no error signal.
    QTest::addColumn<bool>("quiet");
    // The object's own value, expected back when the rule gives nothing for the record.
    const QString stored = QStringLiteral("stored");
    for (const char *database : {"sqlite", "postgres"}) {
        auto row = [database](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", database, name) << QString::fromLatin1(database);
        };
        row("kind 1 of either") << QVariantList{QUuid(uuid(1))} << "hit" << true;
        row("kind 2, id as text") << QVariantList{uuid(2)} << "hit" << true;
        row("kind 3") << QVariantList{QUuid(uuid(3))} << stored << true;
        // Record 3 does not meet the condition and record 1 does, so one matching id is enough to
        // give "hit".
        row("two ids, one matching")
            << QVariantList{QUuid(uuid(3)), QUuid(uuid(1))} << "hit" << true;
        // PostgreSQL refuses the text as a uuid; SQLite finds no such id. Pasted, it would
        // match every record.
        row("a quote in an id") << QVariantList{QStringLiteral("x') OR ('1'='1")} << stored
                                << (QLatin1String(database) == QLatin1String("sqlite"));
    }
}

// Calls getBehVal() directly, without a check or a repair before it, so the ids are the sole
// restriction on the rule's query.
void tst_BehaviorQueryRows::oneRecordsValue()
{
    QFETCH(QString, database);
    QFETCH(QVariantList, ids);
    QFETCH(QString, expected);
    QFETCH(bool, quiet);
    Site site;
    openFilled(database,
               {QStringLiteral("INSERT INTO {sh_flag}(id, kind) VALUES (u1, 1), (u2, 2), (u3, 3)")},
               &site);
    if (!site.driver)
        return;
    const QString entity = QStringLiteral("sh_flag");
    const kr::KoDbStruct *description = kr::DbStructCollection::init(entity);
    QList<kr::BehaviorInfo> rules =
        description->getFieldBehaviors(true).value(QStringLiteral("status"));
    kr::DataObject object(entity);
    // Gives the object a value that no rule produces, so that a fallback to it can be told from a
    // result of the rule.
    object.setFieldData(QStringLiteral("status"), QStringLiteral("stored"));
    CheckBehaviorFields check(site.driver);
    SignalRecorder recorder(&check);
    QList<QVariant> restriction = ids;
    QCOMPARE(
        check.getBehVal(description, &object, QStringLiteral("status"), rules, entity, restriction)
            .toString(),
        expected);
    QCOMPARE(recorder.texts(QStringLiteral("error")).isEmpty(), quiet);
    // The three records must still be there, whatever text was passed as an id.
    QCOMPARE(site.rows(expand(QStringLiteral("SELECT kind FROM {sh_flag} ORDER BY kind"), site)),
             (QStringList{"1", "2", "3"}));
}

// Reading one record gives the value that reading every record gives it: the value of the row
// before it in its own group, nothing for a group's first row.
void tst_BehaviorQueryRows::precedingRowOfOneRecord_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("record");
    // "none": no preceding row, so no value from the rule.
    QTest::addColumn<QString>("expected");
    for (const char *database : {"sqlite", "postgres"}) {
        auto row = [database](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", database, name) << QString::fromLatin1(database);
        };
        row("first of a group") << 1 << "none";
        row("second") << 2 << "10";
        row("third") << 3 << "20";
        row("first of the next group") << 4 << "none";
        row("after a gap in the numbers") << 5 << "40";
        // A preceding row exists but holds null, which differs from "none", where there is no such
        // row.
        row("preceding row without a value") << 7 << "<null>";
        // Records 8 and 9 are both numbered 1, so neither counts as preceding the other.
        row("numbered like another first row") << 9 << "none";
        row("after two rows numbered alike") << 10 << "90";
    }
}

// Compares two ways to the same value: getBehValList() with no ids, which answers for the whole
// table as a map by id, and getBehVal() for one id. Both are held against one expected text, so
// they cannot drift apart.
void tst_BehaviorQueryRows::precedingRowOfOneRecord()
{
    QFETCH(QString, database);
    QFETCH(int, record);
    QFETCH(QString, expected);
    Site site;
    openFilled(database, readingRows(), &site);
    if (!site.driver)
        return;
    const QString entity = QStringLiteral("sh_reading");
    const QString field = QStringLiteral("prev_value");
    const kr::KoDbStruct *description = kr::DbStructCollection::init(entity);
    QList<kr::BehaviorInfo> rules = description->getFieldBehaviors(true).value(field);
    CheckBehaviorFields check(site.driver);
    SignalRecorder recorder(&check);
    // Writes null as a text of its own, because toString() would make it look like an empty value.
    auto shown = [](const QVariant &value) {
        return value.isNull() ? QStringLiteral("<null>") : value.toString();
    };

    // An empty id list, so the query is not restricted to particular records.
    QList<QVariant> scratch;
    const QMap<QString, QVariant> all =
        check.getBehValList(description, field, rules, entity, scratch);
    const QString key = uuid(record);
    // Asks contains() first, since value() returns the same invalid variant for a missing key as
    // for a key without a value.
    QCOMPARE(all.contains(key) ? shown(all.value(key)) : QStringLiteral("none"), expected);

    // The object's own value stands where the rule gives nothing.
    kr::DataObject object(entity);
    // The fallback is the very text that the expected column uses for "no preceding row", so that
    // column fits both calls.
    const QString kept = QStringLiteral("none");
    object.setFieldData(field, kept);
    QList<QVariant> ids{QUuid(key)};
    QCOMPARE(shown(check.getBehVal(description, &object, field, rules, entity, ids)), expected);
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
}

// A repair of 2 500 records is written in batches of 1 000; a record the database refuses
// stops it in the second batch: the first batch stays written, nothing after it is written,
// and the repair answers false with the database's reason.
void tst_BehaviorQueryRows::failedUpdateWritesNothingFurther_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("refused"); // 0: none
    QTest::addColumn<bool>("repaired");
    // How many records must hold the new value afterwards.
    QTest::addColumn<int>("written");
    for (const char *database : {"sqlite", "postgres"}) {
        auto row = [database](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", database, name) << QString::fromLatin1(database);
        };
        row("every batch written") << 0 << true << 2500;
        // Record 1 500 lies in the second batch, 1 001 to 2 000. Records 1 001 to 1 499 precede it
        // there but must not stay written either, so the count is 1 000 and not 1 499.
        row("record 1 500 refused") << 1500 << false << 1000;
    }
}

void tst_BehaviorQueryRows::failedUpdateWritesNothingFurther()
{
    QFETCH(QString, database);
    QFETCH(int, refused);
    QFETCH(bool, repaired);
    QFETCH(int, written);
    const int records = 2500;
    QStringList values;
    // Each record gets kind 1 and no status, so the rule wants "hit" for all of them and the
    // repair has 2 500 records to write.
    for (int n = 1; n <= records; ++n)
        values.append(QStringLiteral("('%1', 1)").arg(uuid(n)));
    Site site;
    openFilled(
        database,
        {QStringLiteral("INSERT INTO {sh_flag}(id, kind) VALUES ") + values.join(QLatin1Char(','))},
        &site);
    if (!site.driver)
        return;
    CheckBehaviorFields check(site.driver);
    SignalRecorder recorder(&check);
    check.checkDatabase({QStringLiteral("sh_flag")});
    // The check gives one finding for the field, not one per record.
    QCOMPARE(recorder.problems().size(), 1);
    // Copied before clear() empties the recorder, as the repair further down still needs it.
    const Problem finding = recorder.problems().constFirst();
    recorder.clear();
    const QString table = site.table(QStringLiteral("sh_flag"));
    if (refused > 0) {
        // The trigger is made after the inserts and the check, so it can affect the repair alone,
        // and its WHEN clause limits it to one id. PostgreSQL needs a separate function for it;
        // both are named refuse_one, the name openSite() looks for when it removes them before the
        // next case. On SQLite the trigger disappears with the folder.
        const QString sql =
            database == QLatin1String("sqlite")
                ? QStringLiteral("CREATE TRIGGER refuse_one BEFORE UPDATE ON %1 WHEN NEW.id = '%2' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                : QStringLiteral(
                      "CREATE FUNCTION public.refuse_one() RETURNS trigger LANGUAGE plpgsql AS "
                      "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$; "
                      "CREATE TRIGGER refuse_one BEFORE UPDATE ON %1 FOR EACH ROW "
                      "WHEN (NEW.id = '%2') EXECUTE FUNCTION public.refuse_one()");
        QString error;
        QVERIFY2(site.exec(sql.arg(table, uuid(refused)), &error), qPrintable(error));
    }
    QCOMPARE(check.resolveConflicts(finding), repaired);
    const QStringList errors = recorder.texts(QStringLiteral("error"));
    // Exactly one error: the repair must not go on to the third batch and report again.
    QCOMPARE(errors.size(), repaired ? 0 : 1);
    if (!repaired)
        QVERIFY2(errors.constFirst().contains(QLatin1String("refused by the test")),
                 qPrintable(errors.constFirst()));
    // The batches go in id order: the first `written` records and no other.
    QCOMPARE(site.rows(QStringLiteral("SELECT count(*) FROM %1 WHERE status = 'hit'").arg(table)),
             QStringList{QString::number(written)});
    // The same count limited to ids up to the last expected one. Since both counts equal
    // `written`, no record beyond that id was changed.
    QCOMPARE(site.rows(QStringLiteral("SELECT count(*) FROM %1 WHERE status = 'hit' AND id <= '%2'")
                           .arg(table, uuid(written))),
             QStringList{QString::number(written)});
}

// A field the entity inherits from its base entity, governed by the entity's own rules, is
// found and repaired like a field of its own; the base entity's rows are left alone (on
// PostgreSQL the inheriting table's rows are also rows of the base table).
void tst_BehaviorQueryRows::inheritedFieldsLikeOwnOnes_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("field");
    // Whether the model must see the field as coming from the base entity.
    QTest::addColumn<bool>("inherited");
    QTest::addColumn<QStringList>("expected");
    for (const char *database : {"sqlite", "postgres"}) {
        auto row = [database](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", database, name) << QString::fromLatin1(database);
        };
        // The record of kind 1 starts with 'stray' and must lose it, as the rule asks for kind 5
        // or more. The record of kind 5 starts empty and gains the value, and that of kind 7
        // already has the right one and keeps it.
        row("inherited field") << "grade" << true << QStringList{"1|", "5|top", "7|top"};
        row("own field") << "label" << false << QStringList{"1|", "5|big", "7|big"};
    }
}

void tst_BehaviorQueryRows::inheritedFieldsLikeOwnOnes()
{
    QFETCH(QString, database);
    QFETCH(QString, field);
    QFETCH(bool, inherited);
    QFETCH(QStringList, expected);
    const QString entity = QStringLiteral("sh_derived");
    const kr::KoDbStruct *description = kr::DbStructCollection::init(entity);
    // Confirms the premise of the row first: if the model did not treat grade as inherited, the
    // rest would pass without testing inheritance.
    QCOMPARE(description->completeFieldDescription(field).isFromOtherEntity(), inherited);
    Site site;
    openFilled(database,
               {"INSERT INTO {sh_base}(id, kind, grade) VALUES (u11, 9, 'kept')",
                "INSERT INTO {sh_derived}(id, kind, grade, label) VALUES (u1, 1, 'stray', "
                "'stray'), (u2, 5, NULL, NULL), "
                "(u3, 7, 'top', 'big')"},
               &site);
    if (!site.driver)
        return;
    CheckBehaviorFields check(site.driver);
    SignalRecorder recorder(&check);
    check.checkDatabase({entity});
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    // Stays a default Problem when no finding names the field, and the comparison of its data
    // below then fails.
    Problem finding;
    for (const Problem &problem : recorder.problems()) {
        if (problem.data.toMap().value(QStringLiteral("field_name")).toString() == field)
            finding = problem;
    }
    // For the inherited field too, both entity keys must name the inheriting entity and not
    // sh_base, because the rule and the rows to repair are its own.
    QCOMPARE(finding.data.toMap(),
             (QVariantMap{{"entity", entity}, {"field_name", field}, {"checked_entity", entity}}));
    QVERIFY(check.resolveConflicts(finding));
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    QCOMPARE(
        site.rows(
            QStringLiteral("SELECT kind, %1 FROM %2 ORDER BY kind").arg(field, site.table(entity))),
        expected);
    // ONLY leaves out the rows of inheriting tables. Without it PostgreSQL would return the three
    // sh_derived records along with the one base record. SQLite has no table inheritance and no
    // such word.
    const QString onlyBase =
        database == QLatin1String("postgres") ? QStringLiteral("ONLY ") : QString();
    QCOMPARE(site.rows(QStringLiteral("SELECT kind, grade FROM %1%2")
                           .arg(onlyBase, site.table(QStringLiteral("sh_base")))),
             QStringList{QStringLiteral("9|kept")});
    // Cleared so that the loop below sees the findings of the second check alone. Findings for the
    // entity's other ruled field may remain, since one field was repaired.
    recorder.clear();
    check.checkDatabase({entity});
    for (const Problem &problem : recorder.problems())
        QVERIFY(problem.data.toMap().value(QStringLiteral("field_name")).toString() != field);
}

TARN_TEST_GUILESS_MAIN(tst_BehaviorQueryRows)
#include "tst_behaviorqueryrows.moc"
