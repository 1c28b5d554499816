// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabaseinitializer.h>
#include <tarnlocaldatabase/tarnlocaldatabasemaintainer.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString maintainerJournal = QStringLiteral("check_point_journal");
// Fixed time for file ages only. The journal rows are aged against SQLite's own datetime('now'),
// which follows the real clock.
const QDateTime now(QDate(2026, 6, 1), QTime(3, 0));

// A file whose modification time is `age` days before `now`.
void writeAgedFile(const QString &path, int age)
{
    // Creates the parent directories, so nested names such as a/deep/old.jpeg work. A failed check
    // in this helper marks the test as failed but returns only from the helper, and the caller
    // goes on.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("image");
    QVERIFY(file.flush()); // a later flush would move the modification time again
    // An age of 8 gives 24 May 2026, 03:00.
    QVERIFY(file.setFileTime(now.addDays(-age), QFileDevice::FileModificationTime));
}

} // namespace

// Two separate areas are tested. Pruning works on journal rows in the shared local database, with
// ids made anew for each run so that leftover rows do not disturb the counts. File removal works
// on a temporary directory per test, with the maintainer's clock fixed at `now`. The last test
// joins both by calling run() itself.
class TestTarnLocalDatabaseMaintainer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void pruneKeepsUnsentRows_data();
    void pruneKeepsUnsentRows();
    void oldImagesRemovedOutsidePhoto();
    void symbolicLinksAreNotFollowed();
    void unsafeRootIsRefused_data();
    void unsafeRootIsRefused();
    void fullRunCompactsAndFinishes();

private:
    int journalCount(const QUuid &id);
    void ageJournalRows(const QList<QUuid> &ids, int days);
    std::unique_ptr<TarnLocalDatabaseMaintainer> fileMaintainer(const QString &root);

    QTemporaryDir m_config;
    QString m_local;
    // Filled in while the database is opened and shared by the tests. A test that needs other
    // rules changes a copy.
    std::shared_ptr<ExchangeLocalInfo> m_plan;
};

void TestTarnLocalDatabaseMaintainer::initTestCase()
{
    QVERIFY(m_config.isValid());
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
}

void TestTarnLocalDatabaseMaintainer::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

// The id is compared as text without braces, so it must be bound in that form to find a row. A
// failed query gives -1 rather than 0, so it cannot pass for a deleted row.
int TestTarnLocalDatabaseMaintainer::journalCount(const QUuid &id)
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    query.prepare(
        QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real WHERE id = ?"));
    query.addBindValue(id.toString(QUuid::WithoutBraces));
    return query.exec() && query.next() ? query.value(0).toInt() : -1;
}

// Rows are saved with the current time and moved back afterwards. The statement is prepared once
// and both placeholders are bound anew for each id: 4 days becomes the modifier '-4 days'.
void TestTarnLocalDatabaseMaintainer::ageJournalRows(const QList<QUuid> &ids, int days)
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    query.prepare(QStringLiteral("UPDATE skud_check_point_journal_real SET event_date = "
                                 "datetime('now', ?) WHERE id = ?"));
    for (const QUuid &id : ids) {
        query.addBindValue(QStringLiteral("-%1 days").arg(days));
        query.addBindValue(id.toString(QUuid::WithoutBraces));
        QVERIFY(query.exec());
    }
}

void TestTarnLocalDatabaseMaintainer::pruneKeepsUnsentRows_data()
{
    QTest::addColumn<QString>("condition");
    // An empty condition means the rules of the plan are used unchanged.
    QTest::newRow("plan rule") << QString();
    // Matches every row. If the condition were joined to the unsent check without brackets, AND
    // would bind tighter than OR, and `1 = 1` would delete unsent rows too.
    QTest::newRow("condition with OR")
        << QStringLiteral("event_date < datetime('now', '-3 days') OR 1 = 1");
}

void TestTarnLocalDatabaseMaintainer::pruneKeepsUnsentRows()
{
    QFETCH(QString, condition);
    auto plan = std::make_shared<ExchangeLocalInfo>(*m_plan);
    if (!condition.isEmpty())
        plan->setRemoveLocalDataList({RemoveLocalDataInfo(maintainerJournal, condition)});
    auto saver = std::make_shared<TarnLocalDataSaver>();
    saver->setExchangeInfo(plan);
    saver->setServiceSettings(std::make_shared<TarnLocalDatabaseManagerSettings>());
    saver->setServiceId(QUuid::createUuid());

    const QUuid oldCentral = QUuid::createUuid();
    const QUuid recentCentral = QUuid::createUuid();
    const QUuid unsent = QUuid::createUuid();
    QList<QVariantHash> central;
    for (const QUuid &id : {oldCentral, recentCentral}) {
        central.append({{QStringLiteral("id"), id},
                        {QStringLiteral("event_date"), QDateTime::currentDateTime()},
                        {QStringLiteral("direction_id"), 1}});
    }
    // Rows saved as central data may be pruned, while the row saved next as new own data counts as
    // unsent and must survive.
    QVERIFY(saver->saveCentralEntityDataList(maintainerJournal, central, m_local));
    QVERIFY(
        saver->saveNewOwnEntityData(maintainerJournal,
                                    {{QStringLiteral("id"), unsent},
                                     {QStringLiteral("event_date"), QDateTime::currentDateTime()},
                                     {QStringLiteral("is_confirmed"), 0},
                                     {QStringLiteral("direction_id"), 1}},
                                    m_local));
    // The unsent row gets the same age as the old central one, so only its unsent state can
    // explain why it stays.
    ageJournalRows({oldCentral, unsent}, 4);
    ageJournalRows({recentCentral}, 1);

    TarnLocalDatabaseMaintainer maintainer;
    maintainer.setExchangeInfo(plan);
    maintainer.setDataSaver(saver);
    maintainer.removeLocalDatabaseData(m_local);

    QCOMPARE(journalCount(oldCentral), 0);
    QCOMPARE(journalCount(unsent), 1);
    // A row one day old outlives the plan rule, but `OR 1 = 1` covers it as well, so 0 is expected
    // there.
    QCOMPARE(journalCount(recentCentral), condition.isEmpty() ? 1 : 0);
}

// Sets only what file removal needs: the root path and the clock. A full run also needs the
// exchange info and the data saver, which the caller must add.
std::unique_ptr<TarnLocalDatabaseMaintainer>
TestTarnLocalDatabaseMaintainer::fileMaintainer(const QString &root)
{
    auto settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
    settings->setCashPath(root);
    auto maintainer = std::make_unique<TarnLocalDatabaseMaintainer>();
    maintainer->setDatabaseManagerSettings(settings);
    maintainer->setClock([] { return now; });
    return maintainer;
}

void TestTarnLocalDatabaseMaintainer::oldImagesRemovedOutsidePhoto()
{
    QTemporaryDir root;
    const QStringList removed{QStringLiteral("old.png"), QStringLiteral("a/old.jpg"),
                              QStringLiteral("a/deep/old.jpeg")};
    // Each name is kept for its own reason: an age of 6 days, an upper-case suffix, a suffix that
    // is not an image, or a directory called photo in either case and at different depths.
    const QStringList kept{QStringLiteral("new.bmp"),         QStringLiteral("old.JPG"),
                           QStringLiteral("old.txt"),         QStringLiteral("photo/old.png"),
                           QStringLiteral("a/PHOTO/old.png"), QStringLiteral("a/new.png")};
    for (const QString &name : removed)
        writeAgedFile(root.filePath(name), 8);
    // Names with "new" are 6 days old and the rest 8, so the age limit is tested from both sides.
    for (const QString &name : kept)
        writeAgedFile(root.filePath(name), name.contains(QLatin1String("new")) ? 6 : 8);

    fileMaintainer(root.path())->removeCashFiles();

    for (const QString &name : removed)
        QVERIFY2(!QFile::exists(root.filePath(name)), qPrintable(name));
    for (const QString &name : kept)
        QVERIFY2(QFile::exists(root.filePath(name)), qPrintable(name));
    // Losing its only file leaves a/deep empty, and the empty directory must go as well.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("a/deep"))));
}

// The root holds a link to a directory and a link to a file, both leading to files old enough to
// be removed. The checks look at the targets, not at the links.
void TestTarnLocalDatabaseMaintainer::symbolicLinksAreNotFollowed()
{
    QTemporaryDir root;
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath(QStringLiteral("old.png"));
    writeAgedFile(outsideFile, 30);
    writeAgedFile(outside.filePath(QStringLiteral("sub/old.png")), 30);
    QVERIFY(
        QFile::link(outside.filePath(QStringLiteral("sub")), root.filePath(QStringLiteral("dir"))));
    QVERIFY(QFile::link(outsideFile, root.filePath(QStringLiteral("file.png"))));
    // An ordinary old file in the root: its removal proves that the pass really ran, so the
    // surviving targets mean something.
    writeAgedFile(root.filePath(QStringLiteral("own.png")), 30);

    fileMaintainer(root.path())->removeCashFiles();

    QVERIFY(!QFile::exists(root.filePath(QStringLiteral("own.png"))));
    QVERIFY(QFile::exists(outsideFile));
    QVERIFY(QFile::exists(outside.filePath(QStringLiteral("sub/old.png"))));
}

// Each row pairs a root that must be refused with a part of the critical message expected for it.
void TestTarnLocalDatabaseMaintainer::unsafeRootIsRefused_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << QStringLiteral("Не задан путь");
    QTest::newRow("file system root") << QStringLiteral("/") << QStringLiteral("не может быть");
}

void TestTarnLocalDatabaseMaintainer::unsafeRootIsRefused()
{
    QFETCH(QString, root);
    QFETCH(QString, message);
    TestSupport::LogCapture log;
    fileMaintainer(root)->removeCashFiles();
    QVERIFY(log.contains(message, QtCriticalMsg));
    // The start message must be absent, which shows that the refusal comes before any removal
    // begins.
    QVERIFY(!log.contains(QStringLiteral("Начало удаления лишних файлов")));
}

void TestTarnLocalDatabaseMaintainer::fullRunCompactsAndFinishes()
{
    QTemporaryDir root;
    writeAgedFile(root.filePath(QStringLiteral("old.png")), 8);
    auto saver = std::make_shared<TarnLocalDataSaver>();
    saver->setExchangeInfo(m_plan);
    saver->setServiceSettings(std::make_shared<TarnLocalDatabaseManagerSettings>());
    std::unique_ptr<TarnLocalDatabaseMaintainer> maintainer = fileMaintainer(root.path());
    maintainer->setExchangeInfo(m_plan);
    maintainer->setDataSaver(saver);
    QSignalSpy finished(maintainer.get(), &TarnLocalDatabaseMaintainer::maintenanceFinished);
    TestSupport::LogCapture log;

    // Called directly, so the work is done in this thread and is over when the call returns. The
    // signal count can be read at once, with no waiting.
    maintainer->run();

    QCOMPARE(finished.count(), 1);
    // On failure the whole captured log is printed, since the match alone would not tell which
    // step went wrong.
    QVERIFY2(!log.contains(QStringLiteral("Ошибка"), QtCriticalMsg), qPrintable(log.allText()));
    QVERIFY(!QFile::exists(root.filePath(QStringLiteral("old.png"))));
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
TARN_TEST_GUILESS_MAIN(TestTarnLocalDatabaseMaintainer)
#include "tst_tarnlocaldatabasemaintainer.moc"
