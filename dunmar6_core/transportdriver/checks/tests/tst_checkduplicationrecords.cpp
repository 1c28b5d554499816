// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Duplicated rows of multi-group entities on a real SQLite folder: the compared fields, the
// findings, the listing query, and the merge into the newest row with its references moved.
#include "checksfixture.h"
#include "pgcheckdatabase.h"
#include "signalrecorder.h"

#include "../../tests/testmodel.h"

#include <checks/checkduplicationrecords.h>

#include <krcore/dataconnection.h>
#include <krcore/datanode.h>
#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/testclasses.h>

#include <QJsonObject>
#include <QTest>
#include <QUuid>

#include <memory>

using ChecksFixture::Folder;

namespace {

// Serves as the entity name handed to the check and as the key to Folder::table(), which gives the
// name to put into SQL. The two are not interchangeable.
const QString item = QStringLiteral("order_item");
// Id of the row init() adds to the users table and of the holder of the rights grant() writes.
// mergesOnPostgres() puts the same id into its session, so the permission rows there belong to the
// acting user.
const QString user = QStringLiteral("5b0c1a52-7c1e-4f57-9a0a-3c2d6a8e9f10");

} // namespace

// A fresh folder, check and recorder are built by init() before a test function or data row and
// dropped by cleanup() after it, so rows and signals do not leak from one case to the next. The
// scan (checkDatabase) and the repair (resolveConflicts) are judged by their return values, the
// recorded signals and the rows left in the tables.
class tst_CheckDuplicationRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void comparedFields_data();
    void comparedFields();
    void findsDuplicateGroups();
    void parentOnlyEntitiesGiveNoFinding();
    void secondOfThreeQueriesFails();
    void listingQueryListsTheDuplicatedRows();
    void mergesIntoTheNewestRow();
    void rightsAndReferencesDecide_data();
    void rightsAndReferencesDecide();
    void mergesOnTheCheckedDatabase();
    void refusesAShrunkGroup();
    void mergesOnPostgres();

private:
    QString insertItem(const QString &order, const QString &code, const QString &changed);
    void grant(const QString &entity, const QString &rights);
    Problem itemFinding() const;

    // Declared first and so destroyed last: the path given to prepare() in initTestCase() stays
    // valid while the folder and the check exist.
    QTemporaryDir m_config;
    // Held by pointers so that init() can build new ones. The declaration order follows the
    // dependencies: the check works on the folder's driver, and the recorder listens to the check.
    std::unique_ptr<Folder> m_folder;
    std::unique_ptr<CheckDuplicationRecords> m_check;
    std::unique_ptr<SignalRecorder> m_recorder;
    // Not reset by init(), so the ids go on rising over the test functions. That does no harm,
    // because the permission tables are new with the folder and only need ids that differ within
    // one test.
    int m_nextRight = 1;
};

// Runs once before the tests. The entities are described here, and init() later opens folders that
// rely on them; a failure here keeps QtTest from running any test function.
void tst_CheckDuplicationRecords::initTestCase()
{
    QVERIFY(m_config.isValid());
    ChecksFixture::prepare(m_config.path(), ChecksFixture::duplicateEntities());
}

// The order matters: the folder must be open before its driver goes to the check, and the check
// must exist before the recorder attaches to it. The user row is inserted last and raises no
// signal that a test would have to discount.
void tst_CheckDuplicationRecords::init()
{
    m_folder = std::make_unique<Folder>();
    QString error;
    QVERIFY2(m_folder->open(&error), qPrintable(error));
    m_check = std::make_unique<CheckDuplicationRecords>(m_folder->driver());
    m_recorder = std::make_unique<SignalRecorder>(m_check.get());
    QVERIFY2(m_folder->exec(
                 QStringLiteral("INSERT INTO %1(id, surname, name, birthday, login, password) "
                                "VALUES ('%2', 'S', 'N', '1980-01-01', 'u', 'p')")
                     .arg(m_folder->table(QStringLiteral("users")), user),
                 &error),
             qPrintable(error));
}

// Reverse order of init(): the recorder goes while the check it was attached to still exists, and
// the check goes while the folder's driver still exists.
void tst_CheckDuplicationRecords::cleanup()
{
    m_recorder.reset();
    m_check.reset();
    m_folder.reset();
}

// Adds one row and returns its id, made here and not by the database. `changed` lands in
// date_time_mod, the value by which the merge picks the row to keep. The texts are pasted into the
// SQL as they are, so they must not contain a quote.
QString tst_CheckDuplicationRecords::insertItem(const QString &order, const QString &code,
                                                const QString &changed)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // %4 has no quotes of its own because they come with the value: code x becomes 'x', while a
    // null QString becomes the bare word NULL. An empty but non-null code would be stored as ''.
    m_folder->exec(
        QStringLiteral(
            "INSERT INTO %1(id, order_id, code, date_time_mod) VALUES ('%2', '%3', %4, '%5')")
            .arg(m_folder->table(item), id, order,
                 code.isNull() ? QStringLiteral("NULL")
                               : QLatin1Char('\'') + code + QLatin1Char('\''),
                 changed));
    return id;
}

// Writes the two rows that give the test user rights on an entity: the access object that names
// the entity, and the user's permission that points to it. Both carry the same rights string. A
// failed check inside this helper marks the test as failed but returns from the helper alone, so
// the calling test runs on.
void tst_CheckDuplicationRecords::grant(const QString &entity, const QString &rights)
{
    // The object id and the permission id come from one counter: the first grant makes object 801
    // with permission 1, the second object 802 with permission 2. Two grants in one test therefore
    // do not collide.
    const int object = 800 + m_nextRight;
    QString error;
    QVERIFY2(m_folder->exec(
                 QStringLiteral(
                     "INSERT INTO %1(id, name, description, access_object_type_id, permissions) "
                     "VALUES (%2, '%3', '%3', 1, '%4')")
                     .arg(m_folder->table(QStringLiteral("access_objects")),
                          QString::number(object), entity, rights),
                 &error),
             qPrintable(error));
    // Must use the object id inserted just above, since this row ties the user to the entity
    // through it.
    QVERIFY2(m_folder->exec(
                 QStringLiteral("INSERT INTO %1(id, user_id, access_object_id, permissions) "
                                "VALUES (%2, '%3', %4, '%5')")
                     .arg(m_folder->table(QStringLiteral("specific_users_permissions")),
                          QString::number(m_nextRight), user, QString::number(object), rights),
                 &error),
             qPrintable(error));
    ++m_nextRight;
}

// Builds by hand the finding that a scan reports for order_item, so that the merge tests can call
// resolveConflicts() without scanning first. The data maps the entity to its parent and the
// linking field, {"order_item": {"orders": "order_id"}}, the same shape findsDuplicateGroups()
// reads from a real finding. The texts may stay empty, as the merge works without them.
Problem tst_CheckDuplicationRecords::itemFinding() const
{
    return Problem(
        1, m_check->functionName(), QString(), QString(), 0,
        QVariantMap{{item, QVariantMap{{QStringLiteral("orders"), QStringLiteral("order_id")}}}},
        true, QString());
}

// The lists are compared in order, so a changed order of fields fails too. For the entities below
// an order the parent link comes last; the person itself has no such link in its list.
void tst_CheckDuplicationRecords::comparedFields_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("flagged fields and the parent") << item << QStringList{"code", "order_id"};
    QTest::newRow("unique primary date") << "order_visit" << QStringList{"visit_date", "order_id"};
    // A date that is not unique must not be compared, which leaves order_id alone. Such an entity
    // cannot tell a duplicate from an ordinary second row of the same order;
    // parentOnlyEntitiesGiveNoFinding() covers what the scan does then.
    QTest::newRow("primary date not unique: the parent only")
        << "order_line" << QStringList{"order_id"};
    QTest::newRow("person's fields")
        << "order_person" << QStringList{"surname", "name", "order_id"};
    QTest::newRow("the person itself")
        << "person_common_data"
        << QStringList{"date_vnes_inf", "date_time_mod", "obj_name",   "operator_id", "number",
                       "surname",       "name",          "middlename", "birthday",    "sex_id"};
}

void tst_CheckDuplicationRecords::comparedFields()
{
    QFETCH(QString, entity);
    // QTEST reads the expected value from the "fields" column of the current data row by itself,
    // which is why that column has no QFETCH.
    QTEST(m_check->searchExchangeFieldList(entity), "fields");
}

// A finding counts groups, not rows. The first order holds x, x, y, y, z, which makes two groups,
// x and y; the single z is none. The three equal rows in mergesOnPostgres() likewise count as 1.
void tst_CheckDuplicationRecords::findsDuplicateGroups()
{
    const QString first = ChecksFixture::insertOrder(*m_folder, QStringLiteral("first"));
    const QString second = ChecksFixture::insertOrder(*m_folder, QStringLiteral("second"));
    for (const char *code : {"x", "x", "y", "y", "z"})
        insertItem(first, QLatin1String(code), QStringLiteral("2026-01-01 10:00:00"));
    // The same code under another order. order_id is among the compared fields, so this x does not
    // join the group of the first order and the count stays at 2.
    insertItem(second, QStringLiteral("x"), QStringLiteral("2026-01-01 10:00:00"));
    // '%3' stands twice in the text and is replaced in both places, so the two visits share the
    // order and the date and differ by id alone. They form the one group of the second finding.
    m_folder->exec(
        QStringLiteral(
            "INSERT INTO %1(id, order_id, visit_date) VALUES ('%2', '%3', '2026-02-02'), "
            "('%4', '%3', '2026-02-02')")
            .arg(m_folder->table(QStringLiteral("order_visit")),
                 QUuid::createUuid().toString(QUuid::WithoutBraces), first,
                 QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // An empty list means no restriction: the entities with multiple rows per parent are scanned,
    // six of them by the progress checked below.
    m_check->checkDatabase({});
    const QList<Problem> problems = m_recorder->problems();
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems.at(0).description,
             QStringLiteral("В задаче \"order_item\" есть задвоенные записи (2)"));
    QCOMPARE(problems.at(0).resolution, QStringLiteral("Объединить задвоение"));
    QCOMPARE(problems.at(0).number, 1);
    QCOMPARE(SignalRecorder::dataText(problems.at(0).data),
             QStringLiteral("{\"order_item\":{\"orders\":\"order_id\"}}"));
    QCOMPARE(problems.at(1).description,
             QStringLiteral("В задаче \"order_visit\" есть задвоенные записи (1)"));
    QCOMPARE(problems.at(1).number, 2);
    // Progress is reported for entities without duplicates as well: six steps against two
    // findings. closeProgress comes after the last step and ends a complete scan.
    const QStringList progress = m_recorder->texts(QStringLiteral("progress"));
    QCOMPARE(progress.size(), 6);
    QCOMPARE(progress.last(),
             QStringLiteral("progress(multyProg,6,6,Группы с множественным вхождением)"));
    QCOMPARE(m_recorder->texts().last(), QStringLiteral("closeProgress(multyProg)"));
}

// If the parent link is the one field to compare, any two rows of an order would look like
// duplicates, and merging them would destroy real data. The three notes here even share their
// text, and still neither the scan nor the repair may touch them.
void tst_CheckDuplicationRecords::parentOnlyEntitiesGiveNoFinding()
{
    const QString order = ChecksFixture::insertOrder(*m_folder, QStringLiteral("first"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_folder->exec(
            QStringLiteral("INSERT INTO %1(id, order_id, text) VALUES ('%2', '%3', 'n')")
                .arg(m_folder->table(QStringLiteral("order_note")),
                     QUuid::createUuid().toString(QUuid::WithoutBraces), order)));
    m_check->checkDatabase({QStringLiteral("order_note")});
    // The entity is still counted as a step, 1 of 1; what is missing from the signals is the
    // problem.
    QCOMPARE(m_recorder->texts(),
             (QStringList{"progress(multyProg,1,1,Группы с множественным вхождением)",
                          "closeProgress(multyProg)"}));
    // A finding made up for it is not merged either.
    QVERIFY(!m_check->resolveConflicts(
        Problem(1, QString(), QString(), QString(), 0,
                QVariantMap{{QStringLiteral("order_note"),
                             QVariantMap{{QStringLiteral("orders"), QStringLiteral("order_id")}}}},
                true, QString())));
    // A false return alone would not show that nothing was deleted before the refusal, so the rows
    // are counted as well.
    QCOMPARE(m_folder
                 ->value(QStringLiteral("SELECT count(*) FROM %1")
                             .arg(m_folder->table(QStringLiteral("order_note"))))
                 .toInt(),
             3);
}

// A failed query ends the whole scan. With the table of the second entity gone, the first step is
// reported as 1 of 3, then comes the error, and order_visit is not reached.
void tst_CheckDuplicationRecords::secondOfThreeQueriesFails()
{
    QVERIFY(m_folder->exec(
        QStringLiteral("DROP TABLE %1").arg(m_folder->table(QStringLiteral("order_person")))));
    m_check->checkDatabase({item, QStringLiteral("order_person"), QStringLiteral("order_visit")});
    const QStringList texts = m_recorder->texts();
    // Exactly two signals: after an error there is no further progress and no closeProgress
    // either, unlike a scan that runs to its end.
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(0),
             QStringLiteral("progress(multyProg,1,3,Группы с множественным вхождением)"));
    // Just the start is compared, because what follows depends on the query and on the database's
    // own message.
    QVERIFY2(texts.at(1).startsWith(QStringLiteral("error(Ошибка выполнения запроса ")),
             qPrintable(texts.at(1)));
}

// The listing is not SQL text but a query written out as a data node. The test takes the same way
// as a user of it would: parse the text, turn it into a query, and let the driver run it.
void tst_CheckDuplicationRecords::listingQueryListsTheDuplicatedRows()
{
    // An unknown entity gives an empty text. QString's comparison treats null and empty as equal,
    // so this does not tell the two apart.
    QCOMPARE(m_check->getTranscriptionQuery(QStringLiteral("no_such_entity")), QString());
    const QString order = ChecksFixture::insertOrder(*m_folder, QStringLiteral("first"));
    const QString y1 =
        insertItem(order, QStringLiteral("y"), QStringLiteral("2026-01-01 10:00:00"));
    const QString x1 =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-01 10:00:00"));
    const QString y2 =
        insertItem(order, QStringLiteral("y"), QStringLiteral("2026-01-02 10:00:00"));
    const QString x2 =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-03 10:00:00"));
    insertItem(order, QStringLiteral("z"), QStringLiteral("2026-01-01 10:00:00"));
    const QString text = m_check->getTranscriptionQuery(item);
    QVERIFY(!text.isEmpty());
    const kr::DataQuery query = kr::DataNode::fromString(text).toQuery();
    // The result belongs to the caller, hence the unique_ptr. A null result means that the query
    // failed, and the driver's last error then gives the reason.
    std::unique_ptr<kr::DataResult> result(m_folder->driver()->createResult(query));
    QVERIFY2(result, qPrintable(m_folder->driver()->lastError().text()));
    QStringList codes;
    int codeColumn = -1;
    while (result->fetchNext()) {
        // The column is looked up by name in the first record and the index reused for the later
        // ones, as the records of one result share a layout. The test thus does not depend on
        // where the query puts `code`.
        const kr::DataRecord record = result->record();
        if (codeColumn < 0) {
            for (int i = 0; i < record.count(); ++i) {
                if (record.fieldName(i) == QLatin1String("code"))
                    codeColumn = i;
            }
        }
        codes.append(record.value(codeColumn).toString());
    }
    // The rows of the two groups and no other.
    codes.sort();
    // The sort drops the order in which the query returns the rows, so this test does not fix that
    // order. z has a single row and must be absent.
    QCOMPARE(codes, (QStringList{"x", "x", "y", "y"}));
    Q_UNUSED(y1)
    Q_UNUSED(x1)
    Q_UNUSED(y2)
    Q_UNUSED(x2)
}

// The row to keep is chosen by date_time_mod and not by the order of insertion: the rows of group
// x go in as the 1st, the 3rd and the 2nd of January, so the newest is neither the first nor the
// last inserted.
void tst_CheckDuplicationRecords::mergesIntoTheNewestRow()
{
    // Both entities need rights: rows of order_item are deleted, and rows of item_ref are changed
    // to point to the kept ones.
    grant(item, QStringLiteral("1111"));
    grant(QStringLiteral("item_ref"), QStringLiteral("1111"));
    const QString order = ChecksFixture::insertOrder(*m_folder, QStringLiteral("first"));
    const QString t1 =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-01 10:00:00"));
    const QString t3 =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-03 10:00:00"));
    const QString t2 =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-02 10:00:00"));
    const QString y1 =
        insertItem(order, QStringLiteral("y"), QStringLiteral("2026-01-01 10:00:00"));
    const QString y2 =
        insertItem(order, QStringLiteral("y"), QStringLiteral("2026-01-05 10:00:00"));
    // One referencing row covers both kinds of reference: item_id holds the single id t1, and
    // items_id holds the array t2, y1, t3, which mixes both groups and already contains a row that
    // is kept.
    const QString ref = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(m_folder->exec(
        QStringLiteral("INSERT INTO %1(id, item_id, items_id) VALUES ('%2', '%3', '{%4,%5,%6}')")
            .arg(m_folder->table(QStringLiteral("item_ref")), ref, t1, t2, y1, t3)));
    QVERIFY(m_check->resolveConflicts(itemFinding()));
    // The rows merged away are listed from newer to older, t2 before t1. The closing message
    // counts merged groups, 2, although three rows were deleted.
    QCOMPARE(m_recorder->texts(QStringLiteral("message")),
             (QStringList{
                 QStringLiteral("message(Объединена запись %1 с записями %2,%3)").arg(t3, t2, t1),
                 QStringLiteral("message(Объединена запись %1 с записями %2)").arg(y2, y1),
                 QStringLiteral("message(Объединено записей 2 в order_item)")}));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
    // Ordered by code, so the kept row of x comes first and that of y second.
    QCOMPARE(m_folder->rows(
                 QStringLiteral("SELECT id FROM %1 ORDER BY code").arg(m_folder->table(item))),
             (QStringList{t3, y2}));
    // item_id goes from t1 to t3. In the array t2 becomes t3 and y1 becomes y2, which gives t3,
    // y2, t3; the repeated id is dropped, leaving {t3,y2}. Without that step the row would refer
    // to t3 twice.
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT item_id, items_id FROM %1")
                                .arg(m_folder->table(QStringLiteral("item_ref")))),
             QStringList{QStringLiteral("%1|{%1,%2}").arg(t3, y2)});
    // Nothing left to find.
    m_recorder->clear();
    m_check->checkDatabase({item});
    QCOMPARE(m_recorder->problems().size(), 0);
}

// The rights on order_item and on item_ref vary separately. The rows differ in whether a reference
// exists and whether it can be read at all, since the right to change item_ref matters only if
// there is something to change.
void tst_CheckDuplicationRecords::rightsAndReferencesDecide_data()
{
    QTest::addColumn<QString>("itemRights");
    QTest::addColumn<QString>("refRights");
    QTest::addColumn<bool>("referenced");
    QTest::addColumn<bool>("brokenReferences");
    QTest::addColumn<bool>("merged");
    QTest::newRow("all rights, referenced") << "1111"
                                            << "1111" << true << false << true;
    // Nothing refers to the rows here, so the refusal comes from the missing right on order_item
    // alone.
    QTest::newRow("no delete right") << "1110"
                                     << "1111" << false << false << false;
    // The counterpart of the next row: the same rights, but no row of item_ref would have to be
    // changed, so the merge goes through.
    QTest::newRow("no modify right, no referencing row") << "1111"
                                                         << "1000" << false << false << true;
    QTest::newRow("no modify right, a referencing row") << "1111"
                                                        << "1000" << true << false << false;
    // If the references cannot be read, it is unknown whether some would be left pointing to a
    // deleted row, so the merge must be refused.
    QTest::newRow("no modify right, references unreadable") << "1111"
                                                            << "1000" << false << true << false;
}

void tst_CheckDuplicationRecords::rightsAndReferencesDecide()
{
    QFETCH(QString, itemRights);
    QFETCH(QString, refRights);
    QFETCH(bool, referenced);
    QFETCH(bool, brokenReferences);
    QFETCH(bool, merged);
    grant(item, itemRights);
    grant(QStringLiteral("item_ref"), refRights);
    const QString order = ChecksFixture::insertOrder(*m_folder, QStringLiteral("first"));
    const QString older =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-01 10:00:00"));
    const QString newer =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-02 10:00:00"));
    // The reference sits in the array field alone and item_id is left out, so finding it requires
    // a look inside items_id. It names the older row, the one that would be deleted.
    if (referenced)
        QVERIFY(
            m_folder->exec(QStringLiteral("INSERT INTO %1(id, items_id) VALUES ('%2', '{%3}')")
                               .arg(m_folder->table(QStringLiteral("item_ref")),
                                    QUuid::createUuid().toString(QUuid::WithoutBraces), older)));
    // Dropped after grant(), whose rows live in other tables, so the rights on item_ref remain and
    // just the reading of the references fails.
    if (brokenReferences)
        QVERIFY(m_folder->exec(
            QStringLiteral("DROP TABLE %1").arg(m_folder->table(QStringLiteral("item_ref")))));
    QCOMPARE(m_check->resolveConflicts(itemFinding()), merged);
    // A refusal must leave both rows in place: 2 rows remain, against 1 after a merge.
    QCOMPARE(m_folder->value(QStringLiteral("SELECT count(*) FROM %1").arg(m_folder->table(item)))
                 .toInt(),
             merged ? 1 : 2);
    // The error names the newer row, the one the group would have been merged into, and it appears
    // once for the group.
    if (!merged)
        QCOMPARE(m_recorder->texts(QStringLiteral("error")),
                 QStringList{QStringLiteral("error(Ошибка объединение записи %1)").arg(newer)});
}

// The check has to work through the driver it was built with and not through the connection
// registered as default. Were the merge to run on the default one, the two rows in m_folder would
// both still be there.
void tst_CheckDuplicationRecords::mergesOnTheCheckedDatabase()
{
    // The default connection is another folder, with the same rows.
    Folder other;
    QString error;
    QVERIFY2(other.open(&error), qPrintable(error));
    kr::DataConnection::addDatabase(
        QStringLiteral("local"), QStringLiteral("default"),
        kr::DataConnection::Parameters{other.path(), {}, {}, {}, 0, {}});
    // No grant for item_ref is needed, as no row there refers to the merged items.
    grant(item, QStringLiteral("1111"));
    const QString order = ChecksFixture::insertOrder(*m_folder, QStringLiteral("first"));
    insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-01 10:00:00"));
    const QString newer =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-02 10:00:00"));
    QVERIFY(m_check->resolveConflicts(itemFinding()));
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT id FROM %1").arg(m_folder->table(item))),
             QStringList{newer});
    QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM %1").arg(other.table(item))).toInt(),
             0);
    // The registration outlives this function unless it is removed. It goes before `other` is
    // destroyed, so later tests do not meet a default connection that leads to this folder.
    kr::DataConnection::removeDatabase(QStringLiteral("default"));
}

// Between the scan and the repair a group can shrink to one row. Merging a row into itself would
// mean deleting the row to be kept, so a list that holds just the target is refused in the same
// way as an empty list.
void tst_CheckDuplicationRecords::refusesAShrunkGroup()
{
    grant(item, QStringLiteral("1111"));
    const QString order = ChecksFixture::insertOrder(*m_folder, QStringLiteral("first"));
    const QString only =
        insertItem(order, QStringLiteral("x"), QStringLiteral("2026-01-01 10:00:00"));
    QVERIFY(!m_check->mergeRecords(item, only, {only}));
    QVERIFY(!m_check->mergeRecords(item, only, {}));
    QCOMPARE(m_folder->value(QStringLiteral("SELECT count(*) FROM %1").arg(m_folder->table(item)))
                 .toInt(),
             1);
    // A default Problem carries no data to say what to merge. It is refused without a signal, and
    // the empty recorder below covers the two refused mergeRecords() calls as well.
    QVERIFY(!m_check->resolveConflicts(Problem()));
    QVERIFY(m_recorder->texts().isEmpty());
}

// The same path on a PostgreSQL server, where ids, arrays and rights have types of their own.
// Unlike the SQLite merge tests, it passes the finding of a real scan to the repair. It uses
// neither m_check nor m_folder, which belong to the SQLite folder.
void tst_CheckDuplicationRecords::mergesOnPostgres()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    // These are the tables the SQL below writes to: the item, its parent, the entity that refers
    // to it, and the two that hold the rights.
    const QStringList entities{QStringLiteral("orders"), item, QStringLiteral("item_ref"),
                               QStringLiteral("access_objects"),
                               QStringLiteral("specific_users_permissions")};
    PgCheckDatabase central;
    QString error;
    QVERIFY2(central.open(server, entities, &error), qPrintable(error));
    // The session's user must be the one named in the permission rows inserted below; with another
    // id the rights would belong to somebody else and the merge would lack them.
    central.driver()->setCurrentSession(kr::Session(QUuid(user), QStringLiteral("tester"),
                                                    QStringLiteral("Tester"), QUuid::createUuid(),
                                                    QUuid(), {}));
    // Gives schema.table as the server needs it. The structure is used without a null check, so
    // the name must be that of a known entity.
    auto table = [](const QString &entity) {
        const kr::KoDbStruct *s = kr::DbStructCollection::init(entity);
        return s->schemaName() + QLatin1Char('.') + s->tableName();
    };
    // Fixed ids instead of random ones make the result of ORDER BY id known in advance. The newest
    // row has neither the lowest nor the highest id of its group (1, 2, 3), so choosing by id
    // instead of by date would fail.
    const QString order = QStringLiteral("00000000-0000-0000-0000-00000000000a");
    const QString older = QStringLiteral("00000000-0000-0000-0000-000000000001");
    const QString newest = QStringLiteral("00000000-0000-0000-0000-000000000002");
    const QString middle = QStringLiteral("00000000-0000-0000-0000-000000000003");
    const QString single = QStringLiteral("00000000-0000-0000-0000-000000000004");
    const QString ref = QStringLiteral("00000000-0000-0000-0000-0000000000f1");
    // The first arg() call fills %1 to %9, and the second goes on with the lowest ones left: %10
    // is `single`, %11 `ref`, %12 `user`. The array holds older, single and middle, so two of its
    // three ids have to move to the newest row. Rights are bit strings here, hence B'1111'.
    const QString sql =
        QStringLiteral(
            "INSERT INTO %1(id, title) VALUES ('%6', 'first');"
            "INSERT INTO %2(id, order_id, code, date_time_mod) VALUES "
            "('%7', '%6', 'x', '2026-01-01 10:00'), ('%8', '%6', 'x', '2026-01-03 10:00'), "
            "('%9', '%6', 'x', '2026-01-02 10:00'), ('%10', '%6', 'y', '2026-01-01 10:00');"
            "INSERT INTO %3(id, item_id, items_id) VALUES ('%11', '%7', '{%7,%10,%9}');"
            "INSERT INTO %4(id, name, description, access_object_type_id, permissions) VALUES "
            "(1, 'order_item', 'i', 1, B'1111'), (2, 'item_ref', 'r', 1, B'1111');"
            "INSERT INTO %5(id, user_id, access_object_id, permissions) VALUES "
            "(1, '%12', 1, B'1111'), (2, '%12', 2, B'1111')")
            .arg(table(QStringLiteral("orders")), table(item), table(QStringLiteral("item_ref")),
                 table(QStringLiteral("access_objects")),
                 table(QStringLiteral("specific_users_permissions")), order, older, newest, middle)
            .arg(single, ref, user);
    QVERIFY2(central.pg().exec(sql, &error), qPrintable(error));
    CheckDuplicationRecords check(central.driver());
    SignalRecorder recorder(&check);
    check.checkDatabase({item});
    // The three x rows make one group and the lone y none, so there is one finding with a count of
    // 1.
    QCOMPARE(recorder.problems().size(), 1);
    QCOMPARE(recorder.problems().constFirst().description,
             QStringLiteral("В задаче \"order_item\" есть задвоенные записи (1)"));
    QVERIFY(check.resolveConflicts(recorder.problems().constFirst()));
    QCOMPARE(recorder.texts(QStringLiteral("message")),
             (QStringList{QStringLiteral("message(Объединена запись %1 с записями %2,%3)")
                              .arg(newest, middle, older),
                          QStringLiteral("message(Объединено записей 1 в order_item)")}));
    QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    // The ids are joined in the database into one text, so a single scalar shows which rows are
    // left: the newest x and the untouched y.
    QCOMPARE(central.pg()
                 .scalar(QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY id) FROM %1")
                             .arg(table(item)))
                 .toString(),
             QStringLiteral("%1,%2").arg(newest, single));
    // Moving the references turns older, single, middle into newest, single, newest; the repeat is
    // dropped and the first place kept, which gives {newest,single}.
    QCOMPARE(central.pg()
                 .scalar(QStringLiteral("SELECT item_id || '|' || items_id::text FROM %1")
                             .arg(table(QStringLiteral("item_ref"))))
                 .toString(),
             QStringLiteral("%1|{%1,%2}").arg(newest, single));
}

// The test class is declared in a .cpp file, so its moc output has to be included here, after the
// class; without it the meta-object that Q_OBJECT declares would have no definition.
TARN_TEST_GUILESS_MAIN(tst_CheckDuplicationRecords)
#include "tst_checkduplicationrecords.moc"
