// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <service_global/tarnabstractdatabasedaemon.h>

#include <krcore/settingshandler.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <support/testclasses.h>
#include <support/testfiles.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks what checkAndFillConfigSettings does with the configuration folder named in a service's
// own config.ini. Each test has makeSite write a new pair of folders and leave their paths in
// m_own and m_folder, then builds a TestDaemon, loads the own file with fillFromConfigIni and runs
// the check, in that order. The tests cover a new folder file, an old one that is merged, no
// folder at all, and a folder file that cannot be written.
class TestDaemon : public TarnAbstractDatabaseDaemon
{
public:
    TestDaemon(int argc, char **argv, bool local)
        : TarnAbstractDatabaseDaemon(argc, argv, QStringLiteral("test"), QStringLiteral("Test"),
                                     local)
    {
    }

protected:
    TarnAbstractServiceManager *createServiceManager(const QDateTime &, QObject *) override
    {
        // The tests only load and check settings and never start the daemon's work, so no manager
        // is needed.
        return nullptr;
    }
};

// The exact rights expected on the written file, which holds the database password: nothing for
// group or others.
const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QFileDevice::Permissions unixPermissions(const QString &file)
{
    // ReadUser/WriteUser mirror the owner bits for the owner: only the owner, group and
    // other bits say who may read the file.
    return QFile::permissions(file) &
           (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

} // namespace

class tst_TarnAbstractDatabaseDaemon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("test")); }
    void fillsTheFolderFile_data();
    void fillsTheFolderFile();
    void emptyFolderPathWritesNothing();
    void unwritableFolderFileFailsTheCheck();

private:
    // The service's own folder with config.ini, and the configuration folder it names.
    bool makeSite(const QByteArray &extraOwnIni, const QByteArray &oldFolderIni, bool withFolder);
    // Shared by all tests of the run; makeSite numbers the folders inside it to keep them apart.
    QTemporaryDir m_dir;
    QString m_own;
    QString m_folder;
    // Writable storage for argv, four letters and the terminator. As members, these arrays outlive
    // the daemons built on them.
    char m_name[5] = "test";
    char *m_argv[2] = {m_name, nullptr};
};

bool tst_TarnAbstractDatabaseDaemon::makeSite(const QByteArray &extraOwnIni,
                                              const QByteArray &oldFolderIni, bool withFolder)
{
    // Static, so each call and each data row gets folders of its own: own1 and conf1, then own2
    // and conf2. A file left by an earlier row cannot influence the next one.
    static int site = 0;
    m_own = m_dir.filePath(QStringLiteral("own%1").arg(++site));
    m_folder = m_dir.filePath(QStringLiteral("conf%1").arg(site));
    QByteArray own = "[service]\nservice_uuid=6f1c3b57-3c1c-4a43-8d62-9f7f1d1e2a11\n"
                     "api_key=0b7d3f1e-8a3e-4f35-9f47-2f4b7d1c9e21\n"
                     "[Httptest]\nport=18080\nhost=127.0.0.1\n";
    // Without a folder the [main] section is left out entirely, so config_path is a missing key
    // rather than an empty one.
    if (withFolder)
        own += "[main]\nconfig_path=" + m_folder.toUtf8() + "\n";
    // The extra text has to open with a section header of its own, or its keys would fall into
    // whichever section was written last.
    own += extraOwnIni;
    QMap<QString, QByteArray> files{{QStringLiteral("own%1/config.ini").arg(site), own}};
    // Puts a file into the configuration folder without creating config.ini there, which the "new
    // file" case needs to be absent.
    if (withFolder)
        files.insert(QStringLiteral("conf%1/placeholder").arg(site), QByteArray());
    // Tests for null, not empty: QByteArray() means no old file, while an empty but non-null array
    // would write an empty one.
    if (!oldFolderIni.isNull())
        files.insert(QStringLiteral("conf%1/config.ini").arg(site), oldFolderIni);
    return TestSupport::writeFiles(m_dir.path(), files);
}

void tst_TarnAbstractDatabaseDaemon::fillsTheFolderFile_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<QByteArray>("oldFolderIni");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("wss");

    // Only application_service_wss is missing from the own file, so it should survive the merge;
    // hosts, password and user exist in both with different values and show that the own file
    // wins.
    const QByteArray old = "[connection]\napplication_service_wss=wss://old.example:9000\n"
                           "[database_pgsql]\nhosts=10.0.0.9\npassword=old\nuser=old\n";
    // Neither file gives a wss address here, so an empty string is expected.
    QTest::newRow("local, new file") << true << QByteArray() << "local" << QString();
    QTest::newRow("central, old file") << false << old << "pgsql"
                                       << "wss://old.example:9000";
}

void tst_TarnAbstractDatabaseDaemon::fillsTheFolderFile()
{
    QFETCH(bool, local);
    QFETCH(QByteArray, oldFolderIni);
    QFETCH(QString, protocol);
    QFETCH(QString, wss);

    QVERIFY(makeSite("[connection]\napplication_service_http=http://app.example:8080\n"
                     "[database_pgsql]\nhosts=192.0.2.7, 192.0.2.8\nport=5433\n"
                     "databases=site\nuser=tarn\npassword=s3cret\n",
                     oldFolderIni, true));
    const QString folderFile = m_folder + QStringLiteral("/config.ini");
    // Opens the old file to everyone first, so the later comparison proves that the rights were
    // tightened and not merely left as they were.
    if (!oldFolderIni.isNull())
        QVERIFY(QFile::setPermissions(folderFile,
                                      QFile::permissions(folderFile) | QFileDevice::ReadOther));
    TestDaemon daemon(1, m_argv, local);
    QVERIFY(daemon.baseDaemonSettings()->fillFromConfigIni(m_own));
    QVERIFY(daemon.checkAndFillConfigSettings());

    QCOMPARE(unixPermissions(folderFile), ownerOnly);
    // Read through a separate QSettings on the file itself, so these checks do not depend on what
    // the daemon holds in memory.
    const QSettings written(folderFile, QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("connection/protocol")).toString(), protocol);
    QCOMPARE(written.value(QStringLiteral("connection/application_service_http")).toString(),
             QStringLiteral("http://app.example:8080"));
    // A missing key also reads as an empty string, which is what the row without an old file
    // compares with.
    QCOMPARE(written.value(QStringLiteral("connection/application_service_wss")).toString(), wss);
    // QSettings splits an unquoted INI value at its commas, so the two hosts are read as a list.
    // They must come back as two entries, not as one text with a comma inside.
    QCOMPARE(written.value(QStringLiteral("database_pgsql/hosts")).toStringList(),
             (QStringList{QStringLiteral("192.0.2.7"), QStringLiteral("192.0.2.8")}));
    QCOMPARE(written.value(QStringLiteral("database_pgsql/password")).toString(),
             QStringLiteral("s3cret"));
    QCOMPARE(written.value(QStringLiteral("database_pgsql/user")).toString(),
             QStringLiteral("tarn"));
    // Keys the own file lacks are absent, never written as an empty value.
    QVERIFY(!written.contains(QStringLiteral("database_mssql/user")));
    // QSettings writes an invalid QVariant as @Invalid() and turns it back when reading, so only
    // the raw bytes show whether one was stored.
    QFile raw(folderFile);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray text = raw.readAll();
    QVERIFY2(!text.contains("@Invalid"), text.constData());
    // The framework's settings now come from the folder.
    QCOMPARE(QFileInfo(SettingsHandler::getInstance()->fileName()).canonicalFilePath(),
             QFileInfo(folderFile).canonicalFilePath());
    // This key stood only in the own file, so finding it here shows that it was copied and that
    // the new file is the one being read.
    QCOMPARE(SettingsHandler::getInstance()
                 ->value(QStringLiteral("database_pgsql"), QStringLiteral("databases"))
                 .toString(),
             QStringLiteral("site"));
}

void tst_TarnAbstractDatabaseDaemon::emptyFolderPathWritesNothing()
{
    // With no folder configured the check still succeeds, and the own file must stay the same byte
    // for byte.
    QVERIFY(makeSite("[database_pgsql]\npassword=s3cret\n", QByteArray(), false));
    const QString ownFile = m_own + QStringLiteral("/config.ini");
    const QByteArray before = TestSupport::readFile(ownFile);
    TestDaemon daemon(1, m_argv, true);
    QVERIFY(daemon.baseDaemonSettings()->fillFromConfigIni(m_own));
    QVERIFY(daemon.checkAndFillConfigSettings());
    QCOMPARE(TestSupport::readFile(ownFile), before);
}

void tst_TarnAbstractDatabaseDaemon::unwritableFolderFileFailsTheCheck()
{
    // A folder in the place of the file: no one can write it, not even root.
    QVERIFY(makeSite(QByteArray(), QByteArray(), true));
    QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/config.ini")));
    TestDaemon daemon(1, m_argv, true);
    // Loading still succeeds because the own file is intact, so the failure below comes from the
    // check itself.
    QVERIFY(daemon.baseDaemonSettings()->fillFromConfigIni(m_own));
    QVERIFY(!daemon.checkAndFillConfigSettings());
}

TARN_TEST_GUILESS_MAIN(tst_TarnAbstractDatabaseDaemon)
#include "tst_tarnabstractdatabasedaemon.moc"
