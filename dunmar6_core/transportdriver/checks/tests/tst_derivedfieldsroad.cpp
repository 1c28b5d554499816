// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Records saved the way the site saves them (the local driver's saveObject, computed values
// from the same script executor) satisfy both checks; once a script of the model changes, the
// computed check names the records and its repair rewrites them.
#include "../../tests/testmodel.h"
#include "behaviormodel.h"
#include "checksfixture.h"
#include "computedmodel.h"
#include "signalrecorder.h"

#include <checks/checkbehaviorfields.h>
#include <checks/checkcomputedfields.h>

#include <krcore/dataobject.h>
#include <krcore/datascriptexecutor.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/testclasses.h>

#include <QDir>
#include <QTest>

using ChecksFixture::Folder;

// Builds both kinds of record in a real local database, lets the two checks confirm them, then
// swaps the installed model under the same running checks. The records stay as saved when the
// script changes, so it is the stored totals that fall out of step. The repair must then bring the
// rows to the new script, and a last run must find nothing.
class tst_DerivedFieldsRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void savedRecordsPassUntilTheScriptChanges();

private:
    // The script of the total is the one part that varies, so two installed models differ in that
    // script alone.
    QJsonArray model(const QString &totalScript) const;

    // Holds model.json for the whole run. The test installs a second model over the same file, so
    // the folder must last until the final check.
    QTemporaryDir m_config;
};

QJsonArray tst_DerivedFieldsRoad::model(const QString &totalScript) const
{
    // Entities of both kinds go into one model because both checks run against one installed model
    // and one database.
    QJsonArray all = ComputedModel::entities(totalScript);
    for (const QJsonValue &entity : BehaviorModel::entities())
        all.append(entity);
    return all;
}

void tst_DerivedFieldsRoad::initTestCase()
{
    QVERIFY(m_config.isValid());
    ChecksFixture::prepare(m_config.path(), model(ComputedModel::defaultTotalScript()));
}

// Saves a record with its computed fields filled by their scripts.
static bool saveComputed(kr::SqliteTransportDriver *driver, kr::DataObject *object)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    // Results are put into the object as the loop goes, so a script run later receives the object
    // with the values set before it.
    for (const QString &field : entity->fieldNames()) {
        const QString script = entity->field(field).computedScript();
        if (script.isEmpty())
            continue;
        QString error;
        kr::DataScriptExecutor executor;
        // The script gets the unsaved object as its record, so the plain fields it reads must be
        // set before this call. The result is stored before the error is looked at, which does no
        // harm to the database: on an error the function returns before saveObject.
        object->setFieldData(field, executor.executeJScript(script, {object}, error, driver));
        if (!error.isEmpty())
            return false;
    }
    return driver->saveObject(object, true, true, nullptr, true, false, nullptr);
}

void tst_DerivedFieldsRoad::savedRecordsPassUntilTheScriptChanges()
{
    Folder folder;
    QString error;
    QVERIFY2(folder.open(&error), qPrintable(error));
    kr::SqliteTransportDriver *driver = folder.driver();
    // Titles are distinct because the final query sorts by them to get a fixed row order.
    const QList<std::tuple<QString, double, int>> orders{{"a", 2.5, 4}, {"b", 1.5, 2}, {"c", 3, 3}};
    for (const auto &[title, price, qty] : orders) {
        kr::DataObject order(QStringLiteral("calc_order"));
        order.setFieldData(QStringLiteral("title"), title);
        order.setFieldData(QStringLiteral("price"), price);
        order.setFieldData(QStringLiteral("qty"), qty);
        QVERIFY2(saveComputed(driver, &order), qPrintable(driver->lastError().text()));
    }
    // These items go straight to saveObject without saveComputed, so the test itself fills the
    // copy fields with values that agree with their sources.
    const QList<std::pair<int, QString>> items{{1, "open"}, {2, "closed"}, {4, "late"}};
    for (const auto &[kind, status] : items) {
        kr::DataObject item(QStringLiteral("beh_item"));
        item.setFieldData(QStringLiteral("kind"), kind);
        item.setFieldData(QStringLiteral("note"), QStringLiteral("n"));
        item.setFieldData(QStringLiteral("copy_note"), QStringLiteral("n"));
        item.setFieldData(QStringLiteral("status"), status);
        item.setFieldData(QStringLiteral("status_copy"), status);
        // Filled for kind 1 and left as a null string for kinds 2 and 4. The behaviour check later
        // accepts all three items as they stand.
        item.setFieldData(QStringLiteral("broken_mix"),
                          kind == 1 ? QStringLiteral("ok") : QString());
        QVERIFY2(driver->saveObject(&item, true, true, nullptr, true, false, nullptr),
                 qPrintable(driver->lastError().text()));
    }

    CheckComputedFields computed(driver);
    CheckBehaviorFields behaviour(driver);
    // A recorder is attached before its check runs, since signals sent earlier would be lost to
    // the assertions.
    SignalRecorder computedSignals(&computed);
    SignalRecorder behaviourSignals(&behaviour);
    computed.checkDatabase({QStringLiteral("calc_order")});
    behaviour.checkDatabase({QStringLiteral("beh_item")});
    // With the script unchanged, recomputing must give the saved totals, so a finding here would
    // mean that saving and checking evaluate the script differently.
    QCOMPARE(computedSignals.texts(QStringLiteral("problem")), QStringList());
    QCOMPARE(computedSignals.texts(QStringLiteral("error")), QStringList());
    QCOMPARE(behaviourSignals.texts(QStringLiteral("problem")), QStringList());

    // The model's total now adds a delivery charge.
    TestModel::install(
        QDir(m_config.path()).filePath(QStringLiteral("model.json")),
        ChecksFixture::entities(model(QStringLiteral("record.price * record.qty + 5"))));
    // Drops the records of the first run, so that the size compared below counts findings of the
    // second run alone.
    computedSignals.clear();
    computed.checkDatabase({QStringLiteral("calc_order")});
    const QList<Problem> problems = computedSignals.problems();
    // All three totals are now 5 too low, yet they share one field and so make one finding, not
    // three.
    QCOMPARE(problems.size(), 1);
    // The finding carries its target as a map from entity to field, here a single pair.
    QCOMPARE(problems.constFirst().data.toMap(), (QVariantMap{{"calc_order", "total"}}));
    QVERIFY(problems.constFirst().description.startsWith(
        QStringLiteral("В задаче calc_order в поле TOTAL не все вычисляемые поля корректные")));
    QVERIFY(computed.resolveConflicts(problems.constFirst()));
    // Reads the stored rows by SQL rather than through the check. The repaired totals are 2.5 * 4
    // + 5 = 15, 1.5 * 2 + 5 = 8 and 3 * 3 + 5 = 14.
    QCOMPARE(folder.rows(QStringLiteral("SELECT title, total FROM %1 ORDER BY title")
                             .arg(folder.table(QStringLiteral("calc_order")))),
             (QStringList{"a|15", "b|8", "c|14"}));
    computedSignals.clear();
    computed.checkDatabase({QStringLiteral("calc_order")});
    // The repaired rows must satisfy the same check that reported them, still under the changed
    // script.
    QCOMPARE(computedSignals.texts(QStringLiteral("problem")), QStringList());
}

TARN_TEST_GUILESS_MAIN(tst_DerivedFieldsRoad)
#include "tst_derivedfieldsroad.moc"
