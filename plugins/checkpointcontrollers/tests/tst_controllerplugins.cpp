// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "controllerpluginrows.h"

#include <fakecontroller/fakecheckpointcontroller.h>
#include <krcore/itransportdriverplugin.h>
#include <krcore/pluginscollection.h>
#include <support/testpaths.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarncore/itarncheckpointcontrollerplugin.h>
#include <tarncore/tarn.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Tests the controller plug-ins as built files: what they create, what their metadata says, which
// libraries they link and where those are searched for, and how the plug-in collection and the
// passage controller pick them up. Most tests run for each entry of controllerPluginRows, passed
// as a pointer into that table, hence the metatype. The dynamic section is read with readelf, and
// the search for libraries is tried in a separate probe process. The last two tests share the
// process-wide plug-in collection, so each sets its path, reloads it and resets the path through a
// scope guard.
Q_DECLARE_METATYPE(const ControllerPluginRow *)

namespace {

// Each plug-in is asked for these names and must refuse all but its own. The own name is left out
// by an exact comparison, so the spelling here has to match the one in the table.
const QStringList knownTypeNames{QStringLiteral("OsdpController"), QStringLiteral("ORVO5"),
                                 QStringLiteral("SupremaController"),
                                 QStringLiteral("PlateGateController")};

// The tail of the interface identifier. metadata() cuts it off to get the prefix that the
// plug-ins' own identifiers must share.
constexpr char interfaceSuffix[] = ".ITarnCheckPointControllerPlugin/1.0";

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// A data column "row" with one entry per plug-in, named after its class.
void addPluginRows()
{
    QTest::addColumn<const ControllerPluginRow *>("row");
    // The row is taken by reference because its address is stored; the address of a copy would
    // dangle once the loop moves on.
    for (const ControllerPluginRow &row : controllerPluginRows)
        QTest::newRow(row.pluginClass) << &row;
}

// Null means that the file did not load or that its root lacks the interface; only the first case
// prints a message. The loader is local, but its destructor does not unload the library, so the
// returned pointer stays usable.
ITarnCheckPointControllerPlugin *pluginOf(const ControllerPluginRow &row)
{
    QPluginLoader loader(TestSupport::buildPath(row.file));
    QObject *root = loader.instance();
    if (!root)
        qWarning().noquote() << loader.errorString();
    return qobject_cast<ITarnCheckPointControllerPlugin *>(root);
}

// readelf's listing of the file's dynamic section; empty when it cannot be read.
QString dynamicSection(const QString &file)
{
    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    if (readelf.isEmpty())
        return {};
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // readelf translates its output. The C locale keeps the English words that the patterns in
    // this file look for.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(readelf, {QStringLiteral("--dynamic"), QStringLiteral("--wide"), file});
    // waitForFinished() is also false when the program did not start, so a failed start, a
    // time-out and an error exit all give the empty result.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// A line with "(NEEDED) Shared library: [libQt6Core.so.6]" gives "libQt6Core.so.6". The order of
// the listing is kept, and text without such lines gives an empty list.
QStringList neededLibraries(const QString &dynamic)
{
    static const QRegularExpression neededLine(
        QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[(.*)\])"));
    QStringList names;
    for (auto it = neededLine.globalMatch(dynamic); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}

// The libraries of the folder that the file needs, itself or through one another.
QStringList librariesFrom(const QDir &folder, const QString &file)
{
    QStringList found;
    QStringList pending{file};
    while (!pending.isEmpty()) {
        // The list of names is complete before the loop body runs, so pending can grow inside it.
        // A file whose dynamic section cannot be read counts as needing nothing.
        for (const QString &name : neededLibraries(dynamicSection(pending.takeFirst()))) {
            // A name is queued only when it is first found, so libraries that need each other do
            // not keep the loop running. Names that are not in the folder, such as system
            // libraries, are neither listed nor followed.
            if (!found.contains(name) && folder.exists(name)) {
                found.append(name);
                pending.append(folder.filePath(name));
            }
        }
    }
    return found;
}

// The test plug-ins "b" and "null" list these names.
void setFakeTypeNames(const QStringList &names)
{
    // This works on the roots the collection holds now, so it has to come after reload(). An empty
    // list takes the names away again.
    for (QObject *root : kr::PluginsCollection::instance()->plugins()) {
        if (root->objectName() == QLatin1String("b") || root->objectName() == QLatin1String("null"))
            root->setProperty("typeNames", names);
    }
}

} // namespace

class tst_ControllerPlugins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createsForItsTypeNameOnly_data();
    void createsForItsTypeNameOnly();
    void listsItsOneTypeName_data();
    void listsItsOneTypeName();
    void metadata_data();
    void metadata();
    void runPathAndLinks_data();
    void runPathAndLinks();
    void findsItsLibraryWithoutLibraryPath_data();
    void findsItsLibraryWithoutLibraryPath();
    void collectionHandsOverTheControllerPlugins();
    void passageControllerKeepsTheLastObject_data();
    void passageControllerKeepsTheLastObject();
};

void tst_ControllerPlugins::createsForItsTypeNameOnly_data()
{
    QTest::addColumn<const ControllerPluginRow *>("row");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<bool>("creates");
    for (const ControllerPluginRow &row : controllerPluginRows) {
        const QString name = text(row.typeName);
        const auto add = [&row](const char *label, const QString &typeName, bool withParent,
                                bool creates) {
            QTest::addRow("%s %s", row.pluginClass, label)
                << &row << typeName << withParent << creates;
        };
        // Upper and lower case make no difference to a plug-in, but any other change to the name
        // must be refused.
        add("own name", name, true, true);
        add("lower case", name.toLower(), true, true);
        add("upper case", name.toUpper(), true, true);
        add("no parent", name.toLower(), false, true);
        add("leading blank", QLatin1Char(' ') + name, true, false);
        add("trailing blank", name + QLatin1Char(' '), true, false);
        add("letter added", name + QLatin1Char('X'), true, false);
        // Shortening "ORVO5" gives "ORVO", which a comparison by prefix could accept; the row with
        // the added letter covers the opposite mistake.
        add("last letter cut", name.chopped(1), true, false);
        add("empty", QString(), true, false);
        for (const QString &other : knownTypeNames) {
            if (other != name)
                add(qPrintable(other), other, true, false);
        }
    }
}

void tst_ControllerPlugins::createsForItsTypeNameOnly()
{
    QFETCH(const ControllerPluginRow *, row);
    QFETCH(QString, typeName);
    QFETCH(bool, withParent);
    QFETCH(bool, creates);

    ITarnCheckPointControllerPlugin *plugin = pluginOf(*row);
    QVERIFY(plugin);
    // The owner is declared before the two pointers, so the controllers are deleted first and
    // leave its list of children. In the other order the owner would delete them and the pointers
    // would do so again.
    QObject owner;
    QObject *parent = withParent ? &owner : nullptr;
    const std::unique_ptr<TarnAbstractCheckPointController> first(
        plugin->getCheckPointController(typeName, parent));
    // The same request is made twice to show that each call makes a new object; one object in two
    // unique pointers would be deleted twice.
    const std::unique_ptr<TarnAbstractCheckPointController> second(
        plugin->getCheckPointController(typeName, parent));
    if (!creates) {
        QVERIFY(!first);
        QVERIFY(!second);
        return;
    }
    QVERIFY(first);
    QVERIFY(second);
    QVERIFY(first != second);
    for (const auto *controller : {first.get(), second.get()}) {
        QCOMPARE(controller->metaObject()->className(), row->controllerClass);
        // Without a parent in the request the controller must have none, and otherwise exactly the
        // one passed in.
        QCOMPARE(controller->parent(), parent);
    }
}

void tst_ControllerPlugins::listsItsOneTypeName_data()
{
    addPluginRows();
}

void tst_ControllerPlugins::listsItsOneTypeName()
{
    QFETCH(const ControllerPluginRow *, row);
    ITarnCheckPointControllerPlugin *plugin = pluginOf(*row);
    QVERIFY(plugin);
    const QStringList expected{text(row->typeName)};
    QCOMPARE(plugin->listCheckPointControllerTypeNames(), expected);
    // The second call shows that the answer does not change or grow from one call to the next.
    QCOMPARE(plugin->listCheckPointControllerTypeNames(), expected);
    // The passage controller maps the listed name to the type of the controller records.
    QVERIFY(Tarn::controllerTypeNameToType(expected.first()) != Tarn::UnknownControllerType);
}

void tst_ControllerPlugins::metadata_data()
{
    addPluginRows();
}

void tst_ControllerPlugins::metadata()
{
    QFETCH(const ControllerPluginRow *, row);
    const QString interfaceIid = QStringLiteral(ITarnCheckPointControllerPlugin_iid);
    // The ending is checked first because chopped() removes a number of characters without looking
    // at them, and a different ending would give a wrong prefix.
    QVERIFY(interfaceIid.endsWith(text(interfaceSuffix)));
    // An interface identifier "X.ITarnCheckPointControllerPlugin/1.0" leaves "X", so a plug-in of
    // class P must carry the identifier "X.P/1.0".
    const QString prefix = interfaceIid.chopped(int(qstrlen(interfaceSuffix)));
    const QString pluginClass = text(row->pluginClass);

    QPluginLoader loader(TestSupport::buildPath(row->file));
    // The metadata is read from the file without loading the plug-in; instance() further down is
    // what loads it.
    const QJsonObject data = loader.metaData();
    QCOMPARE(data.value(QLatin1String("IID")).toString(),
             prefix + QLatin1Char('.') + pluginClass + QLatin1String("/1.0"));
    QCOMPARE(data.value(QLatin1String("className")).toString(), pluginClass);
    // The whole object is compared, so an additional key fails the test just as a missing one
    // does.
    const QJsonObject expected{{QStringLiteral("dependencies"), QJsonArray()},
                               {QStringLiteral("name"), pluginClass},
                               {QStringLiteral("version"), QStringLiteral("1.0")}};
    QCOMPARE(data.value(QLatin1String("MetaData")).toObject(), expected);

    // Qt's cast takes the interface by its identifier or its class name.
    QObject *root = loader.instance();
    QVERIFY(root);
    QCOMPARE(root->objectName(), pluginClass);
    QVERIFY(root->qt_metacast(ITarnCheckPointControllerPlugin_iid));
    QVERIFY(root->qt_metacast("ITarnCheckPointControllerPlugin"));
    // The cast has to depend on the identifier asked for: that of another interface must give
    // null.
    QVERIFY(!root->qt_metacast(ITransportDriverPlugin_iid));
}

void tst_ControllerPlugins::runPathAndLinks_data()
{
    addPluginRows();
}

void tst_ControllerPlugins::runPathAndLinks()
{
    QFETCH(const ControllerPluginRow *, row);
    // dynamicSection() returns the same empty text for a missing tool as for an unreadable file,
    // so the tool is checked on its own to give a clear message.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("readelf")).isEmpty(),
             "readelf (binutils) is needed");
    const QString dynamic = dynamicSection(TestSupport::buildPath(row->file));
    QVERIFY(!dynamic.isEmpty());

    const QRegularExpression runPathLine(
        QStringLiteral(R"(\(RUNPATH\)\s+Library runpath: \[(.*)\])"));
    const QRegularExpressionMatch match = runPathLine.match(dynamic);
    QVERIFY2(match.hasMatch(), qPrintable(dynamic));
    // The loader replaces $ORIGIN with the folder of the plug-in. For a plug-in in plugins/ the
    // entries mean plugins/lib, plugins/libs, the folder above, its lib, and plugins/ itself,
    // searched in this order.
    QCOMPARE(match.captured(1),
             QStringLiteral("$ORIGIN/lib:$ORIGIN/libs:$ORIGIN/..:$ORIGIN/../lib:$ORIGIN"));
    // RPATH would be searched before LD_LIBRARY_PATH and inherited by what the plug-in loads.
    QVERIFY(!dynamic.contains(QLatin1String("(RPATH)")));

    // Of our libraries and Qt's, the plug-in needs its controller library, the core and Qt Core.
    const QDir libraries = QFileInfo(TestSupport::buildPath(row->library)).absoluteDir();
    QStringList ours;
    QStringList qt;
    // A needed library that is neither in our folder nor named like a Qt 6 one, such as the C
    // library, is passed over. The folder is tested first, so a Qt library lying there would count
    // as ours.
    for (const QString &name : neededLibraries(dynamic)) {
        if (libraries.exists(name))
            ours.append(name);
        else if (name.startsWith(QLatin1String("libQt6")))
            qt.append(name);
    }
    QStringList expected{QFileInfo(TestSupport::buildPath(row->library)).fileName(),
                         QStringLiteral("libtarncore.so")};
    // Both lists are sorted because the order of the link entries does not matter here.
    ours.sort();
    expected.sort();
    QCOMPARE(ours, expected);
    QCOMPARE(qt, QStringList{QStringLiteral("libQt6Core.so.6")});
}

void tst_ControllerPlugins::findsItsLibraryWithoutLibraryPath_data()
{
    QTest::addColumn<const ControllerPluginRow *>("row");
    QTest::addColumn<QString>("libraryFolder");
    QTest::addColumn<bool>("loads");
    // The plug-in lies in plugins/ below the server's folder.
    const struct
    {
        const char *label;
        // The folder is relative to the top of the temporary tree. From the plug-in, "plugins/lib"
        // is $ORIGIN/lib, "." is $ORIGIN/.. and "lib" is $ORIGIN/../lib.
        const char *folder;
        // False marks folders that no entry of the run path names. The loader does not search
        // subfolders, so plugins/lib does not cover plugins/lib/lib.
        bool loads;
    } layouts[] = {
        {"beside the plug-in", "plugins", true},
        {"lib below the plug-in", "plugins/lib", true},
        {"libs below the plug-in", "plugins/libs", true},
        {"in the server's folder", ".", true},
        {"in the server's lib", "lib", true},
        {"elsewhere", "other", false},
        {"two levels below", "plugins/lib/lib", false},
    };
    for (const ControllerPluginRow &row : controllerPluginRows) {
        for (const auto &layout : layouts) {
            QTest::addRow("%s %s", row.pluginClass, layout.label)
                << &row << text(layout.folder) << layout.loads;
        }
    }
}

// In a process of its own that loads none of our libraries, without LD_LIBRARY_PATH: only the
// plug-in's run-time path can find its controller library and the core.
void tst_ControllerPlugins::findsItsLibraryWithoutLibraryPath()
{
    QFETCH(const ControllerPluginRow *, row);
    QFETCH(QString, libraryFolder);
    QFETCH(bool, loads);

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QDir root(tree.path());
    QVERIFY(root.mkpath(QStringLiteral("plugins")));
    // mkpath() also succeeds for a folder that already exists, as with "." and "plugins".
    QVERIFY(root.mkpath(libraryFolder));
    const QFileInfo plugin(TestSupport::buildPath(row->file));
    const QFileInfo library(TestSupport::buildPath(row->library));
    const QString pluginCopy = root.filePath(QLatin1String("plugins/") + plugin.fileName());
    QVERIFY(QFile::copy(plugin.filePath(), pluginCopy));
    // Its controller library and the core, with what they need of ours, in one folder as an
    // installed tree holds them.
    const QStringList libraries = librariesFrom(library.absoluteDir(), plugin.filePath());
    // With an incomplete list too little would be copied, and the rows that expect a failed load
    // would pass without testing the search path.
    QVERIFY2(libraries.contains(library.fileName()) &&
                 libraries.contains(QStringLiteral("libtarncore.so")),
             qPrintable(libraries.join(QLatin1Char(' '))));
    for (const QString &name : libraries) {
        // QFile::copy() does not overwrite. In the layout that uses plugins/ itself the libraries
        // lie next to the plug-in, so their names must differ from its name.
        QVERIFY(QFile::copy(library.absoluteDir().filePath(name),
                            root.filePath(libraryFolder + QLatin1Char('/') + name)));
    }

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The loader searches this variable's folders before the run path. If it named the folder of
    // our libraries, the rows that expect a failure would load after all.
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    probe.setProcessEnvironment(environment);
    probe.start(TestSupport::buildPath(PLUGIN_PROBE), {pluginCopy, text(row->typeName)});
    QVERIFY(probe.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    if (loads) {
        // The output is compared before the exit code, so a failing row shows the reason the probe
        // printed.
        QCOMPARE(output, text(row->controllerClass));
        QCOMPARE(probe.exitCode(), 0);
    } else {
        // The message has to name the controller library as the file that could not be opened; a
        // load that fails for another reason does not count.
        QVERIFY2(output.startsWith(QLatin1String("not loaded:")) &&
                     output.contains(library.fileName() + QLatin1String(": cannot open")),
                 qPrintable(output));
        // The probe exits with 1 for a plug-in that does not load and with 2 for wrong arguments.
        QCOMPARE(probe.exitCode(), 1);
    }
}

// The folder the server reads: every controller plug-in is handed over once by interface, the
// transport plug-in's root is not.
void tst_ControllerPlugins::collectionHandsOverTheControllerPlugins()
{
    const QString folder =
        QFileInfo(TestSupport::buildPath(controllerPluginRows[0].file)).absolutePath();
    kr::PluginsCollection::setPluginsPath(folder);
    // QVERIFY and QCOMPARE leave the function when they fail, so the path is reset by a guard and
    // not by a last statement.
    const auto restore = qScopeGuard([] { kr::PluginsCollection::setPluginsPath(QString()); });
    kr::PluginsCollection *collection = kr::PluginsCollection::instance();
    collection->reload();

    const QList<QObject *> roots = collection->plugins();
    const QList<ITransportDriverPlugin *> transports =
        collection->getPluginList<ITransportDriverPlugin>();
    QCOMPARE(transports.size(), 1);
    QObject *transportRoot = nullptr;
    // The search goes through the roots because the transports list holds interface pointers,
    // while the checks below compare QObject pointers.
    for (QObject *root : roots) {
        if (qobject_cast<ITransportDriverPlugin *>(root))
            transportRoot = root;
    }
    QVERIFY(transportRoot);
    QVERIFY(!qobject_cast<ITarnCheckPointControllerPlugin *>(transportRoot));

    const QList<ITarnCheckPointControllerPlugin *> controllers =
        collection->getPluginList<ITarnCheckPointControllerPlugin>();
    QStringList classes;
    for (ITarnCheckPointControllerPlugin *plugin : controllers) {
        // The list holds interface pointers, and qobject_cast starts from a QObject, so
        // dynamic_cast is used to cross over to the plug-in's root object.
        auto *object = dynamic_cast<QObject *>(plugin);
        QVERIFY(object);
        QVERIFY(object != transportRoot);
        classes.append(object->objectName());
    }
    QStringList expected;
    for (const ControllerPluginRow &row : controllerPluginRows)
        expected.append(text(row.pluginClass));
    classes.sort();
    expected.sort();
    // Sorting removes the load order but keeps duplicates, so a plug-in handed over twice makes
    // the list too long and fails here.
    QCOMPARE(classes, expected);
    for (const ControllerPluginRow &row : controllerPluginRows)
        QVERIFY(collection->loadedFiles().contains(TestSupport::buildPath(row.file)));
}

void tst_ControllerPlugins::passageControllerKeepsTheLastObject_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("expectedClass");
    // How many more fake controllers are alive after the call than before it, while the returned
    // object is still held.
    QTest::addColumn<int>("fakesLeft");
    const QString real = text(controllerPluginRows[0].controllerClass);
    const QString fake = QStringLiteral("FakeCheckPointController");
    // Both plug-ins make an object and the later one is kept, so one fake stays alive.
    QTest::newRow("a fake plug-in after the real one")
        << QStringList{QStringLiteral("real"), QStringLiteral("b")} << fake << 1;
    // The fake is made first and then replaced by the real controller. A count of 0 shows that it
    // was deleted and not just dropped.
    QTest::newRow("the real plug-in after a fake one: the fake's object is deleted")
        << QStringList{QStringLiteral("b"), QStringLiteral("real")} << real << 0;
    // The second plug-in lists the name but returns no object, and that must not displace the one
    // already made.
    QTest::newRow("a plug-in that makes none after the real one")
        << QStringList{QStringLiteral("real"), QStringLiteral("null")} << real << 0;
}

// Two plug-ins list the same type name; the collection holds them in file-name order, with the
// transport plug-in last.
void tst_ControllerPlugins::passageControllerKeepsTheLastObject()
{
    QFETCH(QStringList, order);
    QFETCH(QString, expectedClass);
    QFETCH(int, fakesLeft);
    const ControllerPluginRow &row = controllerPluginRows[0];
    const QHash<QString, QString> files{
        {QStringLiteral("real"), TestSupport::buildPath(row.file)},
        {QStringLiteral("b"), TestSupport::buildPath(FAKE_PLUGIN_B)},
        {QStringLiteral("null"), TestSupport::buildPath(FAKE_PLUGIN_NULL)}};

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The index in the link name fixes the load order: {"b", "real"} becomes lib0b.so and
    // lib1real.so. The transport link starts with lib9, so it stays last for up to nine entries.
    for (int i = 0; i < order.size(); ++i) {
        QVERIFY(QFile::link(files.value(order.at(i)),
                            folder.filePath(QStringLiteral("lib%1%2.so").arg(i).arg(order.at(i)))));
    }
    // The transport plug-in's root lies among them and is no controller plug-in.
    QVERIFY(QFile::link(TestSupport::buildPath(TRANSPORT_PLUGIN),
                        folder.filePath(QStringLiteral("lib9transport.so"))));
    // The linked real plug-in finds its library through lib/ beside the link.
    QVERIFY(QFile::link(QFileInfo(TestSupport::buildPath(row.library)).absolutePath(),
                        folder.filePath(QStringLiteral("lib"))));
    kr::PluginsCollection::setPluginsPath(folder.path());
    kr::PluginsCollection *collection = kr::PluginsCollection::instance();
    collection->reload();
    // Locals are destroyed in reverse order, so this guard runs after the controller objects are
    // gone and before the temporary folder is removed.
    const auto restore = qScopeGuard([] {
        setFakeTypeNames({});
        kr::PluginsCollection::setPluginsPath(QString());
    });
    // The transport plug-in accounts for the one on top: two controller plug-ins make three roots.
    QCOMPARE(collection->plugins().size(), order.size() + 1);
    // The fakes must list the real plug-in's type name before makeControllerObject() is called, or
    // there would be no two plug-ins competing for it.
    setFakeTypeNames({text(row.typeName)});

    // Only the difference is checked later, so fakes that were alive before do not disturb the
    // result.
    const int fakesBefore = FakeCheckPointController::liveCount();
    TarnCheckPointController passage;
    const std::shared_ptr<TarnAbstractCheckPointController> object =
        passage.makeControllerObject(Tarn::controllerTypeNameToType(text(row.typeName)));
    QVERIFY(object);
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), expectedClass);
    // The shared pointer has to be the only owner; a parent would delete the object as well.
    QVERIFY(!object->parent());
    QCOMPARE(FakeCheckPointController::liveCount() - fakesBefore, fakesLeft);
}

QTEST_GUILESS_MAIN(tst_ControllerPlugins)
#include "tst_controllerplugins.moc"
