// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The family as a caller outside the plug-in sees it: the drivers' lists, names and
// descriptions, the inert structure comparisons, the type-name normalisation, and the finding
// record on its way through a queued connection.
#include "signalrecorder.h"

#include <checks/checkbehaviorfields.h>
#include <checks/checkextraenumtables.h>
#include <checks/functioncheckenumduplicates.h>
#include <checks/functioncheckfieldspresence.h>
#include <checks/iconflictfunction.h>
#include <sqlitetransport/sqlitetransportdriver.h>
#include <sqltransport/sqltransport.h>

#include <support/testclasses.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using Checks = std::vector<std::unique_ptr<IConflictFunction>>;

// Takes over the raw pointers, so the checks are deleted together with the vector. Callers declare
// the driver before the vector: locals are destroyed in reverse order, and the checks therefore go
// before the driver that made them.
static Checks owned(const QList<IConflictFunction *> &list)
{
    Checks checks;
    for (IConflictFunction *check : list)
        checks.emplace_back(check);
    return checks;
}

// Keeps the order of the list, so comparing the result also pins the order in which a driver
// offers its checks.
static QStringList names(const Checks &checks)
{
    QStringList result;
    for (const auto &check : checks)
        result.append(check->functionName());
    return result;
}

// Derives from plain QObject, not from the folder fixture, because these tests examine the check
// objects themselves and open no database of their own.
class tst_CheckFamily : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsOfTheDrivers();
    void namesAndDescriptions_data();
    void namesAndDescriptions();
    void structureChecksAreInert();
    void normalisesTypeNames_data();
    void normalisesTypeNames();
    void comparesModelFieldTypes_data();
    void comparesModelFieldTypes();
    void problemDefaultsAndCopies();
    void problemCrossesThreads();
};

void tst_CheckFamily::listsOfTheDrivers()
{
    kr::SqliteTransportDriver local;
    kr::SqlTransport central;
    const Checks localChecks = owned(local.getConflictFunctions());
    const Checks centralChecks = owned(central.getConflictFunctions());
    // A check with a parent would have a second owner beside the unique_ptr in the vector, so both
    // drivers must hand their checks out without one.
    for (const Checks *checks : {&localChecks, &centralChecks}) {
        for (const auto &check : *checks)
            QVERIFY(!check->parent());
    }
    // The seven names both drivers start with. The space at the end of the third is part of the
    // name, and the comparison is exact.
    const QStringList common{"Проверка пациентов",
                             "Проверка вычисляемых полей",
                             "Проверка поведения ",
                             "Проверка поведения (только значения полей других записей)",
                             "Проверка групп с множественным вхождением",
                             "Пересчет первых и последних записей",
                             "Поиск дублирования записей"};
    const QStringList localOwn{"Проверка значений \"nan\"", "Поиск лишних таблиц и представлений"};
    QCOMPARE(names(localChecks), common + localOwn);
    const QStringList structure{"Наличие таблиц и схем", "Поля", "Проверка триггеров",
                                "Проверка перечислений", "Проверка хранимых функций"};
    QCOMPARE(names(centralChecks), common + structure);
    // Of the two behaviour checks only the second takes other records' values only.
    for (const Checks *checks : {&localChecks, &centralChecks}) {
        // The order matters here: the check that recounts everything comes first with the flag
        // clear, the restricted one second with it set.
        QStringList flagged;
        for (const auto &check : *checks) {
            if (auto *behaviour = qobject_cast<CheckBehaviorFields *>(check.get()))
                flagged.append(behaviour->onlyOtherRecordValues ? "set" : "clear");
        }
        QCOMPARE(flagged, (QStringList{"clear", "set"}));
        // Only the duplicate check hands out a listing query.
        QStringList listing;
        for (const auto &check : *checks) {
            if (check->hasTranscription())
                listing.append(check->functionName());
        }
        QCOMPARE(listing, QStringList{"Поиск дублирования записей"});
        // Index 6 is the last of the seven common checks in either list. Its description is tested
        // here because namesAndDescriptions demands that a check has no listing query, which this
        // one does.
        QCOMPARE(checks->at(6)->functionDescription(),
                 QStringLiteral("Поиск дублирования записей"));
    }
    // Seven common checks plus two local ones make 9, and seven plus five structure checks make
    // 12.
    QCOMPARE(localChecks.size(), size_t(9));
    QCOMPARE(centralChecks.size(), size_t(12));
    // Each call hands out new objects.
    const Checks again = owned(central.getConflictFunctions());
    QCOMPARE(again.size(), centralChecks.size());
    // The first list is still alive at this point, so a different address proves a different
    // object and not reused memory.
    QVERIFY(again.back().get() != centralChecks.back().get());
}

// Each row pairs a name, used as the search key, with the description expected for it. Both are
// compared letter by letter, so a change to a text in a check has to be made here as well.
void tst_CheckFamily::namesAndDescriptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addRow("tables") << "Наличие таблиц и схем"
                            << "Проверяет наличие всех таблиц и схем в БД";
    QTest::addRow("fields") << "Поля"
                            << "Проверяет наличие всех полей и их типы";
    QTest::addRow("triggers") << "Проверка триггеров"
                              << "Проверяет наличие всех триггеров в БД";
    QTest::addRow("enums") << "Проверка перечислений"
                           << "Проверяет наличие всех значений всех перечислений";
    QTest::addRow("functions") << "Проверка хранимых функций"
                               << "Проверяет все харнимые функции в БД";
    QTest::addRow("computed fields") << "Проверка вычисляемых полей"
                                     << "Проверяет корректность заполнения вычисляемых полей";
    // The name ends with a space. Without it the lookup finds no check and the test fails before
    // it reaches the description.
    QTest::addRow("behaviour") << "Проверка поведения "
                               << "Пересчет значений неактивных полей";
    QTest::addRow("persons") << "Проверка пациентов"
                             << "Проверяет корректность внесенных пациентов";
    QTest::addRow("orphan group rows")
        << "Проверка групп с множественным вхождением"
        << "Проверяет наличие мусора в группах с множественным вхождением";
    QTest::addRow("first and last rows")
        << "Пересчет первых и последних записей"
        << "Пересчет первых и последних записей в группах с множественным вхождением";
    QTest::addRow("nan")
        << "Проверка значений \"nan\""
        << "Проверяет сохраненные значения nan в БД (пока актуально только для SQLLITE)";
    QTest::addRow("surplus tables")
        << "Поиск лишних таблиц и представлений"
        << "Находит лишние таблицы и представления (пока актуально только для SQLLITE)";
    // This check and the one in the next row are in neither driver's list; the test adds them by
    // hand.
    QTest::addRow("extra enums") << "Проверка лишних перечислений"
                                 << "Проверка наличия лишних таблиц перечислений в БД";
    QTest::addRow("enum duplicates") << "Проверка дублирований enum'ов"
                                     << "Проверяет дублирование справочников";
}

void tst_CheckFamily::namesAndDescriptions()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    kr::SqlTransport central;
    kr::SqliteTransportDriver local;
    // The common checks come in twice, once from each driver. The search below does not stop at a
    // match, so for a shared name it is the later, local one that gets tested.
    Checks checks = owned(central.getConflictFunctions() + local.getConflictFunctions());
    checks.emplace_back(std::make_unique<CheckExtraEnumTables>(&local));
    checks.emplace_back(std::make_unique<FunctionCheckEnumDuplicates>());
    IConflictFunction *found = nullptr;
    for (const auto &check : checks) {
        if (check->functionName() == name)
            found = check.get();
    }
    QVERIFY(found);
    QCOMPARE(found->functionDescription(), description);
    QVERIFY(!found->hasTranscription());
    // A check without a listing query gives its argument back unchanged, whether that is a name,
    // an empty string or a text with a space.
    for (const QString &text : {QStringLiteral("client"), QString(), QStringLiteral("a b")})
        QCOMPARE(found->getTranscriptionQuery(text), text);
}

void tst_CheckFamily::structureChecksAreInert()
{
    kr::SqlTransport central;
    Checks checks = owned(central.getConflictFunctions());
    // Removes all but the last five of the twelve checks. This leans on the order pinned by
    // listsOfTheDrivers: a check of another kind added at the end would push a structure check out
    // of the range.
    checks.erase(checks.begin(), checks.end() - 5); // the structure comparisons close the list
    // A finding filled with plausible data, used beside the default one to show that the outcome
    // does not depend on what the finding contains.
    const Problem finding(1, QStringLiteral("x"), QStringLiteral("d"), QStringLiteral("r"), 0,
                          QVariantMap{{"client", QStringList{"a"}}}, true, QString());
    for (const auto &check : checks) {
        SignalRecorder recorder(check.get());
        check->checkDatabase({});
        check->checkDatabase({QStringLiteral("client")});
        // The structure checks answer false without emitting an error, so a caller learns of the
        // refusal from the return value alone.
        QVERIFY(!check->resolveConflicts(finding));
        QVERIFY(!check->resolveConflicts(Problem()));
        QCOMPARE(recorder.texts(), QStringList());
    }
    // Unlike the structure checks, this one answers true to any of the findings tried, again
    // without a signal. It is built with a null driver, so neither call may depend on one.
    CheckExtraEnumTables extraEnums(nullptr);
    SignalRecorder recorder(&extraEnums);
    extraEnums.checkDatabase({});
    QVERIFY(extraEnums.resolveConflicts(finding));
    QVERIFY(extraEnums.resolveConflicts(Problem()));
    QCOMPARE(recorder.texts(), QStringList());
}

// A leading underscore and a trailing pair of brackets both mark an array. The mark is taken off,
// the remaining name is translated through the aliases, and a single pair of brackets is put back:
// _int4 becomes int4, then integer, then integer[].
void tst_CheckFamily::normalisesTypeNames_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("normalised");
    QTest::addRow("_int4") << "_int4"
                           << "integer[]";
    QTest::addRow("int4[]") << "int4[]"
                            << "integer[]";
    QTest::addRow("integer[]") << "integer[]"
                               << "integer[]";
    // Both marks together still give one pair of brackets, not integer[][].
    QTest::addRow("_int4[]: one mark") << "_int4[]"
                                       << "integer[]";
    // Aliases match in lower case only, so an upper-case name passes through untouched.
    QTest::addRow("INT4: case-sensitive") << "INT4"
                                          << "INT4";
    QTest::addRow("int") << "int"
                         << "integer";
    QTest::addRow("int8") << "int8"
                          << "bigint";
    QTest::addRow("bool") << "bool"
                          << "boolean";
    // The serial types get their long names but stay apart from the integer types, which is why
    // serial and integer count as different in comparesModelFieldTypes.
    QTest::addRow("serial8") << "serial8"
                             << "bigserial";
    QTest::addRow("serial4") << "serial4"
                             << "serial";
    QTest::addRow("float4") << "float4"
                            << "real";
    QTest::addRow("int2") << "int2"
                          << "smallint";
    QTest::addRow("float8 stays") << "float8"
                                  << "float8";
    QTest::addRow("text stays") << "text"
                                << "text";
    QTest::addRow("empty") << ""
                           << "";
    // Once the mark is removed nothing is left of the name, so only the brackets remain.
    QTest::addRow("lone underscore") << "_"
                                     << "[]";
}

void tst_CheckFamily::normalisesTypeNames()
{
    QFETCH(QString, type);
    QFETCH(QString, normalised);
    // The normalisation works on the text alone, so a null driver will do.
    FunctionCheckFieldsPresence check(nullptr);
    QCOMPARE(check.toBaseType(type), normalised);
}

// Gives every field the same name, so that two fields differ in nothing but the type and the array
// flag.
static kr::ObjectField typed(const QString &type, bool array)
{
    kr::ObjectField field(QStringLiteral("f"));
    field.setDataType(type);
    field.setArray(array);
    return field;
}

// A field can say that it is an array through its flag or through its type name. The rows check
// that the two spellings compare as equal and that aliases are resolved before the comparison.
void tst_CheckFamily::comparesModelFieldTypes_data()
{
    QTest::addColumn<QString>("typeA");
    QTest::addColumn<bool>("arrayA");
    QTest::addColumn<QString>("typeB");
    QTest::addColumn<bool>("arrayB");
    QTest::addColumn<bool>("same");
    QTest::addRow("int8 and bigint") << "int8" << false << "bigint" << false << true;
    QTest::addRow("serial4 and serial") << "serial4" << false << "serial" << false << true;
    QTest::addRow("serial and integer") << "serial" << false << "integer" << false << false;
    QTest::addRow("INT4 and integer") << "INT4" << false << "integer" << false << false;
    // The flag turns int4 into an array of integer, and the underscore of the unflagged type means
    // the same.
    QTest::addRow("array int4 and _int4") << "int4" << true << "_int4" << false << true;
    // The flag on top of an underscore adds no second dimension, so the result still equals
    // integer[].
    QTest::addRow("array _int4 marked once") << "_int4" << true << "integer[]" << false << true;
    QTest::addRow("array against plain") << "int4" << true << "int4" << false << false;
}

void tst_CheckFamily::comparesModelFieldTypes()
{
    QFETCH(QString, typeA);
    QFETCH(bool, arrayA);
    QFETCH(QString, typeB);
    QFETCH(bool, arrayB);
    QFETCH(bool, same);
    FunctionCheckFieldsPresence check(nullptr);
    QCOMPARE(check.compareOFType(typed(typeA, arrayA), typed(typeB, arrayB)), same);
    // Comparing the other way round must give the same answer, since neither side is privileged.
    QCOMPARE(check.compareOFType(typed(typeB, arrayB), typed(typeA, arrayA)), same);
}

void tst_CheckFamily::problemDefaultsAndCopies()
{
    // The number and the kind start at -1, which sets an unfilled record apart from a real
    // finding, where both may be 0. The flag starts as true.
    const Problem empty;
    QCOMPARE(empty.number, -1);
    QCOMPARE(empty.kind, -1);
    QVERIFY(empty.flag);
    QVERIFY(!empty.data.isValid());
    QVERIFY(empty.source.isEmpty() && empty.description.isEmpty() && empty.resolution.isEmpty() &&
            empty.extra.isEmpty());

    // The values differ from the defaults and from one another, so a member left out of the copy
    // or swapped with its neighbour would show.
    const Problem full(3, QStringLiteral("src"), QStringLiteral("desc"), QStringLiteral("res"), 2,
                       QVariantMap{{"e", QStringList{"f"}}}, false, QStringLiteral("extra"));
    Problem copy = full;
    QCOMPARE(copy.number, 3);
    QCOMPARE(copy.source, full.source);
    QCOMPARE(copy.description, full.description);
    QCOMPARE(copy.resolution, full.resolution);
    QCOMPARE(copy.kind, 2);
    QCOMPARE(copy.data, full.data);
    QCOMPARE(copy.flag, false);
    QCOMPARE(copy.extra, full.extra);
    const QVariant wrapped = QVariant::fromValue(full);
    // fromName() finds registered types only, so this proves that the type is known under the
    // exact name Problem.
    QCOMPARE(QMetaType::fromName("Problem"), QMetaType::fromType<Problem>());
    QCOMPARE(wrapped.value<Problem>().data, full.data);
}

void tst_CheckFamily::problemCrossesThreads()
{
    CheckExtraEnumTables check(nullptr);
    QThread thread;
    QObject receiver;
    // A queued call runs in the thread its receiver belongs to. The receiver has no parent, as
    // moveToThread() requires.
    receiver.moveToThread(&thread);
    Problem received;
    std::atomic<QThread *> receivedOn{nullptr}; // written last on the receiver's thread
    // The lambda writes to locals of this function through references, so the thread has to be
    // finished before the function returns.
    connect(
        &check, &IConflictFunction::newProblemFound, &receiver,
        [&](const Problem &problem) {
            received = problem;
            // The atomic store comes after the copy. Once the main thread sees this value, it can
            // read the received record without a data race.
            receivedOn = QThread::currentThread();
        },
        Qt::QueuedConnection);
    // Attached before the thread starts, so the signal cannot be missed.
    QSignalSpy finished(&thread, &QThread::finished);
    thread.start();
    // The event may be posted before the thread's event loop runs; it then waits in the queue. The
    // Problem is a temporary, so what arrives later is the copy made for the queue.
    Q_EMIT check.newProblemFound(Problem(7, check.functionName(), QStringLiteral("d"),
                                         QStringLiteral("r"), 0, QVariantMap{{"k", 1}}, true,
                                         QString()));
    QTRY_VERIFY(receivedOn.load() == &thread);
    QCOMPARE(received.number, 7);
    QCOMPARE(received.data, QVariant(QVariantMap{{"k", 1}}));
    // Asked for only after delivery has been confirmed, because a loop that quits early could
    // leave the queued call undelivered.
    thread.quit();
    // The thread may end before a wait for its signal could begin: wait for the thread itself.
    QVERIFY(thread.wait(30000));
    QCOMPARE(finished.count(), 1);
}

// Supplies the program's entry point. The include after it is needed because a class with Q_OBJECT
// is declared in a source file, and its generated code must see that declaration.
TARN_TEST_GUILESS_MAIN(tst_CheckFamily)
#include "tst_checkfamily.moc"
