// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Stored files of the local driver on a real folder: removal of a file with its rows, never
// outside the store root.
#include "objectsfixture.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>

#include <support/testclasses.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using ObjectsFixture::exec;
using ObjectsFixture::scalar;

// Saves and removes files through kr::SqliteTransportDriver, then checks both the disk and the
// tables. The temporary folder holds two siblings: the store root named in the settings, and an
// outside folder whose secret file must survive. Settings, both folders and a link from the root
// to the outside are made once, while the driver is new for each test. Each removal case writes a
// file row and a link row for a chosen path, calls removeFile and compares its answer with what is
// left.
class TestSqliteFiles : public QObject
{
    Q_OBJECT

private:
    QString root() const { return m_config.filePath(QStringLiteral("store")); }
    QString outside() const { return m_config.filePath(QStringLiteral("outside")); }

    // Saves the bytes under the SHA-1 of those same bytes. The returned path is appended to root()
    // with no separator, so it has to start with a slash.
    QString store(const QByteArray &bytes)
    {
        QBuffer device;
        device.setData(bytes);
        return m_driver->saveFile(
            QStringLiteral("docs"),
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()),
            &device);
    }

    // Adds the file rows and the link rows of one id: 2 means that both are still there, 0 that
    // both are gone, and 1 would show a half-done removal.
    int rowsOf(const QString &id)
    {
        return scalar(*m_driver, QStringLiteral("SELECT (SELECT count(*) FROM public_fileinfo_real "
                                                "WHERE id='%1') + (SELECT count(*) FROM "
                                                "public_filelinkobject_real WHERE file_id='%1')")
                                     .arg(id))
            .toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           ObjectsFixture::entities());
        SettingsHandler::initialize(m_config.path());
        SettingsHandler::getInstance()->setValue(QStringLiteral("connection"),
                                                 QStringLiteral("local_filepath"), root(),
                                                 QString(), QString(), kr::DataConnection());
        QVERIFY(QDir().mkpath(root()));
        QVERIFY(QDir().mkpath(outside()));
        QVERIFY(QFile::link(outside(), root() + QStringLiteral("/link")));
    }

    void init()
    {
        m_folder = std::make_unique<ObjectsFixture::Folder>();
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
        QString error;
        QVERIFY2(m_folder->open(m_driver.get(), &error), qPrintable(error));
        // Written again for each test, so a case that damaged it can't spoil the next one.
        QFile secret(outside() + QStringLiteral("/secret"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        QCOMPARE(secret.write("secret"), 6);
    }

    void cleanup()
    {
        // The driver goes before the folder it was opened on; the members' own destruction would
        // run the other way round.
        m_driver.reset();
        m_folder.reset();
    }

    void removeFile_data()
    {
        QTest::addColumn<QString>("relationpath");
        QTest::addColumn<bool>("removed");
        QTest::newRow("stored file") << QStringLiteral("@stored") << true;
        // A well-formed path to a file that was never saved: a missing file doesn't stop the rows
        // from being removed.
        QTest::newRow("file already missing")
            << QStringLiteral("/docs/2024_05/%1").arg(QString(32, QLatin1Char('b'))) << true;
        QTest::newRow("step up") << QStringLiteral("../outside/secret") << false;
        QTest::newRow("step up after a slash")
            << QStringLiteral("/docs/../../outside/secret") << false;
        // The text of this path stays under the root; only resolving the link shows that it leads
        // out.
        QTest::newRow("link out of the root") << QStringLiteral("/link/secret") << false;
        // Read under the root like every stored path: the rows go, the outside file stays.
        QTest::newRow("absolute") << QStringLiteral("@outside/secret") << true;
        QTest::newRow("no path") << QString() << false;
    }

    void removeFile()
    {
        QFETCH(QString, relationpath);
        QFETCH(bool, removed);
        // The root outlives the cases, so after the first ones this saves bytes that are already
        // stored, and a path must still come back.
        const QString stored = store("kept bytes");
        QVERIFY(!stored.isEmpty());
        relationpath.replace(QStringLiteral("@stored"), stored);
        relationpath.replace(QStringLiteral("@outside"), outside());
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString error;
        QVERIFY2(
            exec(*m_driver,
                 QStringLiteral("INSERT INTO public_fileinfo_real (id, file_name, relationpath) "
                                "VALUES ('%1', 'f', %2)")
                     .arg(id, relationpath.isNull()
                                  ? QStringLiteral("NULL")
                                  : QLatin1Char('\'') + relationpath + QLatin1Char('\'')),
                 &error),
            qPrintable(error));
        QVERIFY2(exec(*m_driver,
                      QStringLiteral("INSERT INTO public_filelinkobject_real (id, file_id) "
                                     "VALUES ('%1', '%2')")
                          .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), id),
                      &error),
                 qPrintable(error));
        QCOMPARE(m_driver->removeFile(id), removed);
        QCOMPARE(rowsOf(id), removed ? 0 : 2);
        QVERIFY(QFile::exists(outside() + QStringLiteral("/secret")));
        // Only the case that names the stored file may lose it; for the others, say "step up", the
        // right side is true and the file must remain.
        QCOMPARE(QFile::exists(root() + stored), relationpath != stored);
    }

    void removeFileOfAnUnknownId()
    {
        const QString stored = store("other bytes");
        QVERIFY(!m_driver->removeFile(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QVERIFY(QFile::exists(root() + stored));
    }

private:
    QTemporaryDir m_config;
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
    std::unique_ptr<ObjectsFixture::Folder> m_folder;
};

TARN_TEST_GUILESS_MAIN(TestSqliteFiles)
#include "tst_sqlitefiles.moc"
