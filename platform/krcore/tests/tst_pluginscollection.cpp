// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/itransportdriverplugin.h>
#include <krcore/pluginscollection.h>
#include <krcore/transportdriver.h>

#include <support/testclasses.h>
#include <support/testfiles.h>
#include <support/testpaths.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// An interface no plug-in implements.
class IOtherPlugin
{
public:
    virtual void nothing() = 0;

protected:
    // Protected and not virtual, so nobody can delete a plug-in through this interface.
    ~IOtherPlugin() = default;
};
// qobject_cast works on an interface only once it has an identifier declared like this.
Q_DECLARE_INTERFACE(IOtherPlugin, "org.tarn.test.IOtherPlugin/1.0")

class tst_PluginsCollection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void loadsPluginsOfTheFolderFromEnvironment();
    void castsByInterface();
    void skipsFilesThatDoNotLoad();

private:
    QTemporaryDir m_dir;
};

void tst_PluginsCollection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before the first test asks for instance(), so that the collection can take its folder
    // from the environment.
    qputenv("TARN_PLUGINS_PATH", TestSupport::buildPath(TEST_PLUGIN_DIR).toUtf8());
}

void tst_PluginsCollection::cleanupTestCase()
{
    qunsetenv("TARN_PLUGINS_PATH");
}

void tst_PluginsCollection::loadsPluginsOfTheFolderFromEnvironment()
{
    kr::PluginsCollection *collection = kr::PluginsCollection::instance();
    QCOMPARE(collection->pluginsPath(), TestSupport::buildPath(TEST_PLUGIN_DIR));
    // The whole list is compared, so a second library in the folder would fail the test as well.
    QCOMPARE(collection->loadedFiles(), QStringList{TestSupport::buildPath(TEST_PLUGIN_FILE)});
    QCOMPARE(collection->plugins().size(), 1);
    // QCOMPARE compares two char pointers by their text, not by address.
    QCOMPARE(collection->plugins().first()->metaObject()->className(), "TestTransportPlugin");
}

void tst_PluginsCollection::castsByInterface()
{
    const QList<ITransportDriverPlugin *> transports =
        kr::PluginsCollection::instance()->getPluginList<ITransportDriverPlugin>();
    QCOMPARE(transports.size(), 1);
    QCOMPARE(transports.first()->listDrivers(), QStringList{"local"});
    // The caller owns the driver it gets, so the unique_ptr deletes it.
    std::unique_ptr<kr::TransportDriver> driver(
        transports.first()->getDriver(QStringLiteral("local")));
    QVERIFY(driver);
    QCOMPARE(driver->type(), QStringLiteral("sqlite"));
    // A driver name the plug-in does not list gives a null pointer.
    QVERIFY(!transports.first()->getDriver(QStringLiteral("pgsql")));
    QVERIFY(kr::PluginsCollection::instance()->getPluginList<IOtherPlugin>().isEmpty());
}

void tst_PluginsCollection::skipsFilesThatDoNotLoad()
{
    const QString broken = m_dir.filePath(QStringLiteral("libbroken.so"));
    // The name looks like a library but the content is text, so loading must fail with a warning
    // and not stop the scan.
    QVERIFY(
        TestSupport::writeFiles(m_dir.path(), {{QStringLiteral("libbroken.so"), "not a library"}}));
    // A real plug-in next to the broken one shows that the scan goes on after a failure.
    const QString good = m_dir.filePath(QStringLiteral("libgood.so"));
    QVERIFY(QFile::copy(TestSupport::buildPath(TEST_PLUGIN_FILE), good));
    QVERIFY(
        TestSupport::writeFiles(m_dir.path(), {{QStringLiteral("notes.txt"), "not a plug-in"}}));

    // The path has to change before reload(), which fills the shared collection again from the new
    // folder.
    kr::PluginsCollection::setPluginsPath(m_dir.path());
    // Announced before reload(), because ignoreMessage() only catches later messages; the test
    // fails if the warning never comes. The path is escaped since its dots would otherwise match
    // any character.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(
            QStringLiteral("^cannot load plug-in %1: .+").arg(QRegularExpression::escape(broken))));
    kr::PluginsCollection::instance()->reload();
    // Neither the broken library nor notes.txt may be listed.
    QCOMPARE(kr::PluginsCollection::instance()->loadedFiles(), QStringList{good});
    QCOMPARE(kr::PluginsCollection::instance()->getPluginList<ITransportDriverPlugin>().size(), 1);
    // The path is static state of the process, so the temporary folder must not stay set after the
    // test.
    kr::PluginsCollection::setPluginsPath(QString());
}

TARN_TEST_GUILESS_MAIN(tst_PluginsCollection)
#include "tst_pluginscollection.moc"
