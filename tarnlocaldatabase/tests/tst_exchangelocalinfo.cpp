// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "planmodelfixture.h"

#include <tarnlocaldatabase/exchangelocalinfo.h>

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using PlanModelFixture::entity;
using PlanModelFixture::FieldSpec;
using PlanModelFixture::view;

// Checks how ExchangeLocalInfo turns a JSON plan into its lists of loading, saving, prune and
// index entries. The shipped plan is read with fillFromFile, while small plans go through
// fillFromJson against models made for the case. Entries are resolved against the model installed
// at that moment, so installModel has to come before the fill, and init puts the shipped model
// back ahead of each test. Much of the checking concerns the loading order, where entities pulled
// in by links stand before the plan's own entries. Log captures are opened before the fill whose
// messages they check.
static FieldSpec linkTo(const QString &name, const QString &target)
{
    return {name, QStringLiteral("uuid"), target};
}

// Builds one plan entry. The name is inserted after the options are copied, so it wins over a
// "name" among them.
static QJsonObject named(const QString &name, const QJsonObject &options = {})
{
    QJsonObject object = options;
    object.insert(QStringLiteral("name"), name);
    return object;
}

// Reduces the loading list to entity names in plan order, the form in which the tests compare it.
static QStringList loadOrder(const ExchangeLocalInfo &plan)
{
    QStringList names;
    const QList<LoadingEntityInfo> list = plan.loadingEntityList();
    for (const LoadingEntityInfo &info : list)
        names.append(info.entityName());
    return names;
}

// The loading entities of the shipped plan, in file order.
static QStringList shippedLoadingNames()
{
    // The sequence matters as much as the names: shippedPlan compares it with the end of the
    // loading list, so a change of the loading entries in the plan has to be repeated here.
    return {"zones",
            "client_type",
            "identity_type",
            "device_type",
            "check_point_type",
            "check_point_journal_event_type",
            "doctype",
            "oksm",
            "client_num_finger_enum",
            "global_settings",
            "users",
            "client",
            "guest_visit_purpose",
            "guest_groups",
            "cards",
            "photo",
            "template",
            "client_informed_consent",
            "skud_services",
            "controllers",
            "devices",
            "check_point_device",
            "cameras_saved_images",
            "cameras",
            "check_point",
            "check_point_groups",
            "client_visit_history",
            "check_point_journal",
            "auth_journal",
            "temporary_cards",
            "guest_memo",
            "schedule",
            "schedule_detail",
            "skud_groups",
            "skud_roles",
            "skud_rules",
            "client_skud_groups",
            "client_roles",
            "evacuation_type"};
}

// Keeps the texts of warnings and critical messages in the order logged and leaves out other
// levels, so a test can demand an exact list without being upset by debug output.
static QStringList warnings(const TestSupport::LogCapture &log)
{
    QStringList texts;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records) {
        if (record.type == QtWarningMsg || record.type == QtCriticalMsg)
            texts.append(record.text);
    }
    return texts;
}

// Each slot fills a plan object of its own; what passes from one slot to the next is the installed
// model, which init resets, and the folder for model files.
class TestExchangeLocalInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanupTestCase();

    void shippedPlan();
    void shippedPlanLinkedEntitiesStandFirst();
    void linkedEntitiesGoFirst();
    void planEntryKeepsPositionAndOptions();
    void linksThroughViews_data();
    void linksThroughViews();
    void cycleThroughViewsEnds();
    void duplicatesKeepTheFirst_data();
    void duplicatesKeepTheFirst();
    void unresolvedEntriesAreDropped_data();
    void unresolvedEntriesAreDropped();
    void indexesTakenAsTheyStand();
    void emptyModelFails();
    void unreadableFilesFail_data();
    void unreadableFilesFail();
    void lookupsOfAbsentNames();
    void refillKeepsSavedEntities();
    void appendSavingEntityReplaces();

private:
    void installModel(const QJsonArray &entities);

    QTemporaryDir m_folder;
};

void TestExchangeLocalInfo::init()
{
    // Qt Test calls this before every slot and every data row. Restoring here, and not at the end
    // of a slot, also covers a slot that stopped halfway at a failed check.
    PlanModelFixture::restoreShippedModel();
}

void TestExchangeLocalInfo::cleanupTestCase()
{
    // No init follows the last slot, so its model is replaced here, while the temporary folder
    // still exists.
    PlanModelFixture::restoreShippedModel();
}

// Makes the given entities the current model. Those who call it must do so before filling a plan,
// since names, links and table names are looked up during the fill.
void TestExchangeLocalInfo::installModel(const QJsonArray &entities)
{
    QVERIFY(m_folder.isValid());
    QVERIFY2(PlanModelFixture::install(m_folder.path(), entities),
             qPrintable(kr::DbStructCollection::lastError()));
}

void TestExchangeLocalInfo::shippedPlan()
{
    TestSupport::LogCapture log;
    ExchangeLocalInfo plan;
    QVERIFY(plan.fillFromFile(QStringLiteral(":/exchange_settings.json")));
    // An empty list means that each entry of the shipped plan was resolved and none was given
    // twice, since both cases log a warning.
    QCOMPARE(warnings(log), QStringList());

    const QStringList planned = shippedLoadingNames();
    const QStringList order = loadOrder(plan);
    // The list must be longer than the plan, which shows that linked entities were really added.
    QVERIFY(order.size() > planned.size());
    // Added entities may stand only in front, so the tail of the list has to equal the plan's
    // entries in file order.
    QCOMPARE(order.mid(order.size() - planned.size()), planned);
    // A set drops repeated names, so equal sizes mean that no entity is loaded twice, even when
    // several others link to it.
    QCOMPARE(QSet<QString>(order.cbegin(), order.cend()).size(), order.size());

    const LoadingEntityInfo journal = plan.loadingEntityInfo(QStringLiteral("check_point_journal"));
    QCOMPARE(journal.filterList(),
             (QList<LoadingEntityInfo::Filter>{{"building_id", ":current_building_id:"}}));
    QCOMPARE(journal.additionWhere(), QStringLiteral("event_date >= (now() - '7 days'::interval)"));
    // Shows the full build-up: the change condition, then the building filter as a list
    // comparison, then the bracketed free condition.
    QCOMPARE(journal.pgQueryShablon(),
             "SELECT " + journal.selectFieldNameList().join(", ") +
                 " FROM skud.check_point_journal \nWHERE date_time_mod > :date_time_mod: AND \n"
                 "building_id = ANY(:current_building_id:::uuid[]) AND \n"
                 "(event_date >= (now() - '7 days'::interval))");
    // The journal has no reload condition of its own, so both queries are equal.
    QCOMPARE(journal.pgQueryReloadShablon(), journal.pgQueryShablon());
    QCOMPARE(journal.localTableName(), QStringLiteral("skud_check_point_journal_real"));
    // This condition applies to reloads only. A missing begin or end date counts as open, so a
    // role without dates passes.
    QCOMPARE(plan.loadingEntityInfo(QStringLiteral("client_roles")).reloadAdditionWhere(),
             QStringLiteral("(date_begin_role IS NULL OR date_begin_role <= CURRENT_DATE) AND "
                            "(date_end_role IS NULL OR date_end_role >= CURRENT_DATE)"));

    QCOMPARE(plan.savingEntityList(),
             (QStringList{"client", "guest_memo", "photo", "cards", "template", "guest_groups",
                          "client_informed_consent", "check_point_journal", "auth_journal",
                          "cameras_saved_images", "client_visit_history", "client_skud_groups"}));
    // The map must hold the same twelve names as the list above.
    QCOMPARE(plan.savingEntityMap().size(), 12);
    QCOMPARE(plan.savingEntityInfo(QStringLiteral("cards")).pgTableName(),
             QStringLiteral("skud.cards"));

    const QList<RemoveLocalDataInfo> rules = plan.removeLocalDataList();
    QCOMPARE(rules.size(), 12);
    // Rules are read by position, so a rule inserted earlier in the plan moves the numbers used
    // here.
    QCOMPARE(rules.at(2).entityName(), QStringLiteral("check_point_journal"));
    QCOMPARE(rules.at(2).removeQuery(),
             QStringLiteral("DELETE FROM skud_check_point_journal_real "
                            "WHERE event_date <  datetime('now', '-3 days')"));
    // The condition "true" is how a rule takes in the whole table.
    QCOMPARE(rules.at(8).removeSelectQuery(),
             QStringLiteral("SELECT id FROM skud_client_allowed_check_points_real WHERE true"));
    // A prune rule may name an entity that the plan does not load.
    QVERIFY(plan.containsRemoveEntity(QStringLiteral("client_allowed_check_points")));
    QVERIFY(!plan.containsLoadingEntity(QStringLiteral("client_allowed_check_points")));

    const QList<LocalIndexInfo> indexes = plan.indexesList();
    QCOMPARE(indexes.size(), 18);
    // The visit order after each saved journal batch finds a client's next visit by date:
    // with the client alone indexed, that is a scan of the client's visits per visit, and the
    // saver slows as the journal grows.
    QVERIFY(std::any_of(indexes.cbegin(), indexes.cend(), [](const LocalIndexInfo &index) {
        // The order of the columns matters: the client comes first because it is matched exactly,
        // and the date second so that the client's rows are already sorted by it.
        return index.tableName() == QLatin1String("skud_client_visit_history_real") &&
               index.columnsList() == QStringList({"client_id", "visit_event_date"});
    }));
    // The visit rows made from journal rows look their journal row up: without this index
    // every saved journal batch scans all visit rows.
    QVERIFY(std::any_of(indexes.cbegin(), indexes.cend(), [](const LocalIndexInfo &index) {
        return index.tableName() == QLatin1String("skud_client_visit_history_real") &&
               index.columnsList() == QStringList{"check_point_journal_id"};
    }));
    // A journal read for a list of check points takes the newest rows of each from this index;
    // with the check point alone indexed, a list that covers most of a large journal sorts all
    // of it, a minute a call on a million rows.
    QVERIFY(std::any_of(indexes.cbegin(), indexes.cend(), [](const LocalIndexInfo &index) {
        // The check point leads here for the same reason, with the newest rows of each found at
        // one end of its range.
        return index.tableName() == QLatin1String("skud_check_point_journal_real") &&
               index.columnsList() == QStringList({"check_point_id", "event_date"});
    }));
    QCOMPARE(indexes.constLast().indexName(), QStringLiteral("schedule_detail_schedule_date_idx"));
    // An index names the local table in full, prefix and suffix included, and not the entity.
    QCOMPARE(indexes.constLast().tableName(), QStringLiteral("work_time_schedule_detail_real"));
    QCOMPARE(indexes.constLast().columnsList(), QStringList{"schedule_date"});
}

// The load list is closed under links (through views to their base entities), and every
// entity added for a link stands in front of the plan's own entries.
void TestExchangeLocalInfo::shippedPlanLinkedEntitiesStandFirst()
{
    ExchangeLocalInfo plan;
    QVERIFY(plan.fillFromFile(QStringLiteral(":/exchange_settings.json")));
    const QStringList planned = shippedLoadingNames();
    const QStringList order = loadOrder(plan);
    // Position of the first entry that comes from the plan itself. With 39 planned names and, say,
    // 45 in the list it would be 6, and positions 0 to 5 would be entities added for links.
    const qsizetype firstPlanned = order.size() - planned.size();
    QVERIFY(order.contains(QStringLiteral("zones")));
    QVERIFY(order.contains(QStringLiteral("oksm")));
    for (qsizetype i = 0; i < order.size(); ++i) {
        // Works in both directions: a planned name in the front part fails, and so does an added
        // one in the rear part.
        QCOMPARE(planned.contains(order.at(i)), i >= firstPlanned);
        const kr::KoDbStruct *current = kr::DbStructCollection::init(order.at(i));
        QVERIFY(current);
        const QList<kr::ObjectField> links = current->linkFields();
        for (const kr::ObjectField &field : links) {
            const kr::KoDbStruct *target = kr::DbStructCollection::init(field.linkClass());
            // A view is not loaded itself, so the entity it is based on has to be in the list
            // instead.
            if (target && target->isView())
                target = kr::DbStructCollection::init(target->viewBaseEntity());
            // In the shipped model each link of a loaded entity must lead to a known one; the
            // small models below also contain links that lead nowhere.
            QVERIFY(target);
            // Only presence is checked, not position: planned entries keep their file order, so a
            // linked entity may stand behind the one that links to it.
            QVERIFY2(order.contains(target->entityName()),
                     qPrintable(order.at(i) + " -> " + target->entityName()));
        }
    }
}

void TestExchangeLocalInfo::linkedEntitiesGoFirst()
{
    // Two chains: a links to x, which links to y, and b links to z.
    installModel({entity("y", "s", "y"), entity("x", "s", "x", {linkTo("y_id", "y")}),
                  entity("z", "s", "z"), entity("a", "s", "a", {linkTo("x_id", "x")}),
                  entity("b", "s", "b", {linkTo("z_id", "z")})});
    ExchangeLocalInfo plan;
    QVERIFY(plan.fillFromJson({{"loading_entities", QJsonArray{named("a"), named("b")}}}));
    // The chain of a gives y, x, a, each linked entity before the one that needs it. The z wanted
    // by b then goes to the very front and not next to b.
    QCOMPARE(loadOrder(plan), (QStringList{"z", "y", "x", "a", "b"}));
    // An entity added for a link has no options from the plan, so it is loaded with the change
    // condition alone.
    QCOMPARE(plan.loadingEntityInfo(QStringLiteral("y")).pgQueryShablon(),
             QStringLiteral("SELECT id, date_time_mod, date_vnes_inf FROM s.y \n"
                            "WHERE date_time_mod > :date_time_mod:"));
}

void TestExchangeLocalInfo::planEntryKeepsPositionAndOptions()
{
    // a links to b, to itself and to an entity that the model lacks. None of these may add an
    // entry, as b and a are in the plan already and "ghost" cannot be resolved.
    installModel({entity("b", "s", "b"),
                  entity("a", "s", "a",
                         {linkTo("b_id", "b"), linkTo("self_id", "a"), linkTo("g_id", "ghost")})});
    TestSupport::LogCapture log;
    ExchangeLocalInfo plan;
    const QJsonObject options{{"addition_where", "x = 1"}};
    QVERIFY(plan.fillFromJson({{"loading_entities", QJsonArray{named("a"), named("b", options)}}}));
    // b keeps its place behind a although a links to it: the order of the plan outranks the order
    // of links.
    QCOMPARE(loadOrder(plan), (QStringList{"a", "b"}));
    // The condition shows that b is still the plan's entry and was not replaced by a bare one made
    // for the link.
    QCOMPARE(plan.loadingEntityInfo(QStringLiteral("b")).additionWhere(), QStringLiteral("x = 1"));
    // An unresolved link is passed over silently, unlike an unresolved plan entry, which is
    // logged.
    QCOMPARE(warnings(log), QStringList());
}

void TestExchangeLocalInfo::linksThroughViews_data()
{
    QTest::addColumn<QString>("viewBase");
    QTest::addColumn<QStringList>("expectedOrder");
    // c links only to the view vw; its base w is loaded in its place and stands before c.
    QTest::newRow("view of a known entity adds the base") << "w" << QStringList{"w", "c"};
    // The view exists but its base does not, so there is nothing to load for the link and c stays
    // alone.
    QTest::newRow("view of an unknown entity adds nothing") << "nowhere" << QStringList{"c"};
}

void TestExchangeLocalInfo::linksThroughViews()
{
    QFETCH(QString, viewBase);
    QFETCH(QStringList, expectedOrder);
    installModel({entity("w", "s", "w"), view("vw", viewBase),
                  entity("c", "s", "c", {linkTo("vw_id", "vw")})});
    TestSupport::LogCapture log;
    ExchangeLocalInfo plan;
    QVERIFY(plan.fillFromJson({{"loading_entities", QJsonArray{named("c")}}}));
    QCOMPARE(loadOrder(plan), expectedOrder);
    // The view's own name must not get into the list in either case.
    QVERIFY(!plan.containsLoadingEntity(QStringLiteral("vw")));
    QCOMPARE(warnings(log), QStringList());
}

// Each entity links the other one through a view: the view names never enter the list, so
// only the walk's own memory stops the recursion.
void TestExchangeLocalInfo::cycleThroughViewsEnds()
{
    // p leads through vq to q, and q leads through vp back to p, which must not start another
    // round. The additional link from q to r shows that the remaining links of q are still
    // followed.
    installModel({entity("p", "s", "p", {linkTo("vq_id", "vq")}),
                  entity("q", "s", "q", {linkTo("vp_id", "vp"), linkTo("r_id", "r")}),
                  entity("r", "s", "r"), view("vp", "p"), view("vq", "q")});
    ExchangeLocalInfo plan;
    QVERIFY(plan.fillFromJson({{"loading_entities", QJsonArray{named("p")}}}));
    // q is put before p, and r, found while following q, before both.
    QCOMPARE(loadOrder(plan), (QStringList{"r", "q", "p"}));
}

// Each row gives the same entity twice in one section. Where entries carry a condition, the texts
// "first" and "second" tell which of the two was kept.
void TestExchangeLocalInfo::duplicatesKeepTheFirst_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QJsonArray>("entries");
    QTest::addColumn<QString>("warning");
    QTest::newRow("loading") << "loading_entities"
                             << QJsonArray{named("a", {{"addition_where", "first"}}),
                                           named("a", {{"addition_where", "second"}})}
                             << "Объект для загрузки a уже добавлен";
    QTest::newRow("saving") << "saving_entities" << QJsonArray{named("a"), named("a")}
                            << "Объект для сохранения a уже добавлен";
    QTest::newRow("removing") << "remove_data_entities"
                              << QJsonArray{named("a", {{"remove_local_where", "first"}}),
                                            named("a", {{"remove_local_where", "second"}})}
                              << "Объект для удаления a уже добавлен";
}

void TestExchangeLocalInfo::duplicatesKeepTheFirst()
{
    QFETCH(QString, section);
    QFETCH(QJsonArray, entries);
    QFETCH(QString, warning);
    installModel({entity("a", "s", "a")});
    TestSupport::LogCapture log;
    ExchangeLocalInfo plan;
    // A duplicate is no failure: the fill succeeds and reports it in the log only.
    QVERIFY(plan.fillFromJson({{section, entries}}));
    QCOMPARE(warnings(log), QStringList{warning});
    // The entry has to arrive once in its own section and must not show up in the others.
    QCOMPARE(plan.loadingEntityList().size(), section == QLatin1String("loading_entities") ? 1 : 0);
    QCOMPARE(plan.savingEntityList().size(), section == QLatin1String("saving_entities") ? 1 : 0);
    if (section == QLatin1String("loading_entities"))
        QCOMPARE(plan.loadingEntityInfo(QStringLiteral("a")).additionWhere(),
                 QStringLiteral("first"));
    if (section == QLatin1String("remove_data_entities")) {
        QCOMPARE(plan.removeLocalDataList().size(), 1);
        // The condition "first" ends up in the SQL, which proves that the later rule did not
        // overwrite the earlier one.
        QCOMPARE(plan.removeLocalDataList().constFirst().removeQuery(),
                 QStringLiteral("DELETE FROM s_a_real WHERE first"));
    }
}

void TestExchangeLocalInfo::unresolvedEntriesAreDropped_data()
{
    QTest::addColumn<QString>("section");
    // The three sections have to treat bad entries alike, so the section name is the only thing
    // that varies.
    for (const char *section : {"loading_entities", "saving_entities", "remove_data_entities"})
        QTest::newRow(section) << section;
}

void TestExchangeLocalInfo::unresolvedEntriesAreDropped()
{
    QFETCH(QString, section);
    installModel({entity("a", "s", "a"), entity("b", "s", "b")});
    TestSupport::LogCapture log;
    ExchangeLocalInfo plan;
    const QJsonObject condition{{"remove_local_where", "true"}};
    // Six entries: a valid one, an unknown name, a missing name, an empty name, a bare string in
    // place of an object, and another valid one. The last shows that reading goes on after the bad
    // ones.
    QVERIFY(plan.fillFromJson(
        {{section, QJsonArray{named("a", condition), named("ghost", condition),
                              QJsonObject{{"remove_local_where", "x'y"}}, named("", condition),
                              QStringLiteral("b"), named("b", condition)}}}));
    // One message per bad entry, in entry order. A missing and an empty name give the same text
    // with the entry's JSON behind it; the bare string is read as an empty object and therefore
    // appears as {}.
    QCOMPARE(
        warnings(log),
        (QStringList{"Не найден объект ghost",
                     "Не заполнено значение поля [name] в json{\"remove_local_where\":\"x'y\"}",
                     "Не заполнено значение поля [name] в json{\"name\":\"\","
                     "\"remove_local_where\":\"true\"}",
                     "Не заполнено значение поля [name] в json{}"}));
    QStringList taken;
    if (section == QLatin1String("loading_entities"))
        taken = loadOrder(plan);
    else if (section == QLatin1String("saving_entities"))
        taken = plan.savingEntityList();
    // The rules are empty unless the prune section is under test, so adding their names does not
    // disturb the other two cases.
    const QList<RemoveLocalDataInfo> rules = plan.removeLocalDataList();
    for (const RemoveLocalDataInfo &rule : rules)
        taken.append(rule.entityName());
    QCOMPARE(taken, (QStringList{"a", "b"}));
}

void TestExchangeLocalInfo::indexesTakenAsTheyStand()
{
    installModel({entity("a", "s", "a")});
    ExchangeLocalInfo plan;
    // Index entries are not compared with the model: an unknown table name is accepted, and an
    // empty object becomes an index with empty fields instead of being dropped.
    QVERIFY(
        plan.fillFromJson({{"indexes", QJsonArray{QJsonObject{{"index_name", "i1"},
                                                              {"table_name", "no_such_table"},
                                                              {"columns", QJsonArray{"c1", "c2"}}},
                                                  QJsonObject{}}}}));
    const QList<LocalIndexInfo> indexes = plan.indexesList();
    QCOMPARE(indexes.size(), 2);
    QCOMPARE(indexes.at(0).tableName(), QStringLiteral("no_such_table"));
    QCOMPARE(indexes.at(0).columnsList(), (QStringList{"c1", "c2"}));
    QVERIFY(indexes.at(1).indexName().isEmpty());
    QVERIFY(indexes.at(1).columnsList().isEmpty());
}

void TestExchangeLocalInfo::emptyModelFails()
{
    installModel({});
    TestSupport::LogCapture log;
    ExchangeLocalInfo plan;
    // Without any entity the whole fill fails, and even the index entry, which needs no model, is
    // not taken.
    QVERIFY(!plan.fillFromJson({{"loading_entities", QJsonArray{named("a")}},
                                {"indexes", QJsonArray{QJsonObject{{"index_name", "i"}}}}}));
    QVERIFY(log.contains(QStringLiteral("Не найдены объекты вообще!!!"), QtCriticalMsg));
    QVERIFY(plan.loadingEntityList().isEmpty());
    QVERIFY(plan.indexesList().isEmpty());
}

// The content column also selects the situation: empty means that no file is created, "dir" that a
// folder takes the file's place, and anything else is written to the file. %1 in the message
// stands for the path.
void TestExchangeLocalInfo::unreadableFilesFail_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray() << "%1 not found";
    QTest::newRow("broken json") << QByteArray("{\"indexes\": [")
                                 << " error parse json from file %1: ";
    QTest::newRow("folder") << QByteArray("dir") << "%1 can't open to read. Error: ";
}

void TestExchangeLocalInfo::unreadableFilesFail()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("plan.json"));
    if (content == "dir") {
        // A folder of that name exists but cannot be opened for reading as a file, which separates
        // this case from the missing file.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("plan.json")));
    } else if (!content.isEmpty()) {
        // The file object ends with this block, which closes the file and writes its data out
        // before the plan reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    TestSupport::LogCapture log;
    ExchangeLocalInfo plan;
    QVERIFY(!plan.fillFromFile(path));
    QVERIFY2(log.contains(message.arg(path), QtCriticalMsg), qPrintable(log.allText()));
    // For broken JSON the text that was read is logged too, so the fault can be found from the log
    // alone.
    if (content.startsWith('{'))
        QVERIFY(log.contains(QStringLiteral("json file data:\n{\"indexes\": ["), QtCriticalMsg));
}

void TestExchangeLocalInfo::lookupsOfAbsentNames()
{
    ExchangeLocalInfo plan;
    QVERIFY(plan.fillFromFile(QStringLiteral(":/exchange_settings.json")));
    // Names are case-sensitive: the plan has "client", so "Client" is absent. The answer is an
    // empty description and not an error, and callers can tell it by the empty entity name.
    const LoadingEntityInfo loading = plan.loadingEntityInfo(QStringLiteral("Client"));
    QVERIFY(loading.entityName().isEmpty());
    QVERIFY(loading.pgQueryShablon().isEmpty());
    QCOMPARE(int(loading.fieldType(QStringLiteral("id"))), 0);
    // "users" is loaded but neither saved nor pruned, so a name known to one section must not be
    // found through another.
    const SavingEntityInfo saving = plan.savingEntityInfo(QStringLiteral("users"));
    QVERIFY(saving.entityName().isEmpty());
    QVERIFY(saving.localTableName().isEmpty());
    QVERIFY(!plan.containsSavingEntity(QStringLiteral("users")));
    QVERIFY(!plan.containsRemoveEntity(QStringLiteral("users")));

    // clear() empties the loading list only; the saving entities, prune rules and indexes keep
    // their numbers of 12, 12 and 18.
    plan.clear();
    QVERIFY(plan.loadingEntityList().isEmpty());
    QCOMPARE(plan.savingEntityList().size(), 12);
    QCOMPARE(plan.removeLocalDataList().size(), 12);
    QCOMPARE(plan.indexesList().size(), 18);
}

void TestExchangeLocalInfo::refillKeepsSavedEntities()
{
    installModel({entity("a", "s", "a"), entity("b", "s", "b")});
    ExchangeLocalInfo plan;
    QVERIFY(plan.fillFromJson({{"loading_entities", QJsonArray{named("a")}},
                               {"saving_entities", QJsonArray{named("a")}},
                               {"indexes", QJsonArray{QJsonObject{{"index_name", "i"}}}}}));
    // Opened after the first fill, so the list checked below holds only what the second fill logs.
    TestSupport::LogCapture log;
    QVERIFY(plan.fillFromJson({{"loading_entities", QJsonArray{named("b")}},
                               {"saving_entities", QJsonArray{named("a"), named("b")}}}));
    // A second fill treats the sections differently. Loading entities are replaced, so only b is
    // left, while saving entities add up: a stays from the first fill, its repetition is logged as
    // a duplicate, and b is new.
    QCOMPARE(loadOrder(plan), QStringList{"b"});
    QCOMPARE(plan.savingEntityList(), (QStringList{"a", "b"}));
    // The second plan has no index section, and the index of the first is gone, so indexes are
    // replaced even by nothing.
    QVERIFY(plan.indexesList().isEmpty());
    QCOMPARE(warnings(log), QStringList{"Объект для сохранения a уже добавлен"});
}

void TestExchangeLocalInfo::appendSavingEntityReplaces()
{
    installModel({entity("a", "s", "a"), entity("b", "s", "b", {}, 0)});
    ExchangeLocalInfo plan;
    // Appending works on a plan that was never filled. Unlike a duplicate in the JSON, which is
    // refused with a warning, a second append under the same name takes the place of the first.
    plan.appendSavingEntity(SavingEntityInfo(QStringLiteral("b")));
    plan.appendSavingEntity(SavingEntityInfo(QStringLiteral("a")));
    SavingEntityInfo replacement;
    // Setting the name on an empty object has to look the entity up just as the constructor does,
    // or the table name checked at the end would be empty.
    replacement.setEntityName(QStringLiteral("b"));
    plan.appendSavingEntity(replacement);
    // b is listed once and keeps the first place after its replacement. The list follows the order
    // of appending, while the keys of the map come out sorted.
    QCOMPARE(plan.savingEntityList(), (QStringList{"b", "a"}));
    QCOMPARE(plan.savingEntityMap().keys(), (QStringList{"a", "b"}));
    QCOMPARE(plan.savingEntityInfo(QStringLiteral("b")).localTableName(),
             QStringLiteral("s.b_real"));
}

TARN_TEST_GUILESS_MAIN(TestExchangeLocalInfo)

#include "tst_exchangelocalinfo.moc"
