// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The local driver's list as a caller uses it, on a folder with one stored "nan", one orphan
// group row, a group numbered backwards and one stray table: each is found and repaired.
#include "foldertestcase.h"

#include <checks/iconflictfunction.h>

#include <support/testclasses.h>

#include <QTest>

#include <memory>
#include <vector>

// Sets up a folder holding four known kinds of damage before each test, then drives the driver's
// own checks over it. findings() runs each check and pairs every reported problem with the check
// that reported it, so a test can hand the problem back to that same check for repair. One test
// repairs all four kinds and reads the tables back; the other makes the database refuse the update
// and expects the repair to say so. Both rely on m_checks, filled in init() and emptied in
// cleanup().
static const QString orphanId = QStringLiteral("00000000-0000-0000-0000-0000000000f0");

// The pattern leaves room for one digit: lineId(1) ends in "c1" and completes the last group of
// twelve, while a two-digit n would make it too long.
static QString lineId(int n)
{
    return QStringLiteral("00000000-0000-0000-0000-0000000000c%1").arg(n);
}

class tst_LocalDriverChecks : public FolderTestCase
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void findsAndRepairsEachDamage();
    void injectedFailureFailsTheRepair();

private:
    // Runs every check of the driver's list; the findings by description with their check.
    QList<std::pair<IConflictFunction *, Problem>> findings();

    std::vector<std::unique_ptr<IConflictFunction>> m_checks;
};

void tst_LocalDriverChecks::init()
{
    FolderTestCase::init();
    // A failed check in the base init() only returns from that function, so the failure has to be
    // looked for here before m_folder is used.
    if (QTest::currentTestFailed())
        return;
    QString error;
    // The driver hands out raw pointers; from here on m_checks owns them and deletes them.
    for (IConflictFunction *check : m_folder->driver()->getConflictFunctions())
        m_checks.emplace_back(check);
    const QString order = ChecksFixture::insertOrder(*m_folder, QStringLiteral("order"));
    for (const QString &sql :
         {QStringLiteral("INSERT INTO public_measure_real(id, label, weight) VALUES "
                         "('00000000-0000-0000-0000-0000000000e1', 'kept', 'nan')"),
          QStringLiteral(
              "INSERT INTO public_order_line_real(id, order_id) VALUES "
              "('00000000-0000-0000-0000-0000000000f0', '00000000-0000-0000-0000-00000000dead')"),
          QStringLiteral("INSERT INTO public_order_line_real(id, order_id, line_date, row_number, "
                         "is_first_row, "
                         "is_last_row) VALUES ('%2', '%1', '2026-01-01', 3, 0, 1), "
                         "('%3', '%1', '2026-01-02', 2, 0, 0), ('%4', '%1', '2026-01-03', 1, 1, 0)")
              .arg(order, lineId(1), lineId(2), lineId(3)),
          QStringLiteral("CREATE TABLE stray(x)")}) {
        QVERIFY2(m_folder->exec(sql, &error), qPrintable(error));
    }
}

void tst_LocalDriverChecks::cleanup()
{
    // The checks came from the folder's driver, so they are deleted before the base class cleans
    // up.
    m_checks.clear();
    FolderTestCase::cleanup();
}

// The returned check pointers are borrowed from m_checks and stay valid until cleanup().
QList<std::pair<IConflictFunction *, Problem>> tst_LocalDriverChecks::findings()
{
    QList<std::pair<IConflictFunction *, Problem>> result;
    for (const auto &check : m_checks) {
        // A fresh recorder for each check, created before the run, keeps its problems apart from
        // those of the other checks.
        SignalRecorder recorder(check.get());
        check->checkDatabase({});
        for (const Problem &problem : recorder.problems())
            result.append({check.get(), problem});
    }
    return result;
}

void tst_LocalDriverChecks::findsAndRepairsEachDamage()
{
    const QStringList wanted{
        QStringLiteral("Есть поля \"nan\" в задаче \"measure\""),
        QStringLiteral("В задаче \"order_line\" есть мусор (1 записей)"),
        QStringLiteral("Пересчитать первые последние записи по задаче order_line"),
        QStringLiteral("Обнаружено лишних таблиц: 1 и лишних представлений: 0")};
    const auto found = findings();
    QStringList descriptions;
    for (const auto &[check, problem] : found)
        descriptions.append(problem.description);
    // All four must be present before any repair starts, because the loop below passes over what
    // it does not find.
    for (const QString &description : wanted)
        QVERIFY2(descriptions.contains(description),
                 qPrintable(descriptions.join(QLatin1Char('\n'))));
    // Repaired in the list's order: the orphan goes before the group is recounted.
    for (const auto &[check, problem] : found) {
        if (!wanted.contains(problem.description))
            continue;
        SignalRecorder recorder(check);
        QVERIFY2(check->resolveConflicts(problem), qPrintable(problem.description));
        QCOMPARE(recorder.texts(QStringLiteral("error")), QStringList());
    }
    QCOMPARE(
        m_folder->rows(QStringLiteral("SELECT label, typeof(weight) FROM public_measure_real")),
        QStringList{QStringLiteral("kept|null")});
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT id, row_number, is_first_row, is_last_row "
                                           "FROM public_order_line_real ORDER BY id")),
             (QStringList{lineId(1) + "|1|1|0", lineId(2) + "|2|0|0", lineId(3) + "|3|0|1"}));
    // Only the orphan's removal may reach the deletion log; the nan and the recount change rows
    // without deleting them.
    QCOMPARE(ChecksFixture::deletionLog(m_folder->path()),
             QStringList{QStringLiteral("order_line:") + orphanId});
    QCOMPARE(
        m_folder->value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'stray'"))
            .toInt(),
        0);
    // A second run must no longer report entries 0, 1 and 3 of the wanted list. Entry 2, the
    // recount, is left out of the comparison, so it may be reported again.
    for (const auto &[check, problem] : findings())
        QVERIFY2(!wanted.mid(0, 2).contains(problem.description) &&
                     !wanted.mid(3).contains(problem.description),
                 qPrintable(problem.description));
}

void tst_LocalDriverChecks::injectedFailureFailsTheRepair()
{
    // The trigger aborts every UPDATE of this table, which makes the repair fail inside SQLite.
    // The damaged row is already there, since init() inserted it.
    QVERIFY(
        m_folder->exec(QStringLiteral("CREATE TRIGGER keep BEFORE UPDATE ON public_measure_real "
                                      "BEGIN SELECT RAISE(ABORT, 'kept on purpose'); END")));
    for (const auto &[check, problem] : findings()) {
        if (problem.description != QStringLiteral("Есть поля \"nan\" в задаче \"measure\""))
            continue;
        SignalRecorder recorder(check);
        QVERIFY(!check->resolveConflicts(problem));
        QCOMPARE(recorder.texts(QStringLiteral("error")).size(), 1);
        // The failed repair must leave the stored value as it was.
        QCOMPARE(
            m_folder->value(QStringLiteral("SELECT weight FROM public_measure_real")).toString(),
            QStringLiteral("nan"));
        return;
    }
    // Reached only when no finding matched; without it the test would pass having checked nothing.
    QFAIL("no finding for the stored nan");
}

TARN_TEST_GUILESS_MAIN(tst_LocalDriverChecks)
#include "tst_localdriverchecks.moc"
