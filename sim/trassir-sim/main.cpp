// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// trassir-sim: stands for a TRASSIR server: its PostgreSQL tables, its HTTPS object list, and a
// tarpit port (accepts connections, never answers) for a hung database.
#include "objectsserver.h"
#include "trassirdatabase.h"

#include <simulator-common/scriptinput.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

// Sets up the database, the web server and the tarpit from the command line and the environment,
// prints a ready line with the ports, and then works from script lines in the event loop. A line
// starting with "web" goes to webCommand(), any other to the database, and the answer is printed.
// Reports from the web server leave through the same printLine(), so they may appear between
// answers. A failure of the database or the web server ends the program with 1 before the ready
// line.
static void printLine(const QString &line)
{
    ScriptInput::printLine(line);
}

// Answers a web script line: web ok|error|garbage|slow MS|close.
static QString webCommand(ObjectsServer *server, const QStringList &words)
{
    static const QHash<QString, ObjectsServer::Mode> modes{
        {QStringLiteral("ok"), ObjectsServer::Mode::Normal},
        {QStringLiteral("error"), ObjectsServer::Mode::Error},
        {QStringLiteral("garbage"), ObjectsServer::Mode::Garbage},
        {QStringLiteral("slow"), ObjectsServer::Mode::Slow},
        {QStringLiteral("close"), ObjectsServer::Mode::Close}};
    // A bare "web" gives an empty name here, which is not in the table and so gets the usage
    // answer.
    const QString name = words.value(1);
    if (!modes.contains(name))
        return QStringLiteral("error web ok|error|garbage|slow MS|close");
    bool ok = true;
    // The number is read for "slow" alone: "web slow 500" gives 500, while "web slow" fails the
    // conversion and clears ok. The other modes keep ok true and a delay of 0.
    const int delay = name == QStringLiteral("slow") ? words.value(2).toInt(&ok) : 0;
    if (!ok || delay < 0)
        return QStringLiteral("error web slow MS");
    // Reached after all checks, so a rejected line leaves the former mode in force.
    server->setMode(modes.value(name), delay);
    return QStringLiteral("ok web ") + name;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stands for a TRASSIR server. The database server is read from TARN_TEST_PG_HOST, "
        "_PORT, _USER, _PASSWORD and _DB. Script lines on standard input: vehicle PLATE CHANNEL "
        "[allowed] [confirm CHANNEL2], fleet COUNT CHANNEL [confirm CHANNEL2], burst COUNT "
        "CHANNEL, row auto_log "
        "PLATE CHANNEL_REF TIME, row event_log CODE TS ORIGIN [P2], clock T, drop auto_log, "
        "restore, web ok|error|garbage|slow MS|close, quit."));
    parser.addHelpOption();
    const QCommandLineOption databaseOption(
        QStringLiteral("database"), QStringLiteral("Database to create."), QStringLiteral("name"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("Server certificate (PEM)."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("Server key (PEM)."),
                                       QStringLiteral("file"));
    const QCommandLineOption channelOption(QStringLiteral("channel"),
                                           QStringLiteral("A channel of the object list."),
                                           QStringLiteral("guid=name"));
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("Server id in channel references."),
                                          QStringLiteral("id"), QStringLiteral("server"));
    const QCommandLineOption gateOption(QStringLiteral("gate"), QStringLiteral("Gate id."),
                                        QStringLiteral("id"), QStringLiteral("gate"));
    parser.addOptions(
        {databaseOption, certOption, keyOption, channelOption, serverOption, gateOption});
    // Ends the program by itself on --help or an unknown option, before anything is created.
    parser.process(app);

    // The web password comes by environment, so that it shows in no process list.
    const QString webPassword = qEnvironmentVariable("TRASSIR_SIM_WEB_PASSWORD");
    QList<QPair<QString, QString>> channels;
    const QStringList channelValues = parser.values(channelOption);
    for (const QString &value : channelValues) {
        // Splits at the first equals sign: "g1=North=2" gives guid "g1" and name "North=2".
        // Without one, left(-1) returns the whole value as the guid and the name stays empty.
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        channels.append({value.left(equals), equals < 0 ? QString() : value.mid(equals + 1)});
    }

    // An unset or non-numeric port becomes 0 here.
    TrassirDatabase::Address address{qEnvironmentVariable("TARN_TEST_PG_HOST"),
                                     qEnvironmentVariableIntValue("TARN_TEST_PG_PORT"),
                                     qEnvironmentVariable("TARN_TEST_PG_USER"),
                                     qEnvironmentVariable("TARN_TEST_PG_PASSWORD"),
                                     qEnvironmentVariable("TARN_TEST_PG_DB")};
    TrassirDatabase database(address, parser.value(serverOption), parser.value(gateOption));
    QString error;
    const QString databaseName = parser.value(databaseOption);
    // Without a database name nothing is created, and the web server and the tarpit can run
    // without it.
    if (!databaseName.isEmpty() && !database.create(databaseName, &error)) {
        // Errors go to standard error, apart from the answers on standard output.
        std::fprintf(stderr, "database: %s\n", qPrintable(error));
        return 1;
    }

    ObjectsServer web(webPassword, channels);
    QObject::connect(&web, &ObjectsServer::reported, &app, &printLine);
    quint16 webPort = 0;
    // Without a certificate the web server does not listen, and the ready line shows web=0.
    if (parser.isSet(certOption)) {
        webPort = web.listen(parser.value(certOption), parser.value(keyOption), &error);
        if (webPort == 0) {
            std::fprintf(stderr, "web: %s\n", qPrintable(error));
            return 1;
        }
    }

    QTcpServer tarpit;
    // Holds plain pointers; the sockets are children of the tarpit server and are deleted with it.
    QList<QTcpSocket *> held;
    QObject::connect(&tarpit, &QTcpServer::newConnection, &app, [&tarpit, &held] {
        while (QTcpSocket *socket = tarpit.nextPendingConnection())
            held.append(socket); // kept open and never read: the peer waits
    });
    tarpit.listen(QHostAddress::LocalHost, 0);

    ScriptInput input;
    // The captured locals of main() outlive the calls, as lines arrive while app.exec() runs
    // below. words.first() needs no check because ScriptInput drops empty lines.
    QObject::connect(&input, &ScriptInput::line, &app, [&](const QStringList &words) {
        printLine(words.first() == QStringLiteral("web") ? webCommand(&web, words)
                                                         : database.execute(words));
    });

    // Printed after the listen calls, so whoever started the program can wait for this line and
    // then connect. With no options it begins "ready database= web=0 tarpit=", followed by the
    // port.
    printLine(QStringLiteral("ready database=%1 web=%2 tarpit=%3")
                  .arg(databaseName)
                  .arg(webPort)
                  .arg(tarpit.serverPort()));
    return app.exec();
}
