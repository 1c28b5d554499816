// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/variantops.h>

#include <support/postgresaddress.h>
#include <support/testclasses.h>

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <limits>

using namespace kr::variantops;

// Checks the conversions between QVariant and SQL text, partly by comparing strings and partly by
// sending the literals through real databases. initTestCase() opens the connections once and the
// slots share them, so temporary tables outlive a data row and each test empties or drops its
// table first. Round trip tests take a "kind" column, pass it to database() and return at once
// when the handle is invalid.
class tst_VariantOps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void writesLiterals_data();
    void writesLiterals();
    void boundValueStoresTheLiteralsValue_data();
    void boundValueStoresTheLiteralsValue();
    void textRoundTrip_data();
    void textRoundTrip();
    void arrayRoundTrip_data();
    void arrayRoundTrip();
    void expressionListSelectsRows_data();
    void expressionListSelectsRows();
    void postgresArrayOfUuidsMatches();
    void quotedIdentifierRoundTrip_data();
    void quotedIdentifierRoundTrip();
    void castsValues_data();
    void castsValues();
    void castsRecurringDateTimes();
    void writesRecurringDateTimes();
    void parsesArrayText_data();
    void parsesArrayText();
    void comparesValues_data();
    void comparesValues();
    void formatsTexts_data();
    void formatsTexts();
    void collectsValueSet();

private:
    // Rows of a round trip table: one per database (and PostgreSQL setting).
    void addDatabaseRows(const char *name, const QVariant &value);
    // Returns an invalid handle when the kind can't be used; callers must test isValid() and
    // return before they run a query.
    QSqlDatabase database(const QString &kind);

    // Holds the SQLite files. It is a member so that the directory lasts until the test object
    // goes, after cleanupTestCase() has closed the connections.
    QTemporaryDir m_dir;
    // These three are connection names, not handles: a stored QSqlDatabase would still count as a
    // user when removeDatabase() runs. An empty name means that the connection was not set up.
    QString m_sqlite;
    QString m_sqlitext;
    QString m_postgres;
};

void tst_VariantOps::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_sqlite = QStringLiteral("variantops_sqlite");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_sqlite);
    db.setDatabaseName(m_dir.filePath(QStringLiteral("values.db")));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    // The same file through SQLITEXT, the driver of the local database.
    if (QSqlDatabase::isDriverAvailable(QStringLiteral("SQLITEXT"))) {
        m_sqlitext = QStringLiteral("variantops_sqlitext");
        QSqlDatabase ext = QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), m_sqlitext);
        ext.setDatabaseName(m_dir.filePath(QStringLiteral("values-ext.db")));
        QVERIFY2(ext.open(), qPrintable(ext.lastError().text()));
    }
    // Without an address m_postgres stays empty, and database() then gives an invalid handle for
    // the PostgreSQL kinds.
    if (TestSupport::postgresAddress())
        m_postgres = TestSupport::openPostgres(*TestSupport::postgresAddress());
}

void tst_VariantOps::cleanupTestCase()
{
    for (const QString &name : {m_sqlite, m_sqlitext}) {
        if (name.isEmpty())
            continue;
        // The false keeps database() from reopening a closed connection. The handle is a temporary
        // that dies with this statement, so none is left when removeDatabase() runs; Qt warns
        // about connections still in use.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    if (!m_postgres.isEmpty()) {
        QSqlDatabase::database(m_postgres, false).close();
        QSqlDatabase::removeDatabase(m_postgres);
    }
}

QSqlDatabase tst_VariantOps::database(const QString &kind)
{
    if (kind == QLatin1String("sqlite"))
        return QSqlDatabase::database(m_sqlite);
    if (kind == QLatin1String("sqlitext")) {
        // QSKIP ends in a plain return, which would not compile in a function that returns
        // QSqlDatabase, so it sits in a lambda. It leaves only the lambda, hence the second test
        // of the name below.
        if (m_sqlitext.isEmpty())
            [] { QSKIP("the SQLITEXT driver is not built"); }();
        return m_sqlitext.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(m_sqlitext);
    }
    TestSupport::PostgresAddress address;
    // A plain return inside the macro can end only the lambda. Control comes on to the check
    // below, which turns a failed test or an unopened connection into an invalid handle.
    [&] { TARN_REQUIRE_POSTGRES(address); }();
    if (QTest::currentTestFailed() || m_postgres.isEmpty())
        return QSqlDatabase();
    QSqlDatabase db = QSqlDatabase::database(m_postgres);
    QSqlQuery query(db);
    // Only "postgres" switches the setting on; "postgres-old" gets off, where a backslash in an
    // ordinary '...' literal starts an escape. Literals must read the same under both.
    const bool on = kind == QLatin1String("postgres");
    // Set again on each call, because the rows share one connection and it keeps the setting of
    // the row before. Raising the message level drops the notices that CREATE ... IF NOT EXISTS
    // gives for a table already there.
    if (!query.exec(
            QStringLiteral("SET standard_conforming_strings = %1").arg(on ? "on" : "off")) ||
        !query.exec(QStringLiteral("SET client_min_messages = warning")))
        return QSqlDatabase();
    return db;
}

void tst_VariantOps::addDatabaseRows(const char *name, const QVariant &value)
{
    // The values follow the column order kind, value, so the calling _data() method must have
    // added exactly these two columns first. The row names carry the kind, as in "postgres old
    // strings cyrillic".
    QTest::addRow("sqlite %s", name) << QStringLiteral("sqlite") << value;
    QTest::addRow("sqlitext %s", name) << QStringLiteral("sqlitext") << value;
    QTest::addRow("postgres %s", name) << QStringLiteral("postgres") << value;
    QTest::addRow("postgres old strings %s", name) << QStringLiteral("postgres-old") << value;
}

void tst_VariantOps::writesLiterals_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("nullText");
    QTest::addColumn<QString>("expected");

    const QUuid id = QUuid::fromString(QStringLiteral("{0f3c2a4e-1b2d-4c5e-8f90-a1b2c3d4e5f6}"));
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    QTest::newRow("null as NULL") << QVariant() << true << "NULL"
                                  << "NULL";
    // The null text goes into the SQL as it stands, without apostrophes, so a keyword such as
    // DEFAULT works. The typed but empty QVariant counts as null just like the untyped one.
    QTest::newRow("null as DEFAULT")
        << QVariant(QMetaType::fromType<QString>()) << true << "DEFAULT"
        << "DEFAULT";
    QTest::newRow("null text") << QVariant(QString()) << true << "NULL"
                               << "NULL";
    // QString(QLatin1String("")) is empty but not null, while QString() is null. The first must be
    // written as '' and the second as the null text, so the two rows must not be merged.
    QTest::newRow("empty text") << QVariant(QString(QLatin1String(""))) << true << "NULL"
                                << "''";
    QTest::newRow("invalid date-time") << QVariant(QDateTime()) << false << "NULL"
                                       << "NULL";
    // A null QUuid inside a valid QVariant is written as the null text and not as a string of
    // zeros.
    QTest::newRow("null uuid") << QVariant::fromValue(QUuid()) << true << "DEFAULT"
                               << "DEFAULT";
    // Typed lists, here QList<int> and QList<QUuid>, must give the same array text as a
    // QVariantList would.
    QTest::newRow("int list") << QVariant::fromValue(QList<int>{1, 2}) << true << "NULL"
                              << "'{1,2}'";
    QTest::newRow("uuid list type") << QVariant::fromValue(QList<QUuid>{id}) << false << "NULL"
                                    << "'{0f3c2a4e-1b2d-4c5e-8f90-a1b2c3d4e5f6}'";
    // PostgreSQL takes the keyword true, while SQLite stores booleans as numbers, so false becomes
    // 0 in the next row.
    QTest::newRow("bool postgres") << QVariant(true) << true << "NULL"
                                   << "true";
    QTest::newRow("bool sqlite") << QVariant(false) << false << "NULL"
                                 << "0";
    QTest::newRow("integer") << QVariant(qlonglong(-42)) << true << "NULL"
                             << "-42";
    QTest::newRow("double") << QVariant(0.1) << false << "NULL"
                            << "0.1";
    // NaN has no numeric literal in PostgreSQL; it is accepted only as a quoted string.
    QTest::newRow("nan") << QVariant(qQNaN()) << true << "NULL"
                         << "'NaN'";
    QTest::newRow("text") << QVariant(QStringLiteral("O'Brien")) << true << "NULL"
                          << "'O''Brien'";
    // With the C++ escapes undone, a\b becomes E'a\\b'. The E prefix makes the backslash an escape
    // whatever standard_conforming_strings says. SQLite knows neither the prefix nor backslash
    // escapes, so the next row keeps the text unchanged.
    QTest::newRow("backslash postgres") << QVariant(QStringLiteral("a\\b")) << true << "NULL"
                                        << "E'a\\\\b'";
    QTest::newRow("backslash sqlite") << QVariant(QStringLiteral("a\\b")) << false << "NULL"
                                      << "'a\\b'";
    QTest::newRow("uuid") << QVariant::fromValue(id) << false << "NULL"
                          << "'0f3c2a4e-1b2d-4c5e-8f90-a1b2c3d4e5f6'";
    QTest::newRow("date") << QVariant(QDate(2026, 3, 4)) << true << "NULL"
                          << "'2026-03-04'";
    // The milliseconds are padded to three digits, so 89 is written as .089 and not as .89.
    QTest::newRow("date-time") << QVariant(when) << false << "NULL"
                               << "'2026-03-04T05:06:07.089'";
    QTest::newRow("bytes sqlite") << QVariant(QByteArray("\x01\xff", 2)) << false << "NULL"
                                  << "X'01ff'";
    QTest::newRow("bytes postgres") << QVariant(QByteArray("\x01\xff", 2)) << true << "NULL"
                                    << "E'\\\\x01ff'";
    // Elements are quoted only where needed: a stays bare, while the blank in "b c" calls for
    // double quotes.
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b c")})
                          << true << "NULL"
                          << "'{a,\"b c\"}'";
    QTest::newRow("empty list") << QVariant(QVariantList()) << false << "NULL"
                                << "'{}'";
    QTest::newRow("uuid list") << QVariant(uuidListToVariantList({id})) << true << "NULL"
                               << "'{0f3c2a4e-1b2d-4c5e-8f90-a1b2c3d4e5f6}'";
    // A null element is the bare word NULL; in double quotes it would be the four-letter text
    // instead.
    QTest::newRow("list with null") << QVariant(QVariantList{1, QVariant()}) << true << "NULL"
                                    << "'{1,NULL}'";
}

void tst_VariantOps::writesLiterals()
{
    QFETCH(QVariant, value);
    QFETCH(bool, postgres);
    QFETCH(QString, nullText);
    QFETCH(QString, expected);
    // The brackets passed here include the apostrophes, so lists come out as one quoted array
    // literal such as '{1,2}'. Values that are not lists are written without them.
    QCOMPARE(
        variantToSql(value, nullText, postgres, QStringLiteral("'{"), QStringLiteral("}'"), false),
        expected);
}

void tst_VariantOps::boundValueStoresTheLiteralsValue_data()
{
    QTest::addColumn<QVariant>("value");
    const QUuid id = QUuid::fromString(QStringLiteral("{0f3c2a4e-1b2d-4c5e-8f90-a1b2c3d4e5f6}"));
    QTest::newRow("null") << QVariant();
    QTest::newRow("null text") << QVariant(QString());
    QTest::newRow("null uuid") << QVariant::fromValue(QUuid());
    QTest::newRow("invalid date-time") << QVariant(QDateTime());
    QTest::newRow("empty text") << QVariant(QString(QLatin1String("")));
    QTest::newRow("text") << QVariant(QStringLiteral("O'Brien"));
    // The leading zeros survive in the text column, but the numeric columns turn 0042 into 42. A
    // value bound with another type than the literal's would show up here.
    QTest::newRow("numeric text") << QVariant(QStringLiteral("0042"));
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("integer") << QVariant(qlonglong(-42));
    // 18446744073709551615 lies above SQLite's signed 64-bit integers, so the literal can't be
    // stored as an integer, and the bound value must end up in the same form.
    QTest::newRow("largest unsigned") << QVariant(std::numeric_limits<qulonglong>::max());
    // A whole number held as a double can be stored as an integer or as a real. Only typeof() in
    // the column without a type shows which one it was.
    QTest::newRow("whole double") << QVariant(3.0);
    QTest::newRow("double") << QVariant(0.1);
    QTest::newRow("large double") << QVariant(1e20);
    QTest::newRow("nan") << QVariant(qQNaN());
    QTest::newRow("uuid") << QVariant::fromValue(id);
    QTest::newRow("date") << QVariant(QDate(2026, 3, 4));
    QTest::newRow("time") << QVariant(QTime(5, 6, 7, 89));
    QTest::newRow("date-time") << QVariant(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
    // The apostrophe among the bytes would end a text literal, so this row also checks that bytes
    // are not written as quoted text.
    QTest::newRow("bytes") << QVariant(QByteArray("\x01\xff'", 3));
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a'"), QStringLiteral("b c")});
    QTest::newRow("uuid list") << QVariant(uuidListToVariantList({id}));
    QTest::newRow("map") << QVariant(QVariantMap{{QStringLiteral("k"), QStringLiteral("v'")}});
}

// Columns of every affinity store the bound value exactly as they store the literal.
void tst_VariantOps::boundValueStoresTheLiteralsValue()
{
    QFETCH(QVariant, value);
    QSqlQuery query(QSqlDatabase::database(m_sqlite));
    // Column a has no type and so keeps the storage class it is given, while t, n, i and r convert
    // by their affinity. way tells the two rows apart. The table stays on the shared connection,
    // hence IF NOT EXISTS and the DELETE after it.
    QVERIFY(query.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS bound (way text, a, "
                                      "t text, n numeric, i integer, r real)")));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM bound")));
    const QString literal = variantToSqliteSql(value);
    // arg() replaces all five %1 in one pass, so a percent sign in the literal is not taken for a
    // marker.
    QVERIFY(query.exec(
        QStringLiteral("INSERT INTO bound VALUES ('literal', %1, %1, %1, %1, %1)").arg(literal)));
    QVERIFY(query.prepare(QStringLiteral("INSERT INTO bound VALUES ('bound', ?, ?, ?, ?, ?)")));
    for (int i = 0; i < 5; ++i)
        query.addBindValue(variantToSqliteValue(value));
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    // quote() alone does not tell the storage class in all cases, so typeof() stands beside it.
    // quote() gives the text NULL for a null, which keeps the whole concatenation from becoming
    // null.
    const QString columns =
        QStringLiteral("typeof(a) || quote(a) || typeof(t) || quote(t) || typeof(n) || quote(n) || "
                       "typeof(i) || quote(i) || typeof(r) || quote(r)");
    // 'bound' sorts before 'literal', so the first row read is the bound one and the second the
    // literal one.
    QVERIFY(query.exec(QStringLiteral("SELECT %1 FROM bound ORDER BY way").arg(columns)));
    QVERIFY(query.next());
    const QString bound = query.value(0).toString();
    QVERIFY(query.next());
    QCOMPARE(bound, query.value(0).toString());
}

void tst_VariantOps::textRoundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    addDatabaseRows("plain", QStringLiteral("plain"));
    addDatabaseRows("apostrophes", QStringLiteral("O'Brien''s '"));
    // A backslash before an apostrophe is the hard case: if only one of the two were escaped,
    // PostgreSQL with the old string setting would end the literal at the wrong place.
    addDatabaseRows("backslashes", QStringLiteral("C:\\path\\ \\' \\\\"));
    addDatabaseRows("newline and tab", QStringLiteral("line 1\nline 2\r\n\tend"));
    // The text closes the quote and the bracket and adds a statement of its own; it must still
    // arrive as one plain value.
    addDatabaseRows("all at once", QStringLiteral("a'b\\c\nd'); DROP TABLE t; --"));
    addDatabaseRows("cyrillic", QStringLiteral("Ёлкин Пётр Иванович"));
    addDatabaseRows("empty", QString(QLatin1String("")));
    // The word must come back as text, so a non-null string may not be mistaken for the null text.
    addDatabaseRows("word NULL", QStringLiteral("NULL"));
    addDatabaseRows("dollar quotes", QStringLiteral("$$ $a$ E'x'"));
}

void tst_VariantOps::textRoundTrip()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    QSqlDatabase db = database(kind);
    // database() has already marked the test where it had to, so leaving quietly is enough here
    // and in the other round trip tests.
    if (!db.isValid())
        return;
    const bool postgres = kind.startsWith(QLatin1String("postgres"));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS texts (v text)")));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM texts")));
    const QString sql = QStringLiteral("INSERT INTO texts (v) VALUES (%1)")
                            .arg(variantToSql(value, QStringLiteral("NULL"), postgres));
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text() + QLatin1Char(' ') + sql));
    // Grouping by v gives one row per distinct value, so the missing second row below shows that
    // exactly one value was stored.
    QVERIFY(query.exec(QStringLiteral("SELECT v, count(*) FROM texts GROUP BY v")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), value.toString());
    QVERIFY(!query.next());
    // The same literal must find the row again in a comparison.
    const QString where = QStringLiteral("SELECT count(*) FROM texts WHERE v = %1")
                              .arg(variantToSql(value, QStringLiteral("NULL"), postgres));
    QVERIFY(query.exec(where));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
}

void tst_VariantOps::arrayRoundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    addDatabaseRows("plain", QStringList{QStringLiteral("a"), QStringLiteral("b")});
    // An unquoted comma would split the first element, giving three elements instead of two.
    addDatabaseRows("comma", QStringList{QStringLiteral("a,b"), QStringLiteral("c")});
    addDatabaseRows("braces", QStringList{QStringLiteral("{x}"), QStringLiteral("}{")});
    addDatabaseRows("double quotes",
                    QStringList{QStringLiteral("say \"hi\""), QStringLiteral("\"")});
    addDatabaseRows("apostrophes", QStringList{QStringLiteral("O'Brien"), QStringLiteral("'")});
    // A backslash has to be escaped once for the array text and, on PostgreSQL, again for the
    // string literal around it. The last element, a backslash and a double quote, needs both steps
    // in the right order.
    addDatabaseRows("backslashes", QStringList{QStringLiteral("a\\b"), QStringLiteral("\\"),
                                               QStringLiteral("\\\"")});
    addDatabaseRows("spaces and newline",
                    QStringList{QStringLiteral(" lead"), QStringLiteral("a\nb")});
    // An empty element exists in array text only as "", so it must be quoted or it would be lost.
    addDatabaseRows("empty element", QStringList{QString(QLatin1String("")), QStringLiteral("x")});
    // PostgreSQL reads a bare NULL in array text as a null element in any letter case, so both
    // spellings must be quoted.
    addDatabaseRows("word NULL", QStringList{QStringLiteral("NULL"), QStringLiteral("null")});
    addDatabaseRows("cyrillic", QStringList{QStringLiteral("Пётр"), QStringLiteral("ёж, ель")});
    addDatabaseRows("everything", QStringList{QStringLiteral("a'b\\c\"d,e{f}g\nh")});
    // Must give '{}' and come back as an empty list, not as a list with one empty element.
    addDatabaseRows("empty array", QStringList());
}

void tst_VariantOps::arrayRoundTrip()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    QSqlDatabase db = database(kind);
    if (!db.isValid())
        return;
    const bool postgres = kind.startsWith(QLatin1String("postgres"));
    QSqlQuery query(db);
    // On PostgreSQL the column is a real array, so the server parses the literal itself. SQLite
    // has no array type and keeps the array text as it is.
    QVERIFY(query.exec(postgres
                           ? QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS arrays (v text[])")
                           : QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS arrays (v TEXT)")));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM arrays")));
    const QString literal = variantToSql(value, QStringLiteral("NULL"), postgres,
                                         QStringLiteral("'{"), QStringLiteral("}'"), false);
    const QString sql = QStringLiteral("INSERT INTO arrays (v) VALUES (%1)").arg(literal);
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text() + QLatin1Char(' ') + sql));
    QVERIFY(query.exec(QStringLiteral("SELECT v FROM arrays")));
    QVERIFY(query.next());
    // The stored array text goes back through parseStringToArray(), so writer and parser are
    // checked against each other.
    QCOMPARE(parseStringToArray(query.value(0)), value.toStringList());
    if (postgres) {
        // The server must see the same elements, not only our parser.
        QVERIFY(
            query.exec(QStringLiteral("SELECT cardinality(v), v = %1 FROM arrays").arg(literal)));
        // cardinality() gives 0 for an empty array, where array_length() would give NULL, so the
        // "empty array" row needs no case of its own. The bare literal in v = ... takes the
        // column's type, text[].
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), value.toStringList().size());
        QCOMPARE(query.value(1).toBool(), true);
    }
}

void tst_VariantOps::expressionListSelectsRows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");
    for (const char *kind : {"sqlite", "postgres"}) {
        QTest::addRow("%s two of three", kind)
            << kind << QVariant(QStringList{QStringLiteral("it's"), QStringLiteral("b\\c")}) << 2;
        // An empty list must still give SQL that both databases accept and that selects nothing.
        QTest::addRow("%s empty list", kind) << kind << QVariant(QVariantList()) << 0;
        // A comparison with NULL is not true, so a list holding just a null finds no row.
        QTest::addRow("%s list of null", kind) << kind << QVariant(QVariantList{QVariant()}) << 0;
        // The comma belongs to the value: "x,y" is one name and must not be taken for a list of
        // two.
        QTest::addRow("%s single value", kind) << kind << QVariant(QStringLiteral("x,y")) << 1;
    }
}

void tst_VariantOps::expressionListSelectsRows()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    QSqlDatabase db = database(kind);
    if (!db.isValid())
        return;
    const bool postgres = kind.startsWith(QLatin1String("postgres"));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS names (v text)")));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM names")));
    for (const QString &name :
         {QStringLiteral("it's"), QStringLiteral("b\\c"), QStringLiteral("x,y")})
        QVERIFY(query.exec(QStringLiteral("INSERT INTO names VALUES (%1)")
                               .arg(variantToSql(name, QStringLiteral("NULL"), postgres))));
    // The result brings its own brackets for a list, which is why the query below writes IN %1
    // without any. A single string comes without a list around it and is compared with =.
    const QString list = variantToSqlForExp(value, QString(), postgres);
    const QString sql = value.metaType().id() == QMetaType::QString
                            ? QStringLiteral("SELECT count(*) FROM names WHERE v = %1").arg(list)
                            : QStringLiteral("SELECT count(*) FROM names WHERE v IN %1").arg(list);
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text() + QLatin1Char(' ') + sql));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), expected);
}

void tst_VariantOps::postgresArrayOfUuidsMatches()
{
    QSqlDatabase db = database(QStringLiteral("postgres"));
    if (!db.isValid())
        return;
    // The last id is the one looked for, so the match depends on the second element of the array
    // being read correctly as well.
    const QList<QUuid> ids = {QUuid::createUuid(), QUuid::createUuid()};
    QSqlQuery query(db);
    const QString sql = QStringLiteral("SELECT %1::uuid = ANY(%2::uuid[])")
                            .arg(variantToSql(QVariant::fromValue(ids.last())),
                                 variantToSql(uuidListToVariantList(ids)));
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QVERIFY(query.value(0).toBool());
}

void tst_VariantOps::quotedIdentifierRoundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    for (const char *kind : {"sqlite", "postgres"}) {
        QTest::addRow("%s plain", kind) << kind << QStringLiteral("surname");
        // PostgreSQL folds unquoted names to lower case, so SurName keeps its capitals only when
        // it is quoted.
        QTest::addRow("%s mixed case", kind) << kind << QStringLiteral("SurName");
        // The double quote inside the name must be doubled, or it would end the identifier after
        // a.
        QTest::addRow("%s double quote", kind) << kind << QStringLiteral("a\"b");
        QTest::addRow("%s keyword", kind) << kind << QStringLiteral("select");
    }
}

void tst_VariantOps::quotedIdentifierRoundTrip()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QSqlDatabase db = database(kind);
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    // The column's name changes with each row, so the table has to be dropped; emptying it, as the
    // other tests do, would leave the old column.
    QVERIFY(query.exec(QStringLiteral("DROP TABLE IF EXISTS idents")));
    QVERIFY(query.exec(
        QStringLiteral("CREATE TEMP TABLE idents (%1 text)").arg(quotedIdentStr(name, true))));
    QVERIFY(query.exec(
        QStringLiteral("INSERT INTO idents (%1) VALUES ('x')").arg(quotedIdentStr(name, true))));
    QVERIFY(query.exec(QStringLiteral("SELECT %1 FROM idents").arg(quotedIdentStr(name, true))));
    QVERIFY(query.next());
    // The stored value differs from all the column names on purpose. SQLite can read an unknown
    // name in double quotes as a string, and the query would then return the name itself instead
    // of x.
    QCOMPARE(query.value(0).toString(), QStringLiteral("x"));
}

void tst_VariantOps::castsValues_data()
{
    QTest::addColumn<QVariant>("value");
    // Holds the numeric value of a kr::FieldType, which castsValues() converts back to the enum.
    // Renumbering the enum would change what these rows test.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isArray");
    QTest::addColumn<QVariant>("expected");

    const QUuid id = QUuid::fromString(QStringLiteral("0f3c2a4e-1b2d-4c5e-8f90-a1b2c3d4e5f6"));
    QTest::newRow("bool from text")
        << QVariant(QStringLiteral("true")) << 6 << false << QVariant(true);
    QTest::newRow("bool from t") << QVariant(QStringLiteral("f")) << 6 << false << QVariant(false);
    QTest::newRow("bool from number") << QVariant(1) << 6 << false << QVariant(true);
    // Text that can't be read gives an invalid QVariant, not false, so the caller can tell a bad
    // value from a real one.
    QTest::newRow("bool from garbage")
        << QVariant(QStringLiteral("maybe")) << 6 << false << QVariant();
    QTest::newRow("uuid from text")
        << QVariant(id.toString(QUuid::WithoutBraces)) << 12 << false << QVariant::fromValue(id);
    QTest::newRow("uuid from garbage")
        << QVariant(QStringLiteral("x")) << 12 << false << QVariant();
    QTest::newRow("date-time iso")
        << QVariant(QStringLiteral("2026-03-04T05:06:07.089")) << 11 << false
        << QVariant(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
    // The blank is the separator PostgreSQL uses in its own output; it must read like the T of the
    // ISO form. Missing milliseconds count as zero.
    QTest::newRow("date-time with blank")
        << QVariant(QStringLiteral("2026-03-04 05:06:07")) << 11 << false
        << QVariant(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    QTest::newRow("date") << QVariant(QStringLiteral("2026-03-04")) << 5 << false
                          << QVariant(QDate(2026, 3, 4));
    QTest::newRow("time") << QVariant(QStringLiteral("05:06:07")) << 13 << false
                          << QVariant(QTime(5, 6, 7));
    QTest::newRow("double") << QVariant(QStringLiteral("2.5")) << 3 << false << QVariant(2.5);
    QTest::newRow("integer") << QVariant(QStringLiteral("7")) << 2 << false << QVariant(7);
    // A double without a fraction is accepted as an integer. The two rows after it are refused:
    // 1e20 does not fit the integer, and 7.5 would lose its fraction, so neither is clipped or
    // rounded.
    QTest::newRow("integer from numeric") << QVariant(7.0) << 2 << false << QVariant(7);
    QTest::newRow("integer out of range")
        << QVariant(QStringLiteral("1e20")) << 2 << false << QVariant();
    QTest::newRow("integer from fraction")
        << QVariant(QStringLiteral("7.5")) << 2 << false << QVariant();
    QTest::newRow("null stays null") << QVariant() << 12 << false << QVariant();
    // The text \x01ff, the hex form of bytea, gives the two bytes 01 and ff.
    QTest::newRow("bytes from hex") << QVariant(QStringLiteral("\\x01ff")) << 24 << false
                                    << QVariant(QByteArray("\x01\xff", 2));
    // With isArray set, the text is split first and each element is cast to the type, so the
    // result is a list of QUuid and not of strings.
    QTest::newRow("uuid array") << QVariant(QStringLiteral("{%1}").arg(
                                       id.toString(QUuid::WithoutBraces)))
                                << 12 << true << QVariant(QVariantList{QVariant::fromValue(id)});
    QTest::newRow("text array") << QVariant(QStringLiteral("{a,\"b,c\"}")) << 1 << true
                                << QVariant(
                                       QVariantList{QStringLiteral("a"), QStringLiteral("b,c")});
    // toString() writes the uuid in braces here, while the uuid rows above leave them out; both
    // forms must be read.
    QTest::newRow("link without model")
        << QVariant(id.toString()) << 8 << false << QVariant::fromValue(id);
}

void tst_VariantOps::castsValues()
{
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QFETCH(bool, isArray);
    QFETCH(QVariant, expected);
    const QVariant result = castVariant(value, kr::FieldType(type), isArray, QString(), QString());
    QCOMPARE(result, expected);
    // Comparing QVariants converts between number types, so 7 equals 7.0. The type is therefore
    // checked separately.
    QCOMPARE(result.metaType(), expected.metaType());
}

// Rows read back repeat a few stamps in turn: every text, met again after others, gives the
// value of its first reading, past the number of texts kept as well (a night with an hour
// repeated by the change back from summer time, wherever the zone has one).
void tst_VariantOps::castsRecurringDateTimes()
{
    QList<QDateTime> stamps;
    // Steps of 1234 seconds from 00:00:00.007 put the last stamp at 03:25:40.007, so the series
    // runs across the hours in which many zones change their clocks.
    for (int i = 0; i < 11; ++i)
        stamps.append(QDateTime(QDate(2026, 10, 25), QTime(0, 0, 0, 7).addSecs(i * 1234)));
    // The order mixes short and long gaps: 0 returns after one other stamp, later after eight
    // others, and 5 follows itself directly.
    const QList<int> order = {0, 1, 0, 2, 1, 3, 4, 5, 6, 7, 8, 0, 9, 10, 1, 10, 0, 5, 5, 2};
    for (const int at : order) {
        const QDateTime &stamp = stamps.at(at);
        // The T and the blank make two different texts of one stamp, so the loop meets up to 22
        // texts, and both forms must lead to the same value.
        for (const QString &text : {stamp.toString(Qt::ISODateWithMs),
                                    stamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))}) {
            const QVariant result = castVariant(text, kr::FieldTypeDateTime);
            QCOMPARE(result.metaType().id(), QMetaType::QDateTime);
            QCOMPARE(result.toDateTime(), stamp);
            // QDateTime compares moments, so a UTC value for the same moment would pass the line
            // above. This check pins the result to local time.
            QCOMPARE(result.toDateTime().timeSpec(), Qt::LocalTime);
        }
    }
    // Texts that can't be read must give an invalid QVariant even after many good readings, and
    // never the value of an earlier text.
    QVERIFY(!castVariant(QString(), kr::FieldTypeDateTime).isValid());
    QVERIFY(!castVariant(QStringLiteral("not a time"), kr::FieldTypeDateTime).isValid());
    // A text without milliseconds, on a day on which many zones change to summer time.
    QCOMPARE(castVariant(QStringLiteral("2026-03-29 01:02:03"), kr::FieldTypeDateTime).toDateTime(),
             QDateTime(QDate(2026, 3, 29), QTime(1, 2, 3)));
}

// Recurring stamps come back from the thread's recent texts: each still gives its own local
// text, whether it recurs, was pushed out by newer ones, or only shares the wall time.
void tst_VariantOps::writesRecurringDateTimes()
{
    const QDateTime first(QDate(2026, 10, 25), QTime(1, 2, 3, 4));
    QList<QDateTime> stamps;
    // Steps of 1001 ms change both the seconds and the milliseconds, from 01:02:03.004 to
    // 01:02:08.009, so neighbouring stamps differ in more than one digit.
    for (int i = 0; i < 6; ++i)
        stamps.append(first.addMSecs(i * 1001));
    // Stamps 6 and 7 show the same wall time as stamp 0 but are other moments. In a zone two hours
    // ahead of UTC they are written as 03:02:03.004 and 00:02:03.004, so looking up by wall time
    // alone would return a wrong text. Stamp 8 shares only the time of day.
    stamps.append(QDateTime(first.date(), first.time(), Qt::UTC));
    stamps.append(QDateTime(first.date(), first.time(), Qt::OffsetFromUTC, 3 * 3600));
    stamps.append(QDateTime(first.date().addDays(1), first.time()));
    // 0 alternates with its lookalikes 6 and 7, then returns after six other stamps, which covers
    // both a recent text and one that newer texts may have pushed out.
    const QList<int> order = {0, 1, 0, 6, 0, 7, 2, 3, 4, 5, 8, 0, 5, 5, 1, 6, 8, 2};
    for (const int at : order) {
        const QDateTime &stamp = stamps.at(at);
        const QString expected =
            stamp.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        // The bound value is the bare text and the literal is the same text in apostrophes, so
        // both ways of writing store the same thing.
        QCOMPARE(variantToSqliteValue(stamp), QVariant(expected));
        QCOMPARE(variantToSqliteSql(stamp), QLatin1Char('\'') + expected + QLatin1Char('\''));
    }
}

void tst_VariantOps::parsesArrayText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty array") << QVariant(QStringLiteral("{}")) << QStringList();
    QTest::newRow("null") << QVariant() << QStringList();
    QTest::newRow("plain") << QVariant(QStringLiteral("{a,b}")) << QStringList{"a", "b"};
    // With the C++ escapes undone, the elements are "a,b", "c\"d" and "e\\f". A comma inside
    // quotes does not split, and a backslash gives the next character as it is.
    QTest::newRow("quoted") << QVariant(QStringLiteral("{\"a,b\",\"c\\\"d\",\"e\\\\f\"}"))
                            << QStringList{"a,b", "c\"d", "e\\f"};
    // A bare NULL gives a null QString; in quotes, as in the next row, it is ordinary text.
    QTest::newRow("null element") << QVariant(QStringLiteral("{a,NULL}"))
                                  << QStringList{"a", QString()};
    QTest::newRow("quoted NULL is text")
        << QVariant(QStringLiteral("{\"NULL\"}")) << QStringList{"NULL"};
    // Only the outer level is split. The inner arrays stay as text with their braces and can be
    // parsed by a further call.
    QTest::newRow("nested") << QVariant(QStringLiteral("{{1,2},{3,4}}"))
                            << QStringList{"{1,2}", "{3,4}"};
    QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("x")})
                          << QStringList{"1", "x"};
    // Text without braces is taken as a list of one element and not refused.
    QTest::newRow("not an array") << QVariant(QStringLiteral("abc")) << QStringList{"abc"};
}

void tst_VariantOps::parsesArrayText()
{
    QFETCH(QVariant, value);
    QFETCH(QStringList, expected);
    const QStringList result = parseStringToArray(value);
    QCOMPARE(result, expected);
    // QString treats null and empty as equal, so the list comparison above would miss a NULL
    // element that came back as empty text.
    for (qsizetype i = 0; i < result.size(); ++i)
        QCOMPARE(result.at(i).isNull(), expected.at(i).isNull());
}

void tst_VariantOps::comparesValues_data()
{
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<bool>("equal");
    const QUuid id = QUuid::createUuid();
    // The text is compared as a number, since "5.0" and "5" differ as strings.
    QTest::newRow("number and text") << QVariant(5) << QVariant(QStringLiteral("5.0")) << true;
    QTest::newRow("int and double") << QVariant(5) << QVariant(5.0) << true;
    QTest::newRow("different numbers") << QVariant(5) << QVariant(6) << false;
    QTest::newRow("uuid and text")
        << QVariant::fromValue(id) << QVariant(id.toString(QUuid::WithoutBraces)) << true;
    // Null and empty text count as equal here, although the SQL writers keep them apart as NULL
    // and ''.
    QTest::newRow("null and empty") << QVariant() << QVariant(QString(QLatin1String(""))) << true;
    QTest::newRow("null and text") << QVariant() << QVariant(QStringLiteral("a")) << false;
    // The array text is split before comparing, so a list matches its stored form.
    QTest::newRow("list and array text")
        << QVariant(QStringList{"a", "b"}) << QVariant(QStringLiteral("{a,b}")) << true;
    QTest::newRow("lists differ") << QVariant(QStringList{"a"}) << QVariant(QStringList{"a", "b"})
                                  << false;
    QTest::newRow("bool and text") << QVariant(true) << QVariant(QStringLiteral("t")) << true;
}

void tst_VariantOps::comparesValues()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(bool, equal);
    QCOMPARE(variantEqually(a, b, false, true), equal);
    // The answer may not depend on the order of the arguments, even when their types differ.
    QCOMPARE(variantEqually(b, a, false, true), equal);
}

void tst_VariantOps::formatsTexts_data()
{
    // The functions run while the table is built, so the rows already hold their results, and
    // formatsTexts() only compares two strings.
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("expected");
    // Outer blanks go, letters become capitals, Ё becomes Е and the hyphen becomes a blank.
    QTest::newRow("fio case and yo")
        << normalizeFioString(QStringLiteral("  пётр-Ёлкин  ")) << "ПЕТР ЕЛКИН";
    // The full stop is dropped, but % and _ stay, so a search pattern keeps its SQL wildcards.
    QTest::newRow("fio keeps wildcards") << normalizeFioString(QStringLiteral("ив%_a.")) << "ИВ%_A";
    QTest::newRow("fio empty") << normalizeFioString(QString()) << "";
    // The first letter after a blank or a hyphen becomes a capital and the others small, whatever
    // their case was before.
    QTest::newRow("init cap") << initCap(QStringLiteral("иВАНОВ-петров ivan"))
                              << "Иванов-Петров Ivan";
    QTest::newRow("bytes") << fileSizePretty(512) << "512 Б";
    // Units step by 1024: 1536 / 1024 gives 1.50. Plain bytes are shown without decimals.
    QTest::newRow("kilobytes") << fileSizePretty(1536) << "1.50 КБ";
    // The cast comes before the shift because 3 << 30 is 3221225472, more than a 32-bit int can
    // hold.
    QTest::newRow("gigabytes") << fileSizePretty(qint64(3) << 30) << "3.00 ГБ";
    QTest::newRow("zero seconds") << timeSecondsPretty(0) << "0 с";
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit. Units with a zero count are left out, as
    // in the next row, but zero seconds in all still gives "0 с" and not an empty text.
    QTest::newRow("mixed time") << timeSecondsPretty(90061) << "1 д 1 ч 1 мин 1 с";
    QTest::newRow("whole minutes") << timeSecondsPretty(120) << "2 мин";
}

void tst_VariantOps::formatsTexts()
{
    QFETCH(QString, result);
    QFETCH(QString, expected);
    QCOMPARE(result, expected);
}

void tst_VariantOps::collectsValueSet()
{
    const QUuid id = QUuid::createUuid();
    // The same id comes once as a QUuid and once as text, and both must fall together. The null
    // entry is dropped; otherwise the set would also hold a null QUuid.
    const QSet<QUuid> set =
        variantListToValueSet<QUuid>({QVariant::fromValue(id), id.toString(), QVariant()});
    QCOMPARE(set, QSet<QUuid>{id});
}

TARN_TEST_GUILESS_MAIN(tst_VariantOps)
#include "tst_variantops.moc"
