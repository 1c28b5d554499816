// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>

#include <krcore/settingshandler.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

// Checks how a settings object turns the service's JSON configuration into maintenance times,
// paths and id lists, and how static getters supply the local session's login data. Qt Test calls
// initTestCase first, which points the process-wide SettingsHandler at a temporary directory, so
// values written here stay out of real settings. The tests that apply JSON each build a fresh
// settings object and share no configuration through it. The password test instead writes to the
// shared handler, and its value remains there afterwards.
class TestTarnLocalDatabaseManagerSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // An invalid temporary directory has no usable path, so this must be checked before the
        // handler is given one.
        QVERIFY(m_config.isValid());
        SettingsHandler::initialize(m_config.path());
    }

    void withoutOwnSettingsMaintenanceStaysTomorrowAtOne()
    {
        TarnLocalDatabaseManagerSettings settings;
        const QDateTime first = settings.nextMaintenanceTime();
        QCOMPARE(first, QDateTime(QDate::currentDate().addDays(1), QTime(1, 0)));
        // The number 5 is no valid path: the call still reports success, takes the photo path and
        // leaves the other path empty.
        QVERIFY(settings.applyServiceConfiguration(
            QJsonObject{{QStringLiteral("photo_cash_dir"), QStringLiteral("/photos")},
                        {QStringLiteral("local_cash_dir"), 5}}));
        QCOMPARE(settings.nextMaintenanceTime(), first);
        QCOMPARE(settings.photoCashPath(), QStringLiteral("/photos"));
        QCOMPARE(settings.cashPath(), QString());
    }

    void ownMaintenanceTime_data()
    {
        QTest::addColumn<int>("offsetSeconds");
        QTest::addColumn<int>("days");
        // The second column is the number of days from today to the expected run: a time already
        // past today moves to tomorrow.
        QTest::newRow("later today") << 3600 << 0;
        QTest::newRow("already past") << -3600 << 1;
    }

    void ownMaintenanceTime()
    {
        QFETCH(int, offsetSeconds);
        QFETCH(int, days);
        const QTime now = QTime::currentTime();
        // Keep clear of midnight so that "later today" stays today.
        if (now < QTime(1, 5) || now > QTime(22, 55))
            QSKIP("too close to midnight");
        // Seconds are dropped because the JSON carries only hh:mm. At 14:37:20 the rows give
        // 15:37, due today, and 13:37, due tomorrow.
        const QTime time = QTime(now.hour(), now.minute()).addSecs(offsetSeconds);
        TarnLocalDatabaseManagerSettings settings;
        settings.applyServiceConfiguration(
            QJsonObject{{QStringLiteral("use_global_database_manager_settings"), false},
                        {QStringLiteral("local_database_manager_settings"),
                         QJsonObject{{QStringLiteral("maintenance_time"),
                                      time.toString(QStringLiteral("hh:mm"))}}}});
        QCOMPARE(settings.localDatabaseSettings()->maintenanceTime(), time);
        QCOMPARE(settings.nextMaintenanceTime(),
                 QDateTime(QDate::currentDate().addDays(days), time));
    }

    void buildingListKeepsOrderAndNullsForNonUuids()
    {
        const QUuid id = QUuid::createUuid();
        TarnLocalDatabaseManagerSettings settings;
        settings.applyServiceConfiguration(QJsonObject{
            {QStringLiteral("buildings"),
             QJsonArray{QStringLiteral("not a uuid"), 42, id.toString(QUuid::WithoutBraces)}}});
        // Entries that are not UUIDs become null ids instead of being skipped, so three inputs
        // give three outputs at the same positions.
        QCOMPARE(settings.buildingIdList(), (QVariantList{QUuid(), QUuid(), id}));
        QVERIFY(settings.checkPointDeviceIdList().isEmpty());
    }

    void sameObjectTwiceChangesNothing()
    {
        const QJsonObject json{{QStringLiteral("logger_settings"), QJsonObject()}};
        TarnLocalDatabaseManagerSettings settings;
        QVERIFY(settings.applyServiceConfiguration(json));
        // The return value tells whether anything changed, so an equal object yields false.
        QVERIFY(!settings.applyServiceConfiguration(json));
        QCOMPARE(settings.settingsJson(), json);
    }

    void localSessionPasswordIsTheConfiguredSecret()
    {
        // The fallback has to be read before setValue below, since the getter looks the password
        // up on each call.
        QCOMPARE(TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword(),
                 QStringLiteral("vexol"));
        SettingsHandler::getInstance()->setValue(QStringLiteral("local_database"),
                                                 QStringLiteral("admin_password"),
                                                 QStringLiteral("s3cret-Пароль"));
        QCOMPARE(TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword(),
                 QStringLiteral("s3cret-Пароль"));
        QCOMPARE(TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName(),
                 QStringLiteral("admin"));
        QCOMPARE(TarnLocalDatabaseManagerSettings::systemSavedFieldName(),
                 QStringLiteral("is_need_send_to_main"));
        QCOMPARE(TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName(),
                 QStringLiteral("remote_is_not_update"));
    }

private:
    // Removed from disk on destruction; as a member it outlives every test that uses the handler.
    QTemporaryDir m_config;
};

TARN_TEST_GUILESS_MAIN(TestTarnLocalDatabaseManagerSettings)
#include "tst_tarnlocaldatabasemanagersettings.moc"
