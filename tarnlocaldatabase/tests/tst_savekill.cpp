// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "savekillchild/savekillrows.h"

#include <localdbsupport/centraltestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/savingentityinfo.h>

#include <krcore/configinfo.h>
#include <krcore/kodbconnect.h>
#include <krcore/settingshandler.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace {

// Enough rows that the kill comes with saves under way and many rows still queued; every
// restart saves or sends them all again, so more would only cost time.
const int rowCount = 800;
const int killAfter = 200;
const int rowsPerTick = 5;
const int childMilliseconds = 450000; // longer than the child's own limit

QString killText(const QSet<QUuid> &ids)
{
    QStringList list;
    for (const QUuid &id : ids)
        list.append(id.toString(QUuid::WithoutBraces));
    list.sort();
    return list.mid(0, 5).join(QStringLiteral(", ")) +
           (list.size() > 5 ? QStringLiteral(" ...") : QString());
}

QSet<QUuid> missing(const QSet<QUuid> &wanted, const QSet<QUuid> &found)
{
    return QSet<QUuid>(wanted).subtract(found);
}

// Empty when both hold the same ids, else which ids one of them lacks.
QString difference(const QSet<QUuid> &expected, const QSet<QUuid> &actual)
{
    if (expected == actual)
        return {};
    return QStringLiteral("missing: %1; unexpected: %2")
        .arg(killText(missing(expected, actual)), killText(missing(actual, expected)));
}

QSet<QUuid> idsOf(const QHash<QUuid, int> &rows)
{
    return QSet<QUuid>(rows.keyBegin(), rows.keyEnd());
}

int markedCount(const QHash<QUuid, int> &rows)
{
    return int(std::count_if(rows.cbegin(), rows.cend(), [](int mark) { return mark != 0; }));
}

} // namespace

// A child process queues own journal rows and is killed with SIGKILL while it saves them;
// restarted, it finds every row it reported saved, and the central database receives each
// saved row exactly once: one central row per made row (told apart by its content, not by the
// key a resend would reuse), and none of the rows that were never saved.
class TestSaveKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void everyReportedRowOutlivesAKill_data();
    void everyReportedRowOutlivesAKill();

private:
    // Fails when the child reports a row twice.
    void produceUntilKilled(QSet<QUuid> *reported);
    // Runs the child in mode "recover" or "requeue" to its end.
    void restart(const QString &mode);
    // Local rows (id -> send mark) through a fresh connection, after an integrity check of
    // the database files.
    void readLocal(QHash<QUuid, int> *rows);
    void readLocalRows(const QString &connection, QHash<QUuid, int> *rows);
    // Central ids; fails when a made row is there twice (under any key) or a row is not as
    // the child made it.
    void readCentral(QSet<QUuid> *ids);
    QByteArray childLog(const QString &name) const;

    TestSupport::PostgresAddress m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    QString m_localTable;
    QString m_centralTable;
    QHash<QUuid, int> m_indexes; // row id -> index
    QSet<QUuid> m_all;
};

void TestSaveKill::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    ExchangeLocalInfo plan;
    const QJsonArray entry{QJsonObject{{QStringLiteral("name"), SaveKill::journalEntity()}}};
    QVERIFY(plan.fillFromJson(QJsonObject{{QStringLiteral("loading_entities"), entry},
                                          {QStringLiteral("saving_entities"), entry}}));
    m_localTable = plan.savingEntityInfo(SaveKill::journalEntity()).localTableName();
    m_centralTable = plan.savingEntityInfo(SaveKill::journalEntity()).pgTableName();
    QVERIFY(!m_localTable.isEmpty() && !m_centralTable.isEmpty());
    for (int index = 0; index < rowCount; ++index) {
        m_indexes.insert(SaveKill::rowId(index), index);
        m_all.insert(SaveKill::rowId(index));
    }
}

// Each case gets its own configuration folder, whose config.ini points the children at a
// fresh central database.
void TestSaveKill::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    SettingsHandler::initialize(m_folder->path());
    kr::config::Info::pathInitialize(m_folder->path());
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();
}

void TestSaveKill::cleanup()
{
    if (m_central)
        m_central->setConnectionsAllowed(true);
    m_central.reset();
    m_folder.reset();
}

QByteArray TestSaveKill::childLog(const QString &name) const
{
    QFile file(m_folder->filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().right(4000);
}

void TestSaveKill::produceUntilKilled(QSet<QUuid> *reported)
{
    QProcess child;
    child.setProgram(TestSupport::buildPath(SAVEKILL_CHILD));
    child.setArguments({QStringLiteral("produce"), m_folder->path(), QString::number(rowCount),
                        QString::number(rowsPerTick)});
    child.setStandardErrorFile(m_folder->filePath(QStringLiteral("produce.log")));
    child.start();
    QVERIFY(child.waitForStarted());

    QByteArray output;
    int reports = 0;
    const auto takeLines = [&] {
        output += child.readAllStandardOutput();
        const qsizetype end = output.lastIndexOf('\n');
        const QList<QByteArray> lines = output.left(end + 1).split('\n');
        output.remove(0, end + 1); // a line cut by the kill proves nothing
        for (const QByteArray &line : lines) {
            if (!line.startsWith("saved "))
                continue;
            const QUuid id = QUuid::fromString(QLatin1String(line.mid(6)));
            QVERIFY2(m_all.contains(id), line.constData());
            ++reports;
            reported->insert(id);
        }
    };
    const QDeadlineTimer deadline(childMilliseconds);
    while (reported->size() < killAfter && child.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        if (child.waitForReadyRead(1000))
            takeLines();
    }
    child.kill(); // SIGKILL
    QVERIFY(child.waitForFinished(30000));
    takeLines(); // what the child printed before it died
    QVERIFY2(reported->size() >= killAfter, childLog(QStringLiteral("produce.log")).constData());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY2(reported->size() < rowCount, "the kill came after the last row");
    QCOMPARE(reports, int(reported->size()));
}

void TestSaveKill::restart(const QString &mode)
{
    const QString log = mode + QStringLiteral(".log");
    QProcess child;
    child.setProgram(TestSupport::buildPath(SAVEKILL_CHILD));
    child.setArguments({mode, m_folder->path(), QString::number(rowCount)});
    child.setStandardErrorFile(m_folder->filePath(log));
    child.start();
    QVERIFY(child.waitForStarted());
    if (!child.waitForFinished(childMilliseconds)) {
        child.kill();
        child.waitForFinished(30000);
    }
    const QByteArray output = child.readAllStandardOutput();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             (output + childLog(log)).constData());
    QCOMPARE(output, QByteArray("done\n"));
}

void TestSaveKill::readLocal(QHash<QUuid, int> *rows)
{
    rows->clear();
    const QString name = KoDbConnect::newLocalConnection().connectionName();
    readLocalRows(name, rows);
    QSqlDatabase::removeDatabase(name);
}

void TestSaveKill::readLocalRows(const QString &connection, QHash<QUuid, int> *rows)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    QSqlQuery query(db);
    // Every file of the folder, attached ones included; one row "ok" when all are sound.
    QVERIFY2(query.exec(QStringLiteral("PRAGMA integrity_check")),
             qPrintable(query.lastError().text()));
    QStringList problems;
    while (query.next())
        problems.append(query.value(0).toString());
    QCOMPARE(problems, QStringList(QStringLiteral("ok")));
    QVERIFY2(
        query.exec(QStringLiteral("SELECT id, is_need_send_to_main FROM %1").arg(m_localTable)),
        qPrintable(query.lastError().text()));
    while (query.next())
        rows->insert(QUuid::fromString(query.value(0).toString()), query.value(1).toInt());
}

void TestSaveKill::readCentral(QSet<QUuid> *ids)
{
    ids->clear();
    QCOMPARE(
        m_central
            ->scalar(QStringLiteral("SELECT count(*) - count(DISTINCT (event_date, action_text)) "
                                    "FROM %1")
                         .arg(m_centralTable))
            .toInt(),
        0);
    QSqlQuery query(m_central->database());
    QVERIFY(query.exec(
        QStringLiteral("SELECT id, event_date, action_text FROM %1").arg(m_centralTable)));
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    while (query.next()) {
        const QUuid id = QUuid::fromString(query.value(0).toString());
        // Each central row is one of the rows the child made, as it made it.
        const auto index = m_indexes.constFind(id);
        QVERIFY2(index != m_indexes.cend(), qPrintable(id.toString()));
        const QVariantHash made = SaveKill::journalRow(*index);
        QCOMPARE(query.value(1).toDateTime().toString(format),
                 made.value(QStringLiteral("event_date")).toDateTime().toString(format));
        QCOMPARE(query.value(2).toString(), made.value(QStringLiteral("action_text")).toString());
        ids->insert(id);
    }
}

void TestSaveKill::everyReportedRowOutlivesAKill_data()
{
    QTest::addColumn<bool>("centralUp");
    QTest::newRow("central database reachable while the rows are made") << true;
    QTest::newRow("central database down while the rows are made") << false;
}

void TestSaveKill::everyReportedRowOutlivesAKill()
{
    QFETCH(bool, centralUp);
    if (!centralUp)
        QVERIFY(m_central->setConnectionsAllowed(false));
    QSet<QUuid> reported;
    produceUntilKilled(&reported);
    if (QTest::currentTestFailed())
        return;

    // The killed child's files are sound and hold every row it reported; a row has lost its
    // send mark only when the central database has it.
    QHash<QUuid, int> local;
    QSet<QUuid> central;
    readLocal(&local);
    readCentral(&central);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(missing(reported, idsOf(local)).isEmpty(),
             qPrintable(killText(missing(reported, idsOf(local)))));
    QSet<QUuid> unmarked;
    for (auto row = local.cbegin(); row != local.cend(); ++row) {
        if (row.value() == 0)
            unmarked.insert(row.key());
    }
    QVERIFY2(missing(unmarked, central).isEmpty(),
             qPrintable(killText(missing(unmarked, central))));
    qInfo("killed after %d reported rows: %d local rows, %d of them marked, %d central rows",
          int(reported.size()), int(local.size()), markedCount(local), int(central.size()));
    if (!centralUp) {
        QCOMPARE(central.size(), 0);
        QVERIFY(m_central->setConnectionsAllowed(true));
    }

    // Restarted, the child sends what is still marked: the central copy is the local one.
    restart(QStringLiteral("recover"));
    readLocal(&local);
    readCentral(&central);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(difference(idsOf(local), central).isEmpty(),
             qPrintable(difference(idsOf(local), central)));
    QCOMPARE(markedCount(local), 0);
    // The rows the killed child never saved must not have reached the central database.
    const QSet<QUuid> neverSaved = missing(m_all, idsOf(local));
    QVERIFY2(!neverSaved.intersects(central),
             qPrintable(killText(QSet<QUuid>(neverSaved).intersect(central))));

    // Queued again, the rows lost in memory at the kill are saved, and the others are saved
    // and sent once more; that run ends without waiting for its sends, the next start
    // finishes them, and no row has a second central copy.
    restart(QStringLiteral("requeue"));
    readLocal(&local);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(difference(m_all, idsOf(local)).isEmpty(),
             qPrintable(difference(m_all, idsOf(local))));
    qInfo("the requeue run ended with %d rows marked", markedCount(local));
    restart(QStringLiteral("recover"));
    readLocal(&local);
    readCentral(&central);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(difference(m_all, central).isEmpty(), qPrintable(difference(m_all, central)));
    QVERIFY2(difference(m_all, idsOf(local)).isEmpty(),
             qPrintable(difference(m_all, idsOf(local))));
    QCOMPARE(markedCount(local), 0);
}

TARN_TEST_GUILESS_MAIN(TestSaveKill)
#include "tst_savekill.moc"
