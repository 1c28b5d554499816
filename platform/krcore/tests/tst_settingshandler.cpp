// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>

#include <support/testclasses.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

// Checks that the settings handler keeps its values in config.ini of a given folder, answers
// defaults, caches what it read and can be used from several threads. There is one handler per
// process, so init() points it at a fresh folder before each test; without this, values of one
// test would show up in the next. The last test leaves the handler aside and checks the folders
// derived from the configuration path.
class tst_SettingsHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void keepsValuesInConfigIni();
    void answersDefaultForMissingKeys();
    void seesFileChangesAfterClearingCache();
    void servesThreadsTogether();
    void basesFoldersOnConfigurationFolder();

private:
    // Held by pointer so that init() can replace the folder for each test.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SettingsHandler::init()
{
    // The new folder is created before the old one is removed, so the two cannot get the same
    // path.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    SettingsHandler::initialize(m_dir->path());
}

void tst_SettingsHandler::keepsValuesInConfigIni()
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    QCOMPARE(settings->fileName(), m_dir->filePath(QStringLiteral("config.ini")));
    settings->setValue(QStringLiteral("connection"), QStringLiteral("local_filepath"),
                       QStringLiteral("/srv/files"), QStringLiteral("caption"), QString(),
                       kr::DataConnection());
    QCOMPARE(settings->value(QStringLiteral("connection"), QStringLiteral("local_filepath"),
                             QVariant(), kr::DataConnection()),
             QVariant(QStringLiteral("/srv/files")));
    // A separate QSettings object must find the value under "section/key", which fixes the layout
    // of the file for other readers.
    QSettings file(m_dir->filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("connection/local_filepath")).toString(),
             QStringLiteral("/srv/files"));
}

void tst_SettingsHandler::answersDefaultForMissingKeys()
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    QCOMPARE(settings->value(QStringLiteral("temporary_cards"), QStringLiteral("client_type_id"), 0)
                 .toInt(),
             0);
    // Without a default the answer for a missing key is a null QVariant.
    QVERIFY(
        settings->value(QStringLiteral("temporary_cards"), QStringLiteral("signer_id")).isNull());
}

void tst_SettingsHandler::seesFileChangesAfterClearingCache()
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    // This read comes before the file is changed, so the handler has already answered for the key
    // once.
    QCOMPARE(settings
                 ->value(QStringLiteral("connection"), QStringLiteral("protocol"),
                         QStringLiteral("none"))
                 .toString(),
             QStringLiteral("none"));
    {
        // The block ends the life of the QSettings object, whose destructor writes the change to
        // the file.
        QSettings file(m_dir->filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        file.setValue(QStringLiteral("connection/protocol"), QStringLiteral("local"));
    }
    // Needed before the next read, since the handler may still hold its earlier answer.
    settings->clearCash();
    QCOMPARE(settings->value(QStringLiteral("connection"), QStringLiteral("protocol")).toString(),
             QStringLiteral("local"));
    // A second initialisation re-bases the same handler.
    QTemporaryDir other;
    SettingsHandler::initialize(other.path());
    QCOMPARE(SettingsHandler::getInstance(), settings);
    // The new folder has no such value, so the one read above must not survive the change of
    // folder.
    QVERIFY(settings->value(QStringLiteral("connection"), QStringLiteral("protocol")).isNull());
}

void tst_SettingsHandler::servesThreadsTogether()
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes a key of its own, so the end value is certain, but all four share the
        // handler and its cache. Each clears the cache at i = 0, 10, 20, 30 and 40, while the
        // others read and write.
        threads.emplace_back([settings, t] {
            for (int i = 0; i < 50; ++i) {
                const QString key = QStringLiteral("key%1").arg(t);
                settings->setValue(QStringLiteral("threads"), key, i);
                settings->value(QStringLiteral("threads"), key);
                if (i % 10 == 0)
                    settings->clearCash();
            }
        });
    }
    // All threads are joined before the first QCOMPARE, because a failed check returns at once and
    // destroying a running std::thread ends the program.
    for (std::thread &thread : threads)
        thread.join();
    // With the cache cleared, the values must come from the settings themselves. The last write of
    // each loop is i = 49.
    settings->clearCash();
    for (int t = 0; t < 4; ++t)
        QCOMPARE(settings->value(QStringLiteral("threads"), QStringLiteral("key%1").arg(t)).toInt(),
                 49);
}

void tst_SettingsHandler::basesFoldersOnConfigurationFolder()
{
    // These folders have a base path of their own, which initialising the settings handler in
    // init() is not relied on to set.
    kr::config::Info::pathInitialize(m_dir->path());
    const QDir base(m_dir->path());
    QCOMPARE(kr::config::Info::path(), base.absolutePath());
    QCOMPARE(kr::config::Info::localdbPath(), base.filePath(QStringLiteral("localdb")));
    QCOMPARE(kr::config::Info::defaultStoragePath(), base.filePath(QStringLiteral("storage")));
    QCOMPARE(kr::config::Info::imagesPath(), base.filePath(QStringLiteral("images")));
}

TARN_TEST_GUILESS_MAIN(tst_SettingsHandler)
#include "tst_settingshandler.moc"
