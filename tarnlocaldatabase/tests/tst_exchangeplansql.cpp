// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Every statement the shipped exchange plan generates, run for real: the central selects on a
// PostgreSQL database made from the same model, the local deletes and prune selects on a
// local database folder made by the local transport driver.
#include <tarnlocaldatabase/exchangelocalinfo.h>

#include <localdbsupport/centraltestdatabase.h>

#include <krcore/dataconnection.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// Text that must stay inside its literal wherever it is pasted.
static const QString hostileText = QStringLiteral("x'); DROP TABLE skud.cards; --\\'");

// Gives the SQL text of a value for PostgreSQL. The arguments passed on are the word NULL for an
// absent value and the pair '{ and }' around a list, which is PostgreSQL's array literal form, so
// a single placeholder can take a list of ids of varying length.
static QString centralLiteral(const QVariant &value)
{
    return kr::variantops::variantToSql(value, QStringLiteral("NULL"), true, QStringLiteral("'{"),
                                        QStringLiteral("}'"), false);
}

// Fills the named placeholders the way the loader does: textually, with central literals.
static QString fillCentral(QString text, const QDateTime &since, const QVariantList &buildings,
                           const QVariantList &devices = {})
{
    // QString::replace changes all occurrences and does nothing when the text is absent. One call
    // therefore serves the plan's statements whichever of the three placeholders they use, and a
    // value put in beforehand is not overwritten, because its placeholder is already gone.
    text.replace(QLatin1String(":date_time_mod:"), centralLiteral(since));
    text.replace(QLatin1String(":current_building_id:"), centralLiteral(buildings));
    text.replace(QLatin1String(":check_point_device_id:"), centralLiteral(devices));
    return text;
}

// PostgreSQL prints a uuid in lower case, with hyphens and without braces. Writing ids the same
// way lets the tests compare them with query results as plain strings.
static QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Runs the exchange plan's SQL against two real databases that initTestCase() builds once and all
// the tests share. Central templates go through fillCentral() before they run; local statements
// run as the plan gives them, with only a key list added. Rows put into the central database stay
// there for later tests, so expected results are narrowed by building, time stamp or condition.
// Tests that fill the local journal table empty it at their end, because the prune test expects to
// find only its own rows.
class TestExchangePlanSql : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void centralSelectsRun_data();
    void centralSelectsRun();
    void changedRowsSelectFollowsFilters();
    void reloadSelectAddsItsCondition();
    void photoSelectGivesFlags();
    void deletionLogSelectFindsDeletedRows();
    void hostileValuesStayInsideLiterals_data();
    void hostileValuesStayInsideLiterals();
    void localStatementsRun_data();
    void localStatementsRun();
    void localDeleteTakesKeysAsLiterals();
    void pruneRuleSelectsOldRowsOnly();

private:
    // Hands out a new query on the one shared central connection, so m_central must already have
    // been created.
    QSqlQuery central() const { return QSqlQuery(m_central->database()); }
    // Finds the connection by name. It is registered near the end of initTestCase(), so nothing
    // before that point may call this.
    QSqlQuery local() const { return QSqlQuery(QSqlDatabase::database(m_localName)); }
    // The check inside returns only from this helper, not from the test that called it. Callers
    // therefore ask QTest::currentTestFailed() before they go on to use the rows they inserted.
    void execCentral(const QString &sql);
    void execLocal(const QString &sql, const QVariantList &values = {});
    QStringList firstColumn(QSqlQuery &query, const QString &sql);

    // Empty until initTestCase() has a server, and released in cleanupTestCase() after the local
    // connections.
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    // Filled once in initTestCase(). Qt Test runs that before the _data functions, so these can
    // build their rows from the loaded plan.
    ExchangeLocalInfo m_plan;
    QTemporaryDir m_config;
    // Holds the local database files. Qt deletes the folder together with this object, which is
    // after cleanupTestCase() has closed the connections to the files.
    QTemporaryDir m_localFolder;
    // Two connections lead to the same local folder: the framework's driver connection, which
    // creates the tables, and this plain Qt connection, on which the statements under test run.
    const QString m_localName = QStringLiteral("plan_sql_local");
    const QString m_driverConnection = QStringLiteral("plan_sql_driver");
    // The two building ids are stored as zones in initTestCase(). Journal rows point at one or the
    // other to show that the building filter tells them apart.
    const QUuid m_building = QUuid::createUuid();
    const QUuid m_otherBuilding = QUuid::createUuid();
    const QUuid m_client = QUuid::createUuid();
    // A lower bound for the modification time that lies far before all rows the tests insert, so
    // that with this value the time condition excludes none of them.
    const QDateTime m_longAgo = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
};

// Prepares both databases in a fixed order: the central one, the plan, the shared central rows,
// then the plugin, the local files and the connection that reads them. Later steps use what
// earlier ones made.
void TestExchangePlanSql::initTestCase()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(server, &error), qPrintable(error));
    // The leading colon marks a Qt resource, so the plan is read from the test binary itself and
    // not from the working directory.
    QVERIFY(m_plan.fillFromFile(QStringLiteral(":/exchange_settings.json")));
    execCentral(QStringLiteral("INSERT INTO skud.zones(id) VALUES ('%1'), ('%2')")
                    .arg(uuidText(m_building), uuidText(m_otherBuilding)));
    execCentral(
        QStringLiteral("INSERT INTO skud.client(id) VALUES ('%1')").arg(uuidText(m_client)));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(m_config.isValid() && m_localFolder.isValid());
    SettingsHandler::initialize(m_config.path());
    // The path has to be set before reload() looks for plugins, and both have to come before
    // addDatabase() asks for the driver called "local".
    kr::PluginsCollection::setPluginsPath(TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
    kr::PluginsCollection::instance()->reload();
    kr::DataConnection::Parameters parameters;
    parameters.database = m_localFolder.path();
    kr::DataConnection connection =
        kr::DataConnection::addDatabase(QStringLiteral("local"), m_driverConnection, parameters);
    QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
    // Creates the local tables. It has to run before the second connection is used, since that
    // connection opens public.db and fias.db in the same folder and expects the tables to be
    // there.
    QVERIFY2(connection.fullRestoreClassScheme(true), qPrintable(connection.lastError().text()));

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), m_localName);
    db.setDatabaseName(QDir(m_localFolder.path()).filePath(QStringLiteral("public.db")));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    // SQLite keeps an attached database per connection, so the attachment has to be made on this
    // very connection. Without it a statement that names a table as fias.something would not find
    // its schema.
    execLocal(QStringLiteral("ATTACH DATABASE %1 AS fias")
                  .arg(kr::variantops::variantToSqliteSql(
                      QDir(m_localFolder.path()).filePath(QStringLiteral("fias.db")))));
}

void TestExchangePlanSql::cleanupTestCase()
{
    // The connection does not exist if initTestCase() stopped early, hence the check.
    if (QSqlDatabase::contains(m_localName)) {
        // The false argument keeps Qt from reopening the connection just to close it. The handle
        // is a temporary that is gone at the end of the statement, so none is left when
        // removeDatabase() runs; Qt warns about a connection still in use otherwise.
        QSqlDatabase::database(m_localName, false).close();
        QSqlDatabase::removeDatabase(m_localName);
    }
    kr::DataConnection::removeDatabase(m_driverConnection);
    m_central.reset();
}

void TestExchangePlanSql::execCentral(const QString &sql)
{
    QSqlQuery query = central();
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text() + "\n" + sql));
}

// Binds the values by position, so their order must be that of the question marks in the
// statement. With an empty list it simply runs the text.
void TestExchangePlanSql::execLocal(const QString &sql, const QVariantList &values)
{
    QSqlQuery query = local();
    QVERIFY2(query.prepare(sql), qPrintable(query.lastError().text() + "\n" + sql));
    for (const QVariant &value : values)
        query.addBindValue(value);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text() + "\n" + sql));
}

// Runs the statement and collects its first column as text, in the order the database returns the
// rows. The query object belongs to the caller and may be used again, as a new exec() drops the
// former result.
QStringList TestExchangePlanSql::firstColumn(QSqlQuery &query, const QString &sql)
{
    QStringList values;
    // A failed statement gives a marker instead of an empty list. Several tests expect no rows at
    // all, and they would pass on a broken statement if failure looked like an empty result.
    if (!query.exec(sql)) {
        qWarning().noquote() << query.lastError().text() << sql;
        return {QStringLiteral("<failed>")};
    }
    while (query.next())
        values.append(query.value(0).toString());
    return values;
}

// Makes three rows for each entity in the plan, numbered by kind: 0 for the changed rows, 1 for
// the full reload and 2 for the deletion log. An entity added to the plan is covered without a
// change here.
void TestExchangePlanSql::centralSelectsRun_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<int>("kind");
    const QList<LoadingEntityInfo> list = m_plan.loadingEntityList();
    for (const LoadingEntityInfo &info : list) {
        const QByteArray name = info.entityName().toUtf8();
        QTest::addRow("%s changed", name.constData()) << info.entityName() << 0;
        QTest::addRow("%s reload", name.constData()) << info.entityName() << 1;
        QTest::addRow("%s deletions", name.constData()) << info.entityName() << 2;
    }
}

void TestExchangePlanSql::centralSelectsRun()
{
    QFETCH(QString, entity);
    QFETCH(int, kind);
    const LoadingEntityInfo info = m_plan.loadingEntityInfo(entity);
    const QString shablon = kind == 0   ? info.pgQueryShablon()
                            : kind == 1 ? info.pgQueryReloadShablon()
                                        : info.pgRemoveQueryShablon();
    QVERIFY(!shablon.isEmpty());
    // Two buildings are passed, so that the list literal is tried with more than one element.
    // Neither the second building nor the device has a row in the database; the test is about the
    // statement running, not about what it finds.
    const QString sql =
        fillCentral(shablon, m_longAgo, {m_building, QUuid::createUuid()}, {QUuid::createUuid()});
    // A date or building placeholder left in the text would mean that the template spells it in a
    // way the textual replacement does not recognise.
    QVERIFY2(!sql.contains(QLatin1String(":date_time_mod:")) &&
                 !sql.contains(QLatin1String(":current_building_id:")),
             qPrintable(sql));
    QSqlQuery query = central();
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text() + "\n" + sql));
    // The two row selects must return as many columns as the plan lists fields for the entity. The
    // deletion log select has columns of its own, such as old_id, so the count is not compared for
    // kind 2.
    if (kind != 2)
        QCOMPARE(query.record().count(), info.selectFieldNameList().size());
}

// Inserts three journal rows, all modified just now: one in the wanted building, one in another
// building, and one in the wanted building whose event is 10 days old. Only the first may be
// selected, so both the building filter and the age limit on the event have to work.
void TestExchangePlanSql::changedRowsSelectFollowsFilters()
{
    const QString inBuilding = uuidText(QUuid::createUuid());
    const QString otherBuilding = uuidText(QUuid::createUuid());
    const QString tooOld = uuidText(QUuid::createUuid());
    execCentral(
        QStringLiteral(
            "INSERT INTO skud.check_point_journal(id, building_id, event_date, date_time_mod)"
            " VALUES ('%1', '%4', now(), now()), ('%2', '%5', now(), now()),"
            " ('%3', '%4', now() - interval '10 days', now())")
            .arg(inBuilding, otherBuilding, tooOld, uuidText(m_building),
                 uuidText(m_otherBuilding)));
    if (QTest::currentTestFailed())
        return;
    const LoadingEntityInfo journal =
        m_plan.loadingEntityInfo(QStringLiteral("check_point_journal"));
    QSqlQuery query = central();
    QCOMPARE(firstColumn(query, fillCentral(journal.pgQueryShablon(), m_longAgo, {m_building})),
             QStringList{inBuilding});
    // With the bound moved one hour ahead, the row that was just found is no longer new enough.
    // This shows that the empty result comes from the time condition.
    QCOMPARE(
        firstColumn(query, fillCentral(journal.pgQueryShablon(),
                                       QDateTime::currentDateTime().addSecs(3600), {m_building})),
        QStringList());
}

// Both cards count as changed, but the reload select leaves out the one whose end date passed two
// days ago. A card with no end date has to stay, so the condition must let NULL through.
void TestExchangePlanSql::reloadSelectAddsItsCondition()
{
    const QString open = uuidText(QUuid::createUuid());
    const QString ended = uuidText(QUuid::createUuid());
    execCentral(QStringLiteral("INSERT INTO skud.cards(id, card_date_end, date_time_mod) VALUES "
                               "('%1', NULL, now()), ('%2', now() - interval '2 days', now())")
                    .arg(open, ended));
    if (QTest::currentTestFailed())
        return;
    const LoadingEntityInfo cards = m_plan.loadingEntityInfo(QStringLiteral("cards"));
    QSqlQuery query = central();
    QStringList changed = firstColumn(query, fillCentral(cards.pgQueryShablon(), m_longAgo, {}));
    // Both lists are sorted because the order of the rows is not part of what is tested.
    changed.sort();
    QStringList both{open, ended};
    both.sort();
    QCOMPARE(changed, both);
    QCOMPARE(firstColumn(query, fillCentral(cards.pgQueryReloadShablon(), m_longAgo, {})),
             QStringList{open});
}

// The select must turn the picture columns into yes or no flags and not deliver the pictures
// themselves. The row has an image but no source image, which gives one flag of each value.
void TestExchangePlanSql::photoSelectGivesFlags()
{
    const QString id = uuidText(QUuid::createUuid());
    // After the C++ escape the server sees \x89504e47, the hex form of bytea, which stands for
    // four bytes.
    execCentral(QStringLiteral("INSERT INTO skud.photo(id, client_id, image, date_time_mod) "
                               "VALUES ('%1', '%2', '\\x89504e47'::bytea, now())")
                    .arg(id, uuidText(m_client)));
    if (QTest::currentTestFailed())
        return;
    const LoadingEntityInfo photo = m_plan.loadingEntityInfo(QStringLiteral("photo"));
    QSqlQuery query = central();
    QVERIFY(query.exec(fillCentral(photo.pgQueryShablon(), m_longAgo, {})));
    QVERIFY(query.next());
    QCOMPARE(query.value(QStringLiteral("id")).toString(), id);
    QCOMPARE(query.value(QStringLiteral("image")).toBool(), true);
    QCOMPARE(query.value(QStringLiteral("source_image")).toBool(), false);
    // The value checks alone are not enough: a non-empty byte array also converts to true. The
    // column type shows that the server sent a boolean and not the picture.
    QCOMPARE(query.record().field(QStringLiteral("image")).metaType().id(), QMetaType::Bool);
}

// Two rows are inserted and one is deleted, and the deletion log select must name only the deleted
// key. The same log is then read through an entity made by hand, to check that extra fields of the
// deleted row come with it.
void TestExchangePlanSql::deletionLogSelectFindsDeletedRows()
{
    const QString kept = uuidText(QUuid::createUuid());
    const QString deleted = uuidText(QUuid::createUuid());
    const QString client = uuidText(m_client);
    // The central clock: the central server may be in another zone than this machine.
    const QDateTime before =
        m_central->scalar(QStringLiteral("SELECT localtimestamp - interval '60 seconds'"))
            .toDateTime();
    execCentral(QStringLiteral("INSERT INTO skud.check_point_journal(id, client_id, building_id, "
                               "event_date) VALUES ('%1', '%3', '%4', now()), "
                               "('%2', '%3', '%4', now())")
                    .arg(kept, deleted, client, uuidText(m_building)));
    execCentral(
        QStringLiteral("DELETE FROM skud.check_point_journal WHERE id = '%1'").arg(deleted));
    if (QTest::currentTestFailed())
        return;
    const LoadingEntityInfo shipped =
        m_plan.loadingEntityInfo(QStringLiteral("check_point_journal"));
    QSqlQuery query = central();
    QCOMPARE(firstColumn(query, fillCentral(shipped.pgRemoveQueryShablon(), before, {})),
             QStringList{deleted});
    // No deletion can be later than a bound one hour ahead, so the empty list shows that the log
    // select uses the time too.
    QCOMPARE(firstColumn(query, fillCentral(shipped.pgRemoveQueryShablon(),
                                            QDateTime::currentDateTime().addSecs(3600), {})),
             QStringList());

    // The last argument names additional columns to be read from the log. They have to hold the
    // values the row had before it was deleted, since the row itself no longer exists.
    const LoadingEntityInfo withExtras(
        QStringLiteral("check_point_journal"), {}, {}, QString(), QString(),
        {QStringLiteral("client_id"), QStringLiteral("building_id")});
    QVERIFY(query.exec(fillCentral(withExtras.pgRemoveQueryShablon(), before, {})));
    QVERIFY(query.next());
    QCOMPARE(query.value(QStringLiteral("old_id")).toString(), deleted);
    QCOMPARE(query.value(QStringLiteral("client_id")).toString(), client);
    QCOMPARE(query.value(QStringLiteral("building_id")).toString(), uuidText(m_building));
    // The bound is only 60 seconds old and the kept row was never deleted, so a second result row
    // would mean that the select takes too much.
    QVERIFY(!query.next());
}

void TestExchangePlanSql::hostileValuesStayInsideLiterals_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<bool>("hostileTime");
    QTest::addColumn<QString>("sqlState");
    // 22P02: invalid text for uuid; 22007: invalid date-time. Never a syntax error (42601).
    QTest::newRow("building list in a filter") << "check_point_journal" << false << "22P02";
    // Here the list stands in an extra condition of the plan and not in a filter, so the other
    // place where the plan pastes a building list is tried as well.
    QTest::newRow("building list in a condition") << "cameras_saved_images" << false << "22P02";
    QTest::newRow("time stamp") << "client" << true << "22007";
}

// The statement must fail, but as a bad value and not as bad syntax. A conversion error shows that
// the server read the whole text as one literal, quotes and semicolon included.
void TestExchangePlanSql::hostileValuesStayInsideLiterals()
{
    QFETCH(QString, entity);
    QFETCH(bool, hostileTime);
    QFETCH(QString, sqlState);
    const LoadingEntityInfo info = m_plan.loadingEntityInfo(entity);
    QString sql = info.pgQueryShablon();
    // The time placeholder is replaced first. fillCentral() then finds none left and cannot put
    // the ordinary time in place of the hostile text.
    if (hostileTime)
        sql.replace(QLatin1String(":date_time_mod:"), centralLiteral(hostileText));
    sql = fillCentral(sql, m_longAgo, {m_building, hostileText});
    QSqlQuery query = central();
    QVERIFY(!query.exec(sql));
    // For PostgreSQL the Qt driver reports the five-character SQLSTATE here, which does not depend
    // on the language of the server's messages.
    QCOMPARE(query.lastError().nativeErrorCode(), sqlState);
    // to_regclass gives NULL for a table that does not exist, so the result would turn false if
    // the DROP inside the text had been carried out.
    QCOMPARE(
        m_central->scalar(QStringLiteral("SELECT to_regclass('skud.cards') IS NOT NULL")).toBool(),
        true);
}

// Collects a select and a delete from each prune rule and a delete by keys from each loaded
// entity. The key list holds one ordinary id and the hostile text, so quoting is tried on all the
// local delete templates.
void TestExchangePlanSql::localStatementsRun_data()
{
    QTest::addColumn<QString>("statement");
    const QList<RemoveLocalDataInfo> rules = m_plan.removeLocalDataList();
    for (const RemoveLocalDataInfo &rule : rules) {
        const QByteArray name = rule.entityName().toUtf8();
        QTest::addRow("prune select %s", name.constData()) << rule.removeSelectQuery();
        QTest::addRow("prune delete %s", name.constData()) << rule.removeQuery();
    }
    const QString keys = kr::variantops::variantToSqlForExp(
        QVariantList{QUuid::createUuid(), hostileText}, QStringLiteral("NULL"), false);
    const QList<LoadingEntityInfo> list = m_plan.loadingEntityList();
    for (const LoadingEntityInfo &info : list) {
        QTest::addRow("delete by keys %s", info.entityName().toUtf8().constData())
            << info.localRemoveShablon().arg(keys);
    }
}

// Success here means that SQLite accepts the statement with the tables as created. Which rows it
// touches is checked by the two tests below.
void TestExchangePlanSql::localStatementsRun()
{
    QFETCH(QString, statement);
    QVERIFY(!statement.isEmpty());
    QSqlQuery query = local();
    QVERIFY2(query.exec(statement), qPrintable(query.lastError().text() + "\n" + statement));
}

// Stores the hostile text as a row's id and then deletes by that id. Exactly one row must go and
// the other must stay: the text has to match as a value, without loss from quoting and without
// widening the condition.
void TestExchangePlanSql::localDeleteTakesKeysAsLiterals()
{
    const LoadingEntityInfo journal =
        m_plan.loadingEntityInfo(QStringLiteral("check_point_journal"));
    const QString other = uuidText(QUuid::createUuid());
    const QString insert = QStringLiteral("INSERT INTO %1(id, event_date) VALUES (?, ?)")
                               .arg(journal.localTableName());
    // Bound values are stored as they are, so the id in the table is the exact text that the
    // pasted literal must match.
    execLocal(insert, {hostileText, QDateTime::currentDateTime()});
    execLocal(insert, {other, QDateTime::currentDateTime()});
    if (QTest::currentTestFailed())
        return;
    const QString keys = kr::variantops::variantToSqlForExp(QVariantList{hostileText},
                                                            QStringLiteral("NULL"), false);
    QSqlQuery query = local();
    QVERIFY2(query.exec(journal.localRemoveShablon().arg(keys)),
             qPrintable(query.lastError().text()));
    QCOMPARE(query.numRowsAffected(), 1);
    QCOMPARE(firstColumn(query, QStringLiteral("SELECT id FROM %1").arg(journal.localTableName())),
             QStringList{other});
    // Leaves the table empty for pruneRuleSelectsOldRowsOnly(), whose expected lists contain only
    // its own ids.
    execLocal(QStringLiteral("DELETE FROM %1").arg(journal.localTableName()));
}

// One journal row is five days old and one is new. The rule's select must name the old one and its
// delete must remove that same row, so the two statements are checked for agreement.
void TestExchangePlanSql::pruneRuleSelectsOldRowsOnly()
{
    RemoveLocalDataInfo rule;
    const QList<RemoveLocalDataInfo> rules = m_plan.removeLocalDataList();
    for (const RemoveLocalDataInfo &candidate : rules) {
        if (candidate.entityName() == QLatin1String("check_point_journal"))
            rule = candidate;
    }
    const QString table = m_plan.loadingEntityInfo(rule.entityName()).localTableName();
    const QString old = uuidText(QUuid::createUuid());
    const QString recent = uuidText(QUuid::createUuid());
    const QString insert = QStringLiteral("INSERT INTO %1(id, event_date) VALUES (%2, %3)");
    // The multi-argument form of arg() fills the three places in one pass, so a percent sign
    // inside a value would not be taken for a placeholder. The times are written as literals by
    // the same function the code uses for SQLite text.
    execLocal(
        insert.arg(table, kr::variantops::variantToSqliteSql(old),
                   kr::variantops::variantToSqliteSql(QDateTime::currentDateTime().addDays(-5))));
    execLocal(insert.arg(table, kr::variantops::variantToSqliteSql(recent),
                         kr::variantops::variantToSqliteSql(QDateTime::currentDateTime())));
    if (QTest::currentTestFailed())
        return;
    QSqlQuery query = local();
    QCOMPARE(firstColumn(query, rule.removeSelectQuery()), QStringList{old});
    QVERIFY(query.exec(rule.removeQuery()));
    QCOMPARE(firstColumn(query, QStringLiteral("SELECT id FROM %1").arg(table)),
             QStringList{recent});
    execLocal(QStringLiteral("DELETE FROM %1").arg(table));
}

TARN_TEST_GUILESS_MAIN(TestExchangePlanSql)

#include "tst_exchangeplansql.moc"
