// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <service_global/tarnapimethodtable.h>

#include <support/testclasses.h>

#include <QJsonObject>
#include <QTest>

#include <algorithm>

namespace {

// Pins down the table of API methods: its names and verbs, which calls need a registered caller,
// which methods act for the caller's own service, and how a controller's rows reach the global
// registry. Most tests read TarnApiMethodTable::decisionMethods() directly; the last one registers
// this empty controller in place of a real one and then asks the registry. Several expectations
// are exact sets or counts, so a change to the table has to be repeated here deliberately.
class GuestGroupTestController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override { return {}; }
};

} // namespace

class tst_TarnApiMethodTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void namesAreUniqueAndVerbsUpperCase();
    void gatedCalls_data();
    void gatedCalls();
    void serviceNamingMethodsActForTheCallerOnly();
    void aControllerRegistersItsRowsOnly();
};

void tst_TarnApiMethodTable::namesAreUniqueAndVerbsUpperCase()
{
    const QList<TarnApiMethod> &methods = TarnApiMethodTable::decisionMethods();
    // Adding or removing a method changes this count on purpose: whoever does so should also look
    // at the gate and own-service expectations below.
    QCOMPARE(methods.size(), 32);
    QSet<QString> names;
    for (const TarnApiMethod &method : methods) {
        // Names serve as keys: gatedCalls takes the first row with a given name, so a duplicate
        // would go untested.
        QVERIFY2(!names.contains(method.name), qPrintable(method.name));
        names.insert(method.name);
        QVERIFY(!method.verbs.isEmpty());
        // Rejects verbs with lower-case letters or stray spaces: "get" and " POST" would both
        // fail.
        for (const QString &verb : method.verbs)
            QCOMPARE(verb, verb.trimmed().toUpper());
    }
    // The registry's flag is cleared only on the three device and event methods.
    QStringList cleared;
    for (const TarnApiMethod &method : methods) {
        if (!method.flag)
            cleared << method.name;
    }
    // A list comparison, so the order of these rows in the table matters as well.
    QCOMPARE(cleared,
             (QStringList{QStringLiteral("scan_template"), QStringLiteral("update_autonomous"),
                          QStringLiteral("generate_visit_events")}));
}

// The explicit rows cover methods that are open or whose answer depends on the request; the loop
// at the end adds the remaining methods from the table itself.
void tst_TarnApiMethodTable::gatedCalls_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<bool>("gated");
    // Builds the request in the shape the access rule reads: request({}, "zones") gives an empty
    // params object and url_param1 "zones". Without a path the key is left out, not set to an
    // empty string.
    const auto request = [](const QJsonObject &params, const QString &path = {}) {
        QJsonObject object{{QStringLiteral("params"), params}};
        if (!path.isEmpty())
            object.insert(QStringLiteral("url_param1"), path);
        return object;
    };
    QTest::newRow("controllers") << "controllers" << request({}) << false;
    QTest::newRow("statistic") << "statistic" << request({}) << false;
    QTest::newRow("codifier zones") << "codifier" << request({}, "zones") << false;
    QTest::newRow("codifier skud_services") << "codifier" << request({}, "skud_services") << false;
    // The codifier can be named by path, by entity_name or by type. Each of the three gets a gated
    // row, since a rule that looked at the path alone would let the other two through.
    QTest::newRow("codifier client_permissions by path")
        << "codifier" << request({}, "client_permissions") << true;
    QTest::newRow("codifier client_permissions by entity_name")
        << "codifier" << request({{QStringLiteral("entity_name"), "client_permissions"}}) << true;
    QTest::newRow("codifier cards by type")
        << "codifier" << request({{QStringLiteral("type"), "cards"}}) << true;
    // The same path with and without reload_all: only the parameter turns the report into a gated
    // call.
    QTest::newRow("localdatabase report") << "localdatabase" << request({}, "state") << false;
    QTest::newRow("localdatabase reload")
        << "localdatabase" << request({{QStringLiteral("reload_all"), true}}, "state") << true;
    // The text "true" has to count like the boolean, or a client could avoid the gate by quoting
    // the value.
    QTest::newRow("localdatabase reload as text")
        << "localdatabase" << request({{QStringLiteral("reload_all"), "true"}}, "state") << true;
    // Every other method writes, drives a device, starts work or reads personal data.
    for (const TarnApiMethod &method : TarnApiMethodTable::decisionMethods()) {
        // A method not listed here is expected to be gated even with empty params, so a new table
        // row that is open fails until it is added here with explicit rows above.
        static const QSet<QString> conditional{
            QStringLiteral("controllers"), QStringLiteral("statistic"), QStringLiteral("codifier"),
            QStringLiteral("localdatabase")};
        if (!conditional.contains(method.name))
            QTest::newRow(qPrintable(method.name)) << method.name << request({}) << true;
    }
}

void tst_TarnApiMethodTable::gatedCalls()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, request);
    QFETCH(bool, gated);
    const QList<TarnApiMethod> &methods = TarnApiMethodTable::decisionMethods();
    const auto row = std::find_if(methods.cbegin(), methods.cend(),
                                  [&method](const TarnApiMethod &m) { return m.name == method; });
    // Has to precede the access to row: QVERIFY leaves the test when the name is not in the table,
    // before the end iterator is dereferenced.
    QVERIFY(row != methods.cend());
    QCOMPARE(row->access.needsRegisteredCaller(request), gated);
}

void tst_TarnApiMethodTable::serviceNamingMethodsActForTheCallerOnly()
{
    const QSet<QString> expected{QStringLiteral("evacuation"),
                                 QStringLiteral("register_client_session"),
                                 QStringLiteral("close_client_session"),
                                 QStringLiteral("check_client_rule"),
                                 QStringLiteral("take_find_info_for_external_search"),
                                 QStringLiteral("allowed_client_not_founded"),
                                 QStringLiteral("client_find_finished")};
    QSet<QString> marked;
    QSet<QString> notOk;
    for (const TarnApiMethod &method : TarnApiMethodTable::decisionMethods()) {
        if (method.access.isForOwnService())
            marked.insert(method.name);
        if (method.access.answersForeignNotOk())
            notOk.insert(method.name);
    }
    // Compared as whole sets, so a method marked without being listed fails just like a listed one
    // that lost its mark.
    QCOMPARE(marked, expected);
    // The search hand-off answers keep their own answer for a foreign service.
    QCOMPARE(notOk, (QSet<QString>{QStringLiteral("allowed_client_not_founded"),
                                   QStringLiteral("client_find_finished")}));
}

void tst_TarnApiMethodTable::aControllerRegistersItsRowsOnly()
{
    // The registry is one object for the whole process, and what is registered here stays in it
    // for any test run afterwards.
    TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
    // The rows are picked by the controller name given as text; the class only says what to
    // create. The result is the number of rows registered.
    QCOMPARE(TarnApiMethodTable::registerController<GuestGroupTestController>(
                 QStringLiteral("GuestGroupController")),
             6);
    // Asked in lower case although the table holds upper case: the lookup must not depend on the
    // case of the verb.
    QVERIFY(registry->isControllerAvailable(QStringLiteral("guest_groups"), QStringLiteral("get")));
    QVERIFY(
        !registry->isControllerAvailable(QStringLiteral("guest_groups"), QStringLiteral("POST")));
    QVERIFY(registry->isControllerAvailable(QStringLiteral("start_exit_guest_group"),
                                            QStringLiteral("POST")));
    QCOMPARE(registry->access(QStringLiteral("guest_group")).kind(),
             TarnApiAccess::ReadsPersonalData);
    QCOMPARE(registry->access(QStringLiteral("stop_enter_guest_group")).kind(),
             TarnApiAccess::DrivesDevice);
    // Rows of controllers not built stay unknown.
    QVERIFY(!registry->isControllerAvailable(QStringLiteral("enter_check_point"), QString()));
    // An unknown method reads as Anyone, the same as an open one, so access() alone cannot tell
    // them apart; isControllerAvailable() can.
    QCOMPARE(registry->access(QStringLiteral("enter_check_point")).kind(), TarnApiAccess::Anyone);

    // Two requests for one method must get separate objects. Both are held during the comparison,
    // so the second cannot simply reuse the address of a freed first one.
    const auto first = registry->createController(QStringLiteral("guest_group"),
                                                  QUuid::createUuid(), {}, nullptr, nullptr);
    const auto second = registry->createController(QStringLiteral("guest_group"),
                                                   QUuid::createUuid(), {}, nullptr, nullptr);
    QVERIFY(first && second);
    QVERIFY(first != second);
}

TARN_TEST_GUILESS_MAIN(tst_TarnApiMethodTable)
#include "tst_tarnapimethodtable.moc"
