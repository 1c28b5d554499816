// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The local saver's jobs on their own: own rows upserted in nested batches are heard of only
// when the outermost batch commits, and exactly the rows that stayed; rows stamped for their
// upsert are stored marked for sending when they are own rows and unmarked when central; a
// refused own row gives way to the central one only in the version that was refused; a list of
// own rows is stored and heard of as single saves of its rows would be.
#include <localdbsupport/localtestdatabase.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/loadingentityinfo.h>
#include <tarnlocaldatabase/localownlistsave.h>
#include <tarnlocaldatabase/localrefusedrows.h>
#include <tarnlocaldatabase/localrowstamping.h>
#include <tarnlocaldatabase/localsavenotices.h>
#include <tarnlocaldatabase/localstatementrunner.h>
#include <tarnlocaldatabase/localupsert.h>
#include <tarnlocaldatabase/savingentityinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocalsavedcache.h>

#include <krcore/dataconnection.h>
#include <krcore/variantops.h>
#include <tarncore/sqltaskthread.h>

#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString jobsJournal = QStringLiteral("check_point_journal");

// A journal row as a check point writes it.
QVariantHash jobsJournalRow(const QUuid &id, const QDateTime &eventDate)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("event_date"), eventDate},
            {QStringLiteral("is_confirmed"), 0},
            {QStringLiteral("check_point_event_type_id"), 1},
            {QStringLiteral("direction_id"), 1}};
}

// An own journal row as the saver stamps it, one value per column of the upsert.
QVariantList ownJournalCells(const LocalUpsert::Shape &shape, const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    QVariantHash row = jobsJournalRow(id, now);
    row.insert({{QStringLiteral("date_time_mod"), now},
                {QStringLiteral("date_vnes_inf"), now},
                {QStringLiteral("obj_name"), jobsJournal},
                {TarnLocalDatabaseManagerSettings::systemSavedFieldName(), 1},
                {TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName(), 1}});
    QVariantList cells;
    for (const QString &column : shape.columns)
        cells.append(row.value(column));
    return cells;
}

// The jobs' statements run as the saver runs them, without the saver.
struct JobsStatements final : LocalStatementRunner
{
    bool executeQuery(QSqlQuery *query, const QString &sql) override
    {
        return thread.executeQuery(query, sql);
    }

    SqlTaskThread thread;
};

// The saver's change notices and upsert without the saver, and the rows heard of, in order.
struct JobsNoticeRig
{
    JobsNoticeRig()
        : notices(&cache, [this](const LocalSaveNotices::Notice &notice) { heard += notice.rows; }),
          upsert(runner, notices)
    {
    }
    QList<QUuid> heardIds() const
    {
        QList<QUuid> ids;
        for (const QVariantHash &row : heard)
            ids.append(row.value(QStringLiteral("id")).toUuid());
        return ids;
    }

    TarnLocalSavedCache cache;
    QList<QVariantHash> heard;
    JobsStatements runner;
    LocalSaveNotices notices;
    LocalUpsert upsert;
};

} // namespace

class tst_LocalSaverJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void noticesFollowWhatIsStored_data();
    void noticesFollowWhatIsStored();
    void stampedRowsAreStoredForTheirSide_data();
    void stampedRowsAreStoredForTheirSide();
    void refusedRowGivesWayOnlyInItsVersion_data();
    void refusedRowGivesWayOnlyInItsVersion();
    void ownListIsStoredAsSingleSaves_data();
    void ownListIsStoredAsSingleSaves();

private:
    // The stamping of a save of journal rows.
    LocalRowStamping::Save journalSave(bool isCentral) const;
    // Own journal rows stamped and upserted.
    void saveOwnJournal(const QList<QVariantHash> &rows, const QDateTime &changeTime);

    QTemporaryDir m_config;
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
};

void tst_LocalSaverJobs::initTestCase()
{
    QVERIFY(m_config.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.info=false\n"
                                                    "tarn.localdatabase.*.debug=false"));
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
}

void tst_LocalSaverJobs::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

LocalRowStamping::Save tst_LocalSaverJobs::journalSave(bool isCentral) const
{
    LocalRowStamping::Save save;
    save.entityName = jobsJournal;
    save.isCentral = isCentral;
    save.pkey = m_plan->savingEntityInfo(jobsJournal).pkeyFieldName();
    save.operatorId = QUuid::createUuid();
    save.changeTime = QDateTime::currentDateTime();
    save.photoPath = m_config.filePath(QStringLiteral("photo"));
    return save;
}

void tst_LocalSaverJobs::saveOwnJournal(const QList<QVariantHash> &rows,
                                        const QDateTime &changeTime)
{
    LocalRowStamping::Save save = journalSave(false);
    save.changeTime = changeTime;
    const LocalUpsert::Shape shape = LocalUpsert::makeShape(
        m_plan->loadingEntityInfo(jobsJournal), m_plan->savingEntityInfo(jobsJournal), false);
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QVERIFY(LocalUpsert::bound(m_local, shape, LocalRowStamping::cells(save, shape, rows), {}));
}

void tst_LocalSaverJobs::noticesFollowWhatIsStored_data()
{
    QTest::addColumn<bool>("innerCommits");
    QTest::addColumn<bool>("outerCommits");
    QTest::newRow("both commit") << true << true;
    QTest::newRow("inner rolled back") << false << true;
    QTest::newRow("outer rolled back") << true << false;
}

void tst_LocalSaverJobs::noticesFollowWhatIsStored()
{
    QFETCH(bool, innerCommits);
    QFETCH(bool, outerCommits);
    const LoadingEntityInfo loading = m_plan->loadingEntityInfo(jobsJournal);
    const LocalUpsert::Shape shape =
        LocalUpsert::makeShape(loading, m_plan->savingEntityInfo(jobsJournal), false);
    JobsNoticeRig jobs;
    const QList<QUuid> ids{QUuid::createUuid(), QUuid::createUuid()};

    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(m_local));
    for (const QUuid &id : ids) {
        QVERIFY(jobs.notices.beginBatch(jobs.runner, &query));
        QVERIFY(jobs.upsert.literals(&query, shape, {ownJournalCells(shape, id)}));
        jobs.notices.readQuery(&query, loading, true, false);
    }
    QSqlError error;
    QCOMPARE(jobs.notices.endBatch(jobs.runner, &query, innerCommits, &error), innerCommits);
    QVERIFY(jobs.heard.isEmpty());
    QCOMPARE(jobs.notices.endBatch(jobs.runner, &query, outerCommits, &error), outerCommits);

    QList<QUuid> stored;
    for (const QUuid &id : ids) {
        if (LocalDbTest::hasLocalRow(m_local, loading.localTableName(), id))
            stored.append(id);
    }
    QCOMPARE(stored.size(), outerCommits ? (innerCommits ? 2 : 1) : 0);
    QCOMPARE(jobs.heardIds(), stored);
}

void tst_LocalSaverJobs::stampedRowsAreStoredForTheirSide_data()
{
    QTest::addColumn<bool>("isCentral");
    QTest::addColumn<bool>("isProtected");
    QTest::newRow("own row") << false << false;
    QTest::newRow("central row carrying the marks") << true << false;
    QTest::newRow("central row the saved cache protects") << true << true;
}

// A journal row carrying the marks and another operator's change is stamped and upserted: an own
// row is stored marked for sending, with the save's change time and operator; a central row is
// stored as the central database has it, unmarked, unless the saved cache protects its key.
void tst_LocalSaverJobs::stampedRowsAreStoredForTheirSide()
{
    QFETCH(bool, isCentral);
    QFETCH(bool, isProtected);
    const LoadingEntityInfo loading = m_plan->loadingEntityInfo(jobsJournal);
    const SavingEntityInfo saving = m_plan->savingEntityInfo(jobsJournal);
    const QString mark = TarnLocalDatabaseManagerSettings::systemSavedFieldName();
    const QUuid id = QUuid::createUuid();
    const QUuid centralOperator = QUuid::createUuid();
    const QDateTime centralTime = QDateTime::currentDateTime().addDays(-1);
    QVariantHash row = jobsJournalRow(id, centralTime);
    row.insert({{mark, 1},
                {TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName(), 1},
                {QStringLiteral("date_time_mod"), centralTime},
                {QStringLiteral("operator_id"), centralOperator}});
    TarnLocalSavedCache cache;
    if (isProtected)
        cache.appendNotRemoteEditableLocalData(jobsJournal, {id});

    LocalRowStamping::Save save = journalSave(isCentral);
    save.savedCache = &cache;
    const LocalUpsert::Shape shape = LocalUpsert::makeShape(loading, saving, isCentral);
    const QList<QVariantList> cells = LocalRowStamping::cells(save, shape, {row});
    QCOMPARE(cells.size(), isProtected ? 0 : 1);
    if (isProtected)
        return;
    {
        QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
        QVERIFY(LocalUpsert::bound(m_local, shape, cells, {}));
    }

    QSqlQuery stored(QSqlDatabase::database(m_local));
    QVERIFY(stored.exec(
        QStringLiteral("SELECT COALESCE(%1, 0), date_time_mod, operator_id "
                       "FROM %2 WHERE id = %3")
            .arg(mark, loading.localTableName(), kr::variantops::variantToSqliteSql(id))));
    QVERIFY(stored.next());
    QCOMPARE(stored.value(0).toInt(), isCentral ? 0 : 1);
    QCOMPARE(stored.value(1).toDateTime(), isCentral ? centralTime : save.changeTime);
    QCOMPARE(QUuid::fromString(stored.value(2).toString()),
             isCentral ? centralOperator : save.operatorId);
}

void tst_LocalSaverJobs::refusedRowGivesWayOnlyInItsVersion_data()
{
    QTest::addColumn<bool>("editedSince");
    QTest::addColumn<bool>("centralStored");
    QTest::newRow("the refused version") << false << true;
    QTest::newRow("edited again since it was sent") << true << true;
    QTest::newRow("central row not stored") << false << false;
}

// An own journal row marked for sending was refused: the central row takes its place, unmarked,
// and is heard of, only when the local row is still the refused version and the central row is
// stored. Otherwise the own row stays as it is, still marked, and nothing is heard.
void tst_LocalSaverJobs::refusedRowGivesWayOnlyInItsVersion()
{
    QFETCH(bool, editedSince);
    QFETCH(bool, centralStored);
    const LoadingEntityInfo loading = m_plan->loadingEntityInfo(jobsJournal);
    const QString mark = TarnLocalDatabaseManagerSettings::systemSavedFieldName();
    const QUuid id = QUuid::createUuid();
    const QString key = kr::variantops::variantToSqliteSql(id);
    const QDateTime eventDate = QDateTime::currentDateTime().addSecs(-60);
    saveOwnJournal({jobsJournalRow(id, eventDate)}, eventDate);
    const QString sentVersion = QStringLiteral(
        "SELECT quote(id), quote(COALESCE(date_time_mod, '')) FROM %1 WHERE id = %2");
    QSqlQuery version(QSqlDatabase::database(m_local));
    QVERIFY(version.exec(sentVersion.arg(loading.localTableName(), key)));
    QVERIFY(version.next());
    const QString idLiteral = version.value(0).toString();
    const QString timeLiteral = version.value(1).toString();
    version.finish();
    if (editedSince)
        saveOwnJournal({jobsJournalRow(id, eventDate)}, eventDate.addSecs(30));

    JobsNoticeRig jobs;
    LocalRefusedRows refused(jobs.runner, jobs.notices);
    const LocalRowStamping::Save save = journalSave(true);
    const LocalUpsert::Shape shape =
        LocalUpsert::makeShape(loading, m_plan->savingEntityInfo(jobsJournal), true);
    QVariantHash centralRow = jobsJournalRow(id, eventDate);
    centralRow.insert(QStringLiteral("is_confirmed"), 1);
    // A failure after the upsert: what it wrote goes with the rest.
    const auto saveCentral = [&](const QVariantHash &row) {
        QSqlQuery query(QSqlDatabase::database(m_local));
        if (!jobs.upsert.literals(&query, shape, LocalRowStamping::cells(save, shape, {row})))
            return false;
        jobs.notices.readQuery(&query, loading, true, true);
        return centralStored;
    };
    QSqlError error;
    const bool replaced = !editedSince && centralStored;
    QCOMPARE(
        refused.replace(loading, centralRow, idLiteral, timeLiteral, m_local, saveCentral, &error),
        replaced);

    QSqlQuery stored(QSqlDatabase::database(m_local));
    QVERIFY(stored.exec(QStringLiteral("SELECT COALESCE(%1, 0), is_confirmed FROM %2 WHERE id = %3")
                            .arg(mark, loading.localTableName(), key)));
    QVERIFY(stored.next());
    QCOMPARE(stored.value(0).toInt(), replaced ? 0 : 1);
    QCOMPARE(stored.value(1).toInt(), replaced ? 1 : 0);
    QCOMPARE(jobs.heardIds(), replaced ? QList<QUuid>{id} : QList<QUuid>());
}

void tst_LocalSaverJobs::ownListIsStoredAsSingleSaves_data()
{
    QTest::addColumn<QList<int>>("keys");  // the group each row saves
    QTest::addColumn<int>("refusedKey");   // -1: none
    QTest::addColumn<QList<int>>("saves"); // the rows of each save handed to the upsert
    QTest::newRow("distinct groups") << QList<int>{0, 1, 2, 3, 4} << -1 << QList<int>{5};
    QTest::newRow("a group twice") << QList<int>{0, 1, 2, 1, 3} << -1 << QList<int>{3, 2};
    QTest::newRow("a row refused")
        << QList<int>{0, 1, 2, 3, 4} << 2 << QList<int>{5, 1, 1, 1, 1, 1};
}

// Own guest group rows saved as a list, with the stamping and the upsert as the save of own rows:
// the rows go in runs of one upsert, a new run where a group comes again, and a run whose row the
// table refuses row by row. What is stored is each group's last row but a refused one, and the
// list's rows are heard of once it commits, in the order of single saves.
void tst_LocalSaverJobs::ownListIsStoredAsSingleSaves()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, refusedKey);
    QFETCH(QList<int>, saves);
    const QString groups = QStringLiteral("guest_groups");
    const LoadingEntityInfo loading = m_plan->loadingEntityInfo(groups);
    const SavingEntityInfo saving = m_plan->savingEntityInfo(groups);
    const LocalUpsert::Shape shape = LocalUpsert::makeShape(loading, saving, false);
    QList<QUuid> ids;
    for (int i = 0; i < 5; ++i)
        ids.append(QUuid::createUuid());
    const QUuid building = QUuid::createUuid();
    QList<QVariantHash> rows;
    QStringList expected; // a group and its guests, as heard
    QHash<int, int> last;
    int failed = 0;
    for (int i = 0; i < keys.size(); ++i) {
        rows.append({{QStringLiteral("id"), ids.at(keys.at(i))},
                     {QStringLiteral("building_id"), building},
                     {QStringLiteral("guest_count"), i},
                     {QStringLiteral("check_point_event_type_id"), 20}});
        if (keys.at(i) == refusedKey) {
            ++failed;
            continue;
        }
        expected.append(QStringLiteral("%1:%2").arg(keys.at(i)).arg(i));
        last.insert(keys.at(i), i);
    }
    QSqlQuery trigger(QSqlDatabase::database(m_local));
    QVERIFY(trigger.exec(QStringLiteral("DROP TRIGGER IF EXISTS jobs_refuse_one")));
    // An upsert meets the insert trigger first, whether the row is new or not.
    if (refusedKey >= 0) {
        QVERIFY(trigger.exec(QStringLiteral("CREATE TRIGGER jobs_refuse_one BEFORE INSERT ON %1 "
                                            "WHEN NEW.id = %2 BEGIN SELECT RAISE(ABORT, "
                                            "'refused'); END")
                                 .arg(loading.localTableName(),
                                      kr::variantops::variantToSqliteSql(ids.at(refusedKey)))));
    }

    JobsNoticeRig jobs;
    LocalOwnListSave list(jobs.runner, jobs.notices);
    LocalRowStamping::Save save;
    save.entityName = groups;
    save.isCentral = false;
    save.pkey = saving.pkeyFieldName();
    save.photoPath = m_config.filePath(QStringLiteral("photo"));
    QList<int> handed;
    const auto saveOwn = [&](const QList<QVariantHash> &part) {
        handed.append(int(part.size()));
        const QList<QVariantList> cells = LocalRowStamping::cells(save, shape, part);
        if (jobs.notices.isOwnRun())
            return jobs.upsert.ownRun(shape, cells, loading, m_local, list.runStatements());
        QSqlQuery query(QSqlDatabase::database(m_local));
        if (!jobs.upsert.literals(&query, shape, cells))
            return false;
        jobs.notices.readQuery(&query, loading, true, false);
        return true;
    };
    QSqlError error;
    QCOMPARE(list.save(groups, saving.pkeyFieldName(), rows, m_local, saveOwn, &error), failed);
    QVERIFY(trigger.exec(QStringLiteral("DROP TRIGGER IF EXISTS jobs_refuse_one")));

    QStringList heard;
    for (const QVariantHash &row : std::as_const(jobs.heard)) {
        heard.append(QStringLiteral("%1:%2")
                         .arg(ids.indexOf(row.value(QStringLiteral("id")).toUuid()))
                         .arg(row.value(QStringLiteral("guest_count")).toInt()));
    }
    QCOMPARE(handed, saves);
    QCOMPARE(heard, expected);
    for (int key = 0; key < ids.size(); ++key) {
        const QVariant guests = LocalDbTest::localValue(
            m_local,
            QStringLiteral("SELECT guest_count FROM %1 WHERE id = %2")
                .arg(loading.localTableName(), kr::variantops::variantToSqliteSql(ids.at(key))));
        QCOMPARE(guests.isNull(), !last.contains(key));
        if (last.contains(key))
            QCOMPARE(guests.toInt(), last.value(key));
    }
}

TARN_TEST_GUILESS_MAIN(tst_LocalSaverJobs)
#include "tst_localsaverjobs.moc"
