// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Orphan rows of the multi-group entities on a real SQLite folder: counted per entity, deleted
// through the driver and logged in logs.db.
#include "checkrunner.h"
#include "checktestcase.h"

#include <checks/checkdurtymultygroup.h>

#include <support/testclasses.h>

#include <QTest>
#include <QUuid>

using ChecksFixture::Folder;

// Last argument of the check's progress signals; kept in one place because progress() below builds
// the expected texts with it.
static const QString progressText = QStringLiteral("Группы с множественным вхождением");

// Expected text of one progress signal in the recorder's notation: progress(1, 3) stands for the
// first of three entities done.
static QString progress(int value, int count)
{
    return QStringLiteral("progress(multyProg,%1,%2,%3)").arg(value).arg(count).arg(progressText);
}

// Expected text of one problem signal in the recorder's notation. For 1 and order_line it is
// problem(1,0,{"order_line":{"orders":"order_id"}}): the entity, its parent and the linking field,
// which is also what resolveConflicts() reads back.
static QString problem(int number, const QString &entity)
{
    return QStringLiteral("problem(%1,0,{\"%2\":{\"orders\":\"order_id\"}})")
        .arg(number)
        .arg(entity);
}

// The folder, the check and the recorder come from the base class, which is given the check's
// type. An orphan here is a row whose order_id is null or matches no order. The tests scan for
// such rows, pass the finding back for repair, then compare the signals, the remaining rows and
// the deletion log.
class tst_CheckDurtyMultyGroup : public CheckTestCase<CheckDurtyMultyGroup>
{
    Q_OBJECT

private Q_SLOTS:
    void countsAndDeletesOrphans();
    void limitsToNamedEntities_data();
    void limitsToNamedEntities();
    void numbersFindingsInNameOrder();
    void failedCountEndsTheScan();
    void stopsWhenAsked_data();
    void stopsWhenAsked();
    void failedDeleteFailsTheRepair();
    void failedLoadStillGoesToTheDelete();
    void refusesBadFindings_data();
    void refusesBadFindings();

private:
    // A group row of `entity` under `orderId` (any text, a missing order included; null for
    // an empty text); returns its id.
    QString insertRow(const QString &entity, const QString &orderId);
};

// If the insert fails, the error text is returned in place of the id, so a later comparison with
// that id shows the reason. The quotes are added together with the value, because NULL must stand
// without them.
QString tst_CheckDurtyMultyGroup::insertRow(const QString &entity, const QString &orderId)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    const bool inserted = m_folder->exec(
        QStringLiteral("INSERT INTO %1(id, order_id) VALUES ('%2', %3)")
            .arg(m_folder->table(entity), id,
                 orderId.isEmpty() ? QStringLiteral("NULL")
                                   : QLatin1Char('\'') + orderId + QLatin1Char('\'')),
        &error);
    return inserted ? id : error;
}

// Covers both kinds of orphan in order_line, one with an order id that matches no order and one
// with no order id, next to rows that have their order and must survive the repair.
void tst_CheckDurtyMultyGroup::countsAndDeletesOrphans()
{
    const QString order = ChecksFixture::insertOrder(*m_folder, QStringLiteral("kept"));
    const QString kept1 = insertRow(QStringLiteral("order_line"), order);
    const QString kept2 = insertRow(QStringLiteral("order_line"), order);
    const QString lost =
        insertRow(QStringLiteral("order_line"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString unlinked = insertRow(QStringLiteral("order_line"), QString());
    const QString keptStage = insertRow(QStringLiteral("order_stage"), order);

    // The empty list scans the multi-group entities, three here. The problem of an entity is
    // signalled before its progress step, and entities without orphans give the step alone.
    m_check->checkDatabase({});
    QCOMPARE(m_recorder->texts(),
             (QStringList{problem(1, QStringLiteral("order_line")), progress(1, 3), progress(2, 3),
                          progress(3, 3), QStringLiteral("closeProgress(multyProg)")}));
    // Copied out before the recorder is cleared, because the repair below still needs it.
    const Problem finding = m_recorder->problems().constFirst();
    QCOMPARE(finding.source, QStringLiteral("Проверка групп с множественным вхождением"));
    QCOMPARE(finding.description, QStringLiteral("В задаче \"order_line\" есть мусор (2 записей)"));
    QCOMPARE(finding.resolution, QStringLiteral("Удалить мусор"));
    QVERIFY(finding.flag);
    QVERIFY(finding.extra.isEmpty());

    m_recorder->clear();
    // A repair that succeeds is silent: it returns true and sends no signal.
    QVERIFY(m_check->resolveConflicts(finding));
    QCOMPARE(m_recorder->texts(), QStringList());
    QStringList kept{kept1, kept2};
    kept.sort();
    // Reads the underlying _real table directly, so the check sees what is stored. The expected
    // ids are sorted first, to match ORDER BY id.
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT id FROM public_order_line_real ORDER BY id")),
             kept);
    QCOMPARE(
        m_folder->value(QStringLiteral("SELECT count(*) FROM public_order_stage_real")).toInt(), 1);
    QStringList logged = ChecksFixture::deletionLog(m_folder->path());
    logged.sort();
    // Both entries have the same prefix, so after sorting they stand in the order of their ids.
    // The ids are random, which is why min and max decide which one is expected first.
    QCOMPARE(logged, (QStringList{QStringLiteral("order_line:") + std::min(lost, unlinked),
                                  QStringLiteral("order_line:") + std::max(lost, unlinked)}));

    // A second scan shows that the repair removed what the first one had found. The kept rows must
    // not turn up as findings either.
    m_check->checkDatabase({});
    QCOMPARE(m_recorder->texts(QStringLiteral("problem")), QStringList());
    Q_UNUSED(keptStage);
}

// Names that fit no multi-group entity are passed over without an error. They do not count as
// steps either, so closeProgress is the one signal left. This holds for an existing entity of
// another kind, for a name in the wrong case and for an unknown name.
void tst_CheckDurtyMultyGroup::limitsToNamedEntities_data()
{
    QTest::addColumn<QStringList>("entities");
    QTest::addColumn<QStringList>("texts");
    QTest::addRow("one entity") << QStringList{"order_stage"}
                                << QStringList{problem(1, QStringLiteral("order_stage")),
                                               progress(1, 1),
                                               QStringLiteral("closeProgress(multyProg)")};
    QTest::addRow("not multi-group") << QStringList{"orders", "measure"}
                                     << QStringList{QStringLiteral("closeProgress(multyProg)")};
    QTest::addRow("case-sensitive")
        << QStringList{"Order_stage"} << QStringList{QStringLiteral("closeProgress(multyProg)")};
    QTest::addRow("unknown") << QStringList{"nobody"}
                             << QStringList{QStringLiteral("closeProgress(multyProg)")};
}

void tst_CheckDurtyMultyGroup::limitsToNamedEntities()
{
    QFETCH(QStringList, entities);
    QFETCH(QStringList, texts);
    // Orphans are put into two entities, so a scan that ignored the given names would report
    // order_line as well.
    insertRow(QStringLiteral("order_line"), QString());
    insertRow(QStringLiteral("order_stage"), QString());
    m_check->checkDatabase(entities);
    QCOMPARE(m_recorder->texts(), texts);
}

void tst_CheckDurtyMultyGroup::numbersFindingsInNameOrder()
{
    for (const QString &entity : {QStringLiteral("order_stage"), QStringLiteral("order_note"),
                                  QStringLiteral("order_line")})
        insertRow(entity, QString());
    m_check->checkDatabase({});
    QCOMPARE(m_recorder->texts(),
             (QStringList{problem(1, QStringLiteral("order_line")), progress(1, 3),
                          problem(2, QStringLiteral("order_note")), progress(2, 3),
                          problem(3, QStringLiteral("order_stage")), progress(3, 3),
                          QStringLiteral("closeProgress(multyProg)")}));
}

// The scan goes line, note, stage. The first gives its step, the query on the second fails, and
// the orphan placed in the third is not reported.
void tst_CheckDurtyMultyGroup::failedCountEndsTheScan()
{
    insertRow(QStringLiteral("order_stage"), QString());
    // The entity is stored as a table with a view over it. Both are removed, the view first, as it
    // depends on the table.
    QVERIFY(m_folder->exec(QStringLiteral("DROP VIEW public_order_note")));
    QVERIFY(m_folder->exec(QStringLiteral("DROP TABLE public_order_note_real")));
    m_check->checkDatabase({});
    const QStringList texts = m_recorder->texts();
    // Two signals in all: no closeProgress follows an error. The text must also name the table, so
    // that the reader of the message knows which entity failed.
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(0), progress(1, 3));
    QVERIFY2(texts.at(1).startsWith(QStringLiteral("error(Ошибка выполнения запроса ")),
             qPrintable(texts.at(1)));
    QVERIFY2(texts.at(1).contains(QStringLiteral("public_order_note")), qPrintable(texts.at(1)));
}

// A scan that is asked to stop still sends closeProgress, unlike one that fails. If the request
// comes during the first step, the finding and the step already sent remain valid.
void tst_CheckDurtyMultyGroup::stopsWhenAsked_data()
{
    QTest::addColumn<bool>("beforeTheRun");
    QTest::addColumn<QStringList>("texts");
    QTest::addRow("before the first entity")
        << true << QStringList{QStringLiteral("closeProgress(multyProg)")};
    QTest::addRow("after the first entity")
        << false
        << QStringList{problem(1, QStringLiteral("order_line")), progress(1, 3),
                       QStringLiteral("closeProgress(multyProg)")};
}

// The request to stop is a flag of a QThread, and Qt does not support interrupting the main
// thread, so the check has to run in a thread of its own.
void tst_CheckDurtyMultyGroup::stopsWhenAsked()
{
    QFETCH(bool, beforeTheRun);
    QFETCH(QStringList, texts);
    cleanup(); // the runner's thread opens its own folder
    QStringList recorded;
    QString failure;
    // The body writes to locals of the test by reference. This needs no lock, because the test
    // reads them after wait() has returned.
    CheckRunner runner([&] {
        Folder folder;
        if (!folder.open(&failure))
            return;
        // Both entities get an orphan, so a scan that ran on after the request would show a second
        // finding.
        for (const QString &entity :
             {QStringLiteral("order_line"), QStringLiteral("order_stage")}) {
            folder.exec(
                QStringLiteral("INSERT INTO %1(id) VALUES ('%2')")
                    .arg(folder.table(entity), QUuid::createUuid().toString(QUuid::WithoutBraces)));
        }
        CheckDurtyMultyGroup check(folder.driver());
        SignalRecorder recorder(&check);
        QThread *thread = QThread::currentThread();
        // In the second case the request is made from the progress signal. Sender and receiver
        // live in the same thread, so the slot runs at once, inside the emission, and the flag is
        // set before the scan goes on to the second entity.
        if (beforeTheRun)
            thread->requestInterruption();
        else
            connect(&check, &IConflictFunction::progress, &check,
                    [thread] { thread->requestInterruption(); });
        check.checkDatabase({});
        recorded = recorder.texts();
    });
    runner.start();
    // The time limit turns a scan that hangs into a failed test instead of a test run that does
    // not end.
    QVERIFY(runner.wait(60000));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(recorded, texts);
}

// One row that cannot be deleted makes the repair return false but does not stop it: the remaining
// orphans are still removed.
void tst_CheckDurtyMultyGroup::failedDeleteFailsTheRepair()
{
    const QString first = insertRow(QStringLiteral("order_line"), QString());
    const QString second = insertRow(QStringLiteral("order_line"), QString());
    // The trigger aborts the deletion of this one id and lets others pass. Its message comes back
    // inside the error, which shows that the database's own reason is handed on.
    QVERIFY(m_folder->exec(
        QStringLiteral("CREATE TRIGGER keep_one BEFORE DELETE ON public_order_line_real "
                       "WHEN old.id = '%1' BEGIN SELECT RAISE(ABORT, 'kept on purpose'); END")
            .arg(first)));
    m_check->checkDatabase({QStringLiteral("order_line")});
    QCOMPARE(m_recorder->problems().size(), 1);
    const Problem finding = m_recorder->problems().constFirst();
    m_recorder->clear();
    QVERIFY(!m_check->resolveConflicts(finding));
    const QStringList errors = m_recorder->texts();
    QCOMPARE(errors.size(), 1);
    // The message has the id in braces and then, after a line break, the reason. The start is
    // compared up to that break; the reason is looked for separately.
    QVERIFY2(errors.constFirst().startsWith(
                 QStringLiteral("error(Ошибка при удалении order_line ({%1})\n").arg(first)),
             qPrintable(errors.constFirst()));
    QVERIFY(errors.constFirst().contains(QStringLiteral("kept on purpose")));
    // The other orphan is deleted all the same.
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT id FROM public_order_line_real")),
             QStringList{first});
    // The log holds the row that was really deleted; the refused one must not appear in it.
    QCOMPARE(ChecksFixture::deletionLog(m_folder->path()),
             QStringList{QStringLiteral("order_line:") + second});
}

void tst_CheckDurtyMultyGroup::failedLoadStillGoesToTheDelete()
{
    // An id that is no uuid cannot be loaded; the delete then refuses the empty id.
    QVERIFY(m_folder->exec(
        QStringLiteral("INSERT INTO public_order_line_real(id) VALUES ('not a uuid')")));
    const QString other = insertRow(QStringLiteral("order_line"), QString());
    m_check->checkDatabase({QStringLiteral("order_line")});
    // value(0) gives a default Problem if the scan found nothing, so the test then fails on the
    // description and not on an access past the end of the list.
    const Problem finding = m_recorder->problems().value(0);
    QCOMPARE(finding.description, QStringLiteral("В задаче \"order_line\" есть мусор (2 записей)"));
    m_recorder->clear();
    QVERIFY(!m_check->resolveConflicts(finding));
    const QStringList errors = m_recorder->texts();
    // Two errors for the same row, first from loading and then from deleting: a failed load is
    // reported but does not skip the delete.
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors.at(0).startsWith(QStringLiteral("error(Ошибка при загрузке order_line (")),
             qPrintable(errors.at(0)));
    QVERIFY2(errors.at(1).startsWith(QStringLiteral("error(Ошибка при удалении order_line (")) &&
                 errors.at(1).contains(
                     QStringLiteral("Для удаления необходимо задать значение идентификатора")),
             qPrintable(errors.at(1)));
    // The unreadable row stays, while the proper orphan is deleted and logged, so one bad id does
    // not hold up the others.
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT id FROM public_order_line_real")),
             QStringList{QStringLiteral("not a uuid")});
    QCOMPARE(ChecksFixture::deletionLog(m_folder->path()),
             QStringList{QStringLiteral("order_line:") + other});
}

// A usable finding has the shape {entity: {parent: field}}. The first four rows break that shape
// and share one message; the last two have it but name an entity that does not exist, once as the
// child and once as the parent, and the message then names it.
void tst_CheckDurtyMultyGroup::refusesBadFindings_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("error");
    QTest::addRow("no data") << QVariant() << "Не корректная информация об ошибке ";
    QTest::addRow("empty map") << QVariant(QVariantMap()) << "Не корректная информация об ошибке ";
    QTest::addRow("no main entity") << QVariant(QVariantMap{{"order_line", QVariantMap()}})
                                    << "Не корректная информация об ошибке ";
    QTest::addRow("a list") << QVariant(QStringList{"order_line"})
                            << "Не корректная информация об ошибке ";
    QTest::addRow("unknown entity")
        << QVariant(QVariantMap{{"nobody", QVariantMap{{"orders", "order_id"}}}})
        << "Задача nobody не найдена";
    QTest::addRow("unknown main entity")
        << QVariant(QVariantMap{{"order_line", QVariantMap{{"nobody", "order_id"}}}})
        << "Задача nobody не найдена";
}

void tst_CheckDurtyMultyGroup::refusesBadFindings()
{
    QFETCH(QVariant, data);
    QFETCH(QString, error);
    // A real orphan is in place, so a repair that went ahead in spite of the bad data would show
    // in the row count at the end.
    insertRow(QStringLiteral("order_line"), QString());
    QVERIFY(!m_check->resolveConflicts(
        Problem(1, QString(), QString(), QString(), 0, data, true, QString())));
    // One error and nothing else; the start is compared, so text after the expected part does not
    // matter.
    const QStringList texts = m_recorder->texts();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.constFirst().startsWith(QStringLiteral("error(") + error),
             qPrintable(texts.constFirst()));
    QCOMPARE(m_folder->value(QStringLiteral("SELECT count(*) FROM public_order_line_real")).toInt(),
             1);
}

// The moc output is included after the class, as the class is declared in this .cpp file.
TARN_TEST_GUILESS_MAIN(tst_CheckDurtyMultyGroup)
#include "tst_checkdurtymultygroup.moc"
