// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Enumeration values recoded into branch-dependent codifiers, on a central database that the
// "pgsql" driver set up (initDb) with the fixture's codifiers, enumerations and references.
#include "pgtestdatabase.h"
#include "seededdatabase.h"
#include "sqltransport/sqltransport.h"
#include "testmodel.h"

#include <krcore/configinfo.h>

#include <support/testclasses.h>

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using TestModel::field;

// Tests the move of references from enumeration ids to codifier records of the configured branch.
// The functions ahead of the class describe the tables as JSON entities, which initTestCase()
// installs as a model; init() then builds a database from them, fills it with dataSql and names
// branch B in the configuration file. Each test calls recalcEnumDataToBranchDependsCodifier() and
// reads the tables back. An enumeration id and a codifier record are tied together by old_id and
// the branch, so the ids in dataSql and the expected values must be changed together.
static const QUuid branchB(QStringLiteral("{5d7e3c1a-0b42-4f6e-9a1d-2c8b7e6f5a40}"));
static const QUuid branchOther(QStringLiteral("{a0c4e2f1-6b3d-4e58-8f7a-1d2c3b4a5e69}"));

// Returns the object with the given keys added; a key already present is overwritten, since
// insert() replaces its value.
static QJsonObject withKeys(QJsonObject object, const QJsonObject &keys)
{
    for (auto it = keys.begin(); it != keys.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// The columns that enumerations and codifiers have in common. The replacement at index 0 relies on
// systemFields() listing the id first: the ids here are integers, and with another order a
// different system field would be lost.
static QJsonArray valueFields(const QString &entity)
{
    QJsonArray fields = TestModel::systemFields(entity);
    fields[0] = field(QStringLiteral("id"), QStringLiteral("integer"), true);
    fields.append(field(QStringLiteral("name"), QStringLiteral("varchar")));
    fields.append(field(QStringLiteral("code"), QStringLiteral("varchar")));
    fields.append(field(QStringLiteral("sort"), QStringLiteral("integer")));
    fields.append(field(QStringLiteral("date_begin"), QStringLiteral("date")));
    fields.append(field(QStringLiteral("date_end"), QStringLiteral("date")));
    return fields;
}

// A branch-dependent codifier with the marker column; its branch field a list when asked.
static QJsonObject codifier(const QString &name, bool branchList, bool withMarker = true)
{
    QJsonArray fields = valueFields(name);
    if (withMarker)
        fields.append(field(QStringLiteral("old_id"), QStringLiteral("integer")));
    fields.append(
        field(QStringLiteral("branch_id"), QStringLiteral("uuid"), false, QString(), branchList));
    return withKeys(
        TestModel::entity(name, QStringLiteral("codifiers"), name, fields),
        {{QStringLiteral("codifier"), true}, {QStringLiteral("branch_dependent"), true}});
}

// Has the value columns of a codifier but neither old_id nor branch_id, as its own id is what
// old_id refers to.
static QJsonObject enumeration(const QString &name)
{
    return TestModel::entity(name, QStringLiteral("enum_codifiers"), name, valueFields(name));
}

// One field for each situation of the recoding: "post" is a single reference with a display name,
// "posts" a list into the same codifier, "zone" leads to the codifier with a branch list,
// "guard_post" to the one without old_id, and "shift" stays empty in the data. Only "post" has a
// display name, so the expected messages show Должность for it and the plain field names for the
// others.
static QJsonArray workerFields(const QString &entity)
{
    QJsonArray fields = TestModel::systemFields(entity);
    fields.append(field(QStringLiteral("name"), QStringLiteral("varchar")));
    fields.append(withKeys(field(QStringLiteral("post"), QStringLiteral("integer"), false,
                                 QString(), false, QStringLiteral("post")),
                           {{QStringLiteral("display_name"), QStringLiteral("Должность")}}));
    fields.append(field(QStringLiteral("posts"), QStringLiteral("integer"), false, QString(), true,
                        QStringLiteral("post")));
    fields.append(field(QStringLiteral("zone"), QStringLiteral("integer"), false, QString(), false,
                        QStringLiteral("zone")));
    fields.append(field(QStringLiteral("guard_post"), QStringLiteral("integer"), false, QString(),
                        false, QStringLiteral("guard")));
    fields.append(field(QStringLiteral("shift"), QStringLiteral("integer"), false, QString(), false,
                        QStringLiteral("shift")));
    return fields;
}

// Codifiers "post" (single branch), "zone" (list of branches), "guard" (no marker column) and
// "shift" (no value in use), their enumerations, and workers with an inheriting visitor.
static QJsonArray fixtureEntities()
{
    // The visitor repeats the worker's fields and adds its own, so that a recoding which handled
    // its rows through both tables would show up in the result.
    QJsonArray visitorFields = workerFields(QStringLiteral("visitor"));
    visitorFields.append(field(QStringLiteral("badge"), QStringLiteral("varchar")));
    return {codifier(QStringLiteral("post"), false),
            codifier(QStringLiteral("zone"), true),
            codifier(QStringLiteral("guard"), false, false),
            codifier(QStringLiteral("shift"), false),
            enumeration(QStringLiteral("worker_post_enum")),
            enumeration(QStringLiteral("worker_zone_enum")),
            enumeration(QStringLiteral("worker_guard_post_enum")),
            enumeration(QStringLiteral("worker_shift_enum")),
            TestModel::entity(QStringLiteral("worker"), QStringLiteral("public"),
                              QStringLiteral("worker"), workerFields(QStringLiteral("worker"))),
            withKeys(TestModel::entity(QStringLiteral("visitor"), QStringLiteral("public"),
                                       QStringLiteral("visitor"), visitorFields),
                     {{QStringLiteral("inherits"), QStringLiteral("worker")}})};
}

// Taken from the entities themselves, so that a new fixture entity is also created by init()
// without a second list to maintain.
static QStringList fixtureNames()
{
    QStringList names;
    for (const QJsonValue &value : fixtureEntities())
        names.append(value.toObject().value(QStringLiteral("entity")).toString());
    return names;
}

// The references still hold enumeration ids, so they have no foreign keys to the codifiers.
// Two branches; enumerations 1..4 of posts (3 unused), 1..2 of zones; post 2 of branch B is
// already record 4, post 1 only of the other branch; zone 1 is record 7 of both branches.
static const char dataSql[] = R"(
DO $$ DECLARE c record; BEGIN FOR c IN SELECT conrelid::regclass AS t, conname FROM pg_constraint WHERE contype = 'f' AND connamespace = 'public'::regnamespace LOOP EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I', c.t, c.conname); END LOOP; END $$;
INSERT INTO config.branches(id, name, code, level, ladder) VALUES
  ('%1', 'Филиал Б', 'B', 1, ARRAY['%1']::uuid[]),
  ('%2', 'Другой', 'O', 1, ARRAY['%2']::uuid[]);
INSERT INTO enum_codifiers.worker_post_enum(id, name, code, sort, date_begin, date_end) VALUES
  (1, 'Инженер', 'E', 1, '2020-01-01', NULL), (2, 'Техник', 'T', 2, NULL, NULL),
  (3, 'Сторож', 'S', 3, NULL, NULL), (4, 'Повар', 'C', 4, NULL, '2030-12-31');
INSERT INTO enum_codifiers.worker_zone_enum(id, name, code, sort) VALUES
  (1, 'Север', 'N', 1), (2, 'Юг', 'S', 2);
INSERT INTO enum_codifiers.worker_guard_post_enum(id, name) VALUES (1, 'Пост');
INSERT INTO enum_codifiers.worker_shift_enum(id, name) VALUES (1, 'Утро');
INSERT INTO codifiers.shift(id, name, old_id, branch_id) VALUES (3, 'Утро', 1, '%1');
INSERT INTO codifiers.post(id, name, old_id, branch_id) VALUES
  (4, 'Техник', 2, '%1'), (50, 'Инженер', 1, '%2');
INSERT INTO codifiers.zone(id, name, old_id, branch_id) VALUES (7, 'Север', 1, ARRAY['%2', '%1']::uuid[]);
INSERT INTO public.worker(name, post, posts, zone, guard_post) VALUES
  ('w1', 1, '{1,2}', 1, 1), ('w2', 2, '{9}', 2, NULL), ('w3', NULL, NULL, NULL, NULL),
  ('w4', 9, NULL, NULL, NULL), ('w5', 4, NULL, NULL, NULL);
INSERT INTO public.visitor(name, post, posts) VALUES ('v1', 2, '{4}');
)";

// Each test gets its own database and driver from init(), because a successful run retires the
// enumeration tables and rewrites the references, which leaves nothing for the next test to
// recode.
class tst_SqlTransportCodifiers : public QObject
{
    Q_OBJECT

private:
    QVariant scalar(const QString &sql) const { return m_database->scalar(sql); }
    // The cast to text lets one helper serve single and list columns: a list comes back as
    // "{1,2}", and a null as an empty string.
    QString workerValue(const QString &column, const QString &name) const
    {
        return scalar(QStringLiteral("SELECT %1::text FROM public.worker WHERE name = '%2'")
                          .arg(column, name))
            .toString();
    }
    // The codifier record made for the enumeration id in branch B.
    QString newId(const QString &table, int oldId) const
    {
        return scalar(QStringLiteral("SELECT id::text FROM codifiers.%1 WHERE old_id = %2 AND "
                                     "%3 ORDER BY id")
                          .arg(table)
                          .arg(oldId)
                          .arg(table == QLatin1String("zone")
                                   ? QStringLiteral("branch_id = ARRAY['%1']::uuid[]")
                                         .arg(branchB.toString(QUuid::WithoutBraces))
                                   : QStringLiteral("branch_id = '%1'")
                                         .arg(branchB.toString(QUuid::WithoutBraces))))
            .toString();
    }
    // Looks for the exact name, so a table that was retired under a numbered name no longer
    // counts.
    bool enumTableExists(const QString &name) const
    {
        return scalar(QStringLiteral("SELECT count(*) FROM information_schema.tables WHERE "
                                     "table_schema = 'enum_codifiers' AND table_name = '%1'")
                          .arg(name))
                   .toInt() == 1;
    }
    // A retired enumeration is expected to stay in its schema under the old name plus an
    // underscore and digits, for example worker_post_enum_1. The anchors in the pattern keep the
    // unretired table out of the count.
    int retiredTables(const QString &name) const
    {
        return scalar(
                   QStringLiteral("SELECT count(*) FROM information_schema.tables WHERE "
                                  "table_schema = 'enum_codifiers' AND table_name ~ '^%1_[0-9]+$'")
                       .arg(name))
            .toInt();
    }
    // Truncates the file, so a test can replace what init() wrote. A failed check marks the test
    // as failed but returns from this helper only, and the caller goes on.
    void writeConfig(const QByteArray &content)
    {
        QFile file(kr::config::ConfigInfo::fileName());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }
    void writeBranchConfig(const QUuid &branch)
    {
        writeConfig(QStringLiteral(R"({"guid": "%1"})")
                        .arg(branch.toString(QUuid::WithoutBraces))
                        .toUtf8());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The real entities come along because the fixture does not define "branches", which
        // init() needs as well. The model is written before pathInitialize() is given the
        // directory.
        QJsonArray entities = TestModel::realEntities();
        for (const QJsonValue &value : fixtureEntities())
            entities.append(value);
        TestModel::install(m_dir.filePath(QStringLiteral("model.json")), entities);
        kr::config::Info::pathInitialize(m_dir.path());
        TARN_REQUIRE_POSTGRES(m_server);
    }

    // The order matters: the database must exist before it is set up, the tables must be restored
    // before the data goes in, and both branches must be stored before a test runs with the
    // configuration that names one of them.
    void init()
    {
        m_database = std::make_unique<PgTestDatabase>();
        m_driver = std::make_unique<kr::SqlTransport>();
        QString error;
        QVERIFY2(m_database->create(m_server, &error), qPrintable(error));
        QVERIFY2(SeededDatabase::setUp(*m_driver, *m_database, &error), qPrintable(error));
        QStringList names = fixtureNames();
        // The codifier records point to branches, and fixtureNames() does not contain that table.
        names.prepend(QStringLiteral("branches"));
        QVERIFY2(m_driver->restoreClassScheme(names), qPrintable(m_driver->lastError().text()));
        // One statement at a time: a failing one is reported, not lost in a batch.
        const QStringList statements = QString::fromUtf8(dataSql)
                                           .arg(branchB.toString(QUuid::WithoutBraces),
                                                branchOther.toString(QUuid::WithoutBraces))
                                           .split(QLatin1String(";\n"), Qt::SkipEmptyParts);
        for (const QString &statement : statements) {
            if (!statement.trimmed().isEmpty())
                QVERIFY2(m_database->exec(statement, &error), qPrintable(error));
        }
        writeBranchConfig(branchB);
    }

    // The driver was set up on this database, so it goes first. The result of remove() is not
    // checked, as the "no file" case has already deleted the file.
    void cleanup()
    {
        m_driver.reset();
        m_database.reset();
        QFile::remove(kr::config::ConfigInfo::fileName());
    }

    void recodesForTheBranch()
    {
        // The spy must be connected before the call to catch the messages sent while it runs.
        QSignalSpy messages(m_driver.get(), &kr::TransportDriver::message);
        QVERIFY2(m_driver->recalcEnumDataToBranchDependsCodifier(),
                 qPrintable(m_driver->lastError().text()));

        // Posts 1 and 4 were in use and not yet records of branch B; 3 was unused, 9 unknown.
        const QString post1 = newId(QStringLiteral("post"), 1);
        const QString post4 = newId(QStringLiteral("post"), 4);
        // The new ids are not known in advance, so the later expectations are built from them. The
        // list {1,2} of w1, for example, must become post1 and 4, put in ascending order by qMin
        // and qMax.
        QVERIFY(!post1.isEmpty() && !post4.isEmpty());
        // Two records from the fixture, 4 and 50, plus the copies of enumerations 1 and 4. Record
        // 50 also stands for enumeration 1 but belongs to the other branch, so it does not spare
        // the copy.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM codifiers.post")).toInt(), 4);
        QCOMPARE(scalar(QStringLiteral("SELECT name || '|' || code || '|' || sort || '|' || "
                                       "date_begin FROM codifiers.post WHERE id = %1")
                            .arg(post1))
                     .toString(),
                 QStringLiteral("Инженер|E|1|2020-01-01"));
        // The end date is checked on post 4, since enumeration 1 has none, and a null in the
        // joined text above would turn all of it into null.
        QCOMPARE(scalar(QStringLiteral("SELECT date_end::text FROM codifiers.post WHERE id = %1")
                            .arg(post4))
                     .toString(),
                 QStringLiteral("2030-12-31"));

        // Single references recoded, unmatched and null ones kept.
        QCOMPARE(workerValue(QStringLiteral("post"), QStringLiteral("w1")), post1);
        // Enumeration 2 already has record 4 in branch B, so the reference takes that record and
        // no copy is made.
        QCOMPARE(workerValue(QStringLiteral("post"), QStringLiteral("w2")), QStringLiteral("4"));
        QCOMPARE(workerValue(QStringLiteral("post"), QStringLiteral("w3")), QString());
        // There is no enumeration 9, so nothing can be found for it and the value stays.
        QCOMPARE(workerValue(QStringLiteral("post"), QStringLiteral("w4")), QStringLiteral("9"));
        QCOMPARE(workerValue(QStringLiteral("post"), QStringLiteral("w5")), post4);
        // Lists: the distinct ids found; a list without any match kept as it was.
        QCOMPARE(workerValue(QStringLiteral("posts"), QStringLiteral("w1")),
                 QStringLiteral("{%1,%2}").arg(qMin(post1.toInt(), 4)).arg(qMax(post1.toInt(), 4)));
        QCOMPARE(workerValue(QStringLiteral("posts"), QStringLiteral("w2")), QStringLiteral("{9}"));
        // The inheriting table's rows are recoded once: post 2 became record 4, which is not
        // taken for enumeration 4 again.
        QCOMPARE(scalar(QStringLiteral("SELECT post::text || ' ' || posts::text FROM "
                                       "public.visitor"))
                     .toString(),
                 QStringLiteral("4 {%1}").arg(post4));

        // A list branch field: matched through ANY, new records get a list of the branch.
        QCOMPARE(workerValue(QStringLiteral("zone"), QStringLiteral("w1")), QStringLiteral("7"));
        // Only zone 2 needs a new record; zone 1 is covered by record 7, whose list includes
        // branch B.
        const QString zone2 = newId(QStringLiteral("zone"), 2);
        QVERIFY(!zone2.isEmpty());
        QCOMPARE(workerValue(QStringLiteral("zone"), QStringLiteral("w2")), zone2);

        // Each enumeration retired; the codifier without the marker column left alone.
        QVERIFY(!enumTableExists(QStringLiteral("worker_post_enum")));
        QCOMPARE(retiredTables(QStringLiteral("worker_post_enum")), 1);
        QVERIFY(!enumTableExists(QStringLiteral("worker_zone_enum")));
        QVERIFY(enumTableExists(QStringLiteral("worker_guard_post_enum")));
        // Without old_id there is nothing to link a codifier record to enumeration 1, so the
        // reference keeps the enumeration id.
        QCOMPARE(workerValue(QStringLiteral("guard_post"), QStringLiteral("w1")),
                 QStringLiteral("1"));
        // No shift in use: nothing copied, the enumeration retired all the same.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM codifiers.shift")).toInt(), 1);
        QVERIFY(!enumTableExists(QStringLiteral("worker_shift_enum")));
        QCOMPARE(retiredTables(QStringLiteral("worker_shift_enum")), 1);

        // One message per field of a codifier with values in use, before its update.
        QStringList texts;
        for (const QList<QVariant> &arguments : std::as_const(messages))
            texts.append(arguments.at(0).toString());
        // The order is part of the check: codifier by codifier, and the worker before the visitor.
        // The visitor's zone is announced although its only row has none, because the message
        // depends on the codifier having values in use and not on the single field.
        QCOMPARE(texts,
                 (QStringList{
                     "Перекодируем значения в \"public\".\"worker\".Должность, справочник post",
                     "Перекодируем значения в \"public\".\"worker\".posts, справочник post",
                     "Перекодируем значения в \"public\".\"visitor\".Должность, справочник post",
                     "Перекодируем значения в \"public\".\"visitor\".posts, справочник post",
                     "Перекодируем значения в \"public\".\"worker\".zone, справочник zone",
                     "Перекодируем значения в \"public\".\"visitor\".zone, справочник zone"}));

        // A second run finds no enumeration tables and changes nothing.
        messages.clear();
        // The references now hold codifier ids that can equal enumeration ids: w2 has record 4,
        // which a repeated recoding could take for enumeration 4. The retired tables are what
        // prevents this.
        QVERIFY(m_driver->recalcEnumDataToBranchDependsCodifier());
        QCOMPARE(messages.count(), 0);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM codifiers.post")).toInt(), 4);
    }

    // The constraint can be added because the two stored records have old_id 2 and 1. It breaks
    // when enumeration 4, used by w5 and v1, is copied.
    void failedCopyChangesNothingOfItsCodifier()
    {
        QString error;
        QVERIFY2(m_database->exec(QStringLiteral("ALTER TABLE codifiers.post ADD CONSTRAINT "
                                                 "no_cook CHECK (old_id <> 4)"),
                                  &error),
                 qPrintable(error));
        QVERIFY(!m_driver->recalcEnumDataToBranchDependsCodifier());
        QVERIFY2(m_driver->lastError().text().contains(QLatin1String("no_cook")),
                 qPrintable(m_driver->lastError().text()));
        // Still the two fixture records: enumeration 1 violates nothing, yet its copy must not
        // remain either when the copy of 4 fails.
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM codifiers.post")).toInt(), 2);
        QCOMPARE(workerValue(QStringLiteral("post"), QStringLiteral("w1")), QStringLiteral("1"));
        QCOMPARE(workerValue(QStringLiteral("posts"), QStringLiteral("w1")),
                 QStringLiteral("{1,2}"));
        QVERIFY(enumTableExists(QStringLiteral("worker_post_enum")));
        QCOMPARE(retiredTables(QStringLiteral("worker_post_enum")), 0);
        // The next codifier is still recoded.
        QCOMPARE(workerValue(QStringLiteral("zone"), QStringLiteral("w1")), QStringLiteral("7"));
        // A failure in one codifier makes the whole call return false but does not stop the
        // others, so the return value alone does not tell which enumerations were retired.
        QVERIFY(!enumTableExists(QStringLiteral("worker_zone_enum")));
    }

    // "write" tells whether "content" replaces the file from init() or the file is deleted; "text"
    // is the whole basic error text and "detail" only the start of the driver text.
    void rejectsConfiguration_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::addRow("no file") << false << QByteArray()
                                 << "Ошибка при загрузки конфигурации из файла"
                                 << kr::config::ConfigInfo::fileName();
        QTest::addRow("no id") << true << QByteArray("{}") << "Ошибка конфигурации"
                               << "Незаполнен идентификатор конфигурации";
        // A well-formed id that is not one of the two branches in dataSql. The file holds it
        // without braces, while the message shows it with them.
        QTest::addRow("not a branch")
            << true << QByteArray(R"({"guid": "0f6b2d3e-9c1a-4b7e-8d5f-3a2c1b0e9f87"})")
            << "Ошибка конфигурации"
            << "Идентификатор конфигурации ({0f6b2d3e-9c1a-4b7e-8d5f-3a2c1b0e9f87}) не является "
               "филиалом!";
    }

    void rejectsConfiguration()
    {
        QFETCH(bool, write);
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        if (write)
            writeConfig(content);
        else
            QVERIFY(QFile::remove(kr::config::ConfigInfo::fileName()));
        // The configuration must be rejected before any table is touched, which the last two
        // checks confirm through the enumeration table and the unchanged post of w1.
        QVERIFY(!m_driver->recalcEnumDataToBranchDependsCodifier());
        const kr::TransportError error = m_driver->lastError();
        QCOMPARE(error.basicText(), text);
        // Compared by its beginning, so further text after the file name or the message does not
        // fail the case.
        QVERIFY2(error.driverText().startsWith(detail), qPrintable(error.driverText()));
        QCOMPARE(error.type(), 4);
        QVERIFY(enumTableExists(QStringLiteral("worker_post_enum")));
        QCOMPARE(workerValue(QStringLiteral("post"), QStringLiteral("w1")), QStringLiteral("1"));
    }

private:
    QTemporaryDir m_dir;
    TestSupport::PostgresAddress m_server;
    std::unique_ptr<PgTestDatabase> m_database;
    // Declared after the database, so that it is also destroyed before it when the members go
    // without cleanup().
    std::unique_ptr<kr::SqlTransport> m_driver;
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportCodifiers)
#include "tst_sqltransportcodifiers.moc"
