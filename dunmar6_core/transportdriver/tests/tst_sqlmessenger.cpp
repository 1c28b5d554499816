// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The row messengers: the PostgreSQL one on a fresh database of the test server, the SQLite one
// on the local driver's folder.
#include "pgtestdatabase.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "transportdriverplugin/sqlitemessenger.h"
#include "transportdriverplugin/sqlmessenger.h"

#include <support/testclasses.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <stdexcept>

// The schema and table arrive already quoted, as one piece of SQL. The messenger repeats the text
// unchanged in its messages, as insertWithoutReturnedRowThrows() shows.
static const char table[] = "\"stock\".\"item\"";

// The type is passed separately because an empty QVariant carries none: a null key must still be
// known as a uuid or an integer. Setting an empty QVariant leaves the field null.
static QSqlField makeField(const QString &name, const QVariant &value,
                           QMetaType type = QMetaType(QMetaType::QString))
{
    QSqlField field(name, type);
    field.setValue(value);
    return field;
}

// A null argument gives a null field, not a missing one. What that means depends on the operation:
// an insert leaves the column to its default, an update writes NULL.
static QSqlRecord row(const QVariant &name, const QVariant &note)
{
    QSqlRecord record;
    record.append(makeField(QStringLiteral("name"), name));
    record.append(makeField(QStringLiteral("note"), note));
    return record;
}

// A null key asks for a new row; after the insert the same field holds the key the database
// generated.
static QSqlField newId()
{
    return makeField(QStringLiteral("id"), QVariant(), QMetaType(QMetaType::QUuid));
}

// Drives the row messengers through insert, update, read and remove, and checks both what lands in
// the table and what comes back in the caller's record and key field. For PostgreSQL, init() makes
// a new database before each test function and binds the one shared messenger to it, so row counts
// start from zero. The SQLite test opens its own driver and uses that driver's messenger. Failed
// statements are expected as std::runtime_error, while false from remove() means that no row
// matched.
class tst_SqlMessenger : public QObject
{
    Q_OBJECT

private:
    // The condition is put into the statement as it stands, so values in it must already be
    // quoted; without an argument every row is counted.
    int count(const QString &where = QStringLiteral("true")) const
    {
        return m_db->scalar(QStringLiteral("SELECT count(*) FROM stock.item WHERE %1").arg(where))
            .toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        TARN_REQUIRE_POSTGRES(m_server);
    }

    void init()
    {
        // The new object replaces the old one before anything is created, so no table or row from
        // an earlier test remains.
        m_db = std::make_unique<PgTestDatabase>();
        QString error;
        QVERIFY2(m_db->create(m_server, &error), qPrintable(error));
        // The defaults are what the insert tests look for: fixed values for note and date_vnes_inf
        // can be compared exactly, while date_time_mod depends on the clock. name is NOT NULL
        // without a default, which gives listFailingAtThirdRowLeavesNothing() its failure.
        QVERIFY2(m_db->exec(QStringLiteral(
                                "CREATE SCHEMA stock; CREATE TABLE stock.item(id uuid PRIMARY KEY "
                                "DEFAULT uuid_generate_v4(), name varchar NOT NULL, note text "
                                "DEFAULT 'from default', date_vnes_inf timestamp DEFAULT "
                                "'2020-01-02 03:04:05', date_time_mod timestamp DEFAULT now())"),
                            &error),
                 qPrintable(error));
        // The messenger works through a connection name, and that name belongs to the database
        // just made, so it has to be bound again for each test.
        m_messenger.init(m_db->connectionName());
    }

    void cleanup() { m_db.reset(); }

    void insertLeavesNullsToDefaultsAndReturnsKeys()
    {
        QSqlRecord record = row(QStringLiteral("first"), QVariant());
        QSqlField id = newId();
        bool inserted = false;
        // The null id makes write() insert at once, without trying an update first.
        QVERIFY(m_messenger.write(record, id, QLatin1String(table), &inserted, true));
        QVERIFY(!inserted); // a new row is not reported through the flag
        QVERIFY(!id.isNull());
        // PostgreSQL uses a default only for a column left out of the INSERT. Had the null note
        // been sent as NULL, the row would hold NULL and this count would be 0.
        QCOMPARE(
            count(QStringLiteral("note = 'from default' AND id = '%1'").arg(id.value().toString())),
            1);
        // The record had only name and note when it was passed in; the insert added the columns
        // that the database filled.
        QCOMPARE(record.value(QStringLiteral("date_vnes_inf")).toDateTime(),
                 QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
        QVERIFY(record.contains(QStringLiteral("date_time_mod")));
    }

    // The counterpart of the insert test: the same null note now overwrites "kept" with NULL,
    // because the id filled by insert() is found in the table.
    void updateWritesNulls()
    {
        QSqlRecord record = row(QStringLiteral("first"), QStringLiteral("kept"));
        QSqlField id = newId();
        m_messenger.insert(record, id, QLatin1String(table), true);
        QSqlRecord changed = row(QStringLiteral("second"), QVariant());
        // Starts as true, so the check below proves that write() sets the flag on an update and
        // does not merely leave it alone.
        bool inserted = true;
        QVERIFY(m_messenger.write(changed, id, QLatin1String(table), &inserted, true));
        QVERIFY(!inserted);
        QCOMPARE(count(QStringLiteral("name = 'second' AND note IS NULL")), 1);
    }

    // An id that is set but not in the table turns the write into an insert, and only this case is
    // reported through the flag. Counting by that id shows that the given key was stored and not a
    // generated one.
    void unknownIdIsInserted()
    {
        QSqlRecord record = row(QStringLiteral("given"), QVariant());
        const QUuid given = QUuid::createUuid();
        record.append(makeField(QStringLiteral("id"), given, QMetaType(QMetaType::QUuid)));
        QSqlField id = makeField(QStringLiteral("id"), given, QMetaType(QMetaType::QUuid));
        bool inserted = false;
        QVERIFY(m_messenger.write(record, id, QLatin1String(table), &inserted, true));
        QVERIFY(inserted);
        QCOMPARE(count(QStringLiteral("id = '%1'").arg(given.toString(QUuid::WithoutBraces))), 1);
    }

    // The three lists belong together by index. Rows a and b are inserted, then the third one
    // breaks NOT NULL on name. The count of 0 shows that the first two were rolled back with it.
    void listFailingAtThirdRowLeavesNothing()
    {
        QList<QSqlRecord> rows{row(QStringLiteral("a"), QVariant()),
                               row(QStringLiteral("b"), QVariant()),
                               row(QVariant(), QStringLiteral("no name"))};
        // A NULL name is left out of the INSERT; an update of a known id writes it.
        QList<QSqlField> ids{
            newId(), newId(),
            makeField(QStringLiteral("id"), QUuid::createUuid(), QMetaType(QMetaType::QUuid))};
        QList<QString> tables(3, QLatin1String(table));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 m_messenger.write(rows, ids, tables, nullptr, true));
        QCOMPARE(count(), 0);
        // The same messenger is used again after the failure: this would not work if the broken
        // transaction were still open on the connection.
        QList<QSqlRecord> good{row(QStringLiteral("a"), QVariant()),
                               row(QStringLiteral("b"), QVariant())};
        QList<QSqlField> goodIds{newId(), newId()};
        QList<QString> goodTables(2, QLatin1String(table));
        QVERIFY(m_messenger.insert(good, goodIds, goodTables, true));
        QCOMPARE(count(), 2);
        // Keys are written back into the list by position, here for the second row.
        QVERIFY(!goodIds.at(1).isNull());
    }

    // A key text shaped like SQL is only a value.
    void removeTakesKeyAsValue()
    {
        // Two rows are needed to show the difference: put into the statement as text, the
        // condition below would be true for both and empty the table.
        for (const char *name : {"a", "b"}) {
            QSqlRecord record = row(QString::fromLatin1(name), QVariant());
            QSqlField id = newId();
            m_messenger.insert(record, id, QLatin1String(table), false);
        }
        QVERIFY(
            !m_messenger.remove(makeField(QStringLiteral("name"), QStringLiteral("'x' OR 'a'='a'")),
                                QLatin1String(table)));
        QCOMPARE(count(), 2);
        QVERIFY(m_messenger.remove(makeField(QStringLiteral("name"), QStringLiteral("a")),
                                   QLatin1String(table)));
        QCOMPARE(count(), 1);
        // Removing the same key again finds no row and returns false, with no exception.
        QVERIFY(!m_messenger.remove(makeField(QStringLiteral("name"), QStringLiteral("a")),
                                    QLatin1String(table)));
        // An empty text cannot be a uuid, so this is a failure and throws, unlike a key that
        // merely matches nothing.
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            m_messenger.remove(makeField(QStringLiteral("id"), QStringLiteral("")),
                               QLatin1String(table)));
    }

    void insertWithoutReturnedRowThrows()
    {
        // A BEFORE trigger that returns NULL makes PostgreSQL skip the row without an error. The
        // INSERT succeeds but RETURNING gives no row, and the messenger must notice that by
        // itself.
        QVERIFY(m_db->exec(QStringLiteral(
            "CREATE FUNCTION stock.swallow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN "
            "NULL; END $$; CREATE TRIGGER swallow BEFORE INSERT ON stock.item FOR EACH ROW "
            "EXECUTE FUNCTION stock.swallow()")));
        QSqlRecord record = row(QStringLiteral("lost"), QVariant());
        QSqlField id = newId();
        // Caught by hand because the start of the message is checked as well, not only the
        // exception's type.
        try {
            m_messenger.insert(record, id, QLatin1String(table), true);
            QFAIL("no exception");
        } catch (const std::runtime_error &error) {
            QVERIFY(QString::fromUtf8(error.what())
                        .startsWith(QStringLiteral("Unexpected error on insert operation in "
                                                   "relation '\"stock\".\"item\"'. No RETURNING")));
        }
    }

    void readFillsRow()
    {
        QSqlRecord record = row(QStringLiteral("read me"), QStringLiteral("n"));
        QSqlField id = newId();
        m_messenger.insert(record, id, QLatin1String(table), true);
        // The fields of the record say which columns to read; their null values are replaced by
        // those of the row with this id.
        QSqlRecord wanted = row(QVariant(), QVariant());
        m_messenger.read(wanted, id, QLatin1String(table));
        QCOMPARE(wanted.value(QStringLiteral("name")).toString(), QStringLiteral("read me"));
        // A key without a row is an error for read(), whereas write() inserts it and remove()
        // returns false.
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            m_messenger.read(
                wanted,
                makeField(QStringLiteral("id"), QUuid::createUuid(), QMetaType(QMetaType::QUuid)),
                QLatin1String(table)));
    }

    // The number and type lines are there even when empty; the database and driver lines appear
    // only when they have text. QSqlError takes the driver text first, but the output puts the
    // database text first, as the "statement" row shows.
    void errorText_data()
    {
        QTest::addColumn<QSqlError>("error");
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << QSqlError()
                               << QStringLiteral(
                                      "Error number: .\nError type: No error occurred.\n");
        QTest::addRow("statement")
            << QSqlError(QStringLiteral("driver"), QStringLiteral("database"),
                         QSqlError::StatementError, QStringLiteral("42601"))
            << QStringLiteral("Error number: 42601.\nError type: SQL statement syntax error.\n"
                              "Database error text: database\nDriver error text: driver\n");
        QTest::addRow("connection")
            << QSqlError(QString(), QString(), QSqlError::ConnectionError)
            << QStringLiteral("Error number: .\nError type: Connection error.\n");
        QTest::addRow("transaction")
            << QSqlError(QString(), QString(), QSqlError::TransactionError)
            << QStringLiteral("Error number: .\nError type: Transaction failed error.\n");
        QTest::addRow("unknown") << QSqlError(QString(), QStringLiteral("d"),
                                              QSqlError::UnknownError)
                                 << QStringLiteral("Error number: .\nError type: Unknown error.\n"
                                                   "Database error text: d\n");
    }

    void errorText()
    {
        QFETCH(QSqlError, error);
        QFETCH(QString, text);
        QCOMPARE(kr::SqlMessenger::sqlErrorToText(error), text);
    }

    // The local driver binds its messenger when the folder opens; rows round-trip through it.
    void sqliteMessengerOnLocalFolder()
    {
        kr::SqliteTransportDriver driver;
        QVERIFY(driver.openDbFolder(m_dir.filePath(QStringLiteral("db"))));
        QCOMPARE(driver.messenger().connectionName(), driver.connectionName());
        QSqlQuery create(driver.connection());
        // An integer PRIMARY KEY in SQLite is the row id, so the first row inserted with a null
        // key gets 1.
        QVERIFY(create.exec(QStringLiteral("CREATE TABLE thing(id integer PRIMARY KEY, obj_name "
                                           "text, name text, date_vnes_inf text DEFAULT 'then')")));
        kr::SqliteMessenger &messenger = driver.messenger();
        QSqlRecord record;
        record.append(makeField(QStringLiteral("obj_name"), QStringLiteral("thing")));
        record.append(makeField(QStringLiteral("name"), QStringLiteral("one")));
        QSqlField id = makeField(QStringLiteral("id"), QVariant(), QMetaType(QMetaType::Int));
        messenger.write(record, id, QStringLiteral("thing"), nullptr);
        QCOMPARE(id.value().toInt(), 1);
        // As with PostgreSQL, the default of a column that was not in the record is added to it
        // after the insert.
        QCOMPARE(record.value(QStringLiteral("date_vnes_inf")).toString(), QStringLiteral("then"));

        // When the record has an obj_name, it joins the id in the condition. The two spaces before
        // AND are part of the expected text.
        QCOMPARE(kr::SqliteMessenger::prepareWhereStatement(record, id),
                 QStringLiteral("WHERE \"id\"=1  AND obj_name='thing'"));
        record.setValue(QStringLiteral("name"), QStringLiteral("two"));
        bool inserted = true;
        // The record still has obj_name "thing" and id is 1, so the row is found and updated, and
        // the flag goes from true to false.
        messenger.write(record, id, QStringLiteral("thing"), &inserted);
        QVERIFY(!inserted);
        QSqlRecord back;
        back.append(makeField(QStringLiteral("name"), QVariant()));
        messenger.read(back, id, QStringLiteral("thing"));
        QCOMPARE(back.value(QStringLiteral("name")).toString(), QStringLiteral("two"));

        // Key 7 is not in the table, so write() inserts the row and sets the flag.
        QSqlField unknown = makeField(QStringLiteral("id"), 7, QMetaType(QMetaType::Int));
        QSqlRecord other;
        other.append(makeField(QStringLiteral("name"), QStringLiteral("seven")));
        messenger.write(other, unknown, QStringLiteral("thing"), &inserted);
        QVERIFY(inserted);
        // This remove() takes the whole record in place of a key field. One of the two rows must
        // be left afterwards.
        messenger.remove(other, QStringLiteral("thing"));
        QVERIFY(create.exec(QStringLiteral("SELECT count(*) FROM thing")) && create.next());
        QCOMPARE(create.value(0).toInt(), 1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 messenger.write(record, id, QStringLiteral("no_table"), nullptr));
        // A live query keeps its connection in use, so it is replaced by an empty one before
        // close().
        create = QSqlQuery();
        driver.close();
    }

private:
    QTemporaryDir m_dir;
    TestSupport::PostgresAddress m_server;
    // Null between tests: init() fills it and cleanup() releases it, while m_messenger stays alive
    // throughout.
    std::unique_ptr<PgTestDatabase> m_db;
    kr::SqlMessenger m_messenger;
};

TARN_TEST_GUILESS_MAIN(tst_SqlMessenger)

#include "tst_sqlmessenger.moc"
