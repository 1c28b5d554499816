// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// tarn-demo-site: writes a demo site for the decision service into a folder: the service's
// config.ini and its local database, filled through the local database's own code.
#include "demoserviceconfig.h"
#include "demositecentralrows.h"
#include "demositecentralwriter.h"
#include "demositecodifierrows.h"
#include "demositefolders.h"
#include "demositeguestrows.h"
#include "demositeids.h"
#include "demositeimagerows.h"
#include "demositeindex.h"
#include "demositelistrows.h"
#include "demositerows.h"
#include "demositesupremarows.h"
#include "demositewriter.h"

#include <tarncore/tarn.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdio>

namespace {

// Turns the command line into a demo site in a folder. All options are read and checked before
// anything is written; then the run takes one of three ways: a folder with config.ini is kept,
// with at most its simulator rows written again; a new site goes into the local database; or its
// rows go into a central one. For a new site the row builders fill one list, the site index is
// applied to it, and config.ini is written last as the mark of a finished site. The exit code is 0
// for success, 1 for a failed write and 2 for unusable arguments.
void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    // Output into a pipe is buffered in blocks; the flush lets a script that waits for the line
    // see it at once.
    std::fflush(stdout);
}

// Errors go to stderr, so stdout carries only the result lines.
void fail(const QString &text)
{
    std::fprintf(stderr, "tarn-demo-site: %s\n", qPrintable(text));
}

// "key=value" options: text keys of the controller's settings.
bool readControllerSettings(const QStringList &values, QJsonObject *settings)
{
    for (const QString &value : values) {
        // The first "=" splits the text, so the value may hold more of them: "a=b=c" gives key "a"
        // and value "b=c".
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        const QString key = value.left(equals);
        // The index is -1 without a "=" and 0 with an empty key. Keys the tool writes itself are
        // refused, so that an extra setting cannot compete with them.
        if (equals <= 0 || DemoSiteRows::isOwnControllerKey(key))
            return false;
        // A key given twice keeps its last value.
        settings->insert(key, value.mid(equals + 1));
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarn-demo-site"));
    // Silences the debug messages of the libraries in use, so they do not mix with the tool's own
    // lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a demo site for TarnDecisionServer into a folder: config.ini and the local "
        "database (folder data). A folder that already holds config.ini is kept as it is."));
    parser.addHelpOption();
    const QCommandLineOption folderOption(
        QStringLiteral("folder"), QStringLiteral("Folder of the site."), QStringLiteral("path"));
    const QCommandLineOption portOption(QStringLiteral("serial-port"),
                                        QStringLiteral("Serial device of the OSDP bus."),
                                        QStringLiteral("path"));
    const QCommandLineOption baudOption(QStringLiteral("baud"),
                                        QStringLiteral("Baud rate of the OSDP bus."),
                                        QStringLiteral("rate"), QStringLiteral("115200"));
    const QCommandLineOption typeOption(
        QStringLiteral("controller-type"),
        QStringLiteral("Controller type of the controller record (OsdpController, ORVO5, "
                       "SupremaController, PlateGateController)."),
        QStringLiteral("name"), QStringLiteral("OsdpController"));
    const QCommandLineOption settingOption(
        QStringLiteral("controller-setting"),
        QStringLiteral("A further text key of the controller's settings, for a test "
                       "plug-in's controller (repeatable)."),
        QStringLiteral("key=value"));
    const QCommandLineOption boardReaderOption(
        QStringLiteral("board-reader-port"),
        QStringLiteral("Serial device of the board I/O controller's card reader (default: "
                       "board-reader in the folder)."),
        QStringLiteral("path"));
    const QCommandLineOption gpioToolOption(
        QStringLiteral("gpio-tool"),
        QStringLiteral("Absolute path of the board's gpio tool, written into config.ini."),
        QStringLiteral("path"));
    const QCommandLineOption boardSensorIntervalOption(
        QStringLiteral("board-sensor-interval"),
        QStringLiteral("Milliseconds between two reads of the board's pass sensor (its "
                       "\"check_sensor_interval\"; a read starts the gpio tool once)."),
        QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption cameraArchiveOption(
        QStringLiteral("camera-archive"),
        QStringLiteral("Address (http or https) of the camera archive that check point 1's "
                       "camera takes its frames from; without it the site has no camera."),
        QStringLiteral("url"));
    const QCommandLineOption supremaPortOption(
        QStringLiteral("suprema-port"),
        QStringLiteral("TCP port of the Suprema device of check point 4 on 127.0.0.1."),
        QStringLiteral("port"), QString::number(DemoSiteSupremaRows::defaultPort));
    const QCommandLineOption generatorOption(
        QStringLiteral("visit-event-generator"),
        QStringLiteral("Lets \"generate_visit_events\" fill the journal with made-up passages "
                       "(the service's api_settings.visit_event_generator)."));
    const QCommandLineOption servicePinOption(
        QStringLiteral("service-pin"),
        QStringLiteral("PIN with which the service's registered caller may authorise "
                       "(\"check_client_rule\", rule 2); without it PIN authorisation is off."),
        QStringLiteral("pin"));
    const QCommandLineOption centralOption(
        QStringLiteral("central"),
        QStringLiteral("Writes the site's rows into this central database instead of the local "
                       "copy, which the service then loads from it; the password comes from "
                       "PGPASSWORD. A new database is set up by the \"pgsql\" transport driver."),
        QStringLiteral("postgresql://user@host:port/database"));
    const QCommandLineOption siteIndexOption(
        QStringLiteral("site-index"),
        QStringLiteral("Number of this site among several demo sites on one central database "
                       "(0-%1): a site other than 0 gives its services row, account, "
                       "controllers, devices, check points and rules ids of its own; the "
                       "clients and their cards are the same for every site.")
            .arg(DemoSiteIndex::maximum),
        QStringLiteral("number"), QStringLiteral("0"));
    const QCommandLineOption extraClientsOption(
        QStringLiteral("extra-clients"),
        QStringLiteral("Clients allowed as the first one is, with a card each, the cards "
                       "numbered from %1 (for soaks that spread their cards).")
            .arg(DemoSiteIds::extraCardNumber),
        QStringLiteral("count"), QStringLiteral("0"));
    parser.addOptions({folderOption, portOption, baudOption, typeOption, settingOption,
                       boardReaderOption, gpioToolOption, boardSensorIntervalOption,
                       cameraArchiveOption, supremaPortOption, generatorOption, servicePinOption,
                       centralOption, siteIndexOption, extraClientsOption});
    // Ends the program itself on --help and on unknown options, so the code below sees only known
    // ones.
    parser.process(app);

    DemoSiteRows::Options options;
    options.serialPort = parser.value(portOption);
    options.controllerType = parser.value(typeOption);
    options.visitEventGenerator = parser.isSet(generatorOption);
    bool baudOk = false;
    options.baudRate = parser.value(baudOption).toInt(&baudOk);
    // Without the option the check passes and the PIN stays 0, which means no PIN authorisation.
    // With it, the text must be a number; an explicit 0 is accepted and means the same.
    bool pinOk = !parser.isSet(servicePinOption);
    if (!pinOk)
        options.servicePin = parser.value(servicePinOption).toInt(&pinOk);
    pinOk = pinOk && options.servicePin >= 0;
    bool intervalOk = false;
    options.boardSensorIntervalMs = parser.value(boardSensorIntervalOption).toInt(&intervalOk);
    // Text that is no number also gives 0, but the flag has already caught it; this test turns
    // away a typed 0 or a negative interval.
    intervalOk = intervalOk && options.boardSensorIntervalMs > 0;
    bool extraClientsOk = false;
    options.extraClients = parser.value(extraClientsOption).toInt(&extraClientsOk);
    extraClientsOk = extraClientsOk && options.extraClients >= 0 && options.extraClients <= 100000;
    bool siteIndexOk = false;
    const int siteIndex = parser.value(siteIndexOption).toInt(&siteIndexOk);
    siteIndexOk = siteIndexOk && siteIndex >= 0 && siteIndex <= DemoSiteIndex::maximum;
    bool supremaPortOk = false;
    // toUShort() fails above 65535, so 70000 is refused here; port 0 converts well and is caught
    // in the check below.
    const ushort supremaPort = parser.value(supremaPortOption).toUShort(&supremaPortOk);
    DemoServiceConfig config;
    config.gpioTool = parser.value(gpioToolOption);
    // Strict mode makes an address with characters not allowed in a URL invalid instead of
    // repairing it.
    const QUrl cameraArchive(parser.value(cameraArchiveOption), QUrl::StrictMode);
    // A missing option is fine and leaves the address empty. QUrl gives the scheme in lower case,
    // so "HTTP" passes too.
    const bool cameraArchiveOk = !parser.isSet(cameraArchiveOption) ||
                                 (cameraArchive.isValid() && !cameraArchive.host().isEmpty() &&
                                  (cameraArchive.scheme() == QLatin1String("http") ||
                                   cameraArchive.scheme() == QLatin1String("https")));
    // One check with one message for all options. readControllerSettings() stands last because it
    // also fills the options: it runs only when the rest is good, and settings read before a bad
    // one do not matter, as the program then ends.
    if (!parser.isSet(folderOption) || options.serialPort.isEmpty() || !baudOk || !pinOk ||
        !intervalOk || !siteIndexOk || !extraClientsOk || !cameraArchiveOk || !supremaPortOk ||
        supremaPort == 0 || (!config.gpioTool.isEmpty() && QDir::isRelativePath(config.gpioTool)) ||
        options.baudRate <= 0 ||
        Tarn::controllerTypeNameToType(options.controllerType) == Tarn::UnknownControllerType ||
        !readControllerSettings(parser.values(settingOption), &options.extraControllerSettings)) {
        fail(QStringLiteral(
                 "--folder and --serial-port are required; the baud rate is a "
                 "positive number; the gpio tool's path is absolute; the sensor interval is "
                 "a positive number; the camera archive "
                 "is an http or https address; the Suprema port is a TCP port; the "
                 "service PIN is a number; the site index is 0-%1; the extra clients "
                 "0-100000; see --help for the "
                 "controller types and settings")
                 .arg(DemoSiteIndex::maximum));
        return 2;
    }

    // Made absolute because paths built from it go into config.ini and the rows, which must not
    // depend on the directory the tool was started in.
    const QDir folder(QDir(parser.value(folderOption)).absolutePath());
    const QString configPath = folder.absoluteFilePath(DemoServiceConfig::fileName());
    QString error;
    DemoSiteCentralWriter::Address central;
    const bool isCentral = parser.isSet(centralOption);
    // A bad address ends the run before any folder or row is made.
    if (isCentral &&
        !DemoSiteCentralWriter::parseAddress(parser.value(centralOption), &central, &error)) {
        fail(error);
        return 2;
    }
    if (isCentral && QFileInfo::exists(configPath)) {
        // Its identity is in the central database it was written to, which this one may not be.
        fail(QStringLiteral("%1 already holds a site; a central site is written into a new "
                            "folder")
                 .arg(folder.path()));
        return 2;
    }
    // config.ini is written after all rows, so finding it means an earlier run got to its end.
    if (QFileInfo::exists(configPath)) {
        // A kept site: the simulators took their ports at this start, so the rows that name
        // them are written again, with the reference rows an older site may lack.
        if (parser.isSet(supremaPortOption) || parser.isSet(cameraArchiveOption)) {
            // Only these rows are written again; config.ini is not touched, so the site keeps its
            // service id and API key.
            QList<DemoSiteRows::EntityRows> rows = DemoSiteCodifierRows::rows();
            // Asks whether the option was given, not for its value: otherwise a plain restart
            // would write the default port over the one the site has.
            if (parser.isSet(supremaPortOption))
                rows.append(DemoSiteSupremaRows::controllerRow(supremaPort));
            if (parser.isSet(cameraArchiveOption))
                rows.append(DemoSiteImageRows::camera(cameraArchive));
            // The ids must be shifted as they were at the first writing, so a kept site needs the
            // same --site-index again; another number would give the controller record a different
            // id.
            DemoSiteIndex::apply(&rows, siteIndex);
            if (!DemoSiteWriter::write(folder.absoluteFilePath(QStringLiteral("data")), rows,
                                       &error)) {
                fail(error);
                return 1;
            }
            print(QStringLiteral("simulator rows written: ") + folder.path());
        }
        print(QStringLiteral("site kept: ") + folder.path());
        print(QStringLiteral("config: ") + configPath);
        return 0;
    }
    // The default lies in the site's folder, so it can be filled in only now that the folder is
    // known.
    options.boardReaderPort = parser.value(boardReaderOption);
    if (options.boardReaderPort.isEmpty())
        options.boardReaderPort = folder.absoluteFilePath(QStringLiteral("board-reader"));
    config.dataFolder = folder.absoluteFilePath(QStringLiteral("data"));
    config.docRoot = folder.absoluteFilePath(QStringLiteral("docroot"));
    // keep() is called only after the last write has succeeded; every failure from here on returns
    // without it.
    DemoSiteFolders made;
    for (const QString &path : {config.dataFolder, config.docRoot}) {
        if (!made.make(path)) {
            fail(QStringLiteral("cannot create %1").arg(path));
            return 1;
        }
    }
    // Both ids are new for each site. The same pair goes into config.ini and into the rows, and
    // the two must agree for the service to find itself in the database.
    config.serviceUuid = QUuid::createUuid();
    config.apiKey = QUuid::createUuid();
    options.serviceUuid = config.serviceUuid;
    options.apiKey = config.apiKey;
    options.firstDay = QDate::currentDate();

    // config.ini comes last: a folder holds a site only once its rows are all written.
    QList<DemoSiteRows::EntityRows> rows = DemoSiteCodifierRows::rows();
    // The codifier rows stay in front, since groups are saved in list order and a referenced row
    // has to be there first.
    rows += DemoSiteRows::rows(options);
    DemoSiteImageRows::addTo(&rows, cameraArchive, options.firstDay);
    // Must follow the demo rows: it adds to their groups, extends the service's device list and
    // copies one of their rules.
    DemoSiteSupremaRows::add(&rows, options.firstDay, supremaPort);
    rows += DemoSiteGuestRows::rows();
    rows += DemoSiteListRows::rows(QDateTime::currentDateTime());
    // Only a central database gets these rows; they carry the same service id and API key as
    // config.ini.
    if (isCentral)
        DemoSiteCentralRows::addTo(&rows, options.serviceUuid, options.apiKey);
    // Comes after the last builder, since rows added later would keep the ids of site 0 and clash
    // with that site on a shared central database.
    DemoSiteIndex::apply(&rows, siteIndex);
    if (isCentral) {
        // Set before config.write() below, so that config.ini names the database the service loads
        // its rows from.
        config.central = central;
        // The steps run from left to right and stop at the first failure, whose text is in error.
        // As config.ini is last, a failed run does not leave a folder that the next start would
        // take for a finished site.
        if (!DemoSiteCentralWriter::write(central, rows, &error) ||
            !DemoSiteGuestRows::writeSettings(config.dataFolder, &error) ||
            !config.write(configPath, &error)) {
            fail(error);
            return 1;
        }
        made.keep();
        print(QStringLiteral("site written: ") + folder.path());
        print(QStringLiteral("central: ") + central.text());
        print(QStringLiteral("config: ") + configPath);
        return 0;
    }
    // The same order as for a central site, with the rows going into the folder's own database.
    if (!DemoSiteWriter::write(config.dataFolder, rows, &error) ||
        !DemoSiteGuestRows::writeSettings(config.dataFolder, &error) ||
        !config.write(configPath, &error)) {
        fail(error);
        return 1;
    }
    // From here on the folders hold a complete site, and a later run with this folder takes the
    // kept-site way above.
    made.keep();
    print(QStringLiteral("site written: ") + folder.path());
    print(QStringLiteral("config: ") + configPath);
    return 0;
}
