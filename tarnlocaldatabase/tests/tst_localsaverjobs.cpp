// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The local saver's jobs on their own: own rows upserted in nested batches are heard of only
// when the outermost batch commits, and exactly the rows that stayed.
#include <localdbsupport/localtestdatabase.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/loadingentityinfo.h>
#include <tarnlocaldatabase/localsavenotices.h>
#include <tarnlocaldatabase/localupsert.h>
#include <tarnlocaldatabase/savingentityinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocalsavedcache.h>

#include <krcore/dataconnection.h>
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

// An own journal row as the saver stamps it, one value per column of the upsert.
QVariantList ownJournalCells(const LocalUpsert::Shape &shape, const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QVariantHash row{{QStringLiteral("id"), id},
                           {QStringLiteral("event_date"), now},
                           {QStringLiteral("is_confirmed"), 0},
                           {QStringLiteral("check_point_event_type_id"), 1},
                           {QStringLiteral("direction_id"), 1},
                           {QStringLiteral("date_time_mod"), now},
                           {QStringLiteral("date_vnes_inf"), now},
                           {QStringLiteral("obj_name"), jobsJournal},
                           {TarnLocalDatabaseManagerSettings::systemSavedFieldName(), 1},
                           {TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName(), 1}};
    QVariantList cells;
    for (const QString &column : shape.columns)
        cells.append(row.value(column));
    return cells;
}

} // namespace

class tst_LocalSaverJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void noticesFollowWhatIsStored_data();
    void noticesFollowWhatIsStored();

private:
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
    TarnLocalSavedCache cache;
    QList<QUuid> heard;
    LocalSaveNotices notices(&cache, [&heard](const LocalSaveNotices::Notice &notice) {
        for (const QVariantHash &row : notice.rows)
            heard.append(row.value(QStringLiteral("id")).toUuid());
    });
    SqlTaskThread runner;
    LocalUpsert upsert(runner, notices);
    const QList<QUuid> ids{QUuid::createUuid(), QUuid::createUuid()};

    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(m_local));
    for (const QUuid &id : ids) {
        QVERIFY(notices.beginBatch(runner, &query));
        QVERIFY(upsert.literals(&query, shape, {ownJournalCells(shape, id)}));
        notices.readQuery(&query, loading, true, false);
    }
    QSqlError error;
    QCOMPARE(notices.endBatch(runner, &query, innerCommits, &error), innerCommits);
    QVERIFY(heard.isEmpty());
    QCOMPARE(notices.endBatch(runner, &query, outerCommits, &error), outerCommits);

    QList<QUuid> stored;
    for (const QUuid &id : ids) {
        if (LocalDbTest::hasLocalRow(m_local, loading.localTableName(), id))
            stored.append(id);
    }
    QCOMPARE(stored.size(), outerCommits ? (innerCommits ? 2 : 1) : 0);
    QCOMPARE(heard, stored);
}

TARN_TEST_GUILESS_MAIN(tst_LocalSaverJobs)
#include "tst_localsaverjobs.moc"
