// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The decision manager started in this process on a local folder made by the initializer from
// the shipped plan: journal rows of the passage controller and changes of the local database
// reach the save queue whole and WebSocket subscribers stripped, in the main thread.
#include <support/frametesthelpers.h>

#include <apitestbed/apitestbed.h>
#include <decisionsupport/decisionsite.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <offline_decision_server/tarndecisionmanager.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <QDir>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

using namespace DecisionTest;

// The tests drive one running manager from its two inputs, signals and records of the passage
// controller and rows saved to the local database, and watch what comes out at WebSocket clients,
// in local tables, in the log and in the state objects. A client is always subscribed before the
// change is triggered, since the test then waits for the frame that change causes. The bed lives
// from initTestCase to cleanupTestCase, so settings saved by one test are still in force in the
// next. Tests that expect something not to happen first wait for a visible sign that the change
// was processed.
class tst_TarnDecisionManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void journalRowGoesWholeToTheSaveQueueAndStrippedToSubscribers();
    void otherEntityOnTheJournalSignalIsSavedWithoutEvent();
    void removedJournalNotificationLosesAdditionData();
    void savedUsersReachSubscribersWithoutPassword();
    void deviceListReachesTheControllerOnlyWhenItChanged();
    void journalRowsFromWorkerThreadsReachSubscribersInOrder();
    void controllersWithoutRecordsAreReportedUnused();
    void grabbingSettingsChangeAloneIsLoggedAlone();

private:
    // A WebSocket client subscribed to the names.
    std::unique_ptr<FrameTest::WsClient> subscriber(const QStringList &names);
    // The next notification of that name; earlier frames of other names are skipped.
    static std::optional<QJsonObject> nextNotify(FrameTest::WsClient *client, const QString &name,
                                                 QStringList *skipped = nullptr);
    void saveSettings(const QJsonObject &settings);
    QVariant localValue(const QString &sql) const;

    // Random ids made once per run. They go into the service settings, and their order is
    // significant because the lists are compared position by position.
    QList<QUuid> m_devices{QUuid::createUuid(), QUuid::createUuid()};
    std::unique_ptr<ApiTest::Bed> m_bed;
    // Borrowed from the bed, so it must not be used after m_bed is reset, and nothing here deletes
    // it.
    TarnDecisionManager *m_manager = nullptr;
    QString m_connection;
    quint16 m_wsPort = 0;
};

void tst_TarnDecisionManager::initTestCase()
{
    // Silences the debug output of the local database categories and the info output of the saver.
    // Warnings stay visible.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.localsaver.info=false"));
    QJsonArray devices;
    for (const QUuid &id : std::as_const(m_devices))
        devices.append(id.toString(QUuid::WithoutBraces));
    // The device list is part of the settings before the start, so the controller must already
    // hold it when start() has returned. The last check of this method confirms that, order
    // included.
    m_bed = std::make_unique<ApiTest::Bed>(
        QJsonObject{{QStringLiteral("check_point_device"), devices}});
    QVERIFY(m_bed->start());
    m_manager = m_bed->manager();
    m_connection = m_bed->connection();
    m_wsPort = m_bed->wsPort();
    QCOMPARE(m_manager->checkPointController()->checkPointDeviceIdList(), m_devices);
}

void tst_TarnDecisionManager::cleanupTestCase()
{
    m_bed.reset();
}

// Returns null if the socket does not open or if one subscription is not answered with true.
// Callers must check the pointer, and they must call this before triggering the change they want
// to see.
std::unique_ptr<FrameTest::WsClient> tst_TarnDecisionManager::subscriber(const QStringList &names)
{
    auto client = std::make_unique<FrameTest::WsClient>();
    if (!client->open(m_wsPort))
        return nullptr;
    for (const QString &name : names) {
        const QByteArray text =
            QStringLiteral(
                R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"%1"}})")
                .arg(name)
                .toUtf8();
        // Each name is confirmed before the next is sent, so a returned client is subscribed to
        // the whole list.
        const auto answer = client->call(text);
        if (!answer || answer->value(QStringLiteral("result")) != QJsonValue(true))
            return nullptr;
    }
    return client;
}

// Skipped frames are consumed and cannot be read again. A test waiting for two names must
// therefore ask for them in the order they are sent, which also makes that order part of what is
// tested.
std::optional<QJsonObject> tst_TarnDecisionManager::nextNotify(FrameTest::WsClient *client,
                                                               const QString &name,
                                                               QStringList *skipped)
{
    // The 30 seconds apply to each frame, not to the whole search, so every skipped frame starts
    // the wait again. A missing frame ends the loop and gives nullopt.
    while (const auto frame = client->next(30000)) {
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        if (params.value(QStringLiteral("payload")).toString() == name)
            return params.value(QStringLiteral("data")).toObject();
        if (skipped)
            skipped->append(params.value(QStringLiteral("payload")).toString());
    }
    return std::nullopt;
}

QVariant tst_TarnDecisionManager::localValue(const QString &sql) const
{
    return LocalDbTest::localValue(m_connection, sql);
}

void tst_TarnDecisionManager::saveSettings(const QJsonObject &settings)
{
    // The settings given here replace the earlier ones as a whole, so a key left out falls back to
    // its default. Callers that want the device list unchanged have to pass it again.
    QVariantHash row = serviceRow(m_bed->identity(), settings);
    // The same services row, changed.
    row.insert(QStringLiteral("id"), m_manager->localDatabaseManager()->serviceId());
    saveCentralRows(m_manager->localDatabaseManager(), m_connection,
                    QStringLiteral("skud_services"), {row});
}

// Follows one record down both paths. The same addition_data must be missing from the two frames
// and present in the table, so stripping has to work on a copy and not on the row that is saved.
void tst_TarnDecisionManager::journalRowGoesWholeToTheSaveQueueAndStrippedToSubscribers()
{
    const auto client = subscriber({QStringLiteral("check_point_journal_event"),
                                    QStringLiteral("check_point_journal_changed")});
    QVERIFY(client);
    auto record = std::make_shared<TarnCheckPointJournal>(QUuid::createUuid());
    record->setEventDate(QDateTime::currentDateTime());
    record->setCheckPointId(QUuid::createUuid());
    record->setCheckPointEventTypeId(Tarn::CheckPointEventType(9));
    record->setAdditionData({{QStringLiteral("wait_estimate"), 7}});
    m_manager->checkPointController()->sendCheckPointJournalEvent(record);

    // The event is awaited before the saver's notification. If they arrived the other way round,
    // the first search would swallow the "changed" frame and the second would find nothing.
    const auto event = nextNotify(client.get(), QStringLiteral("check_point_journal_event"));
    QVERIFY(event);
    QCOMPARE(QUuid::fromString(event->value(QStringLiteral("id")).toString()), record->id());
    // Shows that only addition_data was taken out and the ordinary columns remain.
    QVERIFY(event->contains(QStringLiteral("check_point_id")));
    QVERIFY(!event->contains(QStringLiteral("addition_data")));

    // The local saver's notification of the stored row: stripped the same way.
    const auto changed = nextNotify(client.get(), QStringLiteral("check_point_journal_changed"));
    QVERIFY(changed);
    QCOMPARE(QUuid::fromString(changed->value(QStringLiteral("id")).toString()), record->id());
    QVERIFY(!changed->contains(QStringLiteral("addition_data")));

    const QString where = QStringLiteral(" FROM skud_check_point_journal_real WHERE id = '%1'")
                              .arg(record->id().toString(QUuid::WithoutBraces));
    // The table can be read without polling, because the notification received above is sent for a
    // row already stored.
    QVERIFY(localValue(QStringLiteral("SELECT addition_data") + where)
                .toString()
                .contains(QStringLiteral("wait_estimate")));
    QCOMPARE(localValue(QStringLiteral("SELECT is_need_send_to_main") + where).toInt(), 1);
}

// The signal carries the entity name as its first argument, and a name other than the passage
// journal must be saved without a live event. The client subscribes to both auth_journal names, so
// an unwanted event would really reach it.
void tst_TarnDecisionManager::otherEntityOnTheJournalSignalIsSavedWithoutEvent()
{
    const auto client =
        subscriber({QStringLiteral("auth_journal_event"), QStringLiteral("auth_journal_changed")});
    QVERIFY(client);
    const QUuid id = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTime();
    // Emitted directly on the controller, so the test needs no passage through it to produce the
    // row.
    Q_EMIT m_manager->checkPointController()->newCheckPointJournalEvent(
        QStringLiteral("auth_journal"),
        {{QStringLiteral("id"), id},
         {QStringLiteral("date_vnes_inf"), now},
         {QStringLiteral("date_time_mod"), now},
         {QStringLiteral("obj_name"), QStringLiteral("auth_journal")},
         {QStringLiteral("event_date"), now},
         {QStringLiteral("addition_data"), QStringLiteral(R"({"source":"test"})")}});
    // Any event would have been queued before the saver's notification.
    QStringList skipped;
    const auto changed = nextNotify(client.get(), QStringLiteral("auth_journal_changed"), &skipped);
    QVERIFY(changed);
    QCOMPARE(QUuid::fromString(changed->value(QStringLiteral("id")).toString()), id);
    // The list holds the names of the frames that came before the saver's notification. Joining
    // them in the message shows which event slipped through.
    QVERIFY2(skipped.isEmpty(), qPrintable(skipped.join(QLatin1Char(','))));
    QVERIFY(LocalDbTest::hasLocalRow(m_connection, QStringLiteral("skud_auth_journal_real"), id));
}

void tst_TarnDecisionManager::removedJournalNotificationLosesAdditionData()
{
    const auto client = subscriber({QStringLiteral("check_point_journal_removed")});
    QVERIFY(client);
    const QUuid id = QUuid::createUuid();
    // Only the signal is raised and no row is deleted, so this covers the path from the
    // notification to the subscriber alone.
    Q_EMIT m_manager->localDatabaseManager()->notification(
        QStringLiteral("check_point_journal_removed"),
        {{QStringLiteral("id"), id}, {QStringLiteral("addition_data"), QStringLiteral("{}")}});
    const auto removed = nextNotify(client.get(), QStringLiteral("check_point_journal_removed"));
    QVERIFY(removed);
    QCOMPARE(QUuid::fromString(removed->value(QStringLiteral("id")).toString()), id);
    QVERIFY(!removed->contains(QStringLiteral("addition_data")));
    // The client listens to a single name, so a second frame within 200 ms would mean the
    // notification was forwarded twice.
    QVERIFY(!client->next(200));
}

void tst_TarnDecisionManager::savedUsersReachSubscribersWithoutPassword()
{
    const auto client = subscriber({QStringLiteral("users_changed")});
    QVERIFY(client);
    const QUuid id = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTime();
    // The row is saved with a password so that its absence from the frame proves removal. The
    // login is compared as well, because an empty object would otherwise pass the password check.
    saveCentralRows(m_manager->localDatabaseManager(), m_connection, QStringLiteral("users"),
                    {{{QStringLiteral("id"), id},
                      {QStringLiteral("date_vnes_inf"), now},
                      {QStringLiteral("date_time_mod"), now},
                      {QStringLiteral("surname"), QStringLiteral("Петрова")},
                      {QStringLiteral("name"), QStringLiteral("Анна")},
                      {QStringLiteral("birthday"), QDate(1990, 3, 4)},
                      {QStringLiteral("login"), QStringLiteral("operator")},
                      {QStringLiteral("password"), QStringLiteral("s3cret-hash")},
                      {QStringLiteral("next_change_password"), now.addDays(90)}}});
    const auto changed = nextNotify(client.get(), QStringLiteral("users_changed"));
    QVERIFY(changed);
    QCOMPARE(QUuid::fromString(changed->value(QStringLiteral("id")).toString()), id);
    QCOMPARE(changed->value(QStringLiteral("login")).toString(), QStringLiteral("operator"));
    QVERIFY(!changed->contains(QStringLiteral("password")));
}

// Two saves are compared: the first keeps the list and changes another setting, the second changes
// only the order of the list. The log must show one change line for both together.
void tst_TarnDecisionManager::deviceListReachesTheControllerOnlyWhenItChanged()
{
    const QString line =
        QStringLiteral("Список устройств на проходных для контроллера проходных изменен");
    TarnClientPermissionsCache *permissions = TarnClientPermissionsCache::globalInstance();
    // The flag must be true beforehand, since its change to false is the sign that the first save
    // was processed.
    QVERIFY(permissions->isUseSchedule());
    TestSupport::LogCapture log;
    QJsonArray same;
    for (const QUuid &id : std::as_const(m_devices))
        same.append(id.toString(QUuid::WithoutBraces));
    // Another setting changes, the device list stays.
    saveSettings(
        {{QStringLiteral("check_point_device"), same}, {QStringLiteral("use_schedule"), false}});
    // Without this wait the next check could pass merely because the settings had not been applied
    // yet.
    QTRY_VERIFY_WITH_TIMEOUT(!permissions->isUseSchedule(), 30000);
    QVERIFY(!log.contains(line));
    QCOMPARE(m_manager->checkPointController()->checkPointDeviceIdList(), m_devices);

    // The same two ids in swapped order count as a changed list. This order stays in the
    // controller for the tests that follow.
    const QList<QUuid> reordered{m_devices.at(1), m_devices.at(0)};
    saveSettings({{QStringLiteral("check_point_device"), QJsonArray{same.at(1), same.at(0)}}});
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->checkPointController()->checkPointDeviceIdList(),
                              reordered, 30000);
    // The second save leaves use_schedule out, so the flag returns to true by default.
    QTRY_VERIFY_WITH_TIMEOUT(permissions->isUseSchedule(), 30000);
    int lines = 0;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records)
        lines += record.text.contains(line) ? 1 : 0;
    // The count covers the log since before the first save: none from the first, one from the
    // second. Two would mean that the unchanged list was passed on as well.
    QCOMPARE(lines, 1);
}

// Publishes 200 records from one worker thread and expects the same 200 ids in the same order at
// the subscriber. Order is only defined because a single thread sends them one after another.
void tst_TarnDecisionManager::journalRowsFromWorkerThreadsReachSubscribersInOrder()
{
    const auto client = subscriber({QStringLiteral("check_point_journal_event")});
    QVERIFY(client);
    constexpr int count = 200;
    QList<QUuid> ids;
    for (int i = 0; i < count; ++i)
        ids.append(QUuid::createUuid());
    TarnCheckPointController *controller = m_manager->checkPointController();
    // The passage controller publishes from API worker threads too.
    QFuture<void> worker = QtConcurrent::run([controller, ids] {
        for (const QUuid &id : ids) {
            auto record = std::make_shared<TarnCheckPointJournal>(id);
            record->setEventDate(QDateTime::currentDateTime());
            // Gives every record something to strip, otherwise the check in the receiving loop
            // would prove nothing.
            record->setAdditionData({{QStringLiteral("estimate"), 1}});
            controller->sendCheckPointJournalEvent(record);
        }
    });
    QList<QUuid> received;
    // Ends after exactly 200 events. A lost one makes nextNotify time out and fails the test
    // instead of leaving it waiting forever.
    while (received.size() < count) {
        const auto event = nextNotify(client.get(), QStringLiteral("check_point_journal_event"));
        QVERIFY(event);
        QVERIFY(!event->contains(QStringLiteral("addition_data")));
        received.append(QUuid::fromString(event->value(QStringLiteral("id")).toString()));
    }
    worker.waitForFinished();
    QCOMPARE(received, ids);
    // Looks up the first and the last id only, so the expected count is 2. The join produces the
    // inner quotes of the list, as in 'a','b'.
    const QString sql = QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real WHERE "
                                       "id IN ('%1')")
                            .arg(QStringList{ids.constFirst().toString(QUuid::WithoutBraces),
                                             ids.constLast().toString(QUuid::WithoutBraces)}
                                     .join(QStringLiteral("','")));
    // Polled, because the events seen so far do not say that the saver has already written the
    // rows.
    QTRY_COMPARE_WITH_TIMEOUT(localValue(sql).toInt(), 2, 30000);
}

void tst_TarnDecisionManager::controllersWithoutRecordsAreReportedUnused()
{
    // The served devices are not in the caches: no controller record, nothing to connect.
    TestSupport::LogCapture log;
    // Called directly, with the capture already in place, so the line is in the log as soon as the
    // call returns.
    m_manager->checkControllersState();
    QVERIFY(log.contains(QStringLiteral("Контроллеры доступа не используются")));
    const QJsonObject controllers = m_manager->makeControllerStateObject();
    // The default of -1 separates a missing key from a real 0. The same trick is used for success
    // below.
    QCOMPARE(controllers.value(QStringLiteral("controllers_total")).toInt(-1), 0);
    QCOMPARE(controllers.value(QStringLiteral("controllers")).toArray(), QJsonArray());
    QVERIFY(!controllers.contains(QStringLiteral("controllers_error")));
    // The full state must embed the very object that makeControllerStateObject returns, and having
    // no controllers still counts as success, 1.
    const QJsonObject state = m_manager->makeStateObject();
    QCOMPARE(state.value(QStringLiteral("controllers_state")).toObject(), controllers);
    QCOMPARE(state.value(QStringLiteral("success")).toInt(-1), 1);
}

void tst_TarnDecisionManager::grabbingSettingsChangeAloneIsLoggedAlone()
{
    // Taken from the controller and not from m_devices, since an earlier test may have left the
    // list in another order. Passing the current list makes camera_grabbing_settings the only
    // difference.
    const QList<QUuid> devices = m_manager->checkPointController()->checkPointDeviceIdList();
    QJsonArray same;
    for (const QUuid &id : devices)
        same.append(id.toString(QUuid::WithoutBraces));
    TestSupport::LogCapture log;
    const QString grabbing = QStringLiteral("Настройки сохранения скриншотов изменены");
    saveSettings({{QStringLiteral("check_point_device"), same},
                  {QStringLiteral("camera_grabbing_settings"),
                   QJsonObject{{QStringLiteral("check_points"),
                                QJsonArray{QUuid::createUuid().toString(QUuid::WithoutBraces)}},
                               {QStringLiteral("duration"), 4000},
                               {QStringLiteral("frequency"), 700}}}});
    // The grabbing line is the sign that the save was processed, and the absence of the other two
    // lines is checked only after it.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(grabbing), 30000);
    QVERIFY(!log.contains(QStringLiteral("Настройки контроллера проходных изменены")));
    QVERIFY(!log.contains(
        QStringLiteral("Список устройств на проходных для контроллера проходных изменен")));
    QCOMPARE(m_manager->checkPointController()->checkPointDeviceIdList(), devices);
}

TARN_TEST_GUILESS_MAIN(tst_TarnDecisionManager)
#include "tst_tarndecisionmanager.moc"
