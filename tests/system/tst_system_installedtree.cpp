// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// An installed tree: TarnDecisionServer copied into a demo site's folder with our libraries
// beside it or in its lib/, the OSDP controller plug-in and the transport plug-in in plugins/,
// the SQL drivers in sqldrivers/, Qt from the system. Started with no library path and no
// plug-in path, it finds everything through run-time paths and the folders beside it, and
// creates the OSDP controller, which reaches the simulator on its bus.
#include "frametesthelpers.h"

#include <demositeids.h>
#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <support/childprocess.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

bool copyInto(const QString &file, const QDir &folder)
{
    return folder.mkpath(QStringLiteral(".")) &&
           QFile::copy(file, folder.filePath(QFileInfo(file).fileName()));
}

// The OSDP controller's entry of "state", empty while it is not listed.
QJsonObject osdpControllerState(quint16 port)
{
    const auto reply = FrameTest::httpRequest(port, "GET", "/api/1.0/state");
    if (!reply)
        return {};
    const QJsonArray controllers = reply->json()
                                       .value(QStringLiteral("controllers_state"))
                                       .toObject()
                                       .value(QStringLiteral("controllers"))
                                       .toArray();
    const QString id = DemoSiteIds::controller.toString(QUuid::WithoutBraces);
    for (const QJsonValue &controller : controllers) {
        if (controller.toObject().value(QStringLiteral("id")).toString() == id)
            return controller.toObject();
    }
    return {};
}

// The shared objects mapped into a running process.
QStringList mappedObjects(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0 || !line.contains(".so"))
            continue;
        const QString file = QString::fromLocal8Bit(line.mid(slash));
        if (!files.contains(file))
            files.append(file);
    }
    return files;
}

} // namespace

class tst_System_InstalledTree : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsWithoutLibraryPath_data();
    void startsWithoutLibraryPath();
};

void tst_System_InstalledTree::startsWithoutLibraryPath_data()
{
    QTest::addColumn<QString>("libraryFolder");
    QTest::newRow("beside the server") << QStringLiteral(".");
    QTest::newRow("in lib below the server") << QStringLiteral("lib");
}

void tst_System_InstalledTree::startsWithoutLibraryPath()
{
    QFETCH(QString, libraryFolder);

    PtyPair pty;
    SimulatorProcess simulator;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    QVERIFY2(simulator.start(pty.firstPath(), 115200, QStringLiteral("1-4")),
             qPrintable(simulator.errorString()));

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const TestSupport::ProcessResult written =
        TestSupport::runProcess(TestSupport::buildPath(DEMO_SITE_BINARY),
                                {QStringLiteral("--folder"), site.path(),
                                 QStringLiteral("--serial-port"), pty.secondPath()},
                                QString(), 600000);
    QVERIFY2(written.finished && written.exitCode == 0, written.standardError.constData());

    // Our libraries are every shared library the build made; Qt stays the system's.
    const QDir root(site.path());
    const QDir built(TestSupport::buildPath(LIBRARIES_DIR));
    const QStringList libraries = built.entryList({QStringLiteral("*.so*")}, QDir::Files);
    QVERIFY(libraries.contains(QStringLiteral("libtarncore.so")));
    for (const QString &library : libraries)
        QVERIFY(copyInto(built.filePath(library), QDir(root.filePath(libraryFolder))));
    const QDir plugins(root.filePath(QStringLiteral("plugins")));
    for (const char *plugin : {OSDP_PLUGIN_FILE, TRANSPORT_PLUGIN_FILE})
        QVERIFY(copyInto(TestSupport::buildPath(plugin), plugins));
    QVERIFY(copyInto(TestSupport::buildPath(SQL_DRIVER_FILE),
                     QDir(root.filePath(QStringLiteral("sqldrivers")))));
    const QString binary = root.filePath(QStringLiteral("TarnDecisionServer"));
    QVERIFY(QFile::copy(TestSupport::buildPath(DECISION_SERVER_BINARY), binary));

    const QSettings ini(root.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    const quint16 httpPort =
        quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    QVERIFY(httpPort > 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LD_LIBRARY_PATH", "TARN_PLUGINS_PATH", "QT_PLUGIN_PATH"})
        environment.remove(text(name));
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.setWorkingDirectory(root.path());
    server.setProcessEnvironment(environment);
    server.start(binary, {});
    QVERIFY(server.waitForStarted());
    const auto stop = qScopeGuard([&server] {
        server.terminate();
        if (!server.waitForFinished(60000))
            server.kill();
        server.waitForFinished(10000);
    });
    QByteArray output;
    const auto tail = [&] {
        output += server.readAll();
        return QString::fromLocal8Bit(output.right(8192));
    };

    // Created from the copied plug-in and online: its bus answers.
    QJsonObject state;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     state = osdpControllerState(httpPort);
                     return state.value(QStringLiteral("is_active")).toBool() ||
                            server.state() == QProcess::NotRunning;
                 },
                 240000),
             qPrintable(tail()));
    QVERIFY2(server.state() == QProcess::Running, qPrintable(tail()));
    // It drives the bus: the start-up close of the first door (late on a busy machine, where
    // the bus's first rounds time out).
    const QRegularExpression closing(QStringLiteral("^OUT .* addr=1 output=0 code=1 "));
    QVERIFY2(QTest::qWaitFor([&] { return simulator.find(closing).hasMatch(); }, 120000),
             qPrintable(tail()));

    // Every library of ours came from the tree, none from the build.
    const QStringList mapped = mappedObjects(server.processId());
    QVERIFY(!mapped.isEmpty());
    const QString buildRoot = QDir(TestSupport::buildPath()).canonicalPath() + QLatin1Char('/');
    const QString treeRoot = QDir(root.path()).canonicalPath() + QLatin1Char('/');
    int fromTree = 0;
    for (const QString &file : mapped) {
        QVERIFY2(!file.startsWith(buildRoot), qPrintable(file));
        if (file.startsWith(treeRoot))
            ++fromTree;
    }
    // The core, the controller library and the two plug-ins at least.
    QVERIFY2(fromTree >= 4, qPrintable(mapped.join(QLatin1Char('\n'))));
    const QString osdpPlugin = treeRoot + QStringLiteral("plugins/") +
                               QFileInfo(TestSupport::buildPath(OSDP_PLUGIN_FILE)).fileName();
    QVERIFY2(mapped.contains(osdpPlugin), qPrintable(mapped.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_System_InstalledTree)
#include "tst_system_installedtree.moc"
