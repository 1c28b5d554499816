// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <service_global/tarnapimethodtable.h>

#include <QTest>

namespace {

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
    void onlyDoorDataAndPeerMethodsNeedARegisteredCaller();
    void aControllerRegistersItsRowsOnly();
};

void tst_TarnApiMethodTable::namesAreUniqueAndVerbsUpperCase()
{
    const QList<TarnApiMethod> &methods = TarnApiMethodTable::decisionMethods();
    QCOMPARE(methods.size(), 32);
    QSet<QString> names;
    for (const TarnApiMethod &method : methods) {
        QVERIFY2(!names.contains(method.name), qPrintable(method.name));
        names.insert(method.name);
        QVERIFY(!method.verbs.isEmpty());
        for (const QString &verb : method.verbs)
            QCOMPARE(verb, verb.trimmed().toUpper());
    }
    // The registry's flag is cleared only on the three device and event methods.
    QStringList cleared;
    for (const TarnApiMethod &method : methods) {
        if (!method.flag)
            cleared << method.name;
    }
    QCOMPARE(cleared,
             (QStringList{QStringLiteral("scan_template"), QStringLiteral("update_autonomous"),
                          QStringLiteral("generate_visit_events")}));
}

void tst_TarnApiMethodTable::onlyDoorDataAndPeerMethodsNeedARegisteredCaller()
{
    const QSet<QString> expected{QStringLiteral("enter_check_point"),
                                 QStringLiteral("exit_check_point"),
                                 QStringLiteral("evacuation"),
                                 QStringLiteral("update_autonomous"),
                                 QStringLiteral("register_service"),
                                 QStringLiteral("start_enter_guest_group"),
                                 QStringLiteral("stop_enter_guest_group"),
                                 QStringLiteral("start_exit_guest_group"),
                                 QStringLiteral("stop_exit_guest_group"),
                                 QStringLiteral("save_guest_memo"),
                                 QStringLiteral("remove_guest_temporary_card"),
                                 QStringLiteral("take_find_info_for_external_search"),
                                 QStringLiteral("allowed_client_not_founded"),
                                 QStringLiteral("client_find_finished"),
                                 QStringLiteral("save_cameras_images"),
                                 QStringLiteral("generate_visit_events")};
    QSet<QString> marked;
    for (const TarnApiMethod &method : TarnApiMethodTable::decisionMethods()) {
        if (method.needsRegisteredCaller)
            marked.insert(method.name);
    }
    QCOMPARE(marked, expected);
}

void tst_TarnApiMethodTable::aControllerRegistersItsRowsOnly()
{
    TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
    QCOMPARE(TarnApiMethodTable::registerController<GuestGroupTestController>(
                 QStringLiteral("GuestGroupController")),
             6);
    QVERIFY(registry->isControllerAvailable(QStringLiteral("guest_groups"), QStringLiteral("get")));
    QVERIFY(
        !registry->isControllerAvailable(QStringLiteral("guest_groups"), QStringLiteral("POST")));
    QVERIFY(registry->isControllerAvailable(QStringLiteral("start_exit_guest_group"),
                                            QStringLiteral("POST")));
    QVERIFY(!registry->needsRegisteredCaller(QStringLiteral("guest_group")));
    QVERIFY(registry->needsRegisteredCaller(QStringLiteral("stop_enter_guest_group")));
    // Rows of controllers not built stay unknown.
    QVERIFY(!registry->isControllerAvailable(QStringLiteral("enter_check_point"), QString()));
    QVERIFY(!registry->needsRegisteredCaller(QStringLiteral("enter_check_point")));

    const auto first = registry->createController(QStringLiteral("guest_group"),
                                                  QUuid::createUuid(), {}, nullptr, nullptr);
    const auto second = registry->createController(QStringLiteral("guest_group"),
                                                   QUuid::createUuid(), {}, nullptr, nullptr);
    QVERIFY(first && second);
    QVERIFY(first != second);
}

QTEST_GUILESS_MAIN(tst_TarnApiMethodTable)
#include "tst_tarnapimethodtable.moc"
