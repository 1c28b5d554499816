// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/dataobject.h>
#include <krcore/datascriptexecutor.h>

#include <support/testclasses.h>

#include <QDateTime>
#include <QTest>

// Runs JavaScript through kr::DataScriptExecutor and checks the value, its type and the error
// text. The objects go in as a list, nearest first; the script sees the first as record, the rest
// as parents and the whole list as objects. family() prepares three such objects for the two
// data-driven tests. The remaining cases cover the time limit, separation of runs, an empty list
// and overlong errors. The error string is an output that a successful run leaves empty.
class tst_DataScriptExecutor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void computesFromRecordAndParents_data();
    void computesFromRecordAndParents();
    void reportsFailures_data();
    void reportsFailures();
    void stopsAScriptThatNeverEnds();
    void runsDoNotShareState();
    void runsWithoutObjects();
};

// Fills the caller's three objects and returns pointers to them in the order the executor expects:
// record, parent, grandparent. The list does not own them, so they must outlive the run.
static QList<kr::DataObject *> family(kr::DataObject *record, kr::DataObject *parent,
                                      kr::DataObject *grandparent)
{
    record->setFieldData(QStringLiteral("price"), 2.5);
    record->setFieldData(QStringLiteral("quantity"), 4);
    record->setFieldData(QStringLiteral("name"), QStringLiteral("Ведро"));
    record->setFieldData(QStringLiteral("empty"), QVariant());
    record->setFieldData(QStringLiteral("made"), QDateTime(QDate(2026, 12, 13), QTime(10, 0)));
    parent->setFieldData(QStringLiteral("discount"), 0.5);
    grandparent->setFieldData(QStringLiteral("code"), QStringLiteral("G1"));
    return {record, parent, grandparent};
}

void tst_DataScriptExecutor::computesFromRecordAndParents_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("typeName");

    // 2.5 * 4 = 10 comes back as int although one factor is fractional; 2.5 * 0.5 = 1.25 in the
    // next row stays a double.
    QTest::newRow("record fields") << "record.price * record.quantity" << QVariant(10) << "int";
    QTest::newRow("parent") << "record.price * parents[0].discount" << QVariant(1.25) << "double";
    QTest::newRow("grandparent") << "parents[1].code + '-' + record.name" << QVariant("G1-Ведро")
                                 << "QString";
    QTest::newRow("objects in order")
        << "objects[0] === record && objects[2] === parents[1]" << QVariant(true) << "bool";
    QTest::newRow("null field") << "record.empty === null" << QVariant(true) << "bool";
    QTest::newRow("date field") << "record.made.getFullYear()" << QVariant(2026) << "int";
    QTest::newRow("statements, last value")
        << "var s = 0; for (var i = 1; i <= 3; ++i) s += i; s" << QVariant(6) << "int";
    QTest::newRow("null result") << "null" << QVariant() << "";
    // A script that ends without a value is told apart from one that yields null: it gives a void*
    // variant, while null gives a variant without a type.
    QTest::newRow("no value") << "var unused = 1;" << QVariant::fromValue<void *>(nullptr)
                              << "void*";
    QTest::newRow("no network object")
        << "typeof XMLHttpRequest" << QVariant("undefined") << "QString";
}

void tst_DataScriptExecutor::computesFromRecordAndParents()
{
    QFETCH(QString, script);
    QFETCH(QVariant, expected);
    QFETCH(QString, typeName);
    kr::DataObject record, parent, grandparent;
    // A leftover text, to show that a successful run clears it.
    QString error = QStringLiteral("stale");
    kr::DataScriptExecutor executor;
    const QVariant value =
        executor.executeJScript(script, family(&record, &parent, &grandparent), error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // QVariant compares numbers by value, so an int 10 would equal a double 10.0; the type name is
    // therefore checked separately.
    QCOMPARE(QString::fromLatin1(value.typeName()), typeName);
    if (typeName != QLatin1String("void*"))
        QCOMPARE(value, expected);
}

void tst_DataScriptExecutor::reportsFailures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("inError");

    QTest::newRow("thrown Error") << "throw new Error('нет цены')"
                                  << "нет цены";
    // price is 2.5 in family(), so the throw is reached and the trailing 1 must not come back as
    // the result.
    QTest::newRow("thrown text") << "if (record.price > 1) throw 'too dear'; 1"
                                 << "too dear";
    QTest::newRow("reference error") << "record.price * unknownName"
                                     << "unknownName";
    QTest::newRow("syntax error") << "record.price *"
                                  << "SyntaxError";
    // family() supplies two parents, so parents[5] is undefined and reading code from it raises
    // the TypeError.
    QTest::newRow("missing parent") << "parents[5].code"
                                    << "TypeError";
}

void tst_DataScriptExecutor::reportsFailures()
{
    QFETCH(QString, script);
    QFETCH(QString, inError);
    kr::DataObject record, parent, grandparent;
    QString error;
    kr::DataScriptExecutor executor;
    const QVariant value =
        executor.executeJScript(script, family(&record, &parent, &grandparent), error);
    QVERIFY2(error.contains(inError), qPrintable(error));
    QVERIFY(value.isNull());
}

void tst_DataScriptExecutor::stopsAScriptThatNeverEnds()
{
    kr::DataObject record;
    QString error;
    kr::DataScriptExecutor executor;
    // A low limit, since the loop below ends only when the executor interrupts it.
    executor.setTimeout(100);
    const QVariant value = executor.executeJScript(QStringLiteral("for (;;) {}"), {&record}, error);
    QVERIFY2(!error.isEmpty(), "an endless script must fail");
    QVERIFY(value.isNull());
    // The same executor runs the next script normally (with room for a loaded machine: the
    // engine stopped before is made anew).
    executor.setTimeout(30000);
    QCOMPARE(executor.executeJScript(QStringLiteral("1 + 1"), {&record}, error), QVariant(2));
    QVERIFY(error.isEmpty());
}

void tst_DataScriptExecutor::runsDoNotShareState()
{
    kr::DataObject record;
    QString error;
    kr::DataScriptExecutor executor;
    // Assigned without var, kept becomes a global of this run, and the next run must not find it.
    executor.executeJScript(QStringLiteral("kept = 1; record.id = 5"), {&record}, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(executor.executeJScript(QStringLiteral("typeof kept"), {&record}, error),
             QVariant(QStringLiteral("undefined")));
    // The script works on copies: the record keeps its values.
    QVERIFY(!record.containsField(QStringLiteral("id")));
}

void tst_DataScriptExecutor::runsWithoutObjects()
{
    QString error;
    kr::DataScriptExecutor executor;
    QCOMPARE(executor.executeJScript(QStringLiteral("parents.length + objects.length"), {}, error),
             QVariant(0));
    QVERIFY(error.isEmpty());
    // 100000 characters are thrown, yet the reported error stays below 1100: long messages are
    // cut.
    const QString longText = QStringLiteral("throw 'x'.repeat(100000)");
    executor.executeJScript(longText, {}, error);
    QVERIFY(!error.isEmpty());
    QVERIFY(error.size() < 1100);
}

TARN_TEST_GUILESS_MAIN(tst_DataScriptExecutor)
#include "tst_datascriptexecutor.moc"
