// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Stored "nan" texts in the floating-point fields of a real SQLite folder: found per entity,
// emptied (exactly "nan" only) and saved through the driver.
#include "checktestcase.h"

#include <checks/checknandata.h>

#include <support/testclasses.h>

#include <QTest>
#include <QUuid>

// Drives the check for stored "nan" texts against rows inserted by raw SQL, then compares the
// recorded signal texts and the resulting rows with exact expectations. Detection tests call
// checkDatabase() and read the signals in order. Repair tests obtain a finding from a detection
// run, or build a bad one by hand, and pass it to resolveConflicts(). A finding carries only an
// entity and its field names, so the repair has to look up the affected rows itself. The counts
// and row lists are exact, so each test needs a folder without rows left from another one.
static QString checkProgress(int value, int count, const QString &entity)
{
    return QStringLiteral("progress(nanCheckProgress,%1,%2,Проверка nan для \"%3\")")
        .arg(value)
        .arg(count)
        .arg(entity);
}

// Both fields are listed whichever of them holds the marker, because a finding names the
// floating-point fields of the entity and not the ones that were hit.
static QString measureProblem(int number)
{
    return QStringLiteral("problem(%1,0,{\"measure\":[\"weight\",\"ratio\"]})").arg(number);
}

class tst_CheckNanData : public CheckTestCase<CheckNanData>
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest pairs a slot ending in _data with the slot of the same base name and runs that one
    // once per added row, so the two names must change together.
    void findsTheMarkerInEachField_data();
    void findsTheMarkerInEachField();
    void skipsEnumerationsAndEntitiesWithoutFloatingFields();
    void numbersFindingsInModelOrder();
    void repairEmptiesOnlyTheExactMarker();
    void repairProgress_data();
    void repairProgress();
    void refusesBadFindings_data();
    void refusesBadFindings();
    void secondRepairFindsNothing();
    void failedSaveFailsTheRepair();
    void failedLoadFailsTheRepair();

private:
    QString insertMeasure(const QString &weight, const QString &ratio,
                          const QString &label = QStringLiteral("m"));
    Problem measureFinding();
};

// The values are SQL texts ("'nan'", "1.5", "NULL").
QString tst_CheckNanData::insertMeasure(const QString &weight, const QString &ratio,
                                        const QString &label)
{
    // A random id keeps several rows inserted by one test apart, and it is a uuid because the
    // repair loads rows by that id.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    // Weight and ratio go into the statement unquoted, so the caller decides the stored type:
    // "'nan'" gives a text, "1.5" a number and "NULL" a null. Only the label is quoted here. If
    // the insert fails, the error text is returned in place of the id.
    if (!m_folder->exec(QStringLiteral("INSERT INTO public_measure_real(id, weight, ratio, label) "
                                       "VALUES ('%1', %2, %3, '%4')")
                            .arg(id, weight, ratio, label),
                        &error))
        return error;
    return id;
}

// Runs detection on the one entity and hands its first finding to a repair test.
Problem tst_CheckNanData::measureFinding()
{
    m_check->checkDatabase({QStringLiteral("measure")});
    const QList<Problem> problems = m_recorder->problems();
    // Clearing after the problems were copied leaves the recorder empty, so a later texts() shows
    // only what the repair emitted.
    m_recorder->clear();
    // With nothing found, value(0) gives a default-constructed Problem instead of asserting.
    return problems.value(0);
}

void tst_CheckNanData::findsTheMarkerInEachField_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QString>("data");
    // Only weight is set here and only ratio in the next row, yet both expect the same data with
    // both field names.
    QTest::addRow("double precision")
        << "measure"
        << "INSERT INTO public_measure_real(id, weight) VALUES ('m1', 'nan')"
        << "{\"measure\":[\"weight\",\"ratio\"]}";
    QTest::addRow("real") << "measure"
                          << "INSERT INTO public_measure_real(id, ratio) VALUES ('m1', 'nan')"
                          << "{\"measure\":[\"weight\",\"ratio\"]}";
    // The table lives in the attached fias file and is written with that prefix, while the check
    // is asked for, and reports, the plain entity name.
    QTest::addRow("real in the fias file")
        << "fias_point"
        << "INSERT INTO fias.fias_point_real(id, height) VALUES ('p1', 'nan')"
        << "{\"fias_point\":[\"height\"]}";
}

void tst_CheckNanData::findsTheMarkerInEachField()
{
    QFETCH(QString, entity);
    QFETCH(QString, insert);
    QFETCH(QString, data);
    QString error;
    QVERIFY2(m_folder->exec(insert, &error), qPrintable(error));
    m_check->checkDatabase({entity});
    // The whole signal sequence is compared: progress starts at 0 of 1 entity, the finding is
    // numbered from 1, and the progress is closed at the end.
    QCOMPARE(m_recorder->texts(),
             (QStringList{checkProgress(0, 1, entity), QStringLiteral("problem(1,0,%1)").arg(data),
                          QStringLiteral("closeProgress(nanCheckProgress)")}));
    // constFirst() needs a non-empty list; the comparison above leaves the test early if no
    // problem was recorded.
    const Problem finding = m_recorder->problems().constFirst();
    QCOMPARE(finding.source, QStringLiteral("Проверка значений \"nan\""));
    QCOMPARE(finding.description, QStringLiteral("Есть поля \"nan\" в задаче \"%1\"").arg(entity));
    QCOMPARE(finding.resolution, QStringLiteral("Изменить \"nan\" на \"пусто\""));
}

// Four names are requested but the progress count is 1: the enumeration, the entity without
// floating-point fields and the unknown name drop out before counting, and none of them raises an
// error.
void tst_CheckNanData::skipsEnumerationsAndEntitiesWithoutFloatingFields()
{
    // The enumeration row does hold the marker, so a check that looked into enumerations would
    // show up as an extra finding.
    QVERIFY(m_folder->exec(
        QStringLiteral("INSERT INTO enum_codifiers_colour_enum_real(id, name, shade) "
                       "VALUES (1, 'red', 'nan')")));
    // 'NaN' differs from the marker in case only; no finding for it proves that the match is
    // case-sensitive.
    insertMeasure(QStringLiteral("1.5"), QStringLiteral("'NaN'"));
    m_check->checkDatabase({QStringLiteral("colour_enum"), QStringLiteral("order_line"),
                            QStringLiteral("measure"), QStringLiteral("nobody")});
    QCOMPARE(m_recorder->texts(), (QStringList{checkProgress(0, 1, QStringLiteral("measure")),
                                               QStringLiteral("closeProgress(nanCheckProgress)")}));
}

// Rows are inserted for fias_point, then measure, then orders, but reported as orders, measure,
// fias_point, so the order does not come from the data.
void tst_CheckNanData::numbersFindingsInModelOrder()
{
    QVERIFY(m_folder->exec(
        QStringLiteral("INSERT INTO fias.fias_point_real(id, height) VALUES ('p1', 'nan')")));
    insertMeasure(QStringLiteral("'nan'"), QStringLiteral("NULL"));
    // The UPDATE below needs an existing order row, otherwise it would succeed without storing any
    // marker.
    ChecksFixture::insertOrder(*m_folder, QStringLiteral("o"));
    QVERIFY(m_folder->exec(QStringLiteral("UPDATE public_orders_real SET price = 'nan'")));
    // An empty list selects every entity that has floating-point fields, four in this model.
    m_check->checkDatabase({});
    // Findings are numbered by a running count and not by progress position:
    // address_coordinates_cache at position 0 has none, so orders at position 1 gets number 1,
    // measure 2 and fias_point 3.
    QCOMPARE(m_recorder->texts(),
             (QStringList{checkProgress(0, 4, QStringLiteral("address_coordinates_cache")),
                          checkProgress(1, 4, QStringLiteral("orders")),
                          QStringLiteral("problem(1,0,{\"orders\":[\"price\"]})"),
                          checkProgress(2, 4, QStringLiteral("measure")), measureProblem(2),
                          checkProgress(3, 4, QStringLiteral("fias_point")),
                          QStringLiteral("problem(3,0,{\"fias_point\":[\"height\"]})"),
                          QStringLiteral("closeProgress(nanCheckProgress)")}));
}

void tst_CheckNanData::repairEmptiesOnlyTheExactMarker()
{
    // The first two rows mix the exact marker with a near miss, once by case and once by a
    // trailing blank, so that emptying one field must leave the other field of the same record as
    // it was.
    insertMeasure(QStringLiteral("'nan'"), QStringLiteral("'NaN'"), QStringLiteral("first"));
    insertMeasure(QStringLiteral("'nan '"), QStringLiteral("'nan'"), QStringLiteral("second"));
    insertMeasure(QStringLiteral("2.5"), QStringLiteral("0.5"), QStringLiteral("untouched"));
    // typeof() is selected beside each value because a null and an empty text would both print as
    // nothing; the sort by label fixes the row positions.
    const QString rows = QStringLiteral("SELECT label, typeof(weight), weight, typeof(ratio), "
                                        "ratio FROM public_measure_real ORDER BY label");
    // Taken before the repair, and at index 2 since "untouched" sorts after "first" and "second".
    // Comparing with it avoids spelling out how the numbers are printed.
    const QString untouched = m_folder->rows(rows).value(2);
    const Problem finding = measureFinding();
    QCOMPARE(finding.number, 1);
    QVERIFY(m_check->resolveConflicts(finding));
    QCOMPARE(m_recorder->texts(QStringLiteral("error")), QStringList());
    QCOMPARE(m_folder->rows(rows),
             (QStringList{QStringLiteral("first|null||text|NaN"),
                          QStringLiteral("second|text|nan |null|"), untouched}));
}

void tst_CheckNanData::repairProgress_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("texts");
    const QString step =
        QStringLiteral("progress(resolveNanProgress,0,3,Исправление nan для measure)");
    // A single row is repaired without any progress signal. With three rows the same step text is
    // expected once per row, followed by the close.
    QTest::addRow("one row") << 1 << QStringList();
    QTest::addRow("three rows") << 3
                                << QStringList{step, step, step,
                                               QStringLiteral("closeProgress(resolveNanProgress)")};
}

void tst_CheckNanData::repairProgress()
{
    QFETCH(int, rows);
    QFETCH(QStringList, texts);
    for (int i = 0; i < rows; ++i)
        insertMeasure(QStringLiteral("'nan'"), QStringLiteral("1"));
    QVERIFY(m_check->resolveConflicts(measureFinding()));
    QCOMPARE(m_recorder->texts(), texts);
    // Each inserted weight was 'nan', so the number of nulls equals the number of repaired rows.
    QCOMPARE(
        m_folder
            ->value(QStringLiteral("SELECT count(*) FROM public_measure_real WHERE weight IS NULL"))
            .toInt(),
        rows);
}

void tst_CheckNanData::refusesBadFindings_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("error");
    // The end of the message matches what QVariant::toString() gives: nothing for an invalid
    // variant or a map, and the element itself for a list with one string, as in the "a list" row.
    QTest::addRow("no data") << QVariant() << "error(Не корректная информация об ошибке )";
    QTest::addRow("no key") << QVariant(QVariantMap())
                            << "error(Не корректная информация об ошибке )";
    // Both entities and fields exist here, so it is the second key alone that gets the finding
    // refused: one finding covers exactly one entity.
    QTest::addRow("two keys") << QVariant(QVariantMap{{"measure", QStringList{"weight"}},
                                                      {"orders", QStringList{"price"}}})
                              << "error(Не корректная информация об ошибке )";
    QTest::addRow("a list") << QVariant(QStringList{"measure"})
                            << "error(Не корректная информация об ошибке measure)";
    // From here on the shape is right, one key with a list, and the refusal comes from the
    // content, with a message of its own for each case.
    QTest::addRow("unknown entity") << QVariant(QVariantMap{{"nobody", QStringList{"weight"}}})
                                    << "error(Задача nobody не найдена)";
    QTest::addRow("no fields") << QVariant(QVariantMap{{"measure", QStringList()}})
                               << "error(Пустой список полей для measure)";
}

void tst_CheckNanData::refusesBadFindings()
{
    QFETCH(QVariant, data);
    QFETCH(QString, error);
    // A repairable row is present, so a repair that went ahead despite the bad finding would
    // change the count checked at the end.
    insertMeasure(QStringLiteral("'nan'"), QStringLiteral("'nan'"));
    QVERIFY(!m_check->resolveConflicts(
        Problem(1, QString(), QString(), QString(), 0, data, true, QString())));
    // The error must be the only signal, which also means that no progress was started before the
    // refusal.
    QCOMPARE(m_recorder->texts(), QStringList{error});
    QCOMPARE(
        m_folder
            ->value(QStringLiteral("SELECT count(*) FROM public_measure_real WHERE weight = 'nan'"))
            .toInt(),
        1);
}

// A finding goes stale once it is repaired. The second call searches the rows again, finds none
// and reports that as an error with a false result, not as a success.
void tst_CheckNanData::secondRepairFindsNothing()
{
    insertMeasure(QStringLiteral("'nan'"), QStringLiteral("NULL"));
    const Problem finding = measureFinding();
    QVERIFY(m_check->resolveConflicts(finding));
    QVERIFY(!m_check->resolveConflicts(finding));
    // Only the second call shows up here, because a successful repair of a single row emits
    // nothing.
    QCOMPARE(m_recorder->texts(),
             QStringList{QStringLiteral("error(Не найдено некорректных записей для measure)")});
}

// One row that cannot be saved makes the result false but does not stop or undo the others:
// "mended" is emptied while "kept" still holds its marker.
void tst_CheckNanData::failedSaveFailsTheRepair()
{
    const QString kept =
        insertMeasure(QStringLiteral("'nan'"), QStringLiteral("NULL"), QStringLiteral("kept"));
    insertMeasure(QStringLiteral("'nan'"), QStringLiteral("NULL"), QStringLiteral("mended"));
    // The trigger refuses updates of the one labelled row. RAISE(ABORT) undoes just the failing
    // statement, so it does not touch what was saved for the other row.
    QVERIFY(m_folder->exec(QStringLiteral(
        "CREATE TRIGGER keep_nan BEFORE UPDATE ON public_measure_real "
        "WHEN old.label = 'kept' BEGIN SELECT RAISE(ABORT, 'kept on purpose'); END")));
    QVERIFY(!m_check->resolveConflicts(measureFinding()));
    // Filtered by kind, since a repair of several rows can also emit progress texts.
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.constFirst().startsWith(
                 QStringLiteral("error(Ошибка при сохранении данных в measure (")),
             qPrintable(errors.constFirst()));
    // The message has to carry both the id of the failed row and the database's own reason, so
    // that the record can be found by hand.
    QVERIFY2(errors.constFirst().contains(kept) &&
                 errors.constFirst().contains(QStringLiteral("kept on purpose")),
             qPrintable(errors.constFirst()));
    QCOMPARE(m_folder->rows(
                 QStringLiteral("SELECT label, weight FROM public_measure_real ORDER BY label")),
             (QStringList{QStringLiteral("kept|nan"), QStringLiteral("mended|")}));
}

// The same rule as for a failed save, one step earlier: the load error is reported once, the
// result is false and the row that could not be loaded keeps its marker.
void tst_CheckNanData::failedLoadFailsTheRepair()
{
    // An id that is no uuid cannot be loaded; the other row is repaired all the same.
    QVERIFY(m_folder->exec(QStringLiteral("INSERT INTO public_measure_real(id, label, weight) "
                                          "VALUES ('not a uuid', 'kept', 'nan')")));
    insertMeasure(QStringLiteral("'nan'"), QStringLiteral("NULL"), QStringLiteral("mended"));
    QVERIFY(!m_check->resolveConflicts(measureFinding()));
    const QStringList errors = m_recorder->texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.constFirst().startsWith(
                 QStringLiteral("error(Ошибка при загрузке данных из measure (")),
             qPrintable(errors.constFirst()));
    QCOMPARE(m_folder->rows(
                 QStringLiteral("SELECT label, weight FROM public_measure_real ORDER BY label")),
             (QStringList{QStringLiteral("kept|nan"), QStringLiteral("mended|")}));
}

TARN_TEST_GUILESS_MAIN(tst_CheckNanData)
#include "tst_checknandata.moc"
