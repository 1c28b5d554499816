// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/variantops.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

// Tests the SQLITEXT driver through Qt's public SQL classes, with the SQL functions called from
// real statements. Before each run init opens the connection "main" on a database in a temporary
// folder, and the helpers scalar, run and callArrayFunction use that connection by name. Cleanup
// then removes the noted connections and deletes the database, so each run starts with no tables.
// The SQL functions are compared with fixed expectations, and where the application's own text
// conversions matter, with the output of kr::variantops.
static const QString driverName = QStringLiteral("SQLITEXT");

// Slots ending in _data fill the table for the slot of the same name without the suffix. Since
// init and cleanup surround each row, rows do not share stored data either.
class tst_SqlitextDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void isRegisteredWithQt();
    void generatesRandomUuids();
    void fillsColumnDefaults();
    void arrayContains_data();
    void arrayContains();
    void arrayIntersects_data();
    void arrayIntersects();
    void rejectsMalformedArrays_data();
    void rejectsMalformedArrays();
    void filtersStoredLadders();
    void readsArraysAsTheApplicationWritesThem();
    void foldsCyrillicCase_data();
    void foldsCyrillicCase();
    void matchesRussianNamesCaseInsensitively();
    void normalizesFioStrings_data();
    void normalizesFioStrings();
    void acceptsBusyTimeoutOption();
    void keepsFunctionsToItsOwnConnections();
    void runsTransactions();
    void reportsOpenFailure();

private:
    // Returns the connection even when it did not open; the caller has to check isOpen().
    QSqlDatabase openDatabase(const QString &name, const QString &options = QString());
    QVariant scalar(const QString &sql);

    // The folder lasts as long as the test object, while the database in it is deleted after each
    // run.
    QTemporaryDir m_dir;
    QStringList m_connections;
};

void tst_SqlitextDriver::init()
{
    // Qt drops the pattern when a test function ends, so it is set again each time. The helper
    // run() relies on it: its warning about a failed statement becomes a test failure.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QVERIFY(m_dir.isValid());
    // A failed check here makes Qt Test skip the test function, so the tests can take an open
    // "main" for granted.
    const QSqlDatabase db = openDatabase(QStringLiteral("main"));
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
}

void tst_SqlitextDriver::cleanup()
{
    // The connections must go before the file does, because Windows does not delete a file that is
    // still open.
    for (const QString &name : std::as_const(m_connections))
        QSqlDatabase::removeDatabase(name);
    m_connections.clear();
    QFile::remove(m_dir.filePath(QStringLiteral("test.db")));
}

QSqlDatabase tst_SqlitextDriver::openDatabase(const QString &name, const QString &options)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(driverName, name);
    m_connections << name;
    db.setDatabaseName(m_dir.filePath(QStringLiteral("test.db")));
    // Connect options are read while opening, so they have to be set before open().
    db.setConnectOptions(options);
    db.open();
    return db;
}

// Runs one statement on the main connection; the value of its first row, or a failed test.
QVariant tst_SqlitextDriver::scalar(const QString &sql)
{
    // The query looks the connection up by name, so the helper works without a database argument.
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("main")));
    if (!query.exec(sql) || !query.next()) {
        // qFail records the failure but does not end the calling test, which goes on with an
        // invalid value.
        QTest::qFail(qPrintable(sql + QLatin1String(": ") + query.lastError().text()), __FILE__,
                     __LINE__);
        return {};
    }
    return query.value(0);
}

// Runs one statement and hands back the query, on its first result but before the first row.
// Callers check isActive() for statements without rows and next() for a SELECT.
static QSqlQuery run(const QString &sql, const QString &connection = QStringLiteral("main"))
{
    QSqlQuery query(QSqlDatabase::database(connection));
    if (!query.exec(sql))
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    return query;
}

void tst_SqlitextDriver::isRegisteredWithQt()
{
    QVERIFY(QSqlDatabase::isDriverAvailable(driverName));
    const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("main"));
    QCOMPARE(db.driverName(), driverName);
    // The wrapper has to pass on the features of the driver inside; Qt's SQLite driver offers this
    // one.
    QVERIFY(db.driver()->hasFeature(QSqlDriver::LastInsertId));
}

void tst_SqlitextDriver::generatesRandomUuids()
{
    // A random UUID has the version digit 4 at the start of the third group and one of 8, 9, a or
    // b at the start of the fourth. The pattern also demands lower case and no braces.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // The recursion starts at 1 and adds a row while i is below 500, so it yields exactly 500
    // rows.
    QSqlQuery query = run(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "SELECT uuid_generate_v4() FROM n"));
    QSet<QString> seen;
    while (query.next()) {
        const QString uuid = query.value(0).toString();
        QVERIFY2(form.match(uuid).hasMatch(), qPrintable(uuid));
        seen.insert(uuid);
    }
    // Each row must get its own id. If the function were registered as deterministic, SQLite could
    // compute the call once and repeat its value.
    QCOMPARE(seen.size(), 500);
}

void tst_SqlitextDriver::fillsColumnDefaults()
{
    // The shape of the local database's base tables: a uuid key filled by default and by an
    // insert trigger, and a time of entry filled by now().
    QVERIFY(run(QStringLiteral("CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL DEFAULT "
                               "(uuid_generate_v4()), name TEXT, "
                               "date_vnes_inf TEXT NOT NULL DEFAULT (now()))"))
                .isActive());
    // The id column has no default, so only the trigger below can fill it.
    QVERIFY(run(QStringLiteral("CREATE TABLE u (id TEXT, name TEXT)")).isActive());
    // The trigger finds the new row by rowid, because its id is still NULL at that moment.
    QVERIFY(run(QStringLiteral(
                    "CREATE TRIGGER u_insert AFTER INSERT ON u BEGIN UPDATE u SET id = "
                    "(select case when (new.id IS NULL) then uuid_generate_v4() else new.id end) "
                    "WHERE rowid = new.rowid; END"))
                .isActive());
    // One second of slack on both sides keeps rounding of the stored time from failing the
    // comparison.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(run(QStringLiteral("INSERT INTO t (name) VALUES ('a'), ('b')")).isActive());
    QVERIFY(run(QStringLiteral("INSERT INTO u (name) VALUES ('a'), ('b')")).isActive());

    for (const QString &table : {QStringLiteral("t"), QStringLiteral("u")}) {
        // Two inserted rows must have two different ids; a default evaluated once for the whole
        // statement would give 1.
        QCOMPARE(scalar(QLatin1String("SELECT count(DISTINCT id) FROM ") + table).toInt(), 2);
        QVERIFY(!QUuid::fromString(scalar(QLatin1String("SELECT id FROM ") + table).toString())
                     .isNull());
    }
    // now() writes local time without a zone, and fromString reads such text as local time again,
    // so it can be compared with the current time.
    const QDateTime entered = QDateTime::fromString(
        scalar(QStringLiteral("SELECT date_vnes_inf FROM t")).toString(), Qt::ISODateWithMs);
    QVERIFY(entered.isValid());
    QVERIFY(entered >= before && entered <= QDateTime::currentDateTime().addSecs(1));
}

// Expected results: true, false, or an invalid QVariant for SQL NULL.
static void addArrayColumns()
{
    // A null QString in the first two columns stands for an SQL NULL argument, an empty one for
    // empty text.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QVariant>("expected");
}

// Both ids are lower case without braces and contain letters, so changing their case really gives
// another spelling.
static const QString idA = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
static const QString idB = QStringLiteral("0b9c2d1e-4f3a-4c5b-8d6e-7f8091a2b3c4");

void tst_SqlitextDriver::arrayContains_data()
{
    addArrayColumns();
    const QString ladder = QLatin1Char('{') + idA + QLatin1Char(',') + idB + QLatin1Char('}');
    QTest::addRow("id held") << ladder << idB << QVariant(true);
    // toString() without arguments adds braces, so this id is first compared as an id and then
    // read as a list of one; both ways must miss.
    QTest::addRow("id not held") << ladder << QUuid::createUuid().toString() << QVariant(false);
    // At 38 characters the braced id is compared as a UUID with the stored 36-character one and
    // found at once, without being read as a list.
    QTest::addRow("id in braces") << ladder << QLatin1Char('{') + idA + QLatin1Char('}')
                                  << QVariant(true);
    QTest::addRow("id in upper case") << ladder << idA.toUpper() << QVariant(true);
    // For an id, a list of one looks the same as its braced spelling, so the direct comparison
    // already finds it.
    QTest::addRow("one-element list")
        << ladder << QStringLiteral("{%1}").arg(idB) << QVariant(true);
    // This value is 40 characters long and equals no element, so it is read as a list. The id is
    // held but x is not, and every element has to be.
    QTest::addRow("list partly held")
        << ladder << QStringLiteral("{%1,x}").arg(idB) << QVariant(false);
    // Whole elements are compared: 3 is only a part of 30.
    QTest::addRow("number") << "{1,2,30}"
                            << "3" << QVariant(false);
    QTest::addRow("no prefix match") << "{ab,b}"
                                     << "a" << QVariant(false);
    QTest::addRow("quoted comma") << R"({"a,b",c})"
                                  << "a,b" << QVariant(true);
    QTest::addRow("comma splits nothing") << R"({"a,b",c})"
                                          << "a" << QVariant(false);
    // The value begins with a brace but equals a stored element as it stands. Read as a list it
    // would mean x, which the array does not hold.
    QTest::addRow("quoted braces") << R"({"{x}",y})"
                                   << "{x}" << QVariant(true);
    QTest::addRow("quote and backslash") << R"({"say \"hi\"","a\\b"})"
                                         << R"(a\b)" << QVariant(true);
    QTest::addRow("cyrillic") << "{Иванов,Петров}"
                              << "Петров" << QVariant(true);
    QTest::addRow("empty array") << "{}"
                                 << "a" << QVariant(false);
    // The first element is an SQL NULL and the value is the four-letter text, so they do not
    // match.
    QTest::addRow("null element matches nothing") << "{NULL,a}"
                                                  << "NULL" << QVariant(false);
    QTest::addRow("empty text element") << R"({"",a})"
                                        << "" << QVariant(true);
    // A NULL argument gives NULL rather than false; the expected value is therefore an invalid
    // QVariant.
    QTest::addRow("null array") << QString() << "a" << QVariant();
    QTest::addRow("null value") << "{a}" << QString() << QVariant();
}

// Calls a two-argument SQL function with the current row's texts and turns 1 or 0 into a bool.
// QFETCH works outside the slot too, since it reads the row that Qt Test is running.
static QVariant callArrayFunction(const QString &function)
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("main")));
    query.prepare(QStringLiteral("SELECT %1(?, ?)").arg(function));
    // A null QString is bound as an SQL NULL. The test for isNull() and not isEmpty() keeps the
    // empty text a real value.
    query.addBindValue(first.isNull() ? QVariant() : QVariant(first));
    query.addBindValue(second.isNull() ? QVariant() : QVariant(second));
    if (!query.exec() || !query.next()) {
        QTest::qFail(qPrintable(query.lastError().text()), __FILE__, __LINE__);
        return {};
    }
    const QVariant value = query.value(0);
    // SQLite has no boolean type and returns an integer, while the table expects a bool or an
    // invalid QVariant.
    return value.isNull() ? QVariant() : QVariant(value.toInt() == 1);
}

void tst_SqlitextDriver::arrayContains()
{
    QFETCH(QVariant, expected);
    QCOMPARE(callArrayFunction(QStringLiteral("array_contains")), expected);
}

void tst_SqlitextDriver::arrayIntersects_data()
{
    addArrayColumns();
    QTest::addRow("shared id") << QStringLiteral("{%1,%2}").arg(idA, idB)
                               << QStringLiteral("{x,%1}").arg(idB) << QVariant(true);
    QTest::addRow("nothing shared") << "{a,b}"
                                    << "{c,d}" << QVariant(false);
    // The second array holds the id in upper case with quoted braces. The element is then 38
    // characters long and is compared as a UUID.
    QTest::addRow("id spelled differently")
        << QStringLiteral("{%1}").arg(idA) << QStringLiteral("{\"{%1}\"}").arg(idA.toUpper())
        << QVariant(true);
    QTest::addRow("quoted comma") << R"({"a,b"})"
                                  << R"({x,"a,b"})" << QVariant(true);
    // The first array has the single element a,b and the second has the two elements a and b, so
    // nothing is shared.
    QTest::addRow("comma is no separator") << R"({"a,b"})"
                                           << "{a,b}" << QVariant(false);
    QTest::addRow("escaped quote") << R"({"\"q\""})"
                                   << R"({"\"q\"",z})" << QVariant(true);
    QTest::addRow("first empty") << "{}"
                                 << "{a}" << QVariant(false);
    QTest::addRow("second empty") << "{a}"
                                  << "{}" << QVariant(false);
    // As in SQL comparisons, NULL equals nothing, not even another NULL.
    QTest::addRow("nulls do not meet") << "{NULL}"
                                       << "{NULL}" << QVariant(false);
    QTest::addRow("null first") << QString() << "{a}" << QVariant();
    QTest::addRow("null second") << "{a}" << QString() << QVariant();
}

void tst_SqlitextDriver::arrayIntersects()
{
    QFETCH(QVariant, expected);
    QCOMPARE(callArrayFunction(QStringLiteral("array_intersects")), expected);
}

void tst_SqlitextDriver::rejectsMalformedArrays_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addRow("contains, plain text") << "SELECT array_contains('a,b', 'a')";
    QTest::addRow("contains, unterminated") << R"(SELECT array_contains('{"a', 'a'))";
    QTest::addRow("intersects, first") << "SELECT array_intersects('{a', '{a}')";
    // array_contains takes a bare value as its second argument, but array_intersects needs an
    // array on both sides, so the plain a is an error here.
    QTest::addRow("intersects, second") << "SELECT array_intersects('{a}', 'a')";
}

void tst_SqlitextDriver::rejectsMalformedArrays()
{
    QFETCH(QString, sql);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("main")));
    // Bad array text must stop the statement. A result of 0 would look like an ordinary "not
    // found".
    QVERIFY(!query.exec(sql));
    QVERIFY2(query.lastError().text().contains(QLatin1String("malformed array literal")),
             qPrintable(query.lastError().text()));
}

void tst_SqlitextDriver::filtersStoredLadders()
{
    // A zone tree: the root, a building below it, a room below the building.
    const QString root = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A ladder lists the ids from the root down to the zone itself, so a zone lies in a building
    // when its ladder holds the building's id.
    const QString building = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString room = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(run(QStringLiteral("CREATE TABLE zones (id TEXT, ladder TEXT)")).isActive());
    // The row without a ladder makes the functions return NULL, which WHERE treats as not true, so
    // it must not appear below.
    QVERIFY(run(QStringLiteral("INSERT INTO zones VALUES ('%1', '{%1}'), ('%2', '{%1,%2}'), "
                               "('%3', '{%1,%2,%3}'), ('none', NULL)")
                    .arg(root, building, room))
                .isActive());

    QSqlQuery below = run(QStringLiteral("SELECT id FROM zones WHERE array_contains(ladder, "
                                         "'{%1}') ORDER BY length(ladder)")
                              .arg(building));
    QStringList ids;
    while (below.next())
        ids << below.value(0).toString();
    // The root's ladder holds only the root and is left out. Ordering by length puts the building,
    // with two ids, before the room with three.
    QCOMPARE(ids, (QStringList{building, room}));

    // Only the room's own ladder holds the room's id, and the second id is new and stored nowhere,
    // so the count is 1.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM zones WHERE array_intersects(ladder, "
                                   "'{%1,%2}')")
                        .arg(room, QUuid::createUuid().toString(QUuid::WithoutBraces)))
                 .toInt(),
             1);
}

void tst_SqlitextDriver::readsArraysAsTheApplicationWritesThem()
{
    const QUuid id = QUuid::createUuid();
    // The elements cover what the array form has to quote or escape: a comma, braces, quotes, a
    // backslash, a line break, outer blanks, the empty text and the word NULL. An id and a number
    // are there because they are not strings.
    const QVariantList stored{QStringLiteral("a,b"),
                              QStringLiteral("{brace}"),
                              QStringLiteral("it's \"quoted\" \\ here"),
                              QStringLiteral("line\nbreak"),
                              QString(""),
                              QStringLiteral("NULL"),
                              QStringLiteral(" blank "),
                              QStringLiteral("Ёлка"),
                              QVariant(id),
                              QVariant(42)};
    QVERIFY(run(QStringLiteral("CREATE TABLE t (list TEXT)")).isActive());
    // variantToSqliteSql gives a complete SQL literal, so it is put into the statement as it is,
    // without further quotes.
    QVERIFY(run(QLatin1String("INSERT INTO t VALUES (") +
                kr::variantops::variantToSqliteSql(stored) + QLatin1String(")"))
                .isActive());

    for (const QVariant &element : stored) {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("main")));
        query.prepare(QStringLiteral("SELECT array_contains(list, ?) FROM t"));
        // QUuid's default text has braces; the bare form is asked for so that the id is looked up
        // in its plain spelling.
        query.addBindValue(element.metaType().id() == QMetaType::QUuid
                               ? element.toUuid().toString(QUuid::WithoutBraces)
                               : element.toString());
        QVERIFY2(query.exec() && query.next(), qPrintable(query.lastError().text()));
        QVERIFY2(query.value(0).toInt() == 1, qPrintable(element.toString()));
    }
    // The forms the callers paste in: a list of one id, and a list of ids.
    QCOMPARE(scalar(QLatin1String("SELECT array_contains(list, ") +
                    kr::variantops::variantToSqliteSql(QVariantList{id}) +
                    QLatin1String(") FROM t"))
                 .toInt(),
             1);
    // One id is new and the other is stored; a single shared element is enough.
    QCOMPARE(scalar(QLatin1String("SELECT array_intersects(list, ") +
                    kr::variantops::variantToSqliteSql(QVariantList{QUuid::createUuid(), id}) +
                    QLatin1String(") FROM t"))
                 .toInt(),
             1);
    // The stored a,b must have remained one element; a lost quote would have made a findable on
    // its own.
    QCOMPARE(scalar(QStringLiteral("SELECT array_contains(list, 'a') FROM t")).toInt(), 0);
}

void tst_SqlitextDriver::foldsCyrillicCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");
    QTest::addRow("yo") << "ёлка"
                        << "ЁЛКА"
                        << "ёлка";
    QTest::addRow("surname") << "Иванов"
                             << "ИВАНОВ"
                             << "иванов";
    QTest::addRow("mixed scripts") << "Smith-Петров 2"
                                   << "SMITH-ПЕТРОВ 2"
                                   << "smith-петров 2";
    // Upper case can be longer than the original: ß becomes SS. A fold that works letter by letter
    // would miss this.
    QTest::addRow("other letters") << "Straße Ärger"
                                   << "STRASSE ÄRGER"
                                   << "straße ärger";
    QTest::addRow("empty") << ""
                           << ""
                           << "";
}

void tst_SqlitextDriver::foldsCyrillicCase()
{
    QFETCH(QString, text);
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("main")));
    // The placeholders are positional, so the text is bound twice. The two NULL calls check in the
    // same row that NULL stays NULL.
    QVERIFY(query.prepare(QStringLiteral("SELECT upper(?), lower(?), upper(NULL), lower(NULL)")));
    query.addBindValue(text);
    query.addBindValue(text);
    QVERIFY2(query.exec() && query.next(), qPrintable(query.lastError().text()));
    QCOMPARE(query.value(0).toString(), upper);
    QCOMPARE(query.value(1).toString(), lower);
    QVERIFY(query.value(2).isNull());
    QVERIFY(query.value(3).isNull());
}

void tst_SqlitextDriver::matchesRussianNamesCaseInsensitively()
{
    QVERIFY(run(QStringLiteral("CREATE TABLE people (name TEXT)")).isActive());
    QVERIFY(run(QStringLiteral("INSERT INTO people VALUES ('иванов'), ('Петров'), ('Ёжиков')"))
                .isActive());

    QCOMPARE(scalar(QStringLiteral("SELECT name FROM people WHERE upper(name) = upper('ИВАНОВ')"))
                 .toString(),
             QStringLiteral("иванов"));
    // ilike is written as upper() LIKE upper() on the local database.
    QCOMPARE(scalar(QStringLiteral("SELECT name FROM people WHERE upper(name) LIKE "
                                   " upper('%пЕТР%') "))
                 .toString(),
             QStringLiteral("Петров"));
    QCOMPARE(
        scalar(QStringLiteral("SELECT name FROM people WHERE lower(name) = 'ёжиков'")).toString(),
        QStringLiteral("Ёжиков"));
    // Both sides pass through the same normalization, so the stored lower-case name and the
    // upper-case argument meet.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM people WHERE normalize_fio_strings(name) "
                                   "like normalize_fio_strings('ИВАНОВ')"))
                 .toInt(),
             1);
}

void tst_SqlitextDriver::normalizesFioStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("lower case") << "иванов";
    QTest::addRow("mixed case with blanks") << "  Иванова   Анна ";
    QTest::addRow("yo") << "Семёнов";
    QTest::addRow("document number") << "45 06 №123456";
    // The wildcards are part of the input because the function is also applied to the pattern side
    // of LIKE.
    QTest::addRow("like pattern") << "ив%в_";
    QTest::addRow("latin") << "Smith";
    QTest::addRow("empty") << "";
}

void tst_SqlitextDriver::normalizesFioStrings()
{
    QFETCH(QString, text);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("main")));
    QVERIFY(query.prepare(QStringLiteral("SELECT normalize_fio_strings(?), "
                                         "normalize_fio_strings(NULL)")));
    query.addBindValue(text);
    QVERIFY2(query.exec() && query.next(), qPrintable(query.lastError().text()));
    // The expected value comes from the C++ function itself. The test therefore checks that SQL
    // and the application agree, not what the normalized form looks like.
    QCOMPARE(query.value(0).toString(), kr::variantops::normalizeFioString(text));
    QVERIFY(query.value(1).isNull());
}

void tst_SqlitextDriver::acceptsBusyTimeoutOption()
{
    const QSqlDatabase db =
        openDatabase(QStringLiteral("busy"), QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    // SQLite keeps this timeout for each connection, so it has to be read back on "busy" and not
    // on "main". The value is in milliseconds.
    QSqlQuery query = run(QStringLiteral("PRAGMA busy_timeout"), QStringLiteral("busy"));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 10000);
    // Connect options must not get in the way of adding the functions.
    QVERIFY(run(QStringLiteral("SELECT uuid_generate_v4()"), QStringLiteral("busy")).next());
}

void tst_SqlitextDriver::keepsFunctionsToItsOwnConnections()
{
    // A clone copies the settings, driver name included, but is not open yet, so it has to get the
    // functions from its own open().
    const QSqlDatabase clone =
        QSqlDatabase::cloneDatabase(QStringLiteral("main"), QStringLiteral("clone"));
    m_connections << QStringLiteral("clone");
    // The variable is const and open() is not, so a copy is opened; copies of a QSqlDatabase share
    // one connection.
    QSqlDatabase(clone).open();
    QVERIFY(
        run(QStringLiteral("SELECT array_contains('{a}', 'a')"), QStringLiteral("clone")).next());
    QSqlDatabase main = QSqlDatabase::database(QStringLiteral("main"));
    main.close();
    QVERIFY(main.open()); // a reopened connection gets them again
    QVERIFY(run(QStringLiteral("SELECT uuid_generate_v4()")).next());

    // A plain connection to the same database file shows that the functions belong to a connection
    // and are not stored in the file.
    QSqlDatabase plain =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
    m_connections << QStringLiteral("plain");
    plain.setDatabaseName(m_dir.filePath(QStringLiteral("test.db")));
    QVERIFY(plain.open());
    QSqlQuery query(plain);
    QVERIFY(query.exec(QStringLiteral("SELECT upper('ёлка')")) && query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("ёлка")); // SQLite's own, ASCII only
    // The plain connection does not know this name, so the statement must fail.
    QVERIFY(!query.exec(QStringLiteral("SELECT array_contains('{a}', 'a')")));
}

void tst_SqlitextDriver::runsTransactions()
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("main"));
    QVERIFY(run(QStringLiteral("CREATE TABLE t (x INTEGER)")).isActive());
    QVERIFY(db.transaction());
    QVERIFY(run(QStringLiteral("INSERT INTO t VALUES (1)")).isActive());
    QVERIFY(db.rollback());
    QVERIFY(db.transaction());
    QSqlQuery insert = run(QStringLiteral("INSERT INTO t VALUES (2)"));
    // The rollback emptied the table again, and without AUTOINCREMENT SQLite starts an empty table
    // at rowid 1.
    QCOMPARE(insert.lastInsertId().toInt(), 1);
    QVERIFY(db.commit());
    // Only the committed row is left; a rollback without effect would give two values.
    QCOMPARE(scalar(QStringLiteral("SELECT group_concat(x) FROM t")).toString(),
             QStringLiteral("2"));
    QVERIFY(!db.commit()); // no transaction left
    QVERIFY(db.lastError().isValid());
}

void tst_SqlitextDriver::reportsOpenFailure()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(driverName, QStringLiteral("missing"));
    m_connections << QStringLiteral("missing");
    // SQLite creates a missing database file but not the folders above it, so this open has to
    // fail.
    db.setDatabaseName(m_dir.filePath(QStringLiteral("no/such/folder/test.db")));
    QVERIFY(!db.open());
    QVERIFY(!db.isOpen());
    QVERIFY(db.isOpenError());
    // The failure must arrive as a connection error, which lets callers tell it from a failed
    // statement.
    QCOMPARE(db.lastError().type(), QSqlError::ConnectionError);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_SqlitextDriver)
#include "tst_sqlitextdriver.moc"
