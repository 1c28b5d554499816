// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The decision service's state report from plain inputs: the device controllers' list, the
// identifications the passage controller keeps and a local database folder on disk.
#include <offline_decision_server/tarndecisionstatereport.h>

#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarncontrollers.h>

#include <support/testclasses.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The report functions are called directly with built inputs, so no service, device or database
// has to run. Each data function lists plain values, and its test turns them into records, calls
// one function and compares the JSON object or byte count it returns. Entry and Identification are
// the row formats for the first two tests, while the third builds a small folder on disk. Optional
// keys are checked for presence as well as value, because a missing key and an empty or zero one
// mean different things in the report.
struct Entry
{
    QString name; // empty: an entry without a record
    bool active = false;
    QString error;
};

// One kept identification, with defaults for a card read just now, found, and without a wait time.
struct Identification
{
    // In the rows below, 1 is counted under "card" and 2 under "finger".
    int identityType = 1;
    // Subtracted from the same moment that is passed to the report, so the age is exact however
    // slowly the test runs.
    int ageSecs = 0;
    // Null leaves the key out of the record. Other values go in unchanged, so a row can also
    // supply a wait of the wrong type.
    QJsonValue wait;
    // Decides whether the record gets a client id. A null id is what the report counts as not
    // found.
    bool found = true;
};

} // namespace

using Entries = QList<Entry>;
using Identifications = QList<Identification>;
// Makes the two list types usable as data columns through Qt's meta-type system. The macro has to
// stand at global scope, after the structs are complete.
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(Identifications)

class tst_TarnDecisionStateReport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void controllerState_data();
    void controllerState();
    void journalEventStatistic_data();
    void journalEventStatistic();
    void storageSize_data();
    void storageSize();
};

void tst_TarnDecisionStateReport::controllerState_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<int>("online");
    QTest::addColumn<int>("offline");
    QTest::addColumn<int>("success");
    QTest::addColumn<QStringList>("lastErrors");   // per element, empty: no key
    QTest::addColumn<QString>("controllersError"); // null: no key

    const QString notCreated = QStringLiteral("Не создан контроллер Ворота");
    QTest::newRow("no records") << Entries{} << 0 << 0 << 1 << QStringList{} << QString();
    // An entry without a record is left out entirely: its error text "x" appears nowhere, the
    // totals stay 0 and success stays 1.
    QTest::newRow("entry without a record") << Entries{{QString(), false, QStringLiteral("x")}} << 0
                                            << 0 << 1 << QStringList{} << QString();
    // A record that is not active counts as offline, and one offline controller is enough to turn
    // success to 0.
    QTest::newRow("record without an object")
        << Entries{{QStringLiteral("Ворота"), false, notCreated}} << 0 << 1 << 0
        << QStringList{notCreated} << notCreated;
    // Three controllers, 1 online and 2 offline. A and C each keep their own last_error, while the
    // common text lists the repeated message once.
    QTest::newRow("two same errors give one text")
        << Entries{{QStringLiteral("A"), false, QStringLiteral("нет связи")},
                   {QStringLiteral("B"), true, QString()},
                   {QStringLiteral("C"), false, QStringLiteral("нет связи")}}
        << 1 << 2 << 0
        << QStringList{QStringLiteral("нет связи"), QString(), QStringLiteral("нет связи")}
        << QStringLiteral("нет связи");
    // Spaces alone count as no error text, so both keys are missing, yet the controller is still
    // offline and success is 0.
    QTest::newRow("blank error gives no key")
        << Entries{{QStringLiteral("A"), false, QStringLiteral("   ")}} << 0 << 1 << 0
        << QStringList{QString()} << QString();
    // The two places treat spaces differently: " port  busy " becomes "port busy" in the element
    // but stays as it was in the common text, where a line break separates the messages.
    QTest::newRow("texts kept apart, simplified per element")
        << Entries{{QStringLiteral("A"), false, QStringLiteral(" port  busy ")},
                   {QStringLiteral("B"), false, QStringLiteral("timeout")}}
        << 0 << 2 << 0 << QStringList{QStringLiteral("port busy"), QStringLiteral("timeout")}
        << QStringLiteral(" port  busy \ntimeout");
    QTest::newRow("all online") << Entries{{QStringLiteral("A"), true, QString()},
                                           {QStringLiteral("B"), true, QString()}}
                                << 2 << 0 << 1 << QStringList{QString(), QString()} << QString();
}

void tst_TarnDecisionStateReport::controllerState()
{
    QFETCH(Entries, entries);
    QFETCH(int, online);
    QFETCH(int, offline);
    QFETCH(int, success);
    QFETCH(QStringList, lastErrors);
    QFETCH(QString, controllersError);

    QList<TarnDecisionStateReport::ControllerState> states;
    QList<std::shared_ptr<TarnControllers>> records;
    // Only named entries go into records, so its positions match the reported array and not the
    // input list.
    for (const Entry &entry : std::as_const(entries)) {
        std::shared_ptr<TarnControllers> record;
        if (!entry.name.isEmpty()) {
            record = std::make_shared<TarnControllers>(QUuid::createUuid());
            record->setName(entry.name);
            records.append(record);
        }
        states.append({record, entry.active, entry.error});
    }
    const QJsonObject object = TarnDecisionStateReport::controllerStateObject(states);
    // The total is online plus offline, which holds because entries without a record are in
    // neither number.
    QCOMPARE(object.value(QStringLiteral("controllers_total")).toInt(), online + offline);
    QCOMPARE(object.value(QStringLiteral("controllers_online")).toInt(), online);
    QCOMPARE(object.value(QStringLiteral("controllers_offline")).toInt(), offline);
    // A number, not a boolean.
    QVERIFY(object.value(QStringLiteral("success")).isDouble());
    QCOMPARE(object.value(QStringLiteral("success")).toInt(), success);
    // A null QString in the row means the key must be absent, which an empty default value alone
    // would not show.
    QCOMPARE(object.contains(QStringLiteral("controllers_error")), !controllersError.isNull());
    QCOMPARE(object.value(QStringLiteral("controllers_error")).toString(),
             controllersError.isNull() ? QString() : controllersError);

    const QJsonArray controllers = object.value(QStringLiteral("controllers")).toArray();
    QCOMPARE(controllers.size(), records.size());
    for (int i = 0; i < controllers.size(); ++i) {
        const QJsonObject element = controllers.at(i).toObject();
        QCOMPARE(element.value(QStringLiteral("id")).toString(),
                 records.at(i)->id().toString(QUuid::WithoutBraces));
        QCOMPARE(element.value(QStringLiteral("name")).toString(), records.at(i)->name());
        QVERIFY(element.value(QStringLiteral("is_active")).isBool());
        // Index i counts reported elements, so lastErrors has no place for an entry without a
        // record.
        QCOMPARE(element.contains(QStringLiteral("last_error")), !lastErrors.at(i).isEmpty());
        QCOMPARE(element.value(QStringLiteral("last_error")).toString(), lastErrors.at(i));
    }
}

void tst_TarnDecisionStateReport::journalEventStatistic_data()
{
    QTest::addColumn<Identifications>("records");
    QTest::addColumn<QVariantMap>("expected"); // counter key -> value
    QTest::addColumn<QStringList>("empty");    // inner objects that stay empty

    QTest::newRow("nothing kept") << Identifications{} << QVariantMap{}
                                  << QStringList{QStringLiteral("finger"), QStringLiteral("card")};
    // The limit of the minute is inclusive. The record aged 61 s has the larger wait, 9, so a
    // maximum of 4 proves that it was left out of the waits too.
    QTest::newRow("60 s old counted, 61 s old not")
        << Identifications{{1, 60, 4, true}, {1, 61, 9, true}}
        << QVariantMap{{QStringLiteral("card_minute_event_count"), 1},
                       {QStringLiteral("card_minute_max_wait"), 4}}
        << QStringList{QStringLiteral("finger")};
    // A type that is neither card nor fingerprint must not fall into either group.
    QTest::newRow("identity type 3 ignored")
        << Identifications{{3, 0, 10, true}} << QVariantMap{}
        << QStringList{QStringLiteral("finger"), QStringLiteral("card")};
    // All three give 10 + 20 + 0 = 30, and 30 / 3 = 10 on average. The one not found gives 20 / 1
    // = 20, and the two found give 10 / 2 = 5. The zero wait still counts in the divisor.
    QTest::newRow("waits 10, 20, 0, the second not found")
        << Identifications{{1, 1, 10, true}, {1, 2, 20, false}, {1, 3, 0, true}}
        << QVariantMap{{QStringLiteral("card_minute_event_count"), 3},
                       {QStringLiteral("card_minute_max_wait"), 20},
                       {QStringLiteral("card_minute_wait_summary"), 30},
                       {QStringLiteral("card_minute_avg_wait"), 10},
                       {QStringLiteral("card_minute_not_found_event_count"), 1},
                       {QStringLiteral("card_minute_wait_not_found_summary"), 20},
                       {QStringLiteral("card_minute_avg_wait_not_found"), 20},
                       {QStringLiteral("card_minute_max_wait_not_found"), 20},
                       {QStringLiteral("card_minute_found_event_count"), 2},
                       {QStringLiteral("card_minute_wait_found_summary"), 10},
                       {QStringLiteral("card_minute_avg_wait_found"), 5},
                       {QStringLiteral("card_minute_max_wait_found"), 10}}
        << QStringList{QStringLiteral("finger")};
    // The text "15" is not converted, so the sum is 0 and not 15. The invalid QVariant in the last
    // pair means that the found counter must be absent, since neither record was found.
    QTest::newRow("fingerprint, wait missing or not a number reads 0")
        << Identifications{{2, 0, QJsonValue(), false}, {2, 0, QStringLiteral("15"), false}}
        << QVariantMap{{QStringLiteral("finger_minute_event_count"), 2},
                       {QStringLiteral("finger_minute_wait_summary"), 0},
                       {QStringLiteral("finger_minute_max_wait_not_found"), 0},
                       {QStringLiteral("finger_minute_found_event_count"), QVariant()}}
        << QStringList{QStringLiteral("card")};
}

void tst_TarnDecisionStateReport::journalEventStatistic()
{
    QFETCH(Identifications, records);
    QFETCH(QVariantMap, expected);
    QFETCH(QStringList, empty);

    // Taken once and used for both the record dates and the report. A second clock reading could
    // push the 60 s record over the limit.
    const QDateTime now = QDateTime::currentDateTime();
    TarnDecisionStateReport::JournalList list;
    for (const Identification &item : std::as_const(records)) {
        auto record = std::make_shared<TarnCheckPointJournal>(QUuid::createUuid());
        record->setIdentityTypeId(Tarn::IdentityType(item.identityType));
        record->setEventDate(now.addSecs(-item.ageSecs));
        record->setClientId(item.found ? QUuid::createUuid() : QUuid());
        QJsonObject data{{QStringLiteral("estimate"), 1}};
        if (!item.wait.isNull())
            data.insert(QStringLiteral("wait_estimate"), item.wait);
        record->setAdditionData(data);
        list.append(record);
    }
    const QJsonObject minute = TarnDecisionStateReport::journalEventStatistic(list, now)
                                   .value(QStringLiteral("minute"))
                                   .toObject();
    // Both groups must be present as objects even when nothing was counted in them.
    QVERIFY(minute.value(QStringLiteral("finger")).isObject());
    QVERIFY(minute.value(QStringLiteral("card")).isObject());
    for (const QString &name : std::as_const(empty))
        QVERIFY2(minute.value(name).toObject().isEmpty(), qPrintable(name));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // The part of the key before the first underscore names the inner object:
        // card_minute_event_count is looked up under "card".
        const QString group = it.key().section(QLatin1Char('_'), 0, 0);
        const QJsonObject counters = minute.value(group).toObject();
        // An invalid expected value turns the check round: the key must not exist, and there is
        // nothing to compare.
        QCOMPARE(counters.contains(it.key()), it.value().isValid());
        if (it.value().isValid())
            QCOMPARE(counters.value(it.key()).toInteger(), it.value().toLongLong());
    }
}

void tst_TarnDecisionStateReport::storageSize_data()
{
    QTest::addColumn<bool>("withLinkLoop");
    QTest::newRow("plain folder") << false;
    QTest::newRow("link loop in the folder") << true;
}

// Four files of 100, 10, 5 and 7 bytes, the last in a subfolder, are summed with and without name
// filters. The distinct sizes let a wrong total show which file was missed or counted twice.
void tst_TarnDecisionStateReport::storageSize()
{
    QFETCH(bool, withLinkLoop);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto write = [](const QString &path, int bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'x')) == bytes;
    };
    QVERIFY(write(dir.filePath(QStringLiteral("local.db")), 100));
    QVERIFY(write(dir.filePath(QStringLiteral("local.db-wal")), 10));
    QVERIFY(write(dir.filePath(QStringLiteral("local.db-shm")), 5));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("logs")));
    QVERIFY(write(dir.filePath(QStringLiteral("logs/service.log")), 7));
    // One link in the subfolder points back to the top and one at the top points to its own
    // folder. Following either would count files again or never end, so the totals must equal
    // those of the plain folder.
    if (withLinkLoop) {
        QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("logs/up"))));
        QVERIFY(QFile::link(QStringLiteral("."), dir.filePath(QStringLiteral("self"))));
    }
    // No filter counts all the files: 100 + 10 + 5 + 7 = 122.
    QCOMPARE(TarnDecisionStateReport::storageSizeRecursive(dir.path(), {}), qint64(122));
    // The filter applies to the files of the top folder, while those in the subfolder are counted
    // regardless: 100 + 7 = 107.
    QCOMPARE(TarnDecisionStateReport::storageSizeRecursive(dir.path(), {QStringLiteral("*.db")}),
             qint64(107));
    // Here the top folder gives 10 + 5 and the subfolder again 7, which makes 22. The two filtered
    // sums therefore overlap by the 7 bytes and do not add up to 122.
    QCOMPARE(TarnDecisionStateReport::storageSizeRecursive(
                 dir.path(), {QStringLiteral("*.db-wal"), QStringLiteral("*.db-shm")}),
             qint64(22));
}

TARN_TEST_GUILESS_MAIN(tst_TarnDecisionStateReport)
#include "tst_tarndecisionstatereport.moc"
