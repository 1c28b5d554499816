// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Tables and views no entity describes, in the main file and in the fias file of a real SQLite
// folder: counted, dropped, and the files compacted.
#include "checktestcase.h"

#include <checks/checkextratables.h>

#include <support/testclasses.h>

#include <QSqlQuery>
#include <QTest>

namespace {

// The check with one more entity in its list, which the model does not describe.
class CheckWithUnknownEntity : public CheckExtraTables
{
public:
    using CheckExtraTables::CheckExtraTables;

protected:
    // Appends a name the model cannot resolve to the inherited list, so the entity lookup fails
    // for that name while the inherited names are still looked up as usual.
    QStringList knownEntityNames() const override
    {
        return CheckExtraTables::knownEntityNames() << QStringLiteral("vanished");
    }
};

// Closing messages of a repair that succeeds, in the order they are emitted; reindexing is
// announced once, packing and analysing once per file. The tests append this list to the drop
// messages and compare the whole, so a step moved or added in the repair has to be mirrored here.
const QStringList maintenance{
    QStringLiteral("message(Реиндексируем)"), QStringLiteral("message(Упаковываем)"),
    QStringLiteral("message(Анализируем)"), QStringLiteral("message(Упаковываем fias)"),
    QStringLiteral("message(Анализируем fias)")};

} // namespace

// The fixture supplies the check, the folder and the signal recorder. The tests need a fresh
// folder each time: unresolvedEntityRefusesTheRepair leaves the table stray behind, and
// failedDropFailsTheRepair creates it again.
class tst_CheckExtraTables : public CheckTestCase<CheckExtraTables>
{
    Q_OBJECT

private Q_SLOTS:
    void preparedFolderHasNothingSurplus();
    void addressRegisterOfTheTemplateIsNoSurplus();
    void countsAndDropsSurplus();
    void serviceTablesNeverCount();
    void repairWithNothingToDrop();
    void unresolvedEntityRefusesTheRepair();
    void failedDropFailsTheRepair();

private:
    QStringList objects(const QString &file) const;
};

// "type:name" of every table and view of a file's catalogue ("" for the main file, "fias." for
// fias), SQLite's own (ANALYZE's statistics) left out.
QStringList tst_CheckExtraTables::objects(const QString &file) const
{
    // The argument goes directly in front of sqlite_master, so a schema prefix has to bring its
    // own dot. The fixed ordering lets two snapshots be compared as whole lists.
    return m_folder->rows(
        QStringLiteral("SELECT type || ':' || name FROM %1sqlite_master "
                       "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY type, name")
            .arg(file));
}

void tst_CheckExtraTables::preparedFolderHasNothingSurplus()
{
    // An empty entity list is passed here. The recorder keeps errors, messages and progress as
    // well as findings, so the empty result rules those out too.
    m_check->checkDatabase({});
    QCOMPARE(m_recorder->texts(), QStringList());
}

// The fias template's tables and views are the model's, so the check leaves them alone.
void tst_CheckExtraTables::addressRegisterOfTheTemplateIsNoSurplus()
{
    QStringList names{QStringLiteral("addrobj"),      QStringLiteral("actualstatus"),
                      QStringLiteral("fias_version"), QStringLiteral("okrug"),
                      QStringLiteral("oksm"),         QStringLiteral("operstat"),
                      QStringLiteral("region"),       QStringLiteral("socrbase")};
    // The codes run from 1 to 95 and then jump to 99, which gives 96 names padded to two digits,
    // addrobj_01 to addrobj_99. With the eight names above that makes the 104 checked below.
    for (int code = 1; code <= 99; code = code == 95 ? 99 : code + 1)
        names.append(QStringLiteral("addrobj_%1").arg(code, 2, 10, QLatin1Char('0')));
    QCOMPARE(names.size(), 104);
    const QStringList fias = objects(QStringLiteral("fias."));
    // Each name stands for two objects in the catalogue: a table with the suffix _real and a view
    // under the plain name.
    for (const QString &name : std::as_const(names)) {
        QVERIFY2(fias.contains(QStringLiteral("table:") + name + QStringLiteral("_real")),
                 qPrintable(name));
        QVERIFY2(fias.contains(QStringLiteral("view:") + name), qPrintable(name));
    }
    m_check->checkDatabase({});
    QCOMPARE(m_recorder->texts(), QStringList());
    // A default finding is enough, because the repair works out the surplus itself and does not
    // read it from the finding. Comparing the catalogue afterwards shows that it spared the
    // register.
    QVERIFY(m_check->resolveConflicts(Problem()));
    QCOMPARE(objects(QStringLiteral("fias.")), fias);
}

void tst_CheckExtraTables::countsAndDropsSurplus()
{
    // Snapshots of both catalogues before anything is added; after the repair they must match
    // exactly, so dropping too much fails as surely as dropping too little.
    const QStringList mainBefore = objects(QString());
    const QStringList fiasBefore = objects(QStringLiteral("fias."));
    // Three tables go into the main file and one into fias, with one view in each, hence the four
    // tables and two views in the finding. The second name contains both an apostrophe and double
    // quotes, so the drop must quote identifiers properly. The final INSERT makes sure a table
    // holding rows is dropped too.
    for (const char *sql : {"CREATE TABLE stray(x)", "CREATE TABLE \"it's \"\"quoted\"\"\"(x)",
                            "CREATE TABLE trash_public_orders_real(x)",
                            "CREATE VIEW stray_view AS SELECT 1", "CREATE TABLE fias.x(y)",
                            "CREATE VIEW fias.v AS SELECT 2", "INSERT INTO stray VALUES (1)"}) {
        QString error;
        QVERIFY2(m_folder->exec(QLatin1String(sql), &error), qPrintable(error));
    }
    // Naming a single entity does not narrow the search: the surplus of both files is still
    // counted, and in one finding.
    m_check->checkDatabase({QStringLiteral("orders")});
    QCOMPARE(m_recorder->texts(), QStringList{QStringLiteral("problem(0,0,-)")});
    const Problem finding = m_recorder->problems().constFirst();
    QCOMPARE(finding.description,
             QStringLiteral("Обнаружено лишних таблиц: 4 и лишних представлений: 2"));
    QCOMPARE(finding.resolution, QStringLiteral("Удалить лишние таблицы и упаковать БД"));
    QCOMPARE(finding.source, QStringLiteral("Поиск лишних таблиц и представлений"));
    m_recorder->clear();

    QVERIFY(m_check->resolveConflicts(finding));
    // Views go before tables. The table counts show that fias is handled first: it had one surplus
    // table, the main file three.
    QCOMPARE(m_recorder->texts(), QStringList({QStringLiteral("message(Удаляем представления)"),
                                               QStringLiteral("message(Удалено представлений: 1)"),
                                               QStringLiteral("message(Удалено представлений: 1)"),
                                               QStringLiteral("message(Удаляем таблицы)"),
                                               QStringLiteral("message(Удалено таблиц: 1)"),
                                               QStringLiteral("message(Удалено таблиц: 3)")}) +
                                      maintenance);
    QCOMPARE(objects(QString()), mainBefore);
    QCOMPARE(objects(QStringLiteral("fias.")), fiasBefore);
    m_recorder->clear();
    m_check->checkDatabase({});
    QCOMPARE(m_recorder->texts(), QStringList());
}

void tst_CheckExtraTables::serviceTablesNeverCount()
{
    const QStringList service{"removed_object",     "new_object",       "cache",
                              "failed_sync_object", "exchanged_object", "tarn_parked_own_rows"};
    for (const QString &table : service)
        QVERIFY(m_folder->exec(QStringLiteral("CREATE TABLE %1(x)").arg(table)));
    // The row lets the end of the test tell a table that was kept from one that was dropped and
    // created anew.
    QVERIFY(m_folder->exec(QStringLiteral("INSERT INTO tarn_parked_own_rows VALUES ('unsent')")));
    const QStringList before = objects(QString());
    // This table is already in the prepared folder, so its presence is confirmed before the check
    // is expected to ignore it.
    QVERIFY(before.contains(QStringLiteral("table:fullrestoreschema")));
    m_check->checkDatabase({});
    QCOMPARE(m_recorder->texts(), QStringList());
    QVERIFY(m_check->resolveConflicts(Problem()));
    QCOMPARE(objects(QString()), before);
    QCOMPARE(m_folder->value(QStringLiteral("SELECT x FROM tarn_parked_own_rows")).toString(),
             QStringLiteral("unsent"));
}

void tst_CheckExtraTables::repairWithNothingToDrop()
{
    const QStringList before = objects(QString());
    QVERIFY(m_check->resolveConflicts(Problem()));
    // Both stage headings appear even with nothing to drop, but no count lines follow them. The
    // files are still reindexed, packed and analysed.
    QCOMPARE(m_recorder->texts(), QStringList({QStringLiteral("message(Удаляем представления)"),
                                               QStringLiteral("message(Удаляем таблицы)")}) +
                                      maintenance);
    QCOMPARE(objects(QString()), before);
}

void tst_CheckExtraTables::unresolvedEntityRefusesTheRepair()
{
    QVERIFY(m_folder->exec(QStringLiteral("CREATE TABLE stray(x)")));
    CheckWithUnknownEntity check(m_folder->driver());
    SignalRecorder recorder(&check);
    check.checkDatabase({});
    // The unresolved name is reported, yet the check carries on and still offers the finding for
    // stray.
    QCOMPARE(recorder.texts(), (QStringList{QStringLiteral("error(Задача vanished не найдена)"),
                                            QStringLiteral("problem(0,0,-)")}));
    recorder.clear();
    QVERIFY(!check.resolveConflicts(recorder.problems().value(0)));
    // The error is the only signal, so the repair stopped before its first drop and before the
    // maintenance. Without the entity's definition its own objects could not be told from surplus
    // ones.
    QCOMPARE(recorder.texts(), QStringList{QStringLiteral("error(Задача vanished не найдена)")});
    QVERIFY(objects(QString()).contains(QStringLiteral("table:stray")));
}

void tst_CheckExtraTables::failedDropFailsTheRepair()
{
    QVERIFY(m_folder->exec(QStringLiteral("CREATE TABLE stray(x)")));
    QVERIFY(m_folder->exec(QStringLiteral("INSERT INTO stray VALUES (1), (2)")));
    // A read in progress on the connection locks the table against the drop.
    QSqlQuery reading(m_folder->driver()->connection());
    // Stepping to the first of the two rows leaves the second pending, so the SELECT stays active
    // while the repair tries its DROP.
    QVERIFY(reading.exec(QStringLiteral("SELECT x FROM stray")) && reading.next());
    QVERIFY(!m_check->resolveConflicts(Problem()));
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    QVERIFY(!errors.isEmpty());
    // Only the beginning is compared, since the rest is the database's own error text.
    QVERIFY2(errors.constFirst().startsWith(QStringLiteral(
                 "error(Ошибка при выполнении запроса DROP TABLE \"stray\", \nошибка: ")),
             qPrintable(errors.constFirst()));
    QVERIFY(!m_recorder->texts().contains(QStringLiteral("message(Удалено таблиц: 1)")));
    // Ends the SELECT and lets go of the table before the catalogue is read again and the fixture
    // is cleaned up.
    reading.finish();
    QVERIFY(objects(QString()).contains(QStringLiteral("table:stray")));
}

TARN_TEST_GUILESS_MAIN(tst_CheckExtraTables)
#include "tst_checkextratables.moc"
